/*
 * Renders small scenes through the pipeline in a GL window and checks the post-processing chain
 * three ways: the list of buffers it builds, the inputs its quads carry, and the pixels that come
 * out. A test fills a PipelineSettings, passes it to make(), draws with frame(), then reads the
 * result through the filter manager, the PostChain quads or the captured images. Many tests keep a
 * handle to the first chain buffer, because a rebuild invalidates it and a plain input push leaves
 * it valid. Quads and buffers belong to one build, so a test fetches them again after a setter
 * that rebuilds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/gfx/filter_manager.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "render/pipeline.h"
#include "tests/render/pipeline_fixture.h"
#include "tests/support/console_capture.h"
#include "tests/support/shader_inputs.h"

namespace qorlume {
namespace {

using engine::NodePath;
using engine::OffscreenBuffer;
using engine::RenderTexturePlane;
using testing_support::input_float;
using testing_support::make_cube;
using testing_support::make_quad;
using testing_support::PipelineGl;

glm::vec2 input_vec2(const NodePath& np, const std::string& name) {
  return testsupport::shader_input<glm::vec2>(np, name);
}

std::shared_ptr<engine::Texture> input_texture(const NodePath& np, const std::string& name) {
  return testsupport::shader_input<std::shared_ptr<engine::Texture>>(np, name);
}

// A null texture gives an empty name, so a comparison with an expected name fails with a readable
// message instead of dereferencing null.
std::string texture_name(const NodePath& np, const std::string& name) {
  const auto t = input_texture(np, name);
  return t ? t->name() : "";
}

// An unlit card of a flat HDR value: the engine's unlit path multiplies by the colour scale.
NodePath hdr_card(const NodePath& parent, const std::string& name, float value, float half, glm::vec3 pos) {
  NodePath card = make_quad(name, half);
  card.reparent_to(parent);
  card.set_pos(pos);
  card.set_shader_off(10);
  // The same value goes into all three colour channels and alpha stays 1, so a value such as 30
  // makes the card brighter than white without changing its opacity. The card stays in the scene
  // until the caller removes it.
  card.set_color_scale({value, value, value, 1.0f});
  return card;
}

// Adds the post chain's view to the pipeline fixture. After frame(), shot holds the scene buffer's
// image and display holds the window's, and the helpers here pick between them or look up the
// chain's buffers.
class PostGl : public PipelineGl {
 protected:
  // A frame whose pixel reads measure what the window shows, after the post chain.
  void frame_display() {
    frame();
    // This overwrites the scene image, so a test that needs both images calls frame() and reads
    // shot and display directly.
    shot = display;
  }
  const engine::FilterManager& filters() const { return *pipeline->filter_manager(); }
  // Names each chain buffer by its colour texture, in the filter manager's order. The visibility
  // buffer is kept apart in the post chain and does not appear in this list.
  std::vector<std::string> buffer_textures() const {
    std::vector<std::string> names;
    for (const auto& b : filters().buffers) names.push_back(b->texture(RenderTexturePlane::color)->name());
    return names;
  }
  // Where the window stands in the engine's render order, and the buffers before it.
  size_t window_index() const {
    const auto outputs = graphics->outputs();
    for (size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i] == &graphics->window()) return i;
    return outputs.size();
  }
  // A buffer that is missing from the outputs gets the index one past the end. That can never be
  // less than the window's index, so the "renders before the window" check fails for it instead of
  // passing by accident.
  size_t render_index(const OffscreenBuffer* b) const {
    const auto outputs = graphics->outputs();
    for (size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i] == b) return i;
    return outputs.size();
  }
};

// Pins the whole buffer layout for three settings. Names, sizes and sorts are compared by
// position, so adding, dropping or moving a pass means updating the matching entry in both the
// textures and the sizes lists.
TEST_F(PostGl, chain_buffers_come_in_order_with_their_sorts_and_sizes_before_the_window) {
  struct Case {
    std::string label;
    PipelineSettings settings;
    std::vector<std::string> textures;
    std::vector<glm::ivec2> sizes;
  };
  PipelineSettings two;
  two.enable_bloom = true;
  two.bloom_levels = 2;
  two.enable_lens_flare = true;
  PipelineSettings everything;
  everything.enable_bloom = true;
  everything.bloom_levels = 5;
  everything.enable_lens_flare = true;
  everything.enable_ssao = true;
  everything.enable_taa = true;
  everything.enable_visibility_query = true;
  // Downsampling halves the size at each level and upsampling climbs back. With two levels the
  // down buffers are W/2 and W/4, then the up buffers are W/2 and W, so the last up buffer matches
  // the scene again. With five levels the smallest buffer is W/32.
  const Case cases[] = {
      {"minimal", {}, {"scene_hdr"}, {{W, H}}},
      {"two bloom levels",
       two,
       {"scene_hdr", "bloom_extract", "bloom_down_0", "bloom_down_1", "bloom_up_0", "bloom_up_1",
        "lens_flare"},
       {{W, H}, {W, H}, {W / 2, H / 2}, {W / 4, H / 4}, {W / 2, H / 2}, {W, H}, {W / 2, H / 2}}},
      {"everything",
       everything,
       {"scene_hdr", "ssao_raw", "ssao_blur_h", "ssao_blur_v", "bloom_extract", "bloom_down_0",
        "bloom_down_1", "bloom_down_2", "bloom_down_3", "bloom_down_4", "bloom_up_0", "bloom_up_1",
        "bloom_up_2", "bloom_up_3", "bloom_up_4", "lens_flare", "tonemap_output", "taa_resolved",
        "taa_history"},
       {{W, H},
        {W, H},
        {W, H},
        {W, H},
        {W, H},
        {W / 2, H / 2},
        {W / 4, H / 4},
        {W / 8, H / 8},
        {W / 16, H / 16},
        {W / 32, H / 32},
        {W / 16, H / 16},
        {W / 8, H / 8},
        {W / 4, H / 4},
        {W / 2, H / 2},
        {W, H},
        {W / 2, H / 2},
        {W, H},
        {W, H},
        {W, H}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    make(c.settings);
    frame();
    EXPECT_EQ(buffer_textures(), c.textures);
    const auto& buffers = filters().buffers;
    // This has to stop the test on a mismatch, because the loop below indexes the expected sizes
    // and names by buffer position and would run past their end.
    ASSERT_EQ(buffers.size(), c.sizes.size());
    for (size_t i = 0; i < buffers.size(); ++i) {
      // Sorts rise by one from -9 without gaps. The two-level case has seven buffers and ends at
      // -3, while the full case has nineteen and ends at 9, so the window has to come after sort 9
      // as well.
      EXPECT_EQ(buffers[i]->sort(), -9 + static_cast<int>(i)) << c.textures[i];
      EXPECT_EQ(glm::ivec2(buffers[i]->width(), buffers[i]->height()), c.sizes[i]) << c.textures[i];
      // Every buffer of the chain renders before the window in the same frame.
      EXPECT_LT(render_index(buffers[i].get()), window_index()) << c.textures[i];
    }
    EXPECT_EQ(buffers.front()->multisamples(), 4);
    EXPECT_EQ(buffers.front()->texture(RenderTexturePlane::color)->format(),
              engine::Texture::Format::rgba16f);
    // The scene buffer carries a depth texture only when SSAO or the visibility queries are there
    // to read it, and the minimal and bloom cases check that it is absent.
    EXPECT_EQ(buffers.front()->texture(RenderTexturePlane::depth) != nullptr,
              c.settings.enable_ssao || c.settings.enable_visibility_query);
    if (c.settings.enable_visibility_query) {
      const auto& vis = pipeline->post_chain().vis_buffer;
      ASSERT_TRUE(vis);
      // Sort -19 places the visibility pass ahead of the scene buffer's -9. It therefore runs
      // before the current scene is drawn and works from depth left by an earlier frame.
      EXPECT_EQ(vis->sort(), -9 - 10);
      EXPECT_EQ(glm::ivec2(vis->width(), vis->height()), glm::ivec2(8, 1));
      EXPECT_LT(render_index(vis.get()), render_index(buffers.front().get()));
    }
  }
}

// Follows the bloom wiring from end to end. The extract feeds down_0, which feeds down_1. Then
// up_0 joins down_0 with down_1, up_1 joins the extract with up_0, and the final quad reads up_1.
// The flare takes its source from the smallest down level.
TEST_F(PostGl, bloom_levels_read_their_sources_and_tints) {
  PipelineSettings s;
  s.enable_bloom = true;
  s.bloom_levels = 2;
  s.enable_lens_flare = true;
  const PostChain& c = make(s).post_chain();
  ASSERT_EQ(c.bloom_up_quads.size(), 2u);
  EXPECT_EQ(texture_name(c.bloom_down_quads[0], "src_tex"), "bloom_extract");
  EXPECT_EQ(texture_name(c.bloom_down_quads[1], "src_tex"), "bloom_down_0");
  // The texel size is that of the texture being read, not of the target. The second down pass
  // writes W/4 but samples the W/2 buffer, so it steps by 1/(W/2).
  EXPECT_EQ(input_vec2(c.bloom_down_quads[1], "texel_size"), glm::vec2(1.0f / (W / 2), 1.0f / (H / 2)));
  EXPECT_EQ(texture_name(c.bloom_up_quads[0], "src_tex"), "bloom_down_0");
  EXPECT_EQ(texture_name(c.bloom_up_quads[0], "bloom_accum_tex"), "bloom_down_1");
  // An up pass takes its texel size from the smaller accumulated level, here down_1 at W/4, and
  // not from src_tex, which is W/2.
  EXPECT_EQ(input_vec2(c.bloom_up_quads[0], "texel_size"), glm::vec2(1.0f / (W / 4), 1.0f / (H / 4)));
  EXPECT_EQ(texture_name(c.bloom_up_quads[1], "src_tex"), "bloom_extract");
  EXPECT_EQ(texture_name(c.bloom_up_quads[1], "bloom_accum_tex"), "bloom_up_0");
  EXPECT_EQ(texture_name(c.flare_quad, "src_tex"), "bloom_down_1");
  EXPECT_EQ(texture_name(c.final_quad, "bloom_tex"), "bloom_up_1");
  // Bloom samples clamped and bilinear, so no halo wraps across the screen edges.
  const auto extract = input_texture(c.bloom_down_quads[0], "src_tex");
  EXPECT_EQ(extract->wrap_u, engine::Texture::Wrap::clamp);
  EXPECT_EQ(extract->min_filter, engine::Texture::Filter::linear);

  s.bloom_levels = 8;
  const PostChain& eight = make(s).post_chain();
  const auto tint = [&](int i) {
    return std::get<glm::vec3>(*eight.bloom_up_quads[i].get_shader_input("mip_tint"));
  };
  EXPECT_EQ(tint(0), glm::vec3(0.214f, 0.429f, 0.497f));
  EXPECT_EQ(tint(4), glm::vec3(0.456f, 0.209f, 0.167f));
  // The tints form a cycle of five, so the sixth up pass starts again with the first tint. Eight
  // levels are built to get past that wrap.
  EXPECT_EQ(tint(5), tint(0));
}

// Halving a 1x1 window in integers gives 0, and dividing by that would make the texel size
// infinite. The upper bound of 1.0 holds only if each level's size stays at least one pixel, and
// it also rejects NaN because any comparison with NaN is false.
TEST_F(PostGl, tiny_window_keeps_texel_sizes_finite) {
  open(1, 1);
  PipelineSettings s;
  s.enable_bloom = true;
  s.enable_ssao = true;
  const PostChain& c = make(s).post_chain();
  frame();
  for (const NodePath& q : c.bloom_down_quads) {
    const glm::vec2 t = input_vec2(q, "texel_size");
    EXPECT_LE(t.x, 1.0f);
    EXPECT_LE(t.y, 1.0f);
  }
  EXPECT_EQ(input_vec2(c.ssao_quad, "u_texel"), glm::vec2(1.0f));
}

// With the chain's late buffers drawn after the window, the first frame would show no bloom.
TEST_F(PostGl, first_frame_shows_its_own_bloom) {
  // Index 0 holds the glow with bloom off and index 1 with bloom on. Each pipeline draws exactly
  // one frame before it is measured, so a result that arrived a frame late would not be counted.
  double glow[2] = {0.0, 0.0};
  for (int bloom = 0; bloom < 2; ++bloom) {
    PipelineSettings s;
    s.enable_bloom = bloom == 1;
    s.bloom_levels = 5;
    make(s);
    NodePath card = hdr_card(pipeline->settings().render_node, "sun", 30.0f, 0.3f, {0, 8, 0});
    frame_display();
    // A ring of pixels beside the card, where only bloom can reach.
    const glm::ivec2 p = screen_of({0, 8, 0});
    glow[bloom] = brightness(p.x + 8, p.y - 2, p.x + 12, p.y + 2);
    card.remove_node();
  }
  // The dark reading with bloom off proves that the card itself does not reach the sampled pixels,
  // so the rise of more than 10 in the other run can only come from bloom.
  EXPECT_LT(glow[0], 2.0);
  EXPECT_GT(glow[1], glow[0] + 10.0);
}

TEST_F(PostGl, bright_scene_tonemaps_into_range_under_every_operator) {
  for (const char* op : {"aces", "reinhard", "uncharted2", "hejl_dawson"}) {
    SCOPED_TRACE(op);
    PipelineSettings s;
    s.tonemap_operator = op;
    make(s);
    // Three patches: mid grey, 1.0 and four times brighter than white.
    NodePath root = pipeline->settings().render_node.attach_new_node("patches");
    hdr_card(root, "grey", 0.18f, 0.9f, {-2.0f, 8, 0});
    hdr_card(root, "one", 1.0f, 0.9f, {0.0f, 8, 0});
    hdr_card(root, "four", 4.0f, 0.9f, {2.0f, 8, 0});
    frame();
    // The cards are grey, so reading a single colour channel is enough. The sample is the pixel at
    // the card's centre, well inside its edges: the cards reach 0.9 to each side and stand 2.0
    // apart.
    const auto level = [&](const std::optional<util::Image>& img, float x) {
      const glm::ivec2 p = screen_of({x, 8, 0});
      return static_cast<int>(img->at(p.x, p.y, 1));
    };
    // The scene buffer holds HDR: both bright patches clip in an 8-bit read of it.
    EXPECT_EQ(level(shot, 0.0f), 255);
    EXPECT_EQ(level(shot, 2.0f), 255);
    // The scene image cannot tell 1.0 from 4.0, since both read 255. The display must keep them
    // apart and still leave the brighter one below 255, which shows that the curve compresses the
    // range instead of clipping it.
    const int grey = level(display, -2.0f), one = level(display, 0.0f), four = level(display, 2.0f);
    EXPECT_GT(grey, 40);
    EXPECT_LT(grey, one);
    EXPECT_LT(one, four);
    EXPECT_LT(four, 255);
    // Two stops down darkens the display.
    pipeline->set_exposure(-2.0);
    frame();
    // Exposure is given in stops, so -2 is a factor of 0.25 and the brightest patch drops from 4.0
    // to 1.0.
    EXPECT_LT(level(display, 2.0f), four - 10);
    root.remove_node();
  }
}

TEST_F(PostGl, tonemap_setters_reach_the_picture_and_switching_an_effect_off_restores_it) {
  // The curve and the warp effects are chosen when the tonemap program is built, so each
  // setter must give the window the program it asks for.
  const auto patches = [&] {
    NodePath root = pipeline->settings().render_node.attach_new_node("patches");
    hdr_card(root, "grey", 0.18f, 0.9f, {-2.0f, 8, 0});
    hdr_card(root, "four", 4.0f, 0.9f, {2.0f, 8, 0});
    return root;
  };
  // Copies the bytes out of the display image, so a stored reference stays unchanged when later
  // frames replace that image.
  const auto samples = [&] {
    const auto s = display->samples8();
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  // Reference images from pipelines that were built with each operator from the start. The setters
  // must later reproduce them byte for byte.
  std::map<std::string, std::vector<std::uint8_t>> built_with;
  for (const char* op : {"aces", "reinhard"}) {
    PipelineSettings s;
    s.tonemap_operator = op;
    make(s);
    const NodePath root = patches();
    frame();
    built_with[op] = samples();
    root.remove_node();
  }
  // If both operators gave the same picture, the equality checks below would pass even with a
  // setter that did nothing, so the test stops here in that case.
  ASSERT_NE(built_with["aces"], built_with["reinhard"]);

  Pipeline& p = make({});
  const NodePath root = patches();
  // Going to reinhard first and then to aces makes the second call a real change, whatever
  // operator the default settings start with.
  p.set_tonemap_operator("reinhard");
  frame();
  EXPECT_EQ(samples(), built_with["reinhard"]);
  p.set_tonemap_operator("aces");
  frame();
  EXPECT_EQ(samples(), built_with["aces"]);

  const std::function<void(double)> effects[] = {[&](double v) { p.set_radial_blur(v); },
                                                 [&](double v) { p.set_chromatic_aberration(v); }};
  for (const auto& set : effects) {
    set(1.0);
    frame();
    EXPECT_NE(samples(), built_with["aces"]);
    set(0.0);
    frame();
    // Setting the strength back to zero has to give exactly the earlier bytes, so no trace of the
    // warp may remain in the picture.
    EXPECT_EQ(samples(), built_with["aces"]);
  }
  root.remove_node();
}

TEST_F(PostGl, uniform_only_setters_push_inputs_without_a_rebuild) {
  PipelineSettings s;
  s.enable_bloom = true;
  s.enable_ssao = true;
  Pipeline& p = make(s);
  const PostChain& c = p.post_chain();
  // Keeping this handle lets the end of the test show that the chain still has the same buffer and
  // that it was never invalidated.
  const auto scene_buffer = filters().buffers.front();
  const NodePath tone = c.final_quad;

  struct Case {
    std::string label;
    std::function<void()> set;
    NodePath quad;
    std::string input;
    float expected;
  };
  // The rows run in order on one pipeline, and later rows depend on earlier ones. The near radius
  // follows the plain radius of 1.5 while the near band is off, becomes 0.3 when it is switched
  // on, and returns to 1.5 when it is switched off. Exposure reaches the shader as a power of two,
  // so -1 gives 0.5 and 1 gives 2.0.
  const Case cases[] = {
      {"exposure -1", [&] { p.set_exposure(-1); }, tone, "exposure", 0.5f},
      {"exposure 1", [&] { p.set_exposure(1); }, tone, "exposure", 2.0f},
      {"tonemap", [&] { p.set_tonemap_operator("uncharted2"); }, tone, "tonemap_operator", 2.0f},
      {"bloom strength", [&] { p.set_bloom_strength(0.3); }, c.bloom_extract_quad, "bloom_strength", 0.3f},
      {"bloom intensity", [&] { p.set_bloom_intensity(2.0); }, tone, "bloom_intensity", 2.0f},
      {"radial blur clamps", [&] { p.set_radial_blur(-1); }, tone, "radial_blur_strength", 0.0f},
      {"chroma clamps", [&] { p.set_chromatic_aberration(3); }, tone, "chroma_strength", 1.0f},
      {"ao intensity", [&] { p.set_ao_intensity(0.0); }, c.ssao_quad, "u_ao_intensity", 0.0f},
      {"ao bias", [&] { p.set_ao_bias(0.05); }, c.ssao_quad, "u_ao_bias", 0.05f},
      {"ao radius, near band off", [&] { p.set_ao_radius(1.5); }, c.ssao_quad, "u_ao_radius_near", 1.5f},
      {"ao near on", [&] { p.set_ao_near(0.3, 2.5, 10.0); }, c.ssao_quad, "u_ao_radius_near", 0.3f},
      {"ao near off again", [&] { p.set_ao_near(std::nullopt); }, c.ssao_quad, "u_ao_radius_near", 1.5f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    k.set();
    EXPECT_FLOAT_EQ(input_float(k.quad, k.input), k.expected);
  }
  EXPECT_EQ(input_vec2(c.ssao_quad, "u_ao_near_band"), glm::vec2(2.5f, 10.0f));
  p.set_ao_near(0.3, 5.0, 5.0);
  // A band whose two ends are equal has its far end moved out by 0.001, so the band's width never
  // reaches zero.
  EXPECT_FLOAT_EQ(p.settings().ao_near_band.y, 5.001f);
  p.set_radial_blur_center(0.25, 0.75);
  EXPECT_EQ(input_vec2(tone, "radial_blur_center"), glm::vec2(0.25f, 0.75f));

  testsupport::ConsoleCapture console;
  p.set_tonemap_operator("filmic");
  EXPECT_EQ(console.text(), "[QorlumeRender] Unknown tonemap operator \"filmic\", ignoring\n");
  // A rejected name leaves the stored operator as the table's tonemap row set it.
  EXPECT_EQ(p.settings().tonemap_operator, "uncharted2");
  // Nothing was rebuilt.
  EXPECT_TRUE(scene_buffer->is_valid());
  EXPECT_EQ(filters().buffers.front(), scene_buffer);
}

TEST_F(PostGl, rebuild_class_setters_rebuild_and_keep_stored_values) {
  Pipeline& p = make();
  // Stored while the passes do not exist, used by the next build.
  p.set_flare_strength(0.5);
  p.set_bloom_intensity(2.0);
  p.set_exposure(1.0);
  // A setter for a pass that was not built only stores its value. The quad has no such input yet,
  // and the value shows up once the switches below have built the passes.
  EXPECT_FALSE(p.post_chain().final_quad.get_shader_input("u_flare_strength"));
  EXPECT_FALSE(p.post_chain().final_quad.get_shader_input("bloom_intensity"));

  const struct {
    std::string label;
    std::function<void()> set;
  } switches[] = {
      {"bloom", [&] { p.set_enable_bloom(true); }},
      {"flare", [&] { p.set_enable_lens_flare(true); }},
      {"ssao", [&] { p.set_enable_ssao(true); }},
      {"visibility", [&] { p.set_enable_visibility_query(true); }},
      {"taa", [&] { p.set_enable_taa(true); }},
  };
  // Each switch must rebuild exactly once. The old buffer turning invalid proves the rebuild, and
  // the new buffer staying valid after a repeated call proves that an unchanged value costs
  // nothing. Bloom comes before flare because the flare is not built without it.
  for (const auto& sw : switches) {
    SCOPED_TRACE(sw.label);
    const auto before = filters().buffers.front();
    sw.set();
    EXPECT_FALSE(before->is_valid());
    // The same value again does nothing.
    const auto after = filters().buffers.front();
    sw.set();
    EXPECT_TRUE(after->is_valid());
  }
  const PostChain& c = p.post_chain();
  // With TAA the tonemap pass has its own quad and the window shows the resolve.
  EXPECT_FLOAT_EQ(input_float(c.tonemap_quad, "u_flare_strength"), 0.5f);
  EXPECT_FLOAT_EQ(input_float(c.tonemap_quad, "bloom_intensity"), 2.0f);
  EXPECT_FLOAT_EQ(input_float(c.tonemap_quad, "exposure"), 2.0f);
  EXPECT_EQ(texture_name(c.final_quad, "tex"), "taa_resolved");
  EXPECT_EQ(texture_name(c.taa_copy_quad, "tex"), "taa_resolved");
  // This closes the TAA loop. The resolve pass reads the history, the window shows the resolved
  // image, and the copy pass stores that image as history for the next frame.
  EXPECT_EQ(texture_name(c.taa_resolve_quad, "history"), "taa_history");

  // Passing null binds a 1x1 white texture with strength 0, so the flare shader has a texture to
  // sample even when there is no dirt.
  p.set_lens_dirt(nullptr);
  const auto dirt = input_texture(c.flare_quad, "u_dirt_tex");
  EXPECT_EQ(dirt->name(), "lens_dirt_white");
  EXPECT_EQ(glm::ivec2(dirt->width(), dirt->height()), glm::ivec2(1, 1));
  EXPECT_FLOAT_EQ(input_float(c.flare_quad, "u_dirt_strength"), 0.0f);
  auto grime = testing_support::solid_texture("grime", glm::vec4(0.5f));
  p.set_lens_dirt(grime, 0.7);
  EXPECT_EQ(input_texture(c.flare_quad, "u_dirt_tex"), grime);
  EXPECT_FLOAT_EQ(input_float(c.flare_quad, "u_dirt_strength"), 0.7f);
  // A rebuild keeps every stored value.
  p.set_enable_ssao(false);
  // The chain is fetched again through the pipeline, because the call above replaced the quads.
  EXPECT_EQ(input_texture(p.post_chain().flare_quad, "u_dirt_tex"), grime);
  EXPECT_FLOAT_EQ(input_float(p.post_chain().tonemap_quad, "u_flare_strength"), 0.5f);
}

// The depth-reading passes decode depth like the material shader, so switching log depth
// rebuilds them; without such passes the chain stays.
TEST_F(PostGl, log_depth_rebuilds_the_chain_only_with_depth_reading_passes) {
  Pipeline& p = make();
  auto scene_buffer = filters().buffers.front();
  p.set_enable_log_depth(true);
  EXPECT_TRUE(scene_buffer->is_valid());
  // Log depth goes back off so that the next call is a real change. Enabling SSAO rebuilds the
  // chain, which is why the buffer handle has to be taken again before log depth is switched on.
  p.set_enable_log_depth(false);
  p.set_enable_ssao(true);
  scene_buffer = filters().buffers.front();
  p.set_enable_log_depth(true);
  EXPECT_FALSE(scene_buffer->is_valid());
  EXPECT_FALSE(p.post_chain().ssao_quad.is_empty());
}

TEST_F(PostGl, flare_without_bloom_is_inert_and_says_so_once) {
  PipelineSettings s;
  s.enable_lens_flare = true;
  // Capture begins before make(), since the message is already printed during the first build.
  testsupport::ConsoleCapture console;
  Pipeline& p = make(s);
  EXPECT_TRUE(p.post_chain().flare_quad.is_empty());
  p.set_enable_bloom(true);
  EXPECT_FALSE(p.post_chain().flare_quad.is_empty());
  p.set_enable_bloom(false);
  EXPECT_TRUE(p.post_chain().flare_quad.is_empty());
  p.set_enable_bloom(true);
  const std::string printed = console.text();
  const std::string line =
      "[QorlumeRender] enable_lens_flare needs enable_bloom (ghosts source from the bright extract) — flare "
      "inert\n";
  // The flare is inert twice here, at the first build and again after bloom is switched off, yet
  // the captured text holds the message a single time.
  EXPECT_EQ(printed, line);
  EXPECT_FALSE(p.post_chain().flare_quad.is_empty());
}

TEST_F(PostGl, taa_jitter_walks_the_halton_sequence_in_pixels) {
  PipelineSettings s;
  s.enable_taa = true;
  Pipeline& p = make(s);
  auto& lens = engine::camera_of(p.settings().camera_node)->lens();
  // These are Halton points in bases 2 and 3, starting at index 1 and shifted by -1/2 to centre
  // them on the pixel. Index 1 gives (1/2, 1/3), so the first offset is (0, -1/6). Index 2 gives
  // (1/4, 2/3), so the second is (-1/4, 1/6).
  const double expected[6][2] = {{0, -1.0 / 6},         {-1.0 / 4, 1.0 / 6}, {1.0 / 4, -7.0 / 18},
                                 {-3.0 / 8, -1.0 / 18}, {1.0 / 8, 5.0 / 18}, {-1.0 / 8, -5.0 / 18}};
  for (int i = 0; i < 6; ++i) {
    frame();
    // The film offset is in film units. Dividing by the film size gives a fraction of the picture,
    // and multiplying by the window size turns that into pixels.
    const glm::vec2 px = lens.get_film_offset() / lens.get_film_size() * glm::vec2(W, H);
    EXPECT_NEAR(px.x, expected[i][0], 1e-5) << i;
    EXPECT_NEAR(px.y, expected[i][1], 1e-5) << i;
    EXPECT_FLOAT_EQ(input_float(p.post_chain().taa_resolve_quad, "u_taa_frame"), static_cast<float>(i));
  }
  // A rebuild starts over at frame 0.
  p.set_enable_bloom(true);
  // The rebuild itself clears the offset, before another frame is drawn, so no jitter from the old
  // sequence stays on the lens.
  EXPECT_EQ(lens.get_film_offset(), glm::vec2(0.0f));
  frame();
  EXPECT_FLOAT_EQ(input_float(p.post_chain().taa_resolve_quad, "u_taa_frame"), 0.0f);
  p.set_enable_taa(false);
  EXPECT_EQ(lens.get_film_offset(), glm::vec2(0.0f));
  EXPECT_TRUE(p.post_chain().taa_resolve_quad.is_empty());
  frame();
  // The extra frame shows that drawing without TAA leaves the lens alone, not just that switching
  // it off reset the offset once.
  EXPECT_EQ(lens.get_film_offset(), glm::vec2(0.0f));
}

TEST_F(PostGl, taa_resolve_shows_the_scene) {
  PipelineSettings s;
  s.enable_taa = true;
  make(s);
  hdr_card(pipeline->settings().render_node, "patch", 1.0f, 0.9f, {0, 8, 0});
  // Several frames are drawn so that the resolve also runs with a history that earlier frames have
  // filled.
  for (int i = 0; i < 4; ++i) frame_display();
  EXPECT_GT(brightness_at({0, 8, 0}, 2), 200.0);
  EXPECT_LT(brightness(0, 0, 4, 4), 5.0);
}

// Shared setup for the visibility tests. Results come from earlier frames, so a test draws a few
// frames with settle() before it trusts a reading.
class VisibilityGl : public PostGl {
 protected:
  Pipeline& make_with_queries() {
    PipelineSettings s;
    s.enable_visibility_query = true;
    return make(s);
  }
  void settle() {
    for (int i = 0; i < 4; ++i) frame();
  }
};

TEST_F(VisibilityGl, query_reads_open_sky_walls_and_off_screen) {
  Pipeline& p = make_with_queries();
  NodePath open = p.settings().render_node.attach_new_node("open_marker");
  open.set_pos(-1.5f, 20, 0);
  NodePath hidden = p.settings().render_node.attach_new_node("hidden_marker");
  hidden.set_pos(1.5f, 20, 0);
  NodePath behind = p.settings().render_node.attach_new_node("behind_marker");
  behind.set_pos(0, -20, 0);
  NodePath wall = make_quad("wall", 1.5f);
  wall.reparent_to(p.settings().render_node);
  // The wall covers x from 0 to 3 at depth 10. Seen from the origin it hides the marker at x 1.5
  // and depth 20, and leaves the one at x -1.5 in the open.
  wall.set_pos(1.5f, 10, 0);
  auto q_open = p.add_visibility_query(open, 4.0);
  auto q_hidden = p.add_visibility_query(hidden, 4.0);
  auto q_behind = p.add_visibility_query(behind);
  // A new query reads 0 until its first result arrives, although it already counts as valid.
  EXPECT_EQ(q_open->visibility, 0.0);
  EXPECT_TRUE(q_open->valid);
  settle();
  EXPECT_NEAR(q_open->visibility, 1.0, 0.01);
  EXPECT_NEAR(q_hidden->visibility, 0.0, 0.01);
  EXPECT_EQ(q_behind->visibility, 0.0);
  EXPECT_TRUE(p.visibility_query_valid());

  // Half behind the wall's edge reads about half.
  hidden.set_pos(0.0f, 20, 0);
  settle();
  EXPECT_NEAR(q_hidden->visibility, 0.5, 0.2);

  // Depth at or beyond a query's open-sky depth counts as open.
  NodePath far_marker = p.settings().render_node.attach_new_node("far_marker");
  far_marker.set_pos(-3.0f, 80, 0);
  NodePath backdrop = make_quad("backdrop", 50.0f);
  backdrop.reparent_to(p.settings().render_node);
  backdrop.set_pos(0, 60, 0);
  auto q_far = p.add_visibility_query(far_marker, 4.0);
  // The backdrop stands at depth 60, in front of the marker at 80, so the plain query reads
  // hidden. With an open-sky depth of 50 the same 60 lies beyond the limit and reads open.
  auto q_capped = p.add_visibility_query(far_marker, 4.0, 50.0);
  settle();
  EXPECT_NEAR(q_far->visibility, 0.0, 0.01);
  EXPECT_NEAR(q_capped->visibility, 1.0, 0.01);
}

TEST_F(VisibilityGl, the_pass_renders_only_while_a_query_is_registered) {
  Pipeline& p = make_with_queries();
  const auto vis = p.post_chain().vis_buffer;
  ASSERT_TRUE(vis);
  frame();
  EXPECT_FALSE(vis->is_active());

  NodePath open = p.settings().render_node.attach_new_node("open_marker");
  open.set_pos(0, 20, 0);
  auto q = p.add_visibility_query(open, 4.0);
  // The result of an earlier frame arrives without the frame waiting for it.
  frame();
  EXPECT_TRUE(vis->is_active());
  settle();
  EXPECT_NEAR(q->visibility, 1.0, 0.01);

  p.remove_visibility_query(q);
  frame();
  EXPECT_FALSE(vis->is_active());
  // A query registered again is measured afresh.
  auto again = p.add_visibility_query(open, 4.0);
  // The same node read about 1 a moment ago, so a zero here shows that the new query does not
  // inherit the removed one's result.
  EXPECT_EQ(again->visibility, 0.0);
  settle();
  EXPECT_TRUE(vis->is_active());
  EXPECT_NEAR(again->visibility, 1.0, 0.01);
}

TEST_F(VisibilityGl, slots_fill_and_free_and_removed_nodes_drop_out) {
  Pipeline& p = make_with_queries();
  std::vector<VisibilityQueryHandle> queries;
  for (int i = 0; i < 8; ++i)
    queries.push_back(p.add_visibility_query(p.settings().render_node.attach_new_node("m")));
  try {
    p.add_visibility_query(p.settings().render_node);
    FAIL() << "a ninth query fitted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "all 8 visibility-query slots in use (raise max_visibility_queries at init)");
  }
  p.remove_visibility_query(queries[0]);
  // Removing a query twice is harmless: the count drops from 8 to 7 once and no second slot is
  // freed.
  p.remove_visibility_query(queries[0]);
  EXPECT_EQ(p.visibility_queries().size(), 7u);
  // The returned handle is dropped, but the pipeline keeps the query registered, so all 8 slots
  // are taken again. Removing one marker node below brings the count back to 7 at the next frame.
  EXPECT_NO_THROW(p.add_visibility_query(p.settings().render_node));
  queries[1]->np.remove_node();
  frame();
  EXPECT_EQ(p.visibility_queries().size(), 7u);

  // Off, the handles keep their values and adding fails.
  const auto kept = queries[2];
  // A marker value that shows whether anything writes to the handle. It must survive a frame while
  // the feature is off, and be replaced by a real measurement once it is on again.
  kept->visibility = 0.25;
  p.set_enable_visibility_query(false);
  EXPECT_FALSE(p.visibility_query_valid());
  frame();
  EXPECT_EQ(kept->visibility, 0.25);
  EXPECT_EQ(p.visibility_queries().size(), 7u);
  EXPECT_THROW(p.add_visibility_query(p.settings().render_node), std::runtime_error);
  p.set_enable_visibility_query(true);
  settle();
  EXPECT_NE(kept->visibility, 0.25);
}

TEST_F(VisibilityGl, adding_without_the_feature_names_the_switch) {
  Pipeline& p = make();
  try {
    p.add_visibility_query(p.settings().render_node);
    FAIL() << "added without the feature";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        "add_visibility_query needs enable_visibility_query=True (init kwarg or set_enable_visibility_query) "
        "— the scene depth target is rebuild-class, like SSAO");
  }
  // The failed call must not leave a half-registered query behind.
  EXPECT_TRUE(p.visibility_queries().empty());
}

TEST_F(PostGl, ssao_darkens_a_corner_and_intensity_zero_is_exact) {
  PipelineSettings s;
  s.enable_ssao = true;
  Pipeline& p = make(s);
  // A floor meeting a wall, lit flat so that only occlusion makes a difference.
  NodePath corner = p.settings().render_node.attach_new_node("corner");
  NodePath floor = make_cube("floor", 1.0f);
  floor.reparent_to(corner);
  floor.set_scale(6.0f, 6.0f, 0.1f);
  floor.set_pos(0, 3, -1.1f);
  NodePath wall = make_cube("wall", 1.0f);
  wall.reparent_to(corner);
  wall.set_scale(6.0f, 0.1f, 4.0f);
  wall.set_pos(0, 4, 1.0f);
  corner.set_shader_off(10);
  corner.set_color_scale({0.5f, 0.5f, 0.5f, 1.0f});
  auto* cam = engine::camera_of(p.settings().camera_node);
  cam->lens_as<engine::PerspectiveLens>()->set_near_far(0.1f, 200.0f);
  p.settings().camera_node.set_pos(0, 0, 0.5f);
  p.settings().camera_node.look_at({0.0f, 3.9f, -1.0f});
  frame_display();
  frame_display();
  // The floor's surface is taken at z -1.0 and the wall's face at y 3.9. This point is 0.1 in
  // front of the wall, where occlusion is strong, and the next one is 1.1 away on open floor.
  const glm::ivec2 crease = screen_of({0.0f, 3.8f, -1.0f});
  const glm::ivec2 open_floor = screen_of({0.0f, 2.8f, -1.0f});
  const auto level = [&](glm::ivec2 at) { return brightness(at.x - 1, at.y - 1, at.x + 2, at.y + 2); };
  EXPECT_LT(level(crease), level(open_floor) - 8.0);
  p.set_ao_intensity(0.0);
  frame_display();
  // With the occlusion turned off, the two spots must match to within one level, which confirms
  // that the earlier difference came from SSAO and not from lighting or geometry.
  EXPECT_NEAR(level(crease), level(open_floor), 1.0);
}

}  // namespace
}  // namespace qorlume
