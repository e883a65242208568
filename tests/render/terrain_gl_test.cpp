/*
 * Stamps the terrain splat and water variants onto quads and checks them in two ways: by reading
 * defines, inputs and registry entries straight after a call, and by measuring pixels of a drawn
 * frame. The base fixture makes a fresh pipeline, one quad and small solid textures for each test,
 * and the picture fixture swaps that quad for ground patches seen from above. A node needs its
 * splat before it can take water, and frame() has to run before a pixel or a clock-driven input is
 * read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/gfx/shader.h"
#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"

namespace qorlume {
namespace {

using engine::NodePath;
using engine::Texture;
using testing_support::make_quad;
using testing_support::PipelineGl;

// The clear test walks this list to prove that nothing stays behind on the node. An input that is
// missing here could be left over without that test noticing.
constexpr const char* TERRAIN_INPUTS[] = {
    "terrain_albedo",
    "terrain_splat",
    "terrain_normal",
    "terrain_orm",
    "terrain_macro",
    "u_terrain_uv_scales",
    "u_terrain_splat_transform",
    "u_terrain_normal_fade",
    "u_terrain_macro_scale",
    "u_terrain_macro_strength",
    "u_terrain_hex",
    "u_terrain_hex_rot",
    "u_terrain_hex_off",
    "u_terrain_height_sharp",
    "u_terrain_water",
    "u_terrain_water2",
};

// A 1 x 1 texture array with one solid colour per layer.
std::shared_ptr<Texture> layers(const std::vector<glm::vec4>& colours) {
  auto t = std::make_shared<Texture>("albedo_layers");
  t->setup_2d_array(1, 1, static_cast<int>(colours.size()), Texture::Format::rgba8);
  for (size_t i = 0; i < colours.size(); ++i) t->write_texel(0, 0, colours[i], static_cast<int>(i));
  t->min_filter = t->mag_filter = Texture::Filter::nearest;
  return t;
}

// Lays the weights out as one row, so texel i of n covers u from i/n to (i+1)/n. Nearest filtering
// and clamping keep neighbouring weights from mixing and the two ends from wrapping into each
// other, so a sample inside a strip reads exactly one weight vector.
std::shared_ptr<Texture> splat_of(const std::vector<glm::vec4>& texels) {
  auto t = Texture::make_2d("splat", static_cast<int>(texels.size()), 1, Texture::Format::rgba8);
  for (size_t i = 0; i < texels.size(); ++i) t->write_texel(static_cast<int>(i), 0, texels[i]);
  t->min_filter = t->mag_filter = Texture::Filter::nearest;
  t->set_wrap(Texture::Wrap::clamp);
  return t;
}

// Null when the node carries no shader attribute, which is how the tests recognise a node that was
// never stamped.
const engine::ShaderAttrib* own_sa(const NodePath& np) { return np.get_attrib_as<engine::ShaderAttrib>(); }
bool has_input(const NodePath& np, const char* name) {
  const auto* sa = own_sa(np);
  return sa && sa->find_input(name) != nullptr;
}
// The needle begins with a newline and ends with a space, so a search for TERRAIN_SPLAT does not
// match the longer TERRAIN_SPLAT_NORMALS.
bool defines(const NodePath& np, const std::string& name) {
  const auto* sa = own_sa(np);
  return sa && sa->has_shader() &&
         sa->shader()->fragment_source().find("\n#define " + name + " ") != std::string::npos;
}
// Makes no checks of its own: the node must already hold the input. One of another type makes
// std::get throw.
glm::vec4 v4_in(const NodePath& np, const char* name) {
  return std::get<glm::vec4>(*own_sa(np)->find_input(name));
}

class Terrain : public PipelineGl {
 protected:
  void SetUp() override {
    PipelineGl::SetUp();
    Pipeline& p = make();
    root = p.settings().render_node;
    // The quad carries the blocklight column on purpose. When set_vertex_irradiance later returns
    // 0 for it, the terrain shader is the reason and not a missing column.
    chunk = make_quad("chunk", 1.0f, {.tangent = false, .blocklight = true});
    chunk.reparent_to(root);
    albedo = layers({{0.6f, 0.6f, 0.6f, 0.5f}, {0.2f, 0.8f, 0.2f, 0.5f}});
    splat = splat_of({{1, 0, 0, 0}});
  }
  NodePath root, chunk;
  std::shared_ptr<Texture> albedo, splat;
};

// Dresses the same node twice, first with a bare splat and then with the optional features on. The
// first half proves that unused features cost neither a define nor an input, the second that a
// repeated call replaces the variant.
TEST_F(Terrain, variant_and_inputs_follow_the_features) {
  Pipeline& p = *pipeline;
  p.set_terrain_splat(chunk, albedo, splat);
  const auto* sa = own_sa(chunk);
  ASSERT_TRUE(sa && sa->has_shader());
  EXPECT_EQ(sa->shader()->name(), "qor_pbr_terrain");
  EXPECT_TRUE(defines(chunk, "TERRAIN_SPLAT"));
  for (const char* off : {"TERRAIN_SPLAT_NORMALS", "TERRAIN_SPLAT_ORM", "TERRAIN_SPLAT_MACRO",
                          "TERRAIN_HEX_TILING", "TERRAIN_HEIGHT_BLEND", "TERRAIN_WATER"})
    EXPECT_FALSE(defines(chunk, off)) << off;
  for (const char* on :
       {"terrain_albedo", "terrain_splat", "u_terrain_uv_scales", "u_terrain_splat_transform"})
    EXPECT_TRUE(has_input(chunk, on)) << on;
  for (const char* off : {"terrain_normal", "u_terrain_normal_fade", "terrain_orm", "terrain_macro",
                          "u_terrain_hex", "u_terrain_height_sharp", "u_terrain_water"})
    EXPECT_FALSE(has_input(chunk, off)) << off;
  EXPECT_EQ(v4_in(chunk, "u_terrain_splat_transform"), glm::vec4(0, 0, 1, 1));

  TerrainSplatOptions o;
  o.normal_array = layers({{0.5f, 0.5f, 1.0f, 1.0f}, {0.5f, 0.5f, 1.0f, 1.0f}});
  o.orm_array = layers({{1, 1, 0, 1}, {1, 1, 0, 1}});
  o.macro_map = testing_support::solid_texture("macro", glm::vec4(0.5f));
  o.hex_tiling = true;
  o.hex_rotation = 0.25;
  o.height_blend = true;
  p.set_terrain_splat(chunk, albedo, splat, o);
  for (const char* on : {"TERRAIN_SPLAT_NORMALS", "TERRAIN_SPLAT_ORM", "TERRAIN_SPLAT_MACRO",
                         "TERRAIN_HEX_TILING", "TERRAIN_HEIGHT_BLEND"})
    EXPECT_TRUE(defines(chunk, on)) << on;
  // A single rotation is spread over the four layers, so 0.25 arrives as four equal values.
  EXPECT_EQ(v4_in(chunk, "u_terrain_hex_rot"), glm::vec4(0.25f));
  // The options set neither a cell size nor a sharpness, so the numbers here and on the next line
  // follow from the defaults.
  EXPECT_EQ(std::get<glm::vec2>(*own_sa(chunk)->find_input("u_terrain_hex")), glm::vec2(4.0f, 6.0f));
  EXPECT_FLOAT_EQ(std::get<float>(*own_sa(chunk)->find_input("u_terrain_height_sharp")), 8.0f);
  frame();  // every feature path compiles and draws

  // No recipe: vertex irradiance leaves terrain geoms alone.
  EXPECT_EQ(p.set_vertex_irradiance(chunk), 0);
}

// A rejected call must throw before it registers the node or stamps a shader. The cases share one
// chunk, so the checks after each throw also show that nothing built up from the cases before it.
TEST_F(Terrain, argument_errors_change_nothing) {
  Pipeline& p = *pipeline;
  struct Case {
    TerrainSplatOptions o;
    std::string message;
  };
  // Each case spoils one option and leaves the others at their defaults, so the expected message
  // can only be about that option.
  std::vector<Case> cases(4);
  cases[0].o.hex_rotation = std::vector<double>{0.1, 0.2, 0.3};
  cases[0].message = "hex_rotation must be a scalar or a 4-sequence (one value per layer)";
  cases[1].o.hex_offset = {1.0, 2.0, 3.0};
  cases[1].message = "hex_offset must be a 2-sequence (base-UV units)";
  cases[2].o.macro_strength = std::numeric_limits<double>::quiet_NaN();
  cases[2].message = "set_terrain_splat: macro_strength must be finite";
  cases[3].o.uv_scales.y = std::numeric_limits<float>::infinity();
  cases[3].message = "set_terrain_splat: uv_scales must be finite";
  for (const Case& c : cases) {
    try {
      p.set_terrain_splat(chunk, albedo, splat, c.o);
      // FAIL returns from the test function, so a call that does not throw ends the test here and
      // the remaining cases do not run.
      FAIL() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(p.terrain_nodes().empty());
    EXPECT_EQ(own_sa(chunk), nullptr);
  }
  try {
    p.set_terrain_water(chunk, 0.0);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "set_terrain_water: node has no terrain splat config — call set_terrain_splat() first");
  }
  p.set_terrain_splat(chunk, albedo, splat);
  TerrainWaterOptions w;
  // Infinity and NaN are refused, unlike zero or negative periods and scales, which the water test
  // below shows being raised to a small floor.
  w.anim_amp = std::numeric_limits<double>::infinity();
  EXPECT_THROW(p.set_terrain_water(chunk, 0.0, w), std::invalid_argument);
  EXPECT_THROW(p.set_terrain_water(chunk, std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  // The splat was registered before the two bad water calls, so its entry must still be there,
  // without any water in it.
  EXPECT_FALSE(p.terrain_nodes()[0].config.water.has_value());
  EXPECT_FALSE(has_input(chunk, "u_terrain_water"));
  p.clear_terrain_splat(root);  // never registered: nothing
}

// Covers the life of the water settings on one node: clamped on entry, kept through a new splat,
// and removed without a trace by either way of clearing.
TEST_F(Terrain, water_survives_a_second_splat_and_none_clears_it) {
  Pipeline& p = *pipeline;
  p.set_terrain_splat(chunk, albedo, splat);
  TerrainWaterOptions w;
  // Zero and negative values are accepted here but end up as tiny positive ones: 0 becomes 0.0001
  // for the band and 0.001 for the period, and -1 becomes 0.001 for the scale.
  w.band_m = 0.0;
  w.anim_period = 0.0;
  w.anim_scale = -1.0;
  p.set_terrain_water(chunk, 2.0, w);
  const TerrainWater& stored = *p.terrain_nodes()[0].config.water;
  EXPECT_DOUBLE_EQ(stored.band_m, 0.0001);
  EXPECT_DOUBLE_EQ(stored.anim_period, 0.001);
  EXPECT_DOUBLE_EQ(stored.anim_scale, 0.001);
  EXPECT_EQ(v4_in(chunk, "u_terrain_water"), glm::vec4(2.0f, 0.0001f, 0.55f, 0.35f));
  // The third value is one over the animation scale, so the floor of 0.001 gives 1000 and a zero
  // scale can never divide by zero. It is not taken from the period, although both have the same
  // floor.
  EXPECT_EQ(v4_in(chunk, "u_terrain_water2"), glm::vec4(1.25f, 0.0f, 1000.0f, 0.0f));

  TerrainSplatOptions o;
  // These options say nothing about water, so the wet band can only survive if the pipeline
  // carries it over from the node's earlier entry.
  o.uv_scales = glm::vec4(2.0f);
  p.set_terrain_splat(chunk, albedo, splat, o);  // re-dressing keeps the wet band
  EXPECT_TRUE(defines(chunk, "TERRAIN_WATER"));
  EXPECT_TRUE(has_input(chunk, "u_terrain_water"));
  EXPECT_EQ(v4_in(chunk, "u_terrain_uv_scales"), glm::vec4(2.0f));
  ASSERT_EQ(p.terrain_nodes().size(), 1u);

  // Whole states are compared from here on, so one leftover input or a changed define would fail
  // the test. Setting the same water again must also lead back to exactly the state saved here.
  const auto with_water = chunk.get_state();
  p.set_terrain_water(chunk, std::nullopt);
  const auto after_none = chunk.get_state();
  p.set_terrain_water(chunk, 2.0, w);
  EXPECT_EQ(chunk.get_state(), with_water);
  p.clear_terrain_water(chunk);
  EXPECT_EQ(chunk.get_state(), after_none);  // none behaves exactly like clear
  EXPECT_FALSE(defines(chunk, "TERRAIN_WATER"));
  EXPECT_FALSE(has_input(chunk, "u_terrain_water2"));
  EXPECT_TRUE(defines(chunk, "TERRAIN_SPLAT"));  // the splat stays
  p.clear_terrain_water(chunk);                  // no water: nothing
}

// Three shores differ in one respect each: one moves, one has the same motion but a fixed phase,
// and one keeps the default motion settings. Just the first may be listed for updates by the frame
// clock.
TEST_F(Terrain, only_a_moving_unpinned_shore_is_animated_by_the_frame_clock) {
  Pipeline& p = *pipeline;
  double now = 0.0;
  // The clock reads now by reference, so assigning a time before frame() is enough to move the
  // pipeline to that moment.
  clock = engine::Clock([&now] { return now; });
  NodePath pinned = make_quad("pinned"), still = make_quad("still");
  for (const NodePath& np : {chunk, pinned, still}) {
    np.reparent_to(root);
    p.set_terrain_splat(np, albedo, splat);
  }
  TerrainWaterOptions moving;
  moving.anim_amp = 0.3;
  moving.anim_period = 4.0;
  p.set_terrain_water(chunk, 1.0, moving);
  TerrainWaterOptions fixed = moving;
  // A given phase pins the shore: it is written once as 1.5 and must stay so in every later frame,
  // although the amplitude is not zero.
  fixed.anim_phase = 1.5;
  p.set_terrain_water(pinned, 1.0, fixed);
  p.set_terrain_water(still, 1.0);
  ASSERT_EQ(p.terrain_water_animated(), std::vector<NodePath>{chunk});
  EXPECT_FLOAT_EQ(v4_in(pinned, "u_terrain_water2").w, 1.5f);
  struct Step {
    double time;
    double phase;
  };
  const double tau = 6.28318530718;
  // With a period of 4, time 1 is a quarter turn, time 5 wraps round to the same quarter, and time
  // 7 leaves 3 of 4, which is three quarters of a turn.
  for (const Step& s : {Step{1.0, tau / 4.0}, Step{5.0, tau / 4.0}, Step{7.0, 3.0 * tau / 4.0}}) {
    now = s.time;
    frame();
    const glm::vec4 w2 = v4_in(chunk, "u_terrain_water2");
    EXPECT_NEAR(w2.w, s.phase, 1e-5) << s.time;
    EXPECT_FLOAT_EQ(w2.y, 0.3f);
    // This stays at 1/6 although the period is 4, because it follows the default scale. Between
    // frames the clock may change the phase but not the amplitude or this value.
    EXPECT_FLOAT_EQ(w2.z, 1.0f / 6.0f);
    EXPECT_FLOAT_EQ(v4_in(pinned, "u_terrain_water2").w, 1.5f);
  }
  // The node is removed without clearing its water first, and the list is read after one more
  // frame, by which time the pipeline must have dropped it.
  chunk.remove_node();
  frame();
  EXPECT_TRUE(p.terrain_water_animated().empty());
}

TEST_F(Terrain, clear_leaves_no_terrain_input_and_no_shader) {
  Pipeline& p = *pipeline;
  // An input that has nothing to do with terrain. It must outlive the clear, and it is also why
  // the node still has a shader attribute afterwards, though one without a shader.
  chunk.set_shader_input("u_emission_factor", glm::vec3(2.0f));
  TerrainSplatOptions o;
  // The textures are reused for roles they do not suit, which does no harm because nothing is
  // drawn. What counts is that the optional inputs are stamped, so that the clear has something to
  // remove.
  o.normal_array = albedo;
  o.orm_array = albedo;
  o.macro_map = splat;
  o.hex_tiling = true;
  o.height_blend = true;
  p.set_terrain_splat(chunk, albedo, splat, o);
  p.set_terrain_water(chunk, 0.0);
  p.clear_terrain_splat(chunk);
  const auto* sa = own_sa(chunk);
  ASSERT_NE(sa, nullptr);
  EXPECT_FALSE(sa->has_shader());
  for (const char* name : TERRAIN_INPUTS) EXPECT_FALSE(has_input(chunk, name)) << name;
  EXPECT_TRUE(has_input(chunk, "u_emission_factor"));  // other inputs stay
  EXPECT_TRUE(p.terrain_nodes().empty());
  p.clear_terrain_splat(chunk);  // twice is harmless
}

TEST_F(Terrain, recompile_restamps_and_drops_removed_nodes) {
  Pipeline& p = *pipeline;
  NodePath gone = make_quad("gone");
  gone.reparent_to(root);
  p.set_terrain_splat(chunk, albedo, splat);
  p.set_terrain_splat(gone, albedo, splat);
  p.set_terrain_water(chunk, 1.0);
  // Keeps the old program alive, so the new one cannot be created at the same address and pass for
  // the old one in the comparison below.
  const auto before = own_sa(chunk)->shader();
  // No frame runs between this removal and the recompile, so the recompile itself has to skip the
  // dead node and take it off the list.
  gone.remove_node();
  p.set_enable_log_depth(true);
  ASSERT_EQ(p.terrain_nodes().size(), 1u);
  EXPECT_NE(own_sa(chunk)->shader(), before);
  EXPECT_TRUE(defines(chunk, "LOG_DEPTH"));
  EXPECT_TRUE(defines(chunk, "TERRAIN_WATER"));
  EXPECT_TRUE(has_input(chunk, "u_terrain_water"));
}

// Ground quads seen from straight above, lit by the sun from overhead.
class TerrainPicture : public Terrain {
 protected:
  void SetUp() override {
    Terrain::SetUp();
    // The base fixture's quad would stand in the picture and could cover the ground patches.
    chunk.remove_node();
    auto* lens = engine::camera_of(scene->camera)->lens_as<engine::PerspectiveLens>();
    lens->set_near_far(0.5f, 100.0f);
    scene->camera.set_pos(0.0f, 0.0f, 12.0f);
    scene->camera.set_hpr(0.0f, -90.0f, 0.0f);
    // Slanted, so the sun's mirror highlight misses the camera and wet ground reads darker.
    pipeline->update_sun(glm::normalize(glm::vec3(1.0f, 0.4f, 0.8f)), glm::vec3(3.0f));
  }
  // A flat quad facing up, world-aligned UVs 0..1 across it.
  NodePath ground(const std::string& name, glm::vec3 at, float half) {
    NodePath q = make_quad(name, half);
    q.reparent_to(root);
    q.set_p(-90.0f);
    q.set_pos(at);
    // Plain white and nearly matt for every patch, so differences between pictures come from the
    // splat and the water and not from the material.
    engine::Material m;
    m.base_color = glm::vec4(1.0f);
    m.roughness = 0.9f;
    q.set_material(m);
    return q;
  }
  // Writes nothing unless the environment variable names a directory. It saves the latest picture,
  // so it belongs after frame().
  void dump(const char* name) const {
    if (const char* dir = std::getenv("TERRAIN_DUMP"))
      util::png_save(std::string(dir) + "/" + name + ".png", *shot);
  }
};

TEST_F(TerrainPicture, two_layer_splat_shows_each_layer_where_the_map_says) {
  // The quad spans x from -4 to 4 and the map has three texels, so the strips meet near -1.33 and
  // 1.33. The samples at -3, 0 and 3 lie well inside one strip each.
  NodePath g = ground("ground", {0.0f, 0.0f, 0.0f}, 4.0f);
  auto two = layers({{0.9f, 0.1f, 0.1f, 0.5f}, {0.1f, 0.9f, 0.1f, 0.5f}});
  // Left texel: layer 0 (red); right texel: layer 1 (green); a zero texel reads as layer 0.
  pipeline->set_terrain_splat(g, two, splat_of({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}}));
  frame();
  dump("splat");
  const glm::ivec2 left = screen_of({-3.0f, 0.0f, 0.0f});
  const glm::ivec2 mid = screen_of({0.0f, 0.0f, 0.0f});
  const glm::ivec2 right = screen_of({3.0f, 0.0f, 0.0f});
  const glm::ivec4 l = pixel(left.x, left.y), m = pixel(mid.x, mid.y), r = pixel(right.x, right.y);
  // The layer's red is nine times its green, so asking for three times leaves room for lighting
  // and display encoding.
  EXPECT_GT(l.x, 3 * l.y) << "red layer on the left";
  EXPECT_GT(m.y, 3 * m.x) << "green layer in the middle";
  EXPECT_GT(r.x, 3 * r.y) << "all-zero weights fall back to layer 0";
}

// A UV transform is for the standard material samples; a splat reads its map and layers in
// the mesh's own coordinates, so shifting the transform by a third of the map moves nothing.
TEST_F(TerrainPicture, the_splat_ignores_the_uv_transform) {
  NodePath g = ground("ground", {0.0f, 0.0f, 0.0f}, 4.0f);
  auto two = layers({{0.9f, 0.1f, 0.1f, 0.5f}, {0.1f, 0.9f, 0.1f, 0.5f}});
  // Each strip is one third of the map, so a shift of a third is one whole texel. If it were
  // applied, the middle at u 0.5 would read at 0.83 or 0.17, which are both red.
  pipeline->set_terrain_splat(g, two, splat_of({{1, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}));
  pipeline->set_uv_transform(g, {1.0f / 3.0f, 0.0f}, {1.0f, 1.0f});
  frame();
  const glm::ivec2 left = screen_of({-3.0f, 0.0f, 0.0f}), mid = screen_of({0.0f, 0.0f, 0.0f});
  const glm::ivec4 l = pixel(left.x, left.y), m = pixel(mid.x, mid.y);
  EXPECT_GT(l.x, 3 * l.y) << "red layer on the left";
  EXPECT_GT(m.y, 3 * m.x) << "green layer in the middle";
}

TEST_F(TerrainPicture, wet_band_darkens_below_its_top_and_not_above) {
  // Three patches: under the sea, inside the band, above it.
  NodePath under = ground("under", {-3.0f, 0.0f, -0.5f}, 0.8f);
  NodePath band = ground("band", {0.0f, 0.0f, 0.5f}, 0.8f);
  NodePath dry = ground("dry", {3.0f, 0.0f, 2.5f}, 0.8f);
  // The patches are drawn without water first. Each is later compared with its own dry brightness,
  // so differences in height and position between them do not matter.
  for (const NodePath& np : {under, band, dry}) pipeline->set_terrain_splat(np, albedo, splat);
  frame();
  const double b_under = brightness_at({-3.0f, 0.0f, -0.5f}), b_band = brightness_at({0.0f, 0.0f, 0.5f}),
               b_dry = brightness_at({3.0f, 0.0f, 2.5f});
  ASSERT_GT(b_under, 40.0);
  for (const NodePath& np : {under, band, dry}) pipeline->set_terrain_water(np, 0.0);
  frame();
  dump("wet");
  EXPECT_LT(brightness_at({-3.0f, 0.0f, -0.5f}), 0.75 * b_under);
  EXPECT_LT(brightness_at({0.0f, 0.0f, 0.5f}), b_band - 5.0);
  EXPECT_GT(brightness_at({0.0f, 0.0f, 0.5f}), brightness_at({-3.0f, 0.0f, -0.5f}));  // the band eases
  // Exact equality, because ground above the band must not change at all, not even by a faint
  // tint.
  EXPECT_DOUBLE_EQ(brightness_at({3.0f, 0.0f, 2.5f}), b_dry);
}

TEST_F(TerrainPicture, feature_paths_are_neutral_at_their_neutral_values_and_act_otherwise) {
  const glm::vec3 at(0.0f, 0.0f, 0.0f);
  NodePath g = ground("ground", at, 4.0f);
  // Alpha holds a layer's height, here 0 for the first and 1 for the second. The colours are
  // equal, so this pair can only show a change that comes from another feature.
  auto grey = layers({{0.5f, 0.5f, 0.5f, 0.0f}, {0.5f, 0.5f, 0.5f, 1.0f}});
  auto uniform_map = splat_of({{1, 0, 0, 0}});
  pipeline->set_terrain_splat(g, grey, uniform_map);
  frame();
  const double base = brightness_at(at, 2);
  ASSERT_GT(base, 30.0);
  struct Case {
    const char* name;
    TerrainSplatOptions o;
    std::shared_ptr<Texture> albedo;
    std::shared_ptr<Texture> splat;
    double ratio_lo, ratio_hi;  // brightness over the plain splat's
  };
  auto with = [](auto fn) {
    TerrainSplatOptions o;
    fn(o);
    return o;
  };
  // Equal weights mix 0.8 and 0.1 to 0.45, close to the plain 0.5, while a full win for the high
  // layer leaves 0.1, a fifth of it. The two ranges below, 0.6 to 1.2 and 0.0 to 0.4, keep those
  // results apart.
  const auto bright_dark = layers({{0.8f, 0.8f, 0.8f, 0.0f}, {0.1f, 0.1f, 0.1f, 1.0f}});
  const auto half_half = splat_of({{0.5f, 0.5f, 0, 0}});
  const std::vector<Case> cases = {
      {"flat normal array", with([](auto& o) {
         o.normal_array = layers({{0.5f, 0.5f, 1, 1}, {0.5f, 0.5f, 1, 1}});
       }),
       grey, uniform_map, 0.97, 1.03},
      {"tilted normal array", with([](auto& o) {
         // The red of 0.1 unpacks to a normal leaning strongly towards negative x, away from the
         // sun on the positive side, so the ground has to get darker.
         o.normal_array = layers({{0.1f, 0.5f, 0.6f, 1}, {0.1f, 0.5f, 0.6f, 1}});
       }),
       grey, uniform_map, 0.0, 0.95},
      {"orm at the material values", with([](auto& o) {
         o.orm_array = layers({{1, 1, 0, 1}, {1, 1, 0, 1}});
       }),
       grey, uniform_map, 0.97, 1.03},
      {"neutral macro texel",
       with([](auto& o) { o.macro_map = testing_support::solid_texture("m", glm::vec4(0.5f)); }), grey,
       uniform_map, 0.97, 1.03},
      {"bright macro texel", with([](auto& o) {
         o.macro_map = testing_support::solid_texture("m", glm::vec4(1.0f));
         o.macro_strength = 1.0;
       }),
       grey, uniform_map, 1.3, 3.0},
      {"hex tiling of a uniform layer", with([](auto& o) { o.hex_tiling = true; }), grey, uniform_map, 0.97,
       1.03},
      // Half a bright low layer, half a dark high one: height blend lets the high one win.
      {"mixed without height blend", {}, bright_dark, half_half, 0.6, 1.2},
      {"height blend", with([](auto& o) { o.height_blend = true; }), bright_dark, half_half, 0.0, 0.4},
      {"height blend at sharpness 0", with([](auto& o) {
         o.height_blend = true;
         // Sharpness 0 must fall back to the plain weights, hence the same range as the row
         // without height blend.
         o.height_sharpness = 0.0;
       }),
       bright_dark, half_half, 0.6, 1.2},
  };
  for (const Case& c : cases) {
    // Each case passes its full options to the same node, so nothing from the case before may
    // remain in its result.
    pipeline->set_terrain_splat(g, c.albedo, c.splat, c.o);
    frame();
    const double ratio = brightness_at(at, 2) / base;
    EXPECT_GE(ratio, c.ratio_lo) << c.name;
    EXPECT_LE(ratio, c.ratio_hi) << c.name;
  }
}

TEST_F(TerrainPicture, hex_offset_makes_cells_continuous_across_chunk_borders) {
  // A busy layer, so that any jump of a hex cell's offset or rotation shows.
  auto busy = std::make_shared<Texture>("busy");
  busy->setup_2d_array(8, 8, 1, Texture::Format::rgba8);
  uint32_t seed = 12345;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // A fixed seed and unsigned arithmetic, which wraps by definition, give the same texels on
      // every run. The top byte supplies the value.
      seed = seed * 1664525u + 1013904223u;
      const float v = static_cast<float>(seed >> 24) / 255.0f;
      busy->write_texel(x, y, glm::vec4(v, 1.0f - v, 0.5f, 1.0f));
    }
  auto uniform_map = splat_of({{1, 0, 0, 0}});
  auto mean_abs_diff = [](const util::Image& a, const util::Image& b) {
    double sum = 0.0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        for (int c = 0; c < 3; ++c) sum += std::abs(static_cast<double>(a.at(x, y, c)) - b.at(x, y, c));
    return sum / (a.width() * a.height() * 3.0);
  };
  scene->camera.set_pos(0.0f, 0.0f, 2.5f);

  // One quad four units wide, its base UV doubled: the reference.
  TerrainSplatOptions whole;
  whole.hex_tiling = true;
  whole.hex_cell_size = 0.5;
  // Scale 2 over four units repeats the layer as often per unit as the two-unit chunks do with
  // their own 0..1 coordinates, so the pictures can be compared texel for texel.
  whole.uv_scales = glm::vec4(2.0f);
  NodePath big = ground("big", {0.0f, 0.0f, 0.0f}, 2.0f);
  pipeline->set_terrain_splat(big, busy, uniform_map, whole);
  frame();
  // Copied, because the next frame replaces the picture.
  const util::Image reference = *shot;
  // The chunks lie in the same plane, so the big quad has to go before they are drawn.
  big.remove_node();

  // Two chunks two units wide each, base UV 0..1, side by side.
  auto chunks = [&](bool offsets) {
    NodePath a = ground("a", {-1.0f, 0.0f, 0.0f}, 1.0f), b = ground("b", {1.0f, 0.0f, 0.0f}, 1.0f);
    TerrainSplatOptions o;
    o.hex_tiling = true;
    o.hex_cell_size = 0.5;
    // The chunks cover the middle half of the big quad's v range.
    if (offsets) o.hex_offset = {0.0, 0.5};
    pipeline->set_terrain_splat(a, busy, uniform_map, o);
    // On the big quad u runs 0..2 over x -2..2, so the right chunk starts at 1. Its v also runs
    // 0..2 over y -2..2, so the chunks' lower edge at y -1 is 0.5.
    if (offsets) o.hex_offset = {1.0, 0.5};
    pipeline->set_terrain_splat(b, busy, uniform_map, o);
    frame();
    a.remove_node();
    b.remove_node();
    return *shot;
  };
  const util::Image joined = chunks(true);
  const util::Image unjoined = chunks(false);
  dump("hex");
  EXPECT_LT(mean_abs_diff(joined, reference), 1.5);
  // The second bound proves that the measure can see a break: without offsets both chunks start
  // their cells at zero and must differ clearly from the reference.
  EXPECT_GT(mean_abs_diff(unjoined, reference), 5.0);
}

}  // namespace
}  // namespace qorlume
