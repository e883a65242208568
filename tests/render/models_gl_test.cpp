/*
 * Renders small scenes through the pipeline to check instanced drawing, morph targets on the GPU
 * and rigid clips. Some tests read the shader state left on nodes and on the shadow camera; others
 * draw a scene one way, copy the frame, draw it another way and compare the two pictures. The
 * picture, a rebuilt caster state and the morph slots are brought up to date by frame(), so that
 * call stands between such a change and its check.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/model/character.h"
#include "engine/model/model.h"
#include "engine/scene/camera.h"
#include "engine/scene/flatten.h"
#include "engine/scene/instanced_node.h"
#include "render/pipeline.h"
#include "render/rigid_clips.h"
#include "tests/render/model_fixtures.h"
#include "tests/render/pipeline_fixture.h"
#include "tests/support/console_capture.h"

namespace qorlume {
namespace {

namespace fs = std::filesystem;
using engine::AttribKind;
using engine::NodePath;
using engine::ShaderAttrib;
using testing_support::make_cube;
using testing_support::make_quad;
using testing_support::PipelineGl;

engine::Material grey() {
  engine::Material m;
  m.base_color = {0.8f, 0.8f, 0.8f, 1.0f};
  m.roughness = 0.6f;
  return m;
}

// Shader state that the sun's shadow camera gives to casters. It is null from the moment the state
// is dropped until a frame builds it anew, and an unchanged pointer shows that no rebuild took
// place.
const ShaderAttrib* caster_attrib(Pipeline& p) {
  return engine::camera_of(p.sun_shadow_camera())->initial_state()->get_attrib<ShaderAttrib>();
}

// Looks for the define at the start of a line and by prefix: a longer name beginning with the same
// letters matches as well.
bool defines(const engine::Shader& s, const std::string& name) {
  return s.vertex_source().find("\n#define " + name) != std::string::npos;
}

// Mean absolute difference of two frames, per channel 0..255.
double difference(const util::Image& a, const util::Image& b) {
  // Alpha is left out. Both images must have the same size, since b is read with a's bounds.
  double sum = 0.0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(int(a.at(x, y, c)) - int(b.at(x, y, c)));
  return sum / (a.width() * a.height() * 3.0);
}

class Models : public PipelineGl {
 protected:
  void SetUp() override {
    PipelineGl::SetUp();
    // Test name and process id go into the path, so tests that run at the same time don't share
    // files.
    dir = fs::temp_directory_path() /
          ("qor_models_gl_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    PipelineGl::TearDown();
    fs::remove_all(dir);
  }

  // Scene for shadow checks: the sun stands 45 degrees up over +X, so a shadow on the ground runs
  // as far toward -X as its caster is high.
  Pipeline& make_shadowed() {
    PipelineSettings s;
    s.sun_light_mode = "directional";
    s.enable_shadows = true;
    s.shadow_map_size = 1024;
    s.shadow_caster_mask = 15;
    Pipeline& p = make(s);
    p.set_shadow_filter_size(3);
    p.set_shadow_bias(0.05, true);
    p.settings().camera_node.set_pos(0, -7, 6);
    p.settings().camera_node.look_at({0, 0, 0});
    p.update_sun(glm::normalize(glm::vec3(1.0f, 0.0f, 1.0f)), {3.0f, 3.0f, 3.0f});
    p.set_shadow_extent(6.0f, 30.0f, glm::vec3(0.0f));
    NodePath ground = make_quad("ground", 6.0f);
    ground.reparent_to(p.settings().render_node);
    ground.set_p(-90);
    ground.set_material(grey());
    return p;
  }

  // An InstancedNode of cubes at y = -2, 0 and 2, their prototype offset 0.5 up in a child.
  NodePath rocks(Pipeline& p) {
    NodePath node =
        p.settings().render_node.attach_new_node(std::make_unique<engine::InstancedNode>(), "rocks");
    NodePath proto = node.attach_new_node("proto");
    NodePath cube = make_cube("rock");
    cube.reparent_to(proto);
    cube.set_pos(0, 0, 0.5f);
    cube.set_material(grey());
    // Folds the cube's own offset into geometry under proto; the result is a node named flattened,
    // which the cutout check later finds by that name.
    engine::flatten_geoms(proto);
    auto* inst = node.node()->payload_as<engine::InstancedNode>();
    for (float y : {-2.0f, 0.0f, 2.0f}) inst->add_instance({{0, y, 0}, glm::quat(1, 0, 0, 0), 1.0f});
    return node;
  }

  fs::path dir;
};

// The casters share one shader state, so it must know instancing as soon as one node is registered
// and lose it with the last. Comparing pointers with built proves that the registrations in
// between rebuild nothing.
TEST_F(Models, instancing_registers_once_and_rebuilds_casters_only_at_first_and_last) {
  Pipeline& p = make_shadowed();
  frame();
  ASSERT_NE(caster_attrib(p), nullptr);
  EXPECT_FALSE(defines(*caster_attrib(p)->shader(), "INSTANCING"));
  EXPECT_FALSE(caster_attrib(p)->get_flag(ShaderAttrib::F_hardware_instancing));

  NodePath a = rocks(p), b = rocks(p);
  // Set before the registration to show later that disabling takes away the shader and the flag
  // but keeps other inputs.
  a.set_shader_input("u_tint", 0.5f);
  p.set_instanced(a);
  EXPECT_EQ(caster_attrib(p), nullptr);  // the first registration drops the caster state
  p.set_instanced(a);                    // a second enable keeps one registration
  frame();
  const ShaderAttrib* built = caster_attrib(p);
  ASSERT_NE(built, nullptr);
  EXPECT_TRUE(defines(*built->shader(), "INSTANCING"));
  EXPECT_TRUE(built->get_flag(ShaderAttrib::F_hardware_instancing));
  const auto* own = a.get_attrib_as<ShaderAttrib>();
  EXPECT_EQ(own->shader()->name(), "qor_pbr_instanced");
  EXPECT_TRUE(own->get_flag(ShaderAttrib::F_hardware_instancing));

  // A cutout prototype drawn instanced takes the mask variant with the instancing path.
  NodePath flat = a.find("**/flattened");
  // Binary transparency makes the prototype a cutout; the returned 1 is its single geom, and the
  // mask shader sits on the geom state, below the one on the node.
  flat.set_transparency(engine::TransparencyMode::binary);
  ASSERT_EQ(p.apply_alpha_masks(a, true, true), 1);
  const auto* masked =
      flat.node()->payload_as<engine::GeomNode>()->get_geom_state(0)->get_attrib<ShaderAttrib>();
  EXPECT_EQ(masked->shader()->name(), "qor_pbr_alpha_mask_0.5_inst");
  EXPECT_TRUE(defines(*masked->shader(), "INSTANCING"));
  EXPECT_TRUE(masked->shader()->compile()) << masked->shader()->error();
  EXPECT_TRUE(own->shader()->compile()) << own->shader()->error();

  p.set_instanced(b);
  EXPECT_EQ(caster_attrib(p), built);  // a second node leaves the casters alone
  p.set_instanced(a, false);
  EXPECT_EQ(caster_attrib(p), built);
  own = a.get_attrib_as<ShaderAttrib>();
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->has_shader());
  EXPECT_FALSE(own->has_flag_set(ShaderAttrib::F_hardware_instancing));
  EXPECT_NE(own->find_input("u_tint"), nullptr);
  p.set_instanced(a, false);  // not registered: nothing
  EXPECT_EQ(caster_attrib(p), built);

  // A recompile keeps the registration with a new variant.
  p.set_double_sided_lighting(true);
  EXPECT_TRUE(b.get_attrib_as<ShaderAttrib>()->shader()->vertex_source().find("DOUBLE_SIDED_LIGHTING") !=
              std::string::npos);
  p.set_instanced(b, false);  // the last removal
  EXPECT_EQ(caster_attrib(p), nullptr);
  frame();
  EXPECT_FALSE(defines(*caster_attrib(p)->shader(), "INSTANCING"));
}

TEST_F(Models, three_instances_draw_and_cast_at_their_places_in_both_modes) {
  Pipeline& p = make_shadowed();
  // The same three cubes as plain nodes: the picture both modes must give.
  std::vector<NodePath> plain;
  for (float y : {-2.0f, 0.0f, 2.0f}) {
    NodePath c = make_cube("plain");
    c.reparent_to(p.settings().render_node);
    c.set_pos(0, y, 0.5f);
    c.set_material(grey());
    plain.push_back(c);
  }
  frame();
  const util::Image reference = *shot;
  // The sun from +X throws each cube's shadow toward -X.
  for (float y : {-2.0f, 0.0f, 2.0f})
    EXPECT_LT(brightness_at({-0.9f, y, 0.0f}), 0.5 * brightness_at({1.8f, y, 0.0f})) << y;
  // Removed so that the instanced cubes are compared on their own and don't hide behind the plain
  // ones.
  for (NodePath& c : plain) c.remove_node();

  // Not yet registered, so this frame takes the per-instance path; the same node then switches to
  // hardware instancing and must give the same picture.
  NodePath node = rocks(p);
  frame();
  EXPECT_LT(difference(*shot, reference), 1.0) << "per instance";
  p.set_instanced(node);
  frame();
  EXPECT_LT(difference(*shot, reference), 1.0) << "instanced";
  // Every instance casts its own shadow through the instanced depth pass.
  for (float y : {-2.0f, 2.0f})
    EXPECT_LT(brightness_at({-0.9f, y, 0.0f}), 0.5 * brightness_at({1.8f, y, 0.0f})) << y;
}

// A character of `sliders` sliders at the given rest weights over one quad whose vertex data
// holds the deltas in `arrays` (one array of every column in slider order, or one per column).
struct MorphRig {
  NodePath model, geoms;
};

// Builds one layout at a time: with one_array the delta columns lie interleaved in a second array,
// otherwise there is an array per slider and the last one has no normal column. Without columns
// the sliders exist but have nothing to drive. Both layouts hold the same deltas where they
// overlap, which lets a test compare their bakes byte by byte.
MorphRig morph_rig(const std::vector<float>& weights, bool one_array, bool columns = true, int geoms = 1) {
  using namespace engine;
  auto bundle = std::make_shared<PartBundle>();
  bundle->name = "rig";
  for (size_t t = 0; t < weights.size(); ++t)
    bundle->sliders.push_back({"s" + std::to_string(t), weights[t]});
  NodePath model("rig");
  model.node()->set_payload(
      std::make_unique<Character>(bundle, std::vector<std::shared_ptr<const AnimClip>>{}));
  VertexArrayFormat base;
  base.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
  base.add_column("normal", 3, NumericType::float32, ColumnContents::normal);
  std::vector<VertexArrayFormat> arrays{base};
  if (columns) {
    VertexArrayFormat all;
    for (size_t t = 0; t < weights.size(); ++t) {
      VertexArrayFormat* to = &all;
      VertexArrayFormat single;
      if (!one_array) to = &single;
      to->add_column(std::string(MORPH_VERTEX_PREFIX) + "s" + std::to_string(t), 3, NumericType::float32,
                     ColumnContents::other);
      // The normal column of the last slider is missing in the split layout.
      if (one_array || t + 1 < weights.size())
        to->add_column(std::string(MORPH_NORMAL_PREFIX) + "s" + std::to_string(t), 3, NumericType::float32,
                       ColumnContents::other);
      if (!one_array) arrays.push_back(single);
    }
    if (one_array) arrays.push_back(all);
  }
  auto data = std::make_shared<VertexData>("quad", VertexFormat::make(arrays));
  data->keep_ram = true;
  data->set_num_rows(3);
  for (size_t r = 0; r < 3; ++r) {
    data->set_value("vertex", r, {float(r), 0, 0, 1});
    data->set_value("normal", r, {0, -1, 0, 0});
    if (columns)
      for (size_t t = 0; t < weights.size(); ++t) {
        const std::string n = "s" + std::to_string(t);
        // Row r of slider t holds (t, r, 1), so a value read back tells which slider and row it
        // came from.
        data->set_value(std::string(MORPH_VERTEX_PREFIX) + n, r, {float(t), float(r), 1, 0});
        if (one_array || t + 1 < weights.size())
          data->set_value(std::string(MORPH_NORMAL_PREFIX) + n, r, {0, float(t) * 0.5f, float(r), 0});
      }
  }
  auto gn = std::make_unique<GeomNode>();
  for (int g = 0; g < geoms; ++g) {
    auto geom = std::make_shared<Geom>(data);
    geom->set_indices(std::vector<uint16_t>{0, 1, 2});
    gn->add_geom(geom);
  }
  NodePath mesh = model.attach_new_node(std::move(gn), "mesh");
  return {model, mesh};
}

// Gives the texture bound on geom i's state, or null if the state has no shader attrib or no such
// input; null is how a restored geom shows.
std::shared_ptr<engine::Texture> morph_texture(const NodePath& geoms, int i = 0) {
  const auto* gn = geoms.node()->payload_as<engine::GeomNode>();
  const auto* sa = gn->get_geom_state(i)->get_attrib<ShaderAttrib>();
  if (!sa) return nullptr;
  const auto* in = sa->find_input("u_morph_tex");
  return in ? std::get<std::shared_ptr<engine::Texture>>(*in) : nullptr;
}

TEST_F(Models, gpu_morphs_convert_only_models_with_sliders_and_columns) {
  Pipeline& p = make();
  NodePath quad = make_quad("plain");
  // No Character in the tree, so nothing is converted; the rig below has a slider but no delta
  // columns and is left alone too.
  EXPECT_EQ(p.set_gpu_morphs(quad), 0);
  const MorphRig bare = morph_rig({0.5f}, true, false);
  EXPECT_EQ(p.set_gpu_morphs(bare.model), 0);
  EXPECT_FALSE(bare.model.get_shader_input("u_morphs"));
  EXPECT_EQ(p.set_gpu_morphs(bare.model, false), 0);
}

TEST_F(Models, gpu_morph_bakes_agree_and_shared_vertex_data_gets_one_texture) {
  Pipeline& p = make();
  const std::vector<float> weights = {0.5f, 0.0f, 0.25f};
  // Two geoms over the same vertex data: the call counts geoms, so it returns 2, and calling again
  // reports the same count.
  const MorphRig direct = morph_rig(weights, true, true, 2);
  MorphRig split = morph_rig(weights, false);
  EXPECT_EQ(p.set_gpu_morphs(direct.model), 2);
  EXPECT_EQ(p.set_gpu_morphs(direct.model), 2);  // registered: unchanged
  EXPECT_EQ(p.set_gpu_morphs(split.model), 1);
  const auto tex = morph_texture(direct.geoms, 0);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex, morph_texture(direct.geoms, 1));
  EXPECT_EQ(tex->name(), "qorlume_morph_deltas");
  // Two texels per slider, position delta then normal delta, give 3 * 2 = 6 columns; the height is
  // the 3 vertex rows.
  EXPECT_EQ(tex->width(), 6);
  EXPECT_EQ(tex->height(), 3);
  EXPECT_EQ(tex->format(), engine::Texture::Format::rgb32f);
  EXPECT_EQ(tex->min_filter, engine::Texture::Filter::nearest);
  // The split layout lacks the last normal column: zeros there, the same bytes elsewhere.
  auto expected = tex->ram_image();
  // A row is 6 texels of 12 bytes, 72 in all; the last normal is texel 5, at byte 60.
  for (size_t r = 0; r < 3; ++r) std::memset(expected.data() + r * 72 + 60, 0, 12);
  EXPECT_EQ(morph_texture(split.geoms)->ram_image(), expected);
  // Row r of the texture is vertex row r (RAM row 0 is v = 0).
  EXPECT_EQ(tex->read_texel(0, 2)->y, 2.0f);
  const auto& data = *direct.geoms.node()->payload_as<engine::GeomNode>()->get_geom(0)->vertex_data();
  // The conversion adds a morph_index column holding the row number. The number of arrays is kept
  // to show that enabling again adds no second one.
  EXPECT_EQ(data.get_value("morph_index", 2)->x, 2.0f);
  const size_t arrays = data.format()->arrays().size();

  frame();
  const auto slots = std::get<engine::Vec2Array>(*direct.model.get_shader_input("u_morphs"));
  // A slot is (slider index, weight). s1 has weight 0 and takes no slot, so s2 moves up into the
  // second, and unused slots read zero.
  EXPECT_EQ((*slots)[0], glm::vec2(0, 0.5f));
  EXPECT_EQ((*slots)[1], glm::vec2(2, 0.25f));
  EXPECT_EQ((*slots)[2], glm::vec2(0, 0));

  // A copy shares the converted data: its call bakes nothing and gets its own slots; turning
  // it off leaves its geoms as copied and the source as it was.
  NodePath copy = direct.model.copy_to(NodePath());
  EXPECT_EQ(p.set_gpu_morphs(copy), 2);
  EXPECT_EQ(morph_texture(copy.find("mesh")), tex);
  const auto copy_slots = std::get<engine::Vec2Array>(*copy.get_shader_input("u_morphs"));
  // These are shared arrays, so the comparison is between pointers: the copy needs its own slots
  // or its weights would overwrite the source's.
  EXPECT_NE(copy_slots, slots);
  EXPECT_EQ(p.set_gpu_morphs(copy, false), 2);
  EXPECT_EQ(morph_texture(copy.find("mesh")), tex);
  // A zero weight makes the texture that the copy still carries add nothing; the source's slots
  // are untouched.
  EXPECT_EQ((*std::get<engine::Vec2Array>(*copy.get_shader_input("u_morphs")))[0], glm::vec2(0.0f));
  EXPECT_EQ((*slots)[0], glm::vec2(0, 0.5f));

  // Disabling restores the geoms; enabling again reuses the column.
  EXPECT_EQ(p.set_gpu_morphs(direct.model, false), 2);
  EXPECT_EQ(morph_texture(direct.geoms), nullptr);
  EXPECT_FALSE(direct.model.get_shader_input("u_morphs"));
  EXPECT_EQ(p.set_gpu_morphs(direct.model), 2);
  EXPECT_EQ(data.format()->arrays().size(), arrays);
}

TEST_F(Models, more_than_sixteen_live_sliders_keep_the_largest_and_warn_once) {
  Pipeline& p = make();
  std::vector<float> weights;
  // Weights rise from 0.1 to 0.26, except s5 at -0.02: seventeen live sliders for sixteen slots,
  // with s5 the smallest by size though not zero.
  for (int t = 0; t < 17; ++t) weights.push_back(t == 5 ? -0.02f : 0.1f + 0.01f * t);
  const MorphRig rig = morph_rig(weights, true);
  ASSERT_EQ(p.set_gpu_morphs(rig.model), 1);
  testsupport::ConsoleCapture console;
  frame();
  frame();
  int warnings = 0;
  for (const auto& line : console.lines())
    if (line ==
        "[QorlumeRender] set_gpu_morphs: rig drives more than 16 sliders at once; keeping the "
        "largest |weight| ones")
      ++warnings;
  EXPECT_EQ(warnings, 1);
  const auto slots = std::get<engine::Vec2Array>(*rig.model.get_shader_input("u_morphs"));
  EXPECT_EQ((*slots)[0], glm::vec2(16, weights[16]));      // the largest first
  for (const glm::vec2& s : *slots) EXPECT_NE(s.x, 5.0f);  // the smallest |weight| is dropped

  EXPECT_THROW(
      [&] {
        // A delta column of another type is refused and registers nothing.
        using namespace engine;
        auto bundle = std::make_shared<PartBundle>();
        bundle->sliders.push_back({"bad", 1.0f});
        NodePath m("bad");
        m.node()->set_payload(
            std::make_unique<Character>(bundle, std::vector<std::shared_ptr<const AnimClip>>{}));
        VertexArrayFormat a;
        a.add_column("vertex", 3, NumericType::float32, ColumnContents::point);
        a.add_column("vertex.morph.bad", 4, NumericType::float32, ColumnContents::other);
        auto d = std::make_shared<VertexData>("bad", VertexFormat::make({a}));
        d->set_num_rows(1);
        auto gn = std::make_unique<GeomNode>();
        gn->add_geom(std::make_shared<Geom>(d));
        m.attach_new_node(std::move(gn), "mesh");
        // Caught here to check the text and that no slots were left on the model, then rethrown
        // for the outer EXPECT_THROW to see.
        try {
          p.set_gpu_morphs(m);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "morph column vertex.morph.bad is not float32x3 (type 0, 4 comps)");
          EXPECT_FALSE(m.get_shader_input("u_morphs"));
          throw;
        }
      }(),
      std::invalid_argument);
}

// A card 2 wide and 1 tall facing the camera whose "Lift" target raises its top edge by 1,
// at full weight.
engine::test::Gltf lift_card() {
  engine::test::Gltf g;
  const int p = g.floats({-1, 0, 0, 1, 0, 0, 1, 1, 0, -1, 1, 0}, "VEC3", 3);
  // glTF wants bounds on a POSITION accessor. They cover the rest shape, so the lifted edge at y =
  // 2 lies outside them.
  g.doc["accessors"][p]["min"] = {-1, 0, 0};
  g.doc["accessors"][p]["max"] = {1, 1, 0};
  const int n = g.floats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3", 3);
  // Offsets for the four corners in the order of the positions: the last two, the top edge, rise
  // from y = 1 to 2.
  const int lift = g.floats({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}, "VEC3", 3);
  const int i = g.accessor(std::vector<uint16_t>{0, 1, 2, 0, 2, 3}, 5123, "SCALAR", 6);
  g.push("materials",
         {{"name", "card"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.9, 0.6, 0.3, 1.0}}}}});
  // The mesh's default weight of 1 sets the slider at load, and targetNames gives it its name.
  g.push("meshes", {{"name", "card"},
                    {"weights", {1.0}},
                    {"extras", {{"targetNames", {"Lift"}}}},
                    {"primitives",
                     {{{"attributes", {{"POSITION", p}, {"NORMAL", n}}},
                       {"indices", i},
                       {"material", 0},
                       {"targets", {{{"POSITION", lift}}}}}}}});
  g.push("nodes", {{"name", "Card"}, {"mesh", 0}});
  g.doc["scenes"] = {{{"nodes", {0}}}};
  g.doc["scene"] = 0;
  return g;
}

TEST_F(Models, a_full_morph_weight_looks_the_same_on_the_gpu_as_on_the_cpu) {
  Pipeline& p = make();
  p.settings().camera_node.set_pos(0, -6, 1);
  p.settings().camera_node.look_at({0, 0, 1});
  p.update_sun(glm::normalize(glm::vec3(0.3f, -1.0f, 0.5f)), {3.0f, 3.0f, 3.0f});
  lift_card().write_glb(dir / "card.glb");
  const NodePath model = engine::load_model(dir / "card.glb");
  ASSERT_FALSE(model.is_empty());
  model.reparent_to(p.settings().render_node);

  frame();  // hardware path, no GPU morphs: the card stays unmorphed
  // glTF's up is the engine's Z: the point at z = 1.5 is above the card's rest height of 1 and
  // inside the lifted card, which reaches 2.
  const double unmorphed_top = brightness_at({0, 0, 1.5f});
  p.set_hardware_skinning(model, false);  // the engine applies the slider
  frame();
  const util::Image cpu = *shot;
  EXPECT_GT(brightness_at({0, 0, 1.5f}), unmorphed_top + 20.0);
  // Returns the model to the hardware path, so the lift in the next frame comes from the GPU
  // morphs and not from the engine.
  p.clear_hardware_skinning(model);
  ASSERT_EQ(p.set_gpu_morphs(model), 1);
  frame();
  EXPECT_LT(difference(*shot, cpu), 0.5);
}

TEST_F(Models, an_open_clip_turns_the_door_leaf_half_way) {
  Pipeline& p = make();
  p.settings().camera_node.set_pos(1, -6, 1);
  p.settings().camera_node.look_at({1, 0, 1});
  testing_support::door().write_glb(dir / "door.glb");
  const NodePath model = engine::load_model(dir / "door.glb");
  ASSERT_FALSE(model.is_empty());
  model.reparent_to(p.settings().render_node);
  const auto clips = p.get_model_clips(model);
  RigidClipPlayer player(clips->at("Open"), model);
  frame();
  const util::Image rest = *shot;
  // The leaf hinges at x = 0.5; at rest (20 degrees) its far edge reaches x = 1.44.
  const glm::vec3 far_part(1.3f, 0, 1), near_part(0.7f, 0, 1);
  // far_part is covered at rest and bare after the turn; near_part stays covered at 65 degrees,
  // which shows that the leaf turned and didn't just vanish.
  EXPECT_GT(brightness_at(far_part), 20.0);
  player.seek(0.0f);  // key 0 is the pose the loader gave
  frame();
  EXPECT_LT(difference(*shot, rest), 0.1);
  player.seek(0.5f);  // 65 degrees: the far edge comes to x = 0.92
  frame();
  EXPECT_LT(brightness_at(far_part), 2.0);
  EXPECT_GT(brightness_at(near_part), 20.0);
  // Halfway from 20 to 110 is 65, for slerp and for normalised lerp alike, so this doesn't tell
  // the two apart.
  EXPECT_NEAR(model.find("**/Leaf").get_hpr().x, 65.0f, 1e-3f);
}

}  // namespace
}  // namespace qorlume
