/*
 * Checks when the lens flare card is shown and which shader inputs it gets. `update` takes the sun
 * direction and a sky sample, combines them with the camera, the far-field gate and the visibility
 * query, and either hides `quad` or writes inputs on it, which the tests read back. The callbacks
 * handed over in `peers` read the fixture's fields at call time, so a test steers a living flare
 * by changing `gate`, `query` or the camera between updates. Messages and removed queries are
 * collected in the fixture.
 */
#include "game/env/lensflare.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/gfx/texture.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "render/pipeline.h"
#include "tests/support/console_capture.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

TEST(LensFlareFade, edge_fades_hold_then_fall_to_zero) {
  struct Case {
    double x, y, peak, outer, fade;
  };
  // The coordinate with the larger magnitude decides; the two axes are not multiplied. The fade is
  // 1 up to the peak and falls in a straight line to 0 at the outer edge, here 0.5 and 2.5. For
  // (1.5, 2.0) that is 1 - (2.0 - 0.5) / 2 = 0.25.
  const Case cases[] = {
      {0.5, 0.2, PEAK_NDC, OUTER_NDC, 1.0},          {1.5, 0.0, PEAK_NDC, OUTER_NDC, 0.5},
      {0.0, -1.5, PEAK_NDC, OUTER_NDC, 0.5},         {2.5, 0.0, PEAK_NDC, OUTER_NDC, 0.0},
      {0.3, -4.0, PEAK_NDC, OUTER_NDC, 0.0},         {1.5, 2.0, PEAK_NDC, OUTER_NDC, 0.25},
      {1.35, 0.0, RAY_PEAK_NDC, RAY_OUTER_NDC, 0.5},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(edge_fade(c.x, c.y, c.peak, c.outer), c.fade, 1e-12) << c.x << ", " << c.y;
}

// The flare over a bare scene: a camera at the origin looking north with a 90-degree square
// lens, shader files of our own, and a visibility query the test reads out.
class LensFlareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("qor_flare_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The contents are never drawn; the flare only needs both files to be present and not empty to
    // count as ready.
    write("lensflare.vert", "#version 330 core\nvoid main() {}\n");
    write("lensflare.frag", "#version 330 core\nvoid main() {}\n");
    auto lens = std::make_unique<engine::PerspectiveLens>();
    // At 90 degrees the half-width equals the depth, so a screen position is simply the sideways
    // or upward offset divided by the distance ahead.
    lens->set_fov(90.0f, 90.0f);
    lens->set_near_far(0.08f, 1400.0f);
    camera = engine::make_camera(render, "camera", std::move(lens));
  }
  void TearDown() override { fs::remove_all(dir); }
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a flare reads it. An existing file is replaced.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }

  LensFlarePeers peers(bool queries = true) {
    LensFlarePeers out;
    out.render2d = render2d;
    out.render = render;
    out.camera = camera;
    // The callbacks capture the fixture itself, not copies, so later changes to its fields reach a
    // flare that is already built.
    out.window_size = [this] { return window; };
    out.flash = [this](const std::string& s) { flashes.push_back(s); };
    out.flare_gate = [this](const glm::vec3&, const glm::vec3&) { return gate; };
    // Without this block both query callbacks stay empty, which is how the flare is told that
    // there are no visibility queries.
    if (queries) {
      out.add_visibility_query = [this](const engine::NodePath& np, double radius) {
        EXPECT_EQ(radius, 10.0);
        // Handing back the fixture's own query lets a test set what it reports, and keeping the
        // node lets it check what is being watched.
        query->np = np;
        return query;
      };
      out.remove_visibility_query = [this](const VisibilityQueryHandle& q) { removed.push_back(q); };
    }
    out.shaders_dir = dir;
    return out;
  }
  static glm::vec3 in(const LensFlare& f, const std::string& name) {
    // `std::get` throws when the input holds another type, so these readers check the type as well
    // as the value.
    return std::get<glm::vec3>(*f.quad.get_shader_input(name));
  }
  static glm::vec2 in2(const LensFlare& f, const std::string& name) {
    return std::get<glm::vec2>(*f.quad.get_shader_input(name));
  }
  static float in1(const LensFlare& f, const std::string& name) {
    return std::get<float>(*f.quad.get_shader_input(name));
  }
  // Unit vector due north, raised so that its z is `up`: 0.3 gives y = 0.954. `up` must lie
  // between -1 and 1.
  static glm::vec3 ahead(float up) { return glm::vec3(0.0f, std::sqrt(1.0f - up * up), up); }

  fs::path dir;
  engine::NodePath render{"render"}, render2d{"render2d"};
  engine::NodePath camera;
  glm::ivec2 window{320, 180};
  double gate = 1.0;
  std::vector<std::string> flashes;
  VisibilityQueryHandle query = std::make_shared<qorlume::VisibilityQuery>();
  std::vector<VisibilityQueryHandle> removed;
  SkySample p = [] {
    SkySample s;
    // Divided by its largest part this is the hue (1, 0.4, 0.16) that the tint checks build on.
    s.sun_disk = {25.0f, 10.0f, 4.0f};  // sunset
    return s;
  }();
};

TEST_F(LensFlareTest, is_built_hidden_with_its_inputs_and_a_query_on_its_marker) {
  query->visibility = 1.0;
  LensFlare f(peers());
  EXPECT_TRUE(f.ready);
  EXPECT_TRUE(f.enabled);
  EXPECT_EQ(f.quad.get_parent(), render2d);
  EXPECT_TRUE(f.quad.is_hidden());
  EXPECT_EQ(f.marker.get_parent(), render);
  EXPECT_EQ(f.query, query);
  EXPECT_EQ(query->np, f.marker);
  EXPECT_EQ(in(f, "u_tint"), glm::vec3(1.0f, 0.96f, 0.84f));
  EXPECT_EQ(in2(f, "u_texel"), glm::vec2(1.0f / 64.0f));
  EXPECT_EQ(in2(f, "u_aspect"), glm::vec2(320.0f / 180.0f, 1.0f));
  EXPECT_EQ(in1(f, "u_scale"), 0.45f);
  EXPECT_EQ(std::get<std::shared_ptr<engine::Texture>>(*f.quad.get_shader_input("u_noiseTex")), f.noise);
  // The noise is the seed's, the same on every construction, and not flat.
  LensFlare g(peers(false));
  // The second flare has no queries, so it leaves the shared query alone and adds nothing to
  // `removed`.
  EXPECT_EQ(f.noise->ram_image(), g.noise->ram_image());
  EXPECT_EQ(f.noise->width(), 64);
  const auto& ram = f.noise->ram_image();
  // If all bytes equalled the first one, the count would be the full size.
  EXPECT_NE(std::count(ram.begin(), ram.end(), ram[0]), std::ptrdiff_t(ram.size()));

  f.cleanup();
  EXPECT_EQ(removed, std::vector<VisibilityQueryHandle>{query});
  EXPECT_TRUE(f.quad.is_empty());
  EXPECT_TRUE(f.marker.is_empty());
}

TEST_F(LensFlareTest, low_sun_halves_the_fade_and_tints_by_the_disc_hue) {
  query->visibility = 1.0;
  LensFlare f(peers());
  // A height of 0.05 is half of the 0.1 at which the flare is at full strength, so the hue (1,
  // 0.4, 0.16) becomes (0.5, 0.2, 0.08). The sun is close to the view centre, so the edge fade
  // takes nothing off.
  f.update(0.1, ahead(0.05f), p);
  ASSERT_FALSE(f.quad.is_hidden());
  const glm::vec3 tint = in(f, "u_tint");
  EXPECT_NEAR(tint.r, 0.5, 1e-5);
  EXPECT_NEAR(tint.g, 0.2, 1e-5);
  EXPECT_NEAR(tint.b, 0.08, 1e-5);
  EXPECT_NEAR(in1(f, "u_ray_intensity"), 0.5, 1e-5);
  EXPECT_NEAR(in2(f, "u_sunPosNDC").x, 0.0, 1e-6);
  EXPECT_NEAR(in2(f, "u_sunPosNDC").y, 0.05 / std::sqrt(1 - 0.0025), 1e-5);
  // Occlusion is one minus the visibility, so a fully visible sun gives 0.
  EXPECT_EQ(in1(f, "u_occlusion"), 0.0f);
  // The marker sits 970 m out toward the sun.
  EXPECT_NEAR(glm::length(f.marker.get_pos()), 970.0, 1e-3);

  f.update(0.1, ahead(0.3f), p);
  EXPECT_NEAR(in(f, "u_tint").g, 0.4, 1e-5) << "full strength from 0.1 up";
  gate = 0.5;
  f.update(0.1, ahead(0.3f), p);
  EXPECT_NEAR(in(f, "u_tint").r, 0.5, 1e-5) << "the far field's gate multiplies in";
  // Opened again first, so that in the loop below only the sun's height can hide the card.
  gate = 1.0;
  for (float z : {0.0f, -0.2f}) {
    f.update(0.1, ahead(z), p);
    EXPECT_TRUE(f.quad.is_hidden()) << z;
  }
  gate = 0.0;
  f.update(0.1, ahead(0.3f), p);
  EXPECT_TRUE(f.quad.is_hidden()) << "a far ridge hides it";
}

TEST_F(LensFlareTest, sun_behind_or_an_untrusted_query_hides_the_card) {
  query->visibility = 1.0;
  LensFlare f(peers());
  f.update(0.1, ahead(0.3f), p);
  ASSERT_FALSE(f.quad.is_hidden());
  // The sun is still at height 0.3 and the query still reports it visible, so the direction alone
  // has to hide the card.
  f.update(0.1, glm::vec3(0.0f, -0.95f, 0.3f), p);
  EXPECT_TRUE(f.quad.is_hidden()) << "behind the viewer, whatever the query says";
  // Shown again first, so that the next hide can only come from the invalid query.
  f.update(0.1, ahead(0.3f), p);
  ASSERT_FALSE(f.quad.is_hidden());
  query->valid = false;
  f.update(0.1, ahead(0.3f), p);
  EXPECT_TRUE(f.quad.is_hidden());
  query->valid = true;
  f.update(0.1, ahead(0.3f), p);
  EXPECT_FALSE(f.quad.is_hidden());
}

TEST_F(LensFlareTest, outside_the_frustum_the_last_occlusion_holds_and_the_position_extrapolates) {
  query->visibility = 0.25;
  LensFlare f(peers());
  const glm::vec3 north(0.0f, 1.0f, 0.0f);
  const glm::vec3 sun = glm::normalize(glm::vec3(0.0f, 1.0f, 0.2f));
  // While the sun is in view the query's 0.25 is read and kept as an occlusion of 0.75.
  f.update(0.1, sun, p);
  EXPECT_FLOAT_EQ(in1(f, "u_occlusion"), 0.75f);

  query->visibility = 1.0;  // what the query would read if it could see the sun
  // A positive heading turns the camera left, which puts the northern sun on the right, at tan 60
  // = 1.73 and so outside the frame.
  camera.set_hpr(60.0f, 0.0f, 0.0f);
  f.update(0.1, sun, p);
  ASSERT_FALSE(f.quad.is_hidden());
  EXPECT_FLOAT_EQ(in1(f, "u_occlusion"), 0.75f);
  const glm::vec2 at = in2(f, "u_sunPosNDC");
  EXPECT_NEAR(at.x, std::tan(glm::radians(60.0)), 1e-3) << "right of the view, by the pinhole relation";
  // The x position outweighs the height of about 0.4, so it sets the fade: 1 - (1.732 - 0.5) / 2 =
  // 0.384. Red is the hue's full channel and shows that fade directly.
  const double edge = 1.0 - (at.x - 0.5) / 2.0;
  EXPECT_NEAR(in(f, "u_tint").r, edge, 1e-4);

  camera.set_hpr(70.0f, 0.0f, 0.0f);  // tan 70 = 2.75, past the outer edge
  f.update(0.1, sun, p);
  EXPECT_TRUE(f.quad.is_hidden());
  camera.set_hpr(0.0f, 0.0f, 0.0f);
  f.update(0.1, sun, p);
  EXPECT_FLOAT_EQ(in1(f, "u_occlusion"), 0.0f) << "back in view, the query is read again";
  (void)north;
}

TEST_F(LensFlareTest, disabled_it_hides_and_its_time_stands_still) {
  query->visibility = 1.0;
  LensFlare f(peers());
  f.update(0.5, ahead(0.3f), p);
  EXPECT_EQ(f.time, 0.5);
  f.toggle();
  EXPECT_FALSE(f.enabled);
  // Switching off hides the card at once, without waiting for the next `update`.
  EXPECT_TRUE(f.quad.is_hidden());
  f.update(1.0, ahead(0.3f), p);
  EXPECT_EQ(f.time, 0.5);
  EXPECT_TRUE(f.quad.is_hidden());
  f.toggle();
  f.update(0.25, ahead(0.3f), p);
  // The 1.0 passed while disabled is not added: 0.5 + 0.25 = 0.75.
  EXPECT_EQ(f.time, 0.75);
  EXPECT_FLOAT_EQ(in1(f, "u_time"), 0.75f);
  EXPECT_EQ(flashes, (std::vector<std::string>{"lens flare off", "lens flare on"}));
  f.set_enabled(false);
  EXPECT_TRUE(f.quad.is_hidden());
  EXPECT_EQ(flashes.size(), 2u) << "the knob shows no message";
}

TEST_F(LensFlareTest, without_its_shaders_it_stays_off_and_silent) {
  struct Case {
    const char* what;
    bool remove_frag;
    bool empty_vert;
    // Expected console lines: a missing file is reported once, an empty one turns the flare off
    // without a word.
    int lines;
  };
  for (const Case c : {Case{"missing file", true, false, 1}, Case{"empty file", false, true, 0}}) {
    // Both files are written anew in each round, so damage from the round before does not carry
    // over.
    write("lensflare.frag", "#version 330 core\nvoid main() {}\n");
    write("lensflare.vert", c.empty_vert ? "" : "#version 330 core\nvoid main() {}\n");
    if (c.remove_frag) fs::remove(dir / "lensflare.frag");
    // The capture starts before the flare is built, because the message is printed during
    // construction.
    testsupport::ConsoleCapture console;
    LensFlare f(peers());
    EXPECT_FALSE(f.ready) << c.what;
    EXPECT_FALSE(f.enabled) << c.what;
    EXPECT_EQ(console.count("[lensflare] shaders missing, flare disabled: "), c.lines) << c.what;
    if (c.lines) {
      EXPECT_NE(console.text().find("lensflare.frag"), std::string::npos) << console.text();
    }
    // Neither way of switching on may take effect while the shaders are missing, and the toggle
    // must not show its message.
    f.toggle();
    f.set_enabled(true);
    f.update(0.1, ahead(0.3f), p);
    EXPECT_FALSE(f.enabled) << c.what;
    EXPECT_TRUE(f.quad.is_hidden()) << c.what;
    EXPECT_TRUE(flashes.empty()) << c.what;
    EXPECT_FALSE(f.marker.is_empty()) << "the marker and query still exist";
    f.cleanup();
  }
  // One query removed per round: the query is made, and has to be given back, even when the flare
  // is not ready.
  EXPECT_EQ(removed.size(), 2u);
}

TEST_F(LensFlareTest, without_queries_it_says_so_and_shows_unoccluded) {
  testsupport::ConsoleCapture console;
  // An empty window has no height to divide by, so the aspect falls back to 1.78.
  window = {0, 0};
  LensFlare f(peers(/*queries=*/false));
  EXPECT_EQ(console.count("[lensflare] visibility query unavailable — flare will not occlude behind terrain"),
            1);
  EXPECT_TRUE(f.marker.is_empty());
  EXPECT_EQ(in2(f, "u_aspect"), glm::vec2(1.78f, 1.0f));
  f.update(0.1, ahead(0.3f), p);
  EXPECT_FALSE(f.quad.is_hidden());
  EXPECT_EQ(in1(f, "u_occlusion"), 0.0f);
}

}  // namespace
}  // namespace qorvale
