/*
 * Stamps shader variants on geoms through the pipeline's opt-in calls, then reads the shader's
 * name, its source and the geom's state to see what was chosen. Where a test saves the state
 * first, opting out must bring back that same state, so a call may undo only its own work. Alpha
 * masks, detail maps and baked irradiance can meet on one geom, and their order decides the
 * variant. Each test starts from a new pipeline with default settings.
 */
#include <gtest/gtest.h>

#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/texture_stage.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using engine::AttribKind;
using engine::NodePath;
using engine::RenderState;
using engine::TextureStage;
using testing_support::make_quad;
using testing_support::PipelineGl;
using testing_support::QuadColumns;
using testing_support::solid_texture;

// Built once and shared, so that every texture set in this role goes to the same stage object. The
// normal stage below works the same way.
const std::shared_ptr<TextureStage>& orm_stage() {
  static const auto s = TextureStage::make("selector", TextureStage::Mode::selector, 30);
  return s;
}
const std::shared_ptr<TextureStage>& normal_stage() {
  static const auto s = TextureStage::make("normal", TextureStage::Mode::normal, 20);
  return s;
}

// Gives an empty string both for no attribute and for one without a shader, so the tables can
// write an empty label for a geom that must stay unstamped.
std::string label_of(const std::shared_ptr<const engine::ShaderAttrib>& sa) {
  return sa && sa->has_shader() ? sa->shader()->name() : "";
}

// Matches a whole line, so a define without a value has to be asked for with its trailing space,
// as in "#define GLASS ". Text on the very first line is not found, because a newline must come
// before it.
bool has_line(const std::string& src, const std::string& line) {
  return src.find("\n" + line + "\n") != std::string::npos;
}

class Variants : public PipelineGl {
 protected:
  void SetUp() override {
    PipelineGl::SetUp();
    make();
  }
};

TEST_F(Variants, glass_opt_in_and_out_restores_the_node) {
  NodePath pane = make_quad("pane");
  pane.reparent_to(pipeline->settings().render_node);
  // Glass needs its own transparency, so this one has to be set aside with its override of 2.
  // Glass uses premultiplied at override 1, which makes an incomplete restore visible.
  pane.set_transparency(engine::TransparencyMode::alpha, 2);
  pane.set_shader_input("u_emission_factor", glm::vec3(2.0f));
  const auto before = pane.get_state();

  pipeline->set_glass(pane);
  const auto* sa = pane.get_attrib_as<engine::ShaderAttrib>();
  EXPECT_EQ(sa->shader()->name(), "qor_pbr_glass");
  EXPECT_TRUE(has_line(sa->shader()->fragment_source(), "#define GLASS "));
  EXPECT_NE(sa->find_input("u_emission_factor"), nullptr);
  EXPECT_EQ(pane.get_attrib_as<engine::TransparencyAttrib>()->value, engine::TransparencyMode::premultiplied);
  EXPECT_EQ(pane.get_attrib(AttribKind::transparency)->override, 1);
  // If the second call saved the state again, it would record glass's own premultiplied mode as
  // the original, and opting out would bring that back.
  pipeline->set_glass(pane);  // a second enable keeps the first saved transparency
  pipeline->set_glass(pane, false);
  EXPECT_EQ(pane.get_state(), before);

  // This node starts with neither transparency nor shader, so opting out has to remove both
  // attributes and not just reset them to neutral values.
  NodePath plain = make_quad("plain");
  plain.reparent_to(pipeline->settings().render_node);
  const auto plain_before = plain.get_state();
  pipeline->set_glass(plain, false);  // never glass: nothing
  EXPECT_EQ(plain.get_state(), plain_before);
  pipeline->set_glass(plain);
  pipeline->set_glass(plain, false);
  EXPECT_EQ(plain.get_state(), plain_before);
}

// The cutoff comes from the geom's own state: binary transparency means 0.5 and wins over an alpha
// test, whose reference is used otherwise. The model passed in bounds the search, so binary set on
// its parent does not count.
TEST_F(Variants, alpha_mask_cutoffs_come_from_the_model_state) {
  struct Case {
    const char* name;
    bool binary;
    float alpha_test;  // 0: none
    bool binary_above_model;
    std::string label;  // empty: not masked
  };
  const Case cases[] = {
      {"binary", true, 0.0f, false, "qor_pbr_alpha_mask_0.5"},
      {"binary beats a test", true, 0.3f, false, "qor_pbr_alpha_mask_0.5"},
      {"alpha test", false, 0.3f, false, "qor_pbr_alpha_mask_0.3"},
      {"reference zero", false, 1e-9f * 0.0f, false, ""},
      {"binary above the model", false, 0.0f, true, ""},
  };
  for (const auto& c : cases) {
    NodePath parent = pipeline->settings().render_node.attach_new_node("parent");
    NodePath model = parent.attach_new_node("model");
    NodePath card = make_quad("card");
    card.reparent_to(model);
    auto* gn = card.node()->payload_as<engine::GeomNode>();
    auto state = RenderState::empty();
    if (c.binary) state = state->with(engine::TransparencyAttrib::make(engine::TransparencyMode::binary));
    // A zero in the table normally means no alpha test at all. The row that needs a real test with
    // reference zero is therefore picked by its name, and it must not count as cut out.
    if (c.alpha_test > 0.0f || std::string(c.name) == "reference zero")
      state =
          state->with(engine::AlphaTestAttrib::make({engine::AlphaTestMode::greater_equal, c.alpha_test}));
    gn->set_geom_state(0, state);
    if (c.binary_above_model) parent.set_transparency(engine::TransparencyMode::binary);
    const auto before = geom_state(card);

    const int n = pipeline->apply_alpha_masks(model);
    EXPECT_EQ(n, c.label.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(label_of(geom_shader(card)), c.label) << c.name;
    if (!c.label.empty()) {
      // Takes the text after the last underscore, so "qor_pbr_alpha_mask_0.3" gives "0.3". The
      // name and the define in the source must carry the same number.
      const std::string cutoff = c.label.substr(c.label.rfind('_') + 1);
      EXPECT_TRUE(
          has_line(geom_shader(card)->shader()->fragment_source(), "#define ALPHA_MASK_CUTOFF " + cutoff));
      // The stamp may add a shader and nothing else, so transparency and alpha test stay as the
      // model had them.
      EXPECT_EQ(geom_state(card)->without(AttribKind::shader), before->without(AttribKind::shader));
    }
    // Opting out returns the number of geoms it restored, which is the number stamped before, or 0
    // for a model that was never registered.
    EXPECT_EQ(pipeline->apply_alpha_masks(model, false), n) << c.name;
    EXPECT_EQ(geom_state(card), before) << c.name;
    parent.remove_node();
  }
}

TEST_F(Variants, alpha_masks_register_once_and_switch_instancing) {
  NodePath model = pipeline->settings().render_node.attach_new_node("model");
  NodePath first = make_quad("first");
  first.reparent_to(model);
  EXPECT_EQ(pipeline->apply_alpha_masks(model), 0);  // nothing cut out: nothing registered
  first.set_transparency(engine::TransparencyMode::binary);
  EXPECT_EQ(pipeline->apply_alpha_masks(model), 1);  // so it scans again
  NodePath late = make_quad("late");
  late.reparent_to(model);
  late.set_transparency(engine::TransparencyMode::binary);
  // The model is registered by now, so the call returns the stored count without looking again.
  // That is why the quad added in between gets no shader.
  EXPECT_EQ(pipeline->apply_alpha_masks(model), 1);
  EXPECT_EQ(geom_shader(late), nullptr);
  // A new instancing flag stamps the registered geoms again but does not search for new ones: the
  // count stays 1 although a second cutout quad now hangs under the model.
  EXPECT_EQ(pipeline->apply_alpha_masks(model, true, true), 1);
  EXPECT_EQ(label_of(geom_shader(first)), "qor_pbr_alpha_mask_0.5_inst");
  EXPECT_TRUE(has_line(geom_shader(first)->shader()->vertex_source(), "#define INSTANCING "));
  EXPECT_EQ(pipeline->apply_alpha_masks(pipeline->settings().render_node.attach_new_node("other"), false), 0);
}

// Each geom gets the parts it can use: a normal map counts only together with tangents, an
// occlusion map needs none, and a geom left with neither is not stamped.
TEST_F(Variants, detail_maps_take_only_what_each_geom_carries) {
  struct Case {
    const char* name;
    bool tangent;
    bool normal_map;
    bool orm_map;
    bool empty_stage;
    std::string label;
  };
  const Case cases[] = {
      {"orm only", false, false, true, false, "qor_pbr_detail_o"},
      {"normal map without tangents", false, true, true, false, "qor_pbr_detail_o"},
      {"both", true, true, true, false, "qor_pbr_detail_n_o"},
      {"normal only", true, true, false, false, "qor_pbr_detail_n"},
      {"stage without texture", true, false, false, true, ""},
  };
  auto tex = solid_texture("t", glm::vec4(1));
  for (const auto& c : cases) {
    NodePath model = make_quad("model", 1.0f, QuadColumns{c.tangent, false});
    model.reparent_to(pipeline->settings().render_node);
    // The plain colour texture is present in every row, so the row that expects 0 also proves that
    // it does not count as a detail map.
    model.set_texture(tex);
    if (c.normal_map) model.set_texture(normal_stage(), tex);
    if (c.orm_map) model.set_texture(orm_stage(), tex);
    if (c.empty_stage) {
      const auto* own = model.get_attrib_as<engine::TextureAttrib>();
      // Binds the stage with no texture behind it. The stage alone must not be taken for a normal
      // map, although this row has the tangents for one.
      model.set_attrib(own->with(normal_stage(), nullptr));
    }
    const auto before = geom_state(model);
    const int n = pipeline->set_detail_maps(model);
    EXPECT_EQ(n, c.label.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(label_of(geom_shader(model)), c.label) << c.name;
    EXPECT_EQ(pipeline->set_detail_maps(model), n) << c.name;
    EXPECT_EQ(pipeline->set_detail_maps(model, false), n) << c.name;
    EXPECT_EQ(geom_state(model), before) << c.name;
    model.remove_node();
  }
}

// Other flags on a registered model replace the old stamp, so the same geom goes from the normal
// variant to the occlusion variant without an opt-out in between.
TEST_F(Variants, detail_maps_rescan_on_new_flags_and_skip_shaded_geoms) {
  auto tex = solid_texture("t", glm::vec4(1));
  NodePath model = make_quad("model", 1.0f, QuadColumns{true, false});
  model.reparent_to(pipeline->settings().render_node);
  model.set_texture(normal_stage(), tex);
  model.set_texture(orm_stage(), tex);
  EXPECT_EQ(pipeline->set_detail_maps(model, true, true, false), 1);
  EXPECT_EQ(label_of(geom_shader(model)), "qor_pbr_detail_n");
  EXPECT_EQ(pipeline->set_detail_maps(model, true, false, true), 1);
  EXPECT_EQ(label_of(geom_shader(model)), "qor_pbr_detail_o");
  pipeline->set_detail_maps(model, false);

  pipeline->set_glass(model);
  // The maps and tangents are all still there. The count is 0 because glass already gives the
  // model a shader, and detail maps do not replace one.
  EXPECT_EQ(pipeline->set_detail_maps(model), 0);
}

// A chunk as the chunk manager builds it: opaque, cutout and water parts, all with baked light.
struct Chunk {
  NodePath node, opaque, cutout, water;
};

// Returns the chunk unattached, so a test can stamp parts of it before it joins the scene. The
// caller keeps the water shader and chooses when to attach the node.
Chunk make_chunk(const std::shared_ptr<engine::Shader>& water_shader) {
  auto atlas = solid_texture("atlas", glm::vec4(1));
  Chunk c;
  c.node = NodePath("chunk");
  c.opaque = make_quad("opaque", 1.0f, QuadColumns{true, true});
  // Has no tangents although it is given a normal map below, so only the opaque part can use that
  // map.
  c.cutout = make_quad("cutout", 1.0f, QuadColumns{false, true});
  c.water = make_quad("water", 1.0f, QuadColumns{false, true});
  for (NodePath* p : {&c.opaque, &c.cutout, &c.water}) p->reparent_to(c.node);
  for (NodePath* p : {&c.opaque, &c.cutout}) {
    p->set_texture(atlas);
    p->set_texture(normal_stage(), atlas);
    p->set_texture(orm_stage(), atlas);
  }
  c.cutout.set_transparency(engine::TransparencyMode::binary);
  c.cutout.set_two_sided(true);
  // The water brings its own shader, which every variant call has to leave alone.
  c.water.set_shader(water_shader);
  return c;
}

// Follows a chunk through its whole life: masks first, then attachment, detail maps and
// irradiance, a recompile in the middle, and removal of everything. The order matters, since a
// geom that already has a mask is passed over by detail maps.
TEST_F(Variants, chunk_variant_order_composes_and_detaches_exactly) {
  NodePath chunk_root = pipeline->settings().render_node.attach_new_node("chunks");
  auto water_shader = engine::Shader::make("voxel_water", "", "");
  Chunk c = make_chunk(water_shader);
  const auto opaque_before = geom_state(c.opaque);
  const auto cutout_before = geom_state(c.cutout);
  const auto water_before = geom_state(c.water);

  EXPECT_EQ(pipeline->apply_alpha_masks(c.cutout), 1);
  c.node.reparent_to(chunk_root);
  // Only the opaque part is counted, because the cutout has its mask shader and the water its own.
  EXPECT_EQ(pipeline->set_detail_maps(c.node), 1);
  // Irradiance goes over the stamps of the other two calls, so it counts the opaque part and the
  // cutout. The new names keep a trace of what lay beneath.
  EXPECT_EQ(pipeline->set_vertex_irradiance(c.node), 2);
  EXPECT_EQ(pipeline->set_vertex_irradiance(c.node), 2);  // registered: unchanged
  EXPECT_EQ(label_of(geom_shader(c.opaque)), "qor_pbr_virr_normal_occlusion");
  EXPECT_EQ(label_of(geom_shader(c.cutout)), "qor_pbr_virr_alpha_alpha");
  EXPECT_EQ(geom_state(c.water), water_before);
  const std::string cutout_src = geom_shader(c.cutout)->shader()->fragment_source();
  // The cutoff has to survive under the irradiance stamp, or the cutout would turn solid as soon
  // as it received baked light.
  EXPECT_TRUE(has_line(cutout_src, "#define ALPHA_MASK_CUTOFF 0.5"));
  EXPECT_TRUE(has_line(cutout_src, "#define VERTEX_IRRADIANCE "));

  // A recompile re-stamps every variant with the new define set, in the same composition.
  pipeline->set_enable_shadows(true);
  for (const NodePath* p : {&c.opaque, &c.cutout})
    EXPECT_TRUE(has_line(geom_shader(*p)->shader()->fragment_source(), "#define ENABLE_SHADOWS "))
        << p->get_name();
  EXPECT_EQ(label_of(geom_shader(c.opaque)), "qor_pbr_virr_normal_occlusion");
  EXPECT_EQ(label_of(geom_shader(c.cutout)), "qor_pbr_virr_alpha_alpha");

  // The lower stamp is taken away while irradiance still lies on top. The end state must be the
  // original all the same, so no call may put back a state that holds another call's shader.
  EXPECT_EQ(pipeline->set_detail_maps(c.node, false), 1);
  EXPECT_EQ(pipeline->set_vertex_irradiance(c.node, false), 2);
  // The mask was registered for the cutout and not for the chunk node, so the opt-out has to reach
  // the child itself. For the other two children it does nothing.
  for (const NodePath& child : c.node.get_children()) pipeline->apply_alpha_masks(child, false);
  EXPECT_EQ(geom_state(c.opaque), opaque_before);
  EXPECT_EQ(geom_state(c.cutout), cutout_before);
  EXPECT_EQ(geom_state(c.water), water_before);
  c.node.remove_node();
  EXPECT_EQ(pipeline->set_vertex_irradiance(c.node, false), 0);
}

// The reverse of the chunk order: irradiance finds no detail stamp and takes its plain variant,
// and detail maps then find a shader in place and return 0. The occlusion map stays unused, so
// detail maps have to come first.
TEST_F(Variants, irradiance_before_detail_maps_takes_the_plain_variant) {
  NodePath model = make_quad("opaque", 1.0f, QuadColumns{true, true});
  model.reparent_to(pipeline->settings().render_node);
  model.set_texture(orm_stage(), solid_texture("orm", glm::vec4(1)));
  EXPECT_EQ(pipeline->set_vertex_irradiance(model), 1);
  EXPECT_EQ(label_of(geom_shader(model)), "qor_pbr_virr");
  EXPECT_EQ(pipeline->set_detail_maps(model), 0);

  // Without the baked light column there is nothing for irradiance to read, so the quad is not
  // stamped.
  NodePath bare = make_quad("bare");
  bare.reparent_to(pipeline->settings().render_node);
  EXPECT_EQ(pipeline->set_vertex_irradiance(bare), 0);
}

TEST_F(Variants, irradiance_inputs_override_and_clear_on_a_subtree) {
  NodePath root = pipeline->settings().render_node.attach_new_node("chunks");
  // A single number is spread over the three channels, so 0 arrives as a zero vector.
  pipeline->set_irradiance_scale(root, 0.0f);
  EXPECT_EQ(std::get<glm::vec3>(*root.get_shader_input("u_irradiance_factor")), glm::vec3(0));
  pipeline->set_irradiance_scale(root, glm::vec3(1.0f, 0.8f, 0.6f));
  EXPECT_EQ(std::get<glm::vec3>(*root.get_shader_input("u_irradiance_factor")), glm::vec3(1.0f, 0.8f, 0.6f));
  pipeline->clear_irradiance_scale(root);
  // The value read here is inherited from above and not written by the clear. The last check
  // confirms it: once both inputs are cleared, the node has no shader attribute left.
  EXPECT_EQ(std::get<glm::vec3>(*root.get_shader_input("u_irradiance_factor")), glm::vec3(1));
  pipeline->set_node_irradiance(root, {0.2f, 0.1f, 0.0f});
  pipeline->clear_node_irradiance(root);
  EXPECT_EQ(std::get<glm::vec3>(*root.get_shader_input("u_node_irradiance")), glm::vec3(0));
  EXPECT_FALSE(root.has_attrib(AttribKind::shader));
}

// A skinning choice on a rig and a shader stamp on a mesh below it share one attribute, so they
// have to be merged. The test covers both call orders, the shadow pass that has to get past the
// raised stamp, and the way back.
TEST_F(Variants, skinning_valves_ride_detail_stamps_and_tag_the_shadow_pass) {
  // Directional sun and shadows are switched on first, because the tag state checked below is
  // installed on the shadow camera only while shadows are on.
  pipeline->set_sun_light_mode("directional");
  pipeline->set_enable_shadows(true);
  auto tex = solid_texture("t", glm::vec4(1));
  auto build = [&] {
    NodePath rig = pipeline->settings().render_node.attach_new_node("rig");
    NodePath mesh = make_quad("mesh", 1.0f, QuadColumns{true, false});
    mesh.reparent_to(rig);
    mesh.set_texture(orm_stage(), tex);
    return std::make_pair(rig, mesh);
  };
  // The result is the same whichever call comes first.
  auto [rig_a, mesh_a] = build();
  pipeline->set_hardware_skinning(rig_a, false);
  pipeline->set_detail_maps(mesh_a);
  auto [rig_b, mesh_b] = build();
  pipeline->set_detail_maps(mesh_b);
  pipeline->set_hardware_skinning(rig_b, false);
  for (const NodePath& mesh : {mesh_a, mesh_b}) {
    const auto* e = geom_state(mesh)->get(AttribKind::shader);
    ASSERT_NE(e, nullptr);
    // The stamp is raised to 2 while the rig above it has a shader attribute of its own, and drops
    // back to 0 once that is gone, as the checks after clearing show.
    EXPECT_EQ(e->override, 2);
    const auto* sa = static_cast<const engine::ShaderAttrib*>(e->attrib.get());
    EXPECT_EQ(sa->shader()->name(), "qor_pbr_detail_o");
    // The first check asks whether the flag is stated at all, the second what it says. Together
    // they mean skinning is explicitly off and not merely unset.
    EXPECT_TRUE(sa->has_flag_set(engine::ShaderAttrib::F_hardware_skinning));
    EXPECT_FALSE(sa->get_flag(engine::ShaderAttrib::F_hardware_skinning));
  }
  EXPECT_EQ(rig_a.get_tag("qorlume_shadow"), "shadow");
  auto* cam = engine::camera_of(pipeline->sun_shadow_camera());
  EXPECT_EQ(cam->tag_state_key, "qorlume_shadow");
  const auto tag_state = cam->get_tag_state("shadow");
  ASSERT_NE(tag_state, nullptr);
  // One above the stamp's 2, so in the shadow pass the shadow shader wins over the material
  // shader.
  EXPECT_EQ(tag_state->get_override(AttribKind::shader), 3);
  EXPECT_EQ(tag_state->get_attrib<engine::ShaderAttrib>()->shader()->name(), "shadow");
  // The shadow state names no flags, so it does not overrule the skinning choice that the rig
  // made.
  EXPECT_EQ(tag_state->get_attrib<engine::ShaderAttrib>()->flag_mask(), 0u);

  // A valve that held only its flag goes away whole; one with inputs stays flagless.
  rig_b.set_shader_input("u_emission_factor", glm::vec3(2.0f));
  pipeline->clear_hardware_skinning(rig_a);
  pipeline->clear_hardware_skinning(rig_b);
  EXPECT_FALSE(rig_a.has_attrib(AttribKind::shader));
  EXPECT_FALSE(rig_a.has_tag("qorlume_shadow"));
  ASSERT_TRUE(rig_b.has_attrib(AttribKind::shader));
  EXPECT_FALSE(
      rig_b.get_attrib_as<engine::ShaderAttrib>()->has_flag_set(engine::ShaderAttrib::F_hardware_skinning));
  EXPECT_EQ(geom_state(mesh_a)->get_override(AttribKind::shader), 0);
  // This rig keeps its attribute for the emission input, so the stamp below has to stay raised,
  // now without the flag.
  EXPECT_EQ(geom_state(mesh_b)->get_override(AttribKind::shader), 2);
  EXPECT_FALSE(geom_shader(mesh_b)->has_flag_set(engine::ShaderAttrib::F_hardware_skinning));

  // This was the last raised stamp. Without it the rig needs no tag, and with no tagged rig left
  // the camera gives up its key as well.
  pipeline->set_detail_maps(mesh_b, false);
  EXPECT_FALSE(rig_b.has_tag("qorlume_shadow"));
  EXPECT_TRUE(cam->tag_state_key.empty());
}

// Rows without joints read an identity palette, so their variants leave the palette code out;
// rows with joints keep it, each in the variant its other needs choose.
TEST_F(Variants, variants_keep_the_palette_code_only_for_rows_with_joints) {
  struct Case {
    const char* name;
    bool joints;
  };
  const Case cases[] = {{"rigid rows", false}, {"jointed rows", true}};
  for (const auto& c : cases) {
    NodePath masked = make_quad("masked", 1.0f, QuadColumns{false, false, c.joints});
    masked.set_transparency(engine::TransparencyMode::binary);
    NodePath detailed = make_quad("detailed", 1.0f, QuadColumns{true, false, c.joints});
    detailed.set_texture(normal_stage(), solid_texture("n", glm::vec4(1)));
    NodePath lit = make_quad("lit", 1.0f, QuadColumns{true, true, c.joints});
    lit.set_texture(orm_stage(), solid_texture("orm", glm::vec4(1)));
    // Attached before stamping, and removed again at the end of the pass so the second round
    // starts with an empty scene.
    for (NodePath* p : {&masked, &detailed, &lit}) p->reparent_to(pipeline->settings().render_node);
    pipeline->apply_alpha_masks(masked);
    pipeline->set_detail_maps(detailed);
    pipeline->set_detail_maps(lit);
    pipeline->set_vertex_irradiance(lit);
    const std::pair<NodePath*, const char*> stamped[] = {{&masked, "qor_pbr_alpha_mask_0.5"},
                                                         {&detailed, "qor_pbr_detail_n"},
                                                         {&lit, "qor_pbr_virr_occlusion"}};
    for (const auto& [np, label] : stamped) {
      const auto sa = geom_shader(*np);
      EXPECT_EQ(label_of(sa), label) << c.name;
      // Compares with the joints flag in both directions, so it catches palette code left in for
      // rigid rows as well as code missing for jointed ones.
      EXPECT_EQ(has_line(sa->shader()->vertex_source(), "#define ENABLE_SKINNING "), c.joints)
          << c.name << " " << label;
      // Compiling matters here because leaving code out can break whatever still refers to it,
      // which a search of the source would not show.
      EXPECT_TRUE(sa->shader()->compile()) << c.name << " " << label << "\n" << sa->shader()->error();
    }
    // The detail variant under the irradiance stamp goes: the stamp is made again over the
    // plain state, still for the rows it lies on.
    pipeline->set_detail_maps(lit, false);
    const auto restamped = geom_shader(lit);
    EXPECT_EQ(label_of(restamped), "qor_pbr_virr") << c.name;
    EXPECT_EQ(has_line(restamped->shader()->vertex_source(), "#define ENABLE_SKINNING "), c.joints) << c.name;
    for (NodePath* p : {&masked, &detailed, &lit}) p->remove_node();
  }
  // The root program keeps the palette code for whatever draws with it.
  EXPECT_TRUE(has_line(root_shader()->shader()->vertex_source(), "#define ENABLE_SKINNING "));
}

TEST_F(Variants, every_variant_compiles_under_every_switch) {
  auto tex = solid_texture("t", glm::vec4(1));
  Chunk c = make_chunk(engine::Shader::make("voxel_water", "", ""));
  c.node.reparent_to(pipeline->settings().render_node);
  pipeline->apply_alpha_masks(c.cutout);
  pipeline->set_detail_maps(c.node);
  pipeline->set_vertex_irradiance(c.node);
  NodePath pane = make_quad("pane");
  pane.reparent_to(pipeline->settings().render_node);
  pipeline->set_glass(pane);
  // Fetches the shaders anew on each call, since every switch stamps new programs and saved
  // pointers would still name the old ones. Glass sits on the node itself, so it is read there and
  // not from the geom.
  auto check = [&](const std::string& when) {
    std::vector<std::shared_ptr<engine::Shader>> shaders{
        root_shader()->shader(), geom_shader(c.opaque)->shader(), geom_shader(c.cutout)->shader(),
        pane.get_attrib_as<engine::ShaderAttrib>()->shader()};
    for (const auto& sh : shaders)
      EXPECT_TRUE(sh->compile()) << when << " " << sh->name() << "\n" << sh->error();
  };
  check("defaults");
  // The switches add up, so the second check compiles one program per variant with all of them on
  // together.
  pipeline->set_sun_light_mode("directional");
  pipeline->set_enable_shadows(true);
  pipeline->set_shadow_filter_size(3);
  pipeline->set_enable_log_depth(true);
  pipeline->set_double_sided_lighting(true);
  pipeline->set_enable_spot_exponent(true);
  check("every switch on");
  PipelineSettings all;
  all.use_normal_maps = true;
  all.use_occlusion_maps = true;
  all.enable_atmosphere = true;
  all.enable_hardware_skinning = false;
  all.max_lights = 16;
  // Makes a new pipeline, which knows nothing of the nodes stamped above, so only its root program
  // is compiled here.
  make(all);
  EXPECT_TRUE(root_shader()->shader()->compile()) << root_shader()->shader()->error();
}

TEST_F(Variants, shadows_off_install_no_tag_states_until_switched_on) {
  pipeline->set_sun_light_mode("directional");
  NodePath rig = pipeline->settings().render_node.attach_new_node("rig");
  NodePath mesh = make_quad("mesh");
  mesh.reparent_to(rig);
  mesh.set_texture(orm_stage(), solid_texture("t", glm::vec4(1)));
  // Switching skinning on counts as a choice just like switching it off, so this rig also needs
  // the tag once shadows run.
  pipeline->set_hardware_skinning(rig, true);
  pipeline->set_detail_maps(mesh);
  auto* cam = engine::camera_of(pipeline->sun_shadow_camera());
  EXPECT_TRUE(cam->tag_state_key.empty());
  pipeline->set_enable_shadows(true);
  // The rig was stamped while shadows were off, so turning them on has to install the tag state
  // for it afterwards, without another call on the rig.
  EXPECT_EQ(cam->tag_state_key, "qorlume_shadow");
  EXPECT_TRUE(cam->has_tag_state("shadow"));
}

}  // namespace
}  // namespace qorlume
