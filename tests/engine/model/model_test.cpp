/*
 * Writes small glTF files into a test's own folder, loads them and checks the node tree, vertex
 * data, materials, animation, sharing through the cache, and the one-line refusals. The animation
 * tests wrap a loaded model in an Actor driven by a clock that moves only when told to, then have
 * its Character prepare the pose and read back vertices posed on the CPU. Expected positions are
 * worked out by hand from the six-vertex bar, after glTF's (x, y, z) has become (x, -z, y). The
 * model cache is shared by every load in the process, so the base fixture empties it around each
 * test, and one test empties it midway.
 */
#include "engine/model/model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/core/clock.h"
#include "engine/gfx/texture.h"
#include "engine/model/actor.h"
#include "engine/model/character.h"
#include "engine/model/gltf_fixture.h"
#include "engine/model/model_folder.h"
#include "engine/scene/geom.h"
#include "tests/support/console_capture.h"
#include "util/fs.h"
#include "util/image.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

class ModelFiles : public test::ModelFolderTest {
 protected:
  // Loads and captures what the loader printed.
  NodePath load(const fs::path& path, std::string* printed = nullptr, const fs::path& root = {}) {
    // The capture must be in place before the load and still alive when its text is read.
    testsupport::ConsoleCapture console;
    NodePath np = load_model(path, root);
    const std::string out = console.text();
    if (printed) *printed = out;
    return np;
  }

  // Writes the file afresh on each call, so a test that loads it twice keeps the returned path.
  fs::path bar_file() {
    const fs::path path = dir / "bar.glb";
    test::two_bone_bar().write_glb(path);
    return path;
  }

  // Declared before the clock, so it has its value by the time the clock that reads it is built.
  double now = 0.0;
  Clock clock{[this] { return now; }};
  void at(double t) {
    now = t;
    clock.tick();
  }
};

// Searches by node type at any depth and gives null when the model has no character, as a mesh
// with neither skin nor morph targets might.
Character* character_of(const NodePath& model) {
  const NodePath np = model.find("**/+Character");
  return np.is_empty() ? nullptr : np.node()->payload_as<Character>();
}

// The posed position of vertex `row` of the first geom below the character, on the CPU path.
glm::vec3 posed_vertex(const NodePath& model, size_t row) {
  // The pose has to be prepared before the posed copy is read. The model must hold a character and
  // a node named Bar, since neither is checked here.
  Character* c = character_of(model);
  c->prepare_pose();
  const auto* gn = model.find("**/Bar").node()->payload_as<GeomNode>();
  Geom* posed = c->cpu_posed(*gn->get_geom(0));
  return glm::vec3(*posed->vertex_data()->get_value("vertex", row));
}

// The tolerance leaves room for expected values written to five decimals.
void expect_near(const glm::vec3& got, const glm::vec3& want, float tol = 1e-4f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

TEST_F(ModelFiles, names_z_up_nodes_and_vertices_and_the_character) {
  const NodePath model = load(bar_file());
  ASSERT_FALSE(model.is_empty());
  const auto* root = model.node()->payload_as<ModelRoot>();
  ASSERT_NE(root, nullptr);
  // The root keeps the canonical path, so the expected text is made canonical as well in case the
  // temp folder is reached through a link.
  EXPECT_EQ(root->fullpath(), util::path_text(fs::canonical(dir / "bar.glb")));
  EXPECT_EQ(model.get_name(), "bar.glb");
  // glTF (1, 2, 3) with Y up is (1, -3, 2) with Z up.
  expect_near(model.find("**/Marker").get_pos(), {1, -3, 2});
  ASSERT_FALSE(model.find("**/Rig").is_empty());
  EXPECT_TRUE(model.find("**/Tip").is_empty());  // joints live in the character

  Character* c = character_of(model);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(model.find("**/+Character").get_name(), "BarRig");
  ASSERT_EQ(c->bundle().joints.size(), 2u);
  EXPECT_EQ(c->bundle().joints[0].name, "Root");
  EXPECT_EQ(c->bundle().joints[1].name, "Tip");
  // The parent is an index into the bundle's joints, not the file's node number, which is 1 for
  // Root.
  EXPECT_EQ(c->bundle().joints[1].parent, 0);
  // Tip's translation (0, 1, 0) in the file becomes (0, 0, 1) with Z up.
  expect_near(c->bundle().joints[1].rest.pos, {0, 0, 1});
  ASSERT_EQ(c->bundle().sliders.size(), 1u);
  EXPECT_EQ(c->bundle().sliders[0].name, "Bulge");

  const auto* gn = model.find("**/Bar").node()->payload_as<GeomNode>();
  ASSERT_NE(gn, nullptr);
  const auto& data = *gn->get_geom(0)->vertex_data();
  // Vertex 5 is (0.1, 2, 0) in the file, and its normal (0, 0, 1) turns to face -Y.
  expect_near(glm::vec3(*data.get_value("vertex", 5)), {0.1f, 0, 2});
  expect_near(glm::vec3(*data.get_value("normal", 5)), {0, -1, 0});
  EXPECT_FALSE(data.has_column("tangent"));  // the file has none
  EXPECT_TRUE(data.has_column("transform_index"));
  EXPECT_TRUE(data.has_column("vertex.morph.Bulge"));
  // The file's target moves positions only, yet a normal column exists for it too. Both columns
  // belong to one slider, so the name is listed once below.
  EXPECT_TRUE(data.has_column("normal.morph.Bulge"));
  EXPECT_EQ(morph_slider_names(data), std::vector<std::string>{"Bulge"});
  EXPECT_EQ(*data.get_value("transform_index", 2), glm::vec4(0, 1, 0, 0));
  EXPECT_EQ(*data.get_value("transform_weight", 2), glm::vec4(0.5f, 0.5f, 0, 0));
  // Rest pose: the palette is identity, the CPU copy equals the file.
  expect_near(posed_vertex(model, 5), {0.1f, 0, 2});
}

TEST_F(ModelFiles, clip_names_in_file_order_and_key_zero_is_the_rest_pose) {
  Actor actor(bar_file(), clock);
  EXPECT_EQ(actor.clip_names(), (std::vector<std::string>{"Bend", "Stand"}));
  EXPECT_TRUE(actor.has_clip("Bend"));
  EXPECT_FALSE(actor.has_clip("Walk"));
  // Bend's rotation ends at 1 second but its weight channel runs to 2.
  EXPECT_FLOAT_EQ(actor.get_duration("Bend"), 2.0f);  // its longest channel
  Character* c = character_of(actor);
  // Copied by value before any clip is posed, so the later pose cannot change what it is compared
  // with.
  const glm::mat4 rest = c->joint_matrices()[1];
  actor.pose("Bend", 0.0f);
  c->prepare_pose();
  for (int k = 0; k < 4; ++k) expect_near(glm::vec3(c->joint_matrices()[1][k]), glm::vec3(rest[k]));
}

TEST_F(ModelFiles, half_way_hold_after_the_last_key_and_sliders_first) {
  Actor actor(bar_file(), clock);
  actor.pose("Bend", 0.5f);  // Tip at 45 degrees
  // Vertex 5 lies at (0.1, 1) from the tip joint in x and z. Turned by 45 degrees that is (0.1 -
  // 1) * 0.70711 = -0.63640 and (0.1 + 1) * 0.70711 = 0.77782, plus the joint's height of 1.
  expect_near(posed_vertex(actor, 5), {-0.63640f, 0, 1.77782f});
  actor.pose("Bend", 1.5f);  // rotation held at 90 since t = 1; Bulge at 0.75
  // At 90 degrees the offset (0.1, 1) becomes (-1, 0.1), so the height is 1.1.
  expect_near(posed_vertex(actor, 5), {-1, 0, 1.1f});
  EXPECT_NEAR(character_of(actor)->slider_values()[0], 0.75f, 1e-5f);
  // The middle row is half on each joint; the bulge moves it out before skinning.
  const glm::vec3 bulged = glm::vec3(-0.1f - 0.075f, 0, 1);
  // The bulged point is 0.175 to the left of the joint at its own height, and a quarter turn puts
  // it 0.175 below: 1 - 0.175 = 0.825. Skinning before the bulge would give another point.
  const glm::vec3 on_tip = {0, 0, 0.825f};  // turned about the tip joint
  expect_near(posed_vertex(actor, 2), 0.5f * bulged + 0.5f * on_tip);
}

TEST_F(ModelFiles, play_once_holds_loop_wraps_and_stop_freezes) {
  Actor actor(bar_file(), clock);
  at(10.0);
  actor.play("Bend");
  // Played for 2.5 seconds, past the clip's 2, so it has ended and holds its last pose.
  at(12.5);
  EXPECT_FALSE(actor.is_playing("Bend"));
  EXPECT_FLOAT_EQ(actor.get_current_time("Bend"), 2.0f);
  expect_near(posed_vertex(actor, 5), {-1, 0, 1.1f});

  // Looping begins again at the clip's start, at clock time 12.5, which makes 15.0 below 2.5
  // seconds in.
  actor.loop("Bend");
  at(13.0);
  EXPECT_TRUE(actor.is_playing("Bend"));
  at(15.0);  // 2.5 s in: the second time round, half a second in
  EXPECT_NEAR(actor.get_current_time("Bend"), 0.5f, 1e-5f);
  expect_near(posed_vertex(actor, 5), {-0.63640f, 0, 1.77782f});

  actor.stop();
  // The clock moves on but the stopped clip keeps the pose it had at 15.0.
  at(15.4);
  expect_near(posed_vertex(actor, 5), {-0.63640f, 0, 1.77782f});
  EXPECT_FALSE(actor.is_playing("Bend"));

  actor.set_play_rate("Bend", 2.0f);
  actor.loop("Bend");
  // The loop started over at 15.4, so 0.25 seconds at rate 2 give clip time 0.5. Carrying on from
  // the stopped time would give 1.0.
  at(15.65);  // 0.25 s at double speed
  EXPECT_NEAR(actor.get_current_time("Bend"), 0.5f, 1e-5f);
}

TEST_F(ModelFiles, a_fifty_fifty_blend_is_the_middle_pose) {
  Actor actor(bar_file(), clock);
  actor.set_blend(true);
  actor.pose("Bend", 1.0f);
  actor.pose("Stand", 0.0f);
  actor.set_control_effect("Bend", 0.5f);
  actor.set_control_effect("Stand", 0.5f);
  // Bend is at 90 degrees and Stand at 0, so the joint turns 45. Averaging the two posed vertices
  // instead would give (-0.45, 0, 1.55), so this shows that joints are blended, not vertices.
  expect_near(posed_vertex(actor, 5), {-0.63640f, 0, 1.77782f});
  // Effects are normalised: 3 and 3 is the same blend.
  actor.set_control_effect("Bend", 3.0f);
  actor.set_control_effect("Stand", 3.0f);
  expect_near(posed_vertex(actor, 5), {-0.63640f, 0, 1.77782f});
  // With no effect, Stand drops out and Bend's 90 degrees remain in full.
  actor.set_control_effect("Stand", 0.0f);
  expect_near(posed_vertex(actor, 5), {-1, 0, 1.1f});
}

TEST_F(ModelFiles, a_pose_is_computed_at_most_once_a_frame) {
  Actor actor(bar_file(), clock);
  Character* c = character_of(actor);
  actor.loop("Bend");
  // Counts are compared with this start value, so any posing done earlier does not matter.
  const int64_t before = c->pose_count();
  c->prepare_pose();
  c->prepare_pose();
  EXPECT_EQ(c->pose_count(), before + 1);
  // A new clock time with a clip running calls for one more pose, and the second request in the
  // same frame for none.
  at(0.5);
  c->prepare_pose();
  c->prepare_pose();
  EXPECT_EQ(c->pose_count(), before + 2);
  actor.stop();
  at(0.6);
  c->prepare_pose();  // the change itself poses once
  at(0.7);
  c->prepare_pose();  // a frozen pose is not recomputed
  EXPECT_EQ(c->pose_count(), before + 3);
}

TEST_F(ModelFiles, a_second_load_shares_data_and_clips_with_its_own_joints) {
  const fs::path path = bar_file();
  Actor a(path, clock);
  std::string printed;
  Actor b(load(path, &printed), clock);
  // The second load has nothing to report.
  EXPECT_EQ(printed, "");
  const auto* ga = a.find("**/Bar").node()->payload_as<GeomNode>();
  const auto* gb = b.find("**/Bar").node()->payload_as<GeomNode>();
  // The same vertex data object is expected, not just equal contents, and likewise for the clip.
  EXPECT_EQ(ga->get_geom(0)->vertex_data(), gb->get_geom(0)->vertex_data());
  EXPECT_EQ(character_of(a)->controls()[0].clip, character_of(b)->controls()[0].clip);
  // Posing one copy must leave the other at rest although they share vertices and clips.
  a.pose("Bend", 1.0f);
  expect_near(posed_vertex(a, 5), {-1, 0, 1.1f});
  expect_near(posed_vertex(b, 5), {0.1f, 0, 2});

  // A changed file is parsed again.
  auto g = test::two_bone_bar();
  // [5,0,0] takes as many characters as [1,2,3], so the file keeps its size and only its time can
  // show the change. The time is pushed on by two seconds because a quick rewrite could otherwise
  // land on the same timestamp.
  g.doc["nodes"][4]["translation"] = {5, 0, 0};
  g.write_glb(path);
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
  expect_near(load(path).find("**/Marker").get_pos(), {5, 0, 0});
}

// A quad with one morph target and no skin, and a material with a sampled texture.
test::Gltf morph_quad() {
  test::Gltf g;
  const int p = g.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3", 3);
  const int uv = g.floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2", 2);
  // The target as exporters often write one: no view, the moved rows as sparse values.
  const std::vector<uint8_t> moved{2, 3};
  // Each listed row moves by one along the file's +Z, which is -Y once loaded.
  const std::vector<float> lift{0, 0, 1, 0, 0, 1};
  // An accessor without a view starts as zeros, so rows 0 and 1 stay still and only rows 2 and 3
  // get values. The indices take 2 bytes and the six floats 24.
  const int d =
      g.push("accessors", {{"componentType", 5126},
                           {"type", "VEC3"},
                           {"count", 4},
                           {"sparse",
                            {{"count", 2},
                             {"indices", {{"bufferView", g.view(moved.data(), 2)}, {"componentType", 5121}}},
                             {"values", {{"bufferView", g.view(lift.data(), 24)}}}}}});
  const int i = g.accessor(std::vector<uint8_t>{0, 1, 2, 0, 2, 3}, 5121, "SCALAR", 6);
  util::Image img(2, 2, 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      img.set(x, y, 0, y == 0 ? 255 : 0);  // top row red
      img.set(x, y, 3, 255);
    }
  const auto png = util::png_write(img);
  g.push("images", {{"uri", "data:image/png;base64," + util::base64_encode(png)}});
  // The two filters differ and so do the two wraps, so a loader that swapped either pair would be
  // caught.
  g.push("samplers", {{"magFilter", 9728}, {"minFilter", 9729}, {"wrapS", 33071}, {"wrapT", 10497}});
  g.push("textures", {{"source", 0}, {"sampler", 0}});
  g.push("materials", {{"name", "lid"},
                       {"pbrMetallicRoughness",
                        {{"baseColorFactor", {1.0, 0.5, 0.25, 1.0}},
                         {"baseColorTexture", {{"index", 0}}},
                         {"metallicFactor", 0.25},
                         {"roughnessFactor", 0.75}}},
                       {"emissiveFactor", {0.5, 0.0, 0.0}},
                       {"alphaMode", "MASK"},
                       {"alphaCutoff", 0.3},
                       {"doubleSided", true}});
  g.push("materials", {{"alphaMode", "BLEND"}});
  // Three primitives share the positions: indexed triangles, lines (mode 1) and a triangle fan
  // (mode 6). The lines are there to be skipped and counted in the printed note.
  g.push("meshes", {{"primitives",
                     {{{"attributes", {{"POSITION", p}, {"TEXCOORD_0", uv}}},
                       {"indices", i},
                       {"material", 0},
                       {"targets", {{{"POSITION", d}}}}},
                      {{"attributes", {{"POSITION", p}}}, {"material", 1}, {"mode", 1}},
                      {{"attributes", {{"POSITION", p}}}, {"material", 1}, {"mode", 6}}}},
                    {"weights", {0.0}}});
  g.push("nodes", {{"mesh", 0}});
  const int t = g.times({0.0f, 1.0f});
  const int w = g.floats({0.0f, 1.0f}, "SCALAR", 1);
  g.push("animations", {{"samplers", {{{"input", t}, {"output", w}, {"interpolation", "STEP"}}}},
                        {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "weights"}}}}}}});
  return g;
}

TEST_F(ModelFiles, morph_only_mesh_is_a_character_and_materials_follow_the_file) {
  morph_quad().write_gltf(dir / "lid.gltf");
  std::string printed;
  Actor actor(load(dir / "lid.gltf", &printed), clock);
  ASSERT_FALSE(actor.is_empty()) << printed;
  EXPECT_NE(printed.find("skipped 1 line or point primitive"), std::string::npos) << printed;
  EXPECT_EQ(actor.find("**/+Character").get_name(), "node0");  // unnamed node
  EXPECT_EQ(actor.clip_names(), std::vector<std::string>{"anim0"});
  Character* c = character_of(actor);
  // Morph targets alone are enough to make a character, even with no joints.
  EXPECT_EQ(c->joint_count(), 0);
  ASSERT_EQ(c->bundle().sliders.size(), 1u);
  EXPECT_EQ(c->bundle().sliders[0].name, "0");  // no targetNames: the index

  const NodePath geom_np = actor.find("**/+Character/+geom");
  ASSERT_FALSE(geom_np.is_empty());
  const auto* gn = geom_np.node()->payload_as<GeomNode>();
  ASSERT_EQ(gn->get_num_geoms(), 2);  // the triangles and the fan
  const RenderState& s = *gn->get_geom_state(0);
  const auto* mat = s.get_attrib<MaterialAttrib>();
  ASSERT_NE(mat, nullptr);
  EXPECT_EQ(mat->value.base_color, glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
  EXPECT_FLOAT_EQ(mat->value.metallic, 0.25f);
  EXPECT_FLOAT_EQ(mat->value.roughness, 0.75f);
  EXPECT_EQ(mat->value.emission, glm::vec4(0.5f, 0, 0, 1));
  const auto* at = s.get_attrib<AlphaTestAttrib>();
  ASSERT_NE(at, nullptr);
  EXPECT_FLOAT_EQ(at->value.reference, 0.3f);
  // A double-sided material is drawn with culling off.
  ASSERT_NE(s.get_attrib<CullFaceAttrib>(), nullptr);
  EXPECT_EQ(s.get_attrib<CullFaceAttrib>()->value, CullFaceMode::none);
  const auto* tex = s.get_attrib<TextureAttrib>();
  ASSERT_NE(tex, nullptr);
  const auto* base = tex->find_mode(TextureStage::Mode::modulate);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->texture->mag_filter, Texture::Filter::nearest);
  EXPECT_EQ(base->texture->min_filter, Texture::Filter::linear);
  EXPECT_EQ(base->texture->wrap_u, Texture::Wrap::clamp);
  EXPECT_EQ(base->texture->wrap_v, Texture::Wrap::repeat);
  // The image's top row is red; with v = 0 at the bottom it is texel row 1, at v = 1 - 0.
  EXPECT_EQ(*base->texture->read_texel(0, 1), glm::vec4(1, 0, 0, 1));
  // Vertex 0 has v = 0 in the file, where v runs downwards, so it is flipped to 1.
  EXPECT_FLOAT_EQ(gn->get_geom(0)->vertex_data()->get_value("texcoord", 0)->y, 1.0f);
  const auto* tr = gn->get_geom_state(1)->get_attrib<TransparencyAttrib>();
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr->value, TransparencyMode::alpha);

  // The weight clip drives the slider; on the CPU path the quad's top edge rises.
  actor.pose("anim0", 0.6f);  // STEP: still the first key
  c->prepare_pose();
  // Linear interpolation would give 0.6 here; STEP holds 0 until the key at 1 second is reached.
  EXPECT_FLOAT_EQ(c->slider_values()[0], 0.0f);
  actor.pose("anim0", 1.0f);
  c->prepare_pose();
  Geom* posed = c->cpu_posed(*gn->get_geom(0));
  ASSERT_NE(posed, nullptr);
  // Vertex 2 is (1, 1, 0) plus the target's (0, 0, 1), so (1, 1, 1) in the file and (1, -1, 1)
  // once loaded. Vertex 1 is not among the sparse rows and stays put.
  expect_near(glm::vec3(*posed->vertex_data()->get_value("vertex", 2)), {1, -1, 1});
  expect_near(glm::vec3(*posed->vertex_data()->get_value("vertex", 1)), {1, 0, 0});
}

TEST_F(ModelFiles, external_buffers_resolve_inside_the_folder_with_percent_escapes) {
  fs::create_directories(dir / "sub dir");
  test::two_bone_bar().write_gltf(dir / "sub dir" / "bar.gltf", "bar data.bin");
  // The side file is named with a space; the URI escapes it.
  auto g = test::two_bone_bar();
  const auto& bin = g.bin;
  std::ofstream(dir / "sub dir" / "bar data.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bin.data()), static_cast<std::streamsize>(bin.size()));
  // The loader must decode %20 to a space to find the side file.
  std::ofstream(dir / "sub dir" / "escaped.gltf") << g.finished("bar%20data.bin").dump();
  EXPECT_FALSE(load(dir / "sub dir" / "escaped.gltf").is_empty());
  // A link inside the folder that points out of it is followed before the check.
  fs::create_directories(dir / "outside");
  fs::rename(dir / "sub dir" / "bar data.bin", dir / "outside" / "bar data.bin");
  fs::create_symlink(dir / "outside" / "bar data.bin", dir / "sub dir" / "bar data.bin");
  std::string printed;
  clear_model_cache();  // the file itself is unchanged
  EXPECT_TRUE(load(dir / "sub dir" / "escaped.gltf", &printed).is_empty());
  // The URI itself names a file in the folder, so this refusal comes from where the link ends. The
  // one for up.gltf further down comes from the \"..\" in the URI, and has its own wording.
  EXPECT_NE(printed.find("leads outside"), std::string::npos) << printed;
  // ... unless the assets root holds both.
  EXPECT_FALSE(load(dir / "sub dir" / "escaped.gltf", &printed, dir).is_empty()) << printed;
  // A sibling folder is reached through "..", within the root only.
  std::ofstream(dir / "sub dir" / "up.gltf") << g.finished("../outside/bar%20data.bin").dump();
  printed.clear();
  EXPECT_TRUE(load(dir / "sub dir" / "up.gltf", &printed).is_empty());
  EXPECT_NE(printed.find("leaves the model's folder"), std::string::npos) << printed;
  EXPECT_FALSE(load(dir / "sub dir" / "up.gltf", &printed, dir).is_empty()) << printed;
}

struct BadFile {
  const char* name;
  const char* reason;  // part of the printed line
};

TEST_F(ModelFiles, bad_files_are_refused_with_one_line) {
  // With no uri the buffer is embedded. With one, only the model file is written, and the test
  // provides the side file itself where it wants one.
  const auto write = [&](const fs::path& path, test::Gltf g, const std::string& uri = "") {
    if (uri.empty()) {
      g.write_gltf(path);
    } else {
      g.write_gltf(path, uri, false);
    }
  };
  // Each name must match a file written below. A misspelt one would still be refused as missing,
  // but its reason would not match.
  const BadFile cases[] = {
      {"truncated.glb", "truncated GLB"},
      {"parent_uri.gltf", "leaves the model's folder"},
      {"absolute_uri.gltf", "absolute URI"},
      {"past_view.gltf", "reaches past its buffer view"},
      {"index_past.gltf", "is past the 6 vertices"},
      {"joint_past.gltf", "is past the skin's 2"},
      {"huge_count.gltf", "reaches past its buffer view"},
      {"viewless_huge.gltf", "too large"},
      {"cycle.gltf", "reached twice"},
      {"required_ext.gltf", "required extension KHR_draco_mesh_compression"},
      {"nan_node.gltf", "not finite"},
      {"bad_image.gltf", "neither PNG nor JPEG"},
  };
  {
    // The header states the full length while only the first 100 bytes are on disk.
    const auto glb = test::two_bone_bar().glb();
    std::ofstream(dir / "truncated.glb", std::ios::binary)
        .write(reinterpret_cast<const char*>(glb.data()), 100);
  }
  {
    const auto bar = test::two_bone_bar();
    // A real, complete buffer is put beside the test's folder, so the two refusals are about the
    // path and not about a missing file.
    std::ofstream(dir.parent_path() / "qor_model_x.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bar.bin.data()), static_cast<std::streamsize>(bar.bin.size()));
    write(dir / "parent_uri.gltf", bar, "../qor_model_x.bin");
    write(dir / "absolute_uri.gltf", bar, util::path_text(dir.parent_path() / "qor_model_x.bin"));
  }
  auto g = test::two_bone_bar();
  // Six positions of 12 bytes fill a 72-byte view; a seventh would need 84.
  g.doc["accessors"][0]["count"] = 7;
  write(dir / "past_view.gltf", g);
  g = test::two_bone_bar();
  // Index 6 is the first one past vertices 0 to 5.
  const int big = g.accessor(std::vector<uint16_t>{0, 1, 6}, 5123, "SCALAR", 3);
  g.doc["meshes"][0]["primitives"][0]["indices"] = big;
  write(dir / "index_past.gltf", g);
  g = test::two_bone_bar();
  // Parentheses make 24 copies of the value 2, six rows of four, while the skin's joints are 0 and
  // 1.
  const int joints = g.accessor(std::vector<uint16_t>(24, 2), 5123, "VEC4", 6);
  g.doc["meshes"][0]["primitives"][0]["attributes"]["JOINTS_0"] = joints;
  write(dir / "joint_past.gltf", g);
  g = test::two_bone_bar();
  // Two to the 31st elements of 12 bytes is a multiple of two to the 32nd, so a size computed in
  // 32 bits would wrap to 0 and seem to fit.
  g.doc["accessors"][0]["count"] = 2147483648u;
  write(dir / "huge_count.gltf", g);
  g = test::two_bone_bar();
  // Without a view there are no bytes to measure the count against, so the refusal has to come
  // from a limit on size before the zeros are allocated.
  g.doc["accessors"][0].erase("bufferView");
  g.doc["accessors"][0]["count"] = 2147483648u;
  write(dir / "viewless_huge.gltf", g);
  g = test::two_bone_bar();
  // Marker is a child of Rig, node 0, and now has Rig as its own child.
  g.doc["nodes"][4]["children"] = {0};
  write(dir / "cycle.gltf", g);
  g = test::two_bone_bar();
  // The unknown extension is only listed as used, so the refusal must name the required one.
  g.doc["extensionsUsed"] = {"KHR_draco_mesh_compression", "EXT_unknown"};
  g.doc["extensionsRequired"] = {"KHR_draco_mesh_compression"};
  write(dir / "required_ext.gltf", g);
  g = test::two_bone_bar();
  // JSON cannot spell infinity or NaN, but 1e300 is a valid double that is too large for a float.
  // The text is edited directly, and Marker's translation is the only place where [1,2,3] occurs.
  std::ofstream(dir / "nan_node.gltf") << [&] {
    std::string text =
        g.finished("data:application/octet-stream;base64," + util::base64_encode(g.bin)).dump();
    const std::string marker = "[1,2,3]";
    text.replace(text.find(marker), marker.size(), "[1,2,1e300]");
    return text;
  }();
  g = morph_quad();
  // The URI claims PNG, so the refusal shows that the decoded bytes decide the format.
  g.doc["images"][0]["uri"] = "data:image/png;base64," + util::base64_encode(std::string("GIF89a not a png"));
  write(dir / "bad_image.gltf", g);

  for (const BadFile& c : cases) {
    std::string printed;
    const NodePath np = load(dir / c.name, &printed);
    EXPECT_TRUE(np.is_empty()) << c.name;
    const std::string head = "[model] cannot load " + util::path_text(dir / c.name) + ": ";
    // Searching backwards from position 0 can match only at the start, so nothing may be printed
    // before this head.
    EXPECT_EQ(printed.rfind(head, 0), 0u) << c.name << ": " << printed;
    EXPECT_NE(printed.find(c.reason), std::string::npos) << c.name << ": " << printed;
    // Exactly one line break means one line for each refused file.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << c.name << ": " << printed;
  }
  // This file lies outside the test's folder, which is all that the base fixture removes.
  fs::remove(dir.parent_path() / "qor_model_x.bin");
}

TEST_F(ModelFiles, an_unknown_extension_is_ignored_and_a_missing_file_is_one_line) {
  auto g = test::two_bone_bar();
  // Listed as used but not as required, an extension may be ignored by a loader that does not know
  // it.
  g.doc["extensionsUsed"] = {"EXT_unknown"};
  g.doc["nodes"][4]["extensions"] = {{"EXT_unknown", {{"x", 1}}}};
  g.write_gltf(dir / "ext.gltf");
  EXPECT_FALSE(load(dir / "ext.gltf").is_empty());
  std::string printed;
  EXPECT_TRUE(load(dir / "none.glb", &printed).is_empty());
  EXPECT_EQ(printed.rfind("[model] cannot load " + util::path_text(dir / "none.glb") + ": ", 0), 0u)
      << printed;
}

}  // namespace
}  // namespace engine
