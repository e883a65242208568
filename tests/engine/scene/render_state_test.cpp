/*
 * Pins down how render attributes set on scene nodes combine into the net state a node draws with.
 * The tests build short node chains, set attributes with override numbers, and read the result
 * from get_net_state(); others use make, with and compose directly, where the object composed on
 * acts as the parent and the argument as the child. The higher override wins and the child wins a
 * tie, but shader inputs, flags, textures, lights and colour scale merge in their own ways. The
 * last test covers picking and summing lights from a plain list.
 */
#include "engine/scene/render_state.h"

#include <gtest/gtest.h>

#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/node_path.h"

namespace engine {
namespace {

// An absent attribute reads as none, so callers need no null check but cannot tell unset from set
// to none.
TransparencyMode net_transparency(const RenderState::Ptr& s) {
  const auto* a = s->get_attrib<TransparencyAttrib>();
  return a ? a->value : TransparencyMode::none;
}

TEST(RenderState, equal_states_are_one_object) {
  // Both states hold the same two attributes, added in opposite orders and with override 2 given
  // once through make and once through with. Pointer equality therefore shows that neither the
  // order nor the route matters.
  auto a = RenderState::make(DepthWriteAttrib::make(false), 2)
               ->with(ColorAttrib::make({ColorType::flat, {1, 0, 0, 1}}));
  auto b = RenderState::make(ColorAttrib::make({ColorType::flat, {1, 0, 0, 1}}))
               ->with(DepthWriteAttrib::make(false), 2);
  EXPECT_EQ(a.get(), b.get());
  // The override is part of a state's identity: the same values at override 1 instead of 2 are
  // another object. Since a is still held, the new state cannot reuse its address.
  EXPECT_NE(a.get(), RenderState::make(DepthWriteAttrib::make(false), 1)
                         ->with(ColorAttrib::make({ColorType::flat, {1, 0, 0, 1}}))
                         .get());
  // Taking out the last attribute must lead back to the shared empty state, not to a second state
  // that merely holds nothing.
  EXPECT_EQ(a->without(AttribKind::color)->without(AttribKind::depth_write).get(),
            RenderState::empty().get());
  // Values that compare equal intern together, negative zero included.
  EXPECT_EQ(RenderState::make(ColorScaleAttrib::make({-0.0f, 1, 1, 1})).get(),
            RenderState::make(ColorScaleAttrib::make({0.0f, 1, 1, 1})).get());
}

TEST(RenderState, composition_follows_overrides) {
  struct Case {
    const char* what;
    TransparencyMode parent;
    int parent_override;
    TransparencyMode child;
    int child_override;
    TransparencyMode want;
  };
  const Case cases[] = {
      {"child beats parent at equal override", TransparencyMode::alpha, 0, TransparencyMode::binary, 0,
       TransparencyMode::binary},
      {"parent wins at higher override", TransparencyMode::alpha, 1, TransparencyMode::binary, 0,
       TransparencyMode::alpha},
      {"child wins at higher override", TransparencyMode::alpha, 1, TransparencyMode::binary, 2,
       TransparencyMode::binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh tree. The node mid sets nothing, so the parent's value and its
    // override must pass through a node without attributes to reach the leaf.
    NodePath root("root");
    NodePath mid = root.attach_new_node("mid");
    NodePath leaf = mid.attach_new_node("leaf");
    root.set_transparency(c.parent, c.parent_override);
    leaf.set_transparency(c.child, c.child_override);
    EXPECT_EQ(net_transparency(leaf.get_net_state()), c.want);
  }
}

TEST(RenderState, a_winning_override_carries_down_past_lower_children) {
  NodePath root("root");
  NodePath mid = root.attach_new_node("mid");
  NodePath leaf = mid.attach_new_node("leaf");
  root.set_depth_write(false, 3);
  mid.set_depth_write(true, 2);
  // Root's false at 3 beats mid's true at 2 and must keep its 3 on the way down. If it arrived
  // here with override 0, the leaf's true would win the tie.
  leaf.set_depth_write(true, 0);
  const auto* a = leaf.get_net_state()->get_attrib<DepthWriteAttrib>();
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->value);
}

TEST(RenderState, camera_initial_and_tag_states_are_outer_parents) {
  // The cull composes initial -> scene states -> tag state (for tagged nodes) as parents.
  auto shadow_shader = RenderState::make(ShaderAttrib::make_empty()->with_input("mode", 7.0f), 1);
  NodePath root("root");
  NodePath stamped = root.attach_new_node("stamped");
  NodePath valve = root.attach_new_node("valve");
  stamped.set_shader_input("mode", 1.0f, 0);
  valve.set_shader_input("mode", 2.0f, 2);

  // Dereferences the attribute and the input unchecked, and std::get throws on another type, so
  // pass only states that carry "mode" as a float.
  auto input_of = [](const RenderState::Ptr& s) {
    return std::get<float>(*s->get_attrib<ShaderAttrib>()->find_input("mode"));
  };
  EXPECT_EQ(input_of(shadow_shader->compose(stamped.get_net_state())), 7.0f);  // override 1 beats 0
  EXPECT_EQ(input_of(shadow_shader->compose(valve.get_net_state())), 2.0f);    // override 2 beats 1
  auto tag = RenderState::make(ShaderAttrib::make_empty()->with_input("mode", 9.0f), 3);
  // The tag state is composed last and so is outermost. The inner compose yields 2.0 at override
  // 2, and the tag's 3 beats that, giving 9.0.
  EXPECT_EQ(input_of(tag->compose(shadow_shader->compose(valve.get_net_state()))), 9.0f);
}

TEST(RenderState, shader_inputs_merge_by_name_and_clear_restores_inherited) {
  NodePath root("root");
  NodePath child = root.attach_new_node("child");
  root.set_shader_input("a", 1.0f);
  root.set_shader_input("b", glm::vec3(1, 2, 3));
  // Only "a" exists on both nodes, so the child's 5.0 replaces the root's 1.0 while "b" comes
  // through untouched.
  child.set_shader_input("a", 5.0f);
  const auto* net = child.get_net_state()->get_attrib<ShaderAttrib>();
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(std::get<float>(*net->find_input("a")), 5.0f);
  EXPECT_EQ(std::get<glm::vec3>(*net->find_input("b")), glm::vec3(1, 2, 3));

  // The child's only input goes, and the whole shader attribute must go with it. After that
  // get_shader_input on the child answers with the root's 1.0, so it reads inherited inputs too.
  child.clear_shader_input("a");
  EXPECT_FALSE(child.has_attrib(AttribKind::shader));  // nothing of its own is left
  EXPECT_EQ(std::get<float>(*child.get_net_state()->get_attrib<ShaderAttrib>()->find_input("a")), 1.0f);
  EXPECT_EQ(std::get<float>(*child.get_shader_input("a")), 1.0f);
}

TEST(RenderState, shader_choice_inherits_and_flags_merge_bit_by_bit) {
  // Must be a different bit from F_hardware_skinning, or the checks for one flag on and the other
  // off would contradict each other.
  constexpr uint32_t OTHER = 1u << 3;
  NodePath root("root");
  NodePath child = root.attach_new_node("child");
  root.set_shader_off();
  root.set_shader_flag(ShaderAttrib::F_hardware_skinning, true);
  root.set_shader_flag(OTHER, true);
  // False is a stored decision, not the lack of one: it has to beat the root's true for this bit
  // alone.
  child.set_shader_flag(OTHER, false);
  // Gives the child a shader attribute that makes no choice of shader, so the root's "off" must
  // still come through.
  child.set_shader_input("x", 1.0f);
  const auto* net = child.get_net_state()->get_attrib<ShaderAttrib>();
  EXPECT_TRUE(net->is_shader_off());
  EXPECT_TRUE(net->get_flag(ShaderAttrib::F_hardware_skinning));
  EXPECT_FALSE(net->get_flag(OTHER));

  // A shader-only winner above keeps the flag set below it.
  auto tag = RenderState::make(ShaderAttrib::make_off(), 3);
  const auto* over = tag->compose(child.get_net_state())->get_attrib<ShaderAttrib>();
  EXPECT_TRUE(over->get_flag(ShaderAttrib::F_hardware_skinning));
}

TEST(RenderState, array_inputs_are_shared_by_reference) {
  NodePath root("root");
  auto arr = std::make_shared<std::vector<glm::vec4>>(4, glm::vec4(0.0f));
  // The state keeps the shared pointer, not a copy of the elements, so the write below shows up
  // without setting the input again.
  root.set_shader_input("arr", arr);
  (*arr)[2] = glm::vec4(1.0f);
  const auto got = std::get<Vec4Array>(*root.get_shader_input("arr"));
  EXPECT_EQ((*got)[2], glm::vec4(1.0f));
}

TEST(RenderState, restoring_a_saved_own_attribute_gives_an_equal_state) {
  NodePath np("n");
  np.set_transparency(TransparencyMode::alpha, 2);
  np.set_shader_input("k", 3.0f);
  const auto before = np.get_state();
  const auto saved = np.get_attrib(AttribKind::transparency);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->override, 2);

  // Override 1 still replaces the node's own alpha at 2: overrides are weighed between nodes, not
  // between successive sets on one node.
  np.set_transparency(TransparencyMode::premultiplied, 1);
  EXPECT_NE(np.get_state(), before);
  // Value and override both have to be put back, since an equal value at another override would be
  // a different state.
  np.set_attrib(saved->attrib, saved->override);
  EXPECT_EQ(np.get_state(), before);

  // No own attribute saved: clearing restores.
  NodePath bare("bare");
  const auto bare_before = bare.get_state();
  EXPECT_FALSE(bare.get_attrib(AttribKind::transparency));
  bare.set_transparency(TransparencyMode::premultiplied, 1);
  bare.clear_transparency();
  EXPECT_EQ(bare.get_state(), bare_before);

  // Removing a shader keeps the node's inputs and flags.
  np.set_shader_off();
  // "Off" counts as a choice of shader too, so clearing leaves the node neither with a shader nor
  // off. The attribute itself survives because it still holds "k".
  np.clear_shader();
  const auto* own = np.get_attrib_as<ShaderAttrib>();
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->has_shader() || own->is_shader_off());
  EXPECT_NE(own->find_input("k"), nullptr);
}

TEST(RenderState, colour_scale_multiplies_and_textures_merge_by_stage) {
  NodePath root("root");
  NodePath child = root.attach_new_node("child");
  root.set_color_scale({0.5f, 1, 1, 1});
  child.set_color_scale({0.5f, 0.5f, 1, 1});
  // Changes only the alpha of the child's own scale. The net is then red 0.5 × 0.5 = 0.25, green 1
  // × 0.5 = 0.5 and alpha 1 × 0.25 = 0.25, all exact in binary, so plain equality works.
  child.set_alpha_scale(0.25f);
  EXPECT_EQ(child.get_net_state()->get_attrib<ColorScaleAttrib>()->value, glm::vec4(0.25f, 0.5f, 1, 0.25f));

  auto emission = TextureStage::make("emission", TextureStage::Mode::emission, 10);
  auto t1 = Texture::make_2d("t1", 1, 1, Texture::Format::rgba8);
  auto t2 = Texture::make_2d("t2", 1, 1, Texture::Format::rgba8);
  root.set_texture(t1);
  root.set_texture(emission, t1);
  child.set_texture(t2);
  const auto* tex = child.get_net_state()->get_attrib<TextureAttrib>();
  // Two entries, not three: t2 takes over the default stage that the root gave t1, and the
  // emission stage is inherited.
  ASSERT_EQ(tex->entries().size(), 2u);
  EXPECT_EQ(tex->find(*TextureStage::default_stage()), t2);
  EXPECT_EQ(tex->find(*emission), t1);
  EXPECT_EQ(tex->find_mode(TextureStage::Mode::emission)->texture, t1);

  root.set_tex_offset(TextureStage::default_stage(), {0.5f, 0});
  child.set_tex_scale(TextureStage::default_stage(), {2, 2});
  const auto* xf =
      child.get_net_state()->get_attrib<TexTransformAttrib>()->find(*TextureStage::default_stage());
  EXPECT_EQ(xf->scale, glm::vec2(2, 2));
  EXPECT_EQ(xf->offset, glm::vec2(0, 0));  // the child's entry for the stage replaces the parent's
}

TEST(RenderState, lights_union_down_the_tree_and_off_removes_one) {
  NodePath root("root");
  NodePath sun = make_light(root, "sun", Light::Type::directional);
  NodePath lamp = make_light(root, "lamp", Light::Type::point);
  NodePath a = root.attach_new_node("a");
  NodePath b = a.attach_new_node("b");
  root.set_light(sun);
  a.set_light(lamp);
  // Removes the sun for b and whatever lies below it. The lamp from a stays, so b counts one light
  // where a counts two.
  b.set_light_off(sun);
  auto on = [](const NodePath& np) {
    return np.get_net_state()->get_attrib<LightAttrib>()->on_lights().size();
  };
  EXPECT_EQ(on(a), 2u);
  EXPECT_EQ(on(b), 1u);
  EXPECT_TRUE(b.get_net_state()->get_attrib<LightAttrib>()->has_on(lamp.node()));
  NodePath c = b.attach_new_node("c");
  // Without an argument this turns off every inherited light. The attribute itself stays in the
  // net state, so the count is 0 and not a null dereference.
  c.set_light_off();
  EXPECT_EQ(on(c), 0u);
}

TEST(Lights, selection_keeps_priority_then_spot_directional_point) {
  NodePath root("root");
  std::vector<Node*> lights;
  // The list holds raw pointers; the nodes live as long as the tree under root does.
  auto add = [&](Light::Type t, int priority) {
    NodePath l = make_light(root, "l", t);
    light_of(l)->priority = priority;
    lights.push_back(l.node());
    return l.node();
  };
  Node* p0 = add(Light::Type::point, 0);
  Node* d0 = add(Light::Type::directional, 0);
  Node* s0 = add(Light::Type::spot, 0);
  Node* p5 = add(Light::Type::point, 5);
  Node* amb = add(Light::Type::ambient, 9);
  light_of(NodePath(amb->shared_from_this()))->color = {0.2f, 0.2f, 0.2f, 1};
  // Priority 5 comes first, then type decides among the zeros: spot, directional, and the point
  // light p0 falls off at the limit of 3. The ambient light is left out despite its priority of 9.
  EXPECT_EQ(select_lights(lights, 3), (std::vector<Node*>{p5, s0, d0}));
  // A limit above the number of lights is fine, and p0 in last place shows that the ambient light
  // is not appended either.
  EXPECT_EQ(select_lights(lights, 16).back(), p0);
  EXPECT_EQ(ambient_sum(lights), glm::vec4(0.2f, 0.2f, 0.2f, 1));
}

}  // namespace
}  // namespace engine
