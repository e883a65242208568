// The shipped animals tell apart at a glance: each species' first model, held in its Idle pose
// and seen from ten metres at its left front, is cut out of the picture and shrunk to a small
// square, and every two species' squares must differ, save the few that are the same animal
// male, female and young.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/clock.h"
#include "engine/gfx/output.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/model/actor.h"
#include "engine/scene/camera.h"
#include "engine/scene/lens.h"
#include "game/living/animal.h"
#include "game/living/animal_data.h"
#include "game/world/config.h"
#include "tests/support/gl_fixture.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;

constexpr int W = 480, H = 270, THUMB = 16;
constexpr int BACKGROUND = 128;

using Thumb = std::vector<float>;  // THUMB x THUMB x 3, row by row

// What is left of a picture once the animal is cut out by its bounding box and shrunk,
// keeping its proportions, into a square on the background colour.
Thumb thumbnail(const util::Image& img) {
  int x0 = W, y0 = H, x1 = -1, y1 = -1;
  const auto covered = [&](int x, int y) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(static_cast<int>(img.at(x, y, c)) - BACKGROUND) > 6) return true;
    return false;
  };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (covered(x, y)) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  Thumb out(THUMB * THUMB * 3, static_cast<float>(BACKGROUND));
  if (x1 < 0) return out;
  const float side_x = static_cast<float>(x1 - x0 + 1), side_y = static_cast<float>(y1 - y0 + 1);
  const float cx = (x0 + x1 + 1) * 0.5f, cy = (y0 + y1 + 1) * 0.5f;
  // The coat's mean colour in each cell, so that two coats compare where they overlap; a cell
  // the animal leaves empty keeps the background.
  constexpr int SUB = 6;
  for (int ty = 0; ty < THUMB; ++ty)
    for (int tx = 0; tx < THUMB; ++tx) {
      float sum[3] = {0, 0, 0};
      int n = 0;
      for (int sy = 0; sy < SUB; ++sy)
        for (int sx = 0; sx < SUB; ++sx) {
          const int px =
              static_cast<int>(std::floor(cx + ((tx + (sx + 0.5f) / SUB) / THUMB - 0.5f) * side_x));
          const int py =
              static_cast<int>(std::floor(cy + ((ty + (sy + 0.5f) / SUB) / THUMB - 0.5f) * side_y));
          if (px < 0 || py < 0 || px >= W || py >= H || !covered(px, py)) continue;
          for (int c = 0; c < 3; ++c) sum[c] += static_cast<float>(img.at(px, py, c));
          ++n;
        }
      if (n == 0) continue;
      for (int c = 0; c < 3; ++c)
        out[static_cast<size_t>((ty * THUMB + tx) * 3 + c)] = sum[c] / static_cast<float>(n);
    }
  return out;
}

float difference(const Thumb& a, const Thumb& b) {
  float sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<float>(a.size());
}

// One species as male, female and young, which may share a look once the size is taken away.
bool same_animal(const std::string& a, const std::string& b) {
  const auto grown = [](std::string k) {
    for (const char* young : {"_Cub", "_Female"})
      if (k.size() > std::string(young).size() && k.ends_with(young))
        k.resize(k.size() - std::string(young).size());
    return k == "Kitty" ? std::string("Cat") : k;
  };
  return grown(a) == grown(b);
}

TEST(AnimalLooks, every_species_differs_from_the_others_seen_from_ten_metres) {
  auto out = testsupport::open_offscreen(W, H);
  out->set_clear_color({BACKGROUND / 255.0f, BACKGROUND / 255.0f, BACKGROUND / 255.0f, 1.0f});
  engine::SceneRenderer scene(*out);
  engine::camera_of(scene.camera)->lens_as<engine::PerspectiveLens>()->set_fov(40.0f);
  double now = 0.0;
  engine::Clock clock{[&now] { return now; }};

  std::map<std::string, fs::path> first;
  for (const auto& folder : fs::directory_iterator(fs::path(ASSETS) / "animals"))
    for (const auto& f : fs::directory_iterator(folder.path()))
      if (f.path().extension() == ".glb" && f.path().stem().string().ends_with("_01"))
        first[species_of(f.path().stem().string())] = f.path();

  std::map<std::string, Thumb> thumbs;
  for (const auto& [key, speed] : WALK_SPEEDS) {
    const std::string k(key);
    ASSERT_TRUE(first.contains(k)) << "no model for " << k;
    engine::Actor actor(first[k], clock, ASSETS);
    ASSERT_FALSE(actor.is_empty()) << k;
    actor.reparent_to(scene.render);
    actor.set_h(180.0f);  // facing +y, as an animal of heading 0
    actor.pose(k + "_Idle", actor.get_duration(k + "_Idle") * 0.5f);
    // From its left front, ten metres off, at a standing player's eye height.
    scene.camera.set_pos(-7.0f, 7.14f, 1.6f);
    scene.camera.look_at(glm::vec3(0.0f, 0.0f, 0.5f), glm::vec3(0, 0, 1));
    clock.tick();
    const auto shot = testsupport::shoot(*out);
    ASSERT_TRUE(shot);
    thumbs[k] = thumbnail(*shot);
    actor.cleanup();
  }

  // Two plain boxes of one colour differ by under ten levels of 255; a patched coat, a mane,
  // antlers or another build by well over that.
  constexpr float LOOK_ALIKE = 12.0f;
  std::vector<std::string> alike;
  for (auto a = thumbs.begin(); a != thumbs.end(); ++a)
    for (auto b = std::next(a); b != thumbs.end(); ++b) {
      if (same_animal(a->first, b->first)) continue;
      const float d = difference(a->second, b->second);
      if (d < LOOK_ALIKE) alike.push_back(a->first + " / " + b->first + " " + std::to_string(d));
    }
  EXPECT_TRUE(alike.empty()) << ::testing::PrintToString(alike);
  // The pairs players mistook for each other when most mammals were plain boxes.
  for (const auto& [a, b] : std::vector<std::pair<const char*, const char*>>{{"Cow", "Sheep"},
                                                                             {"Cow", "Polar_Bear"},
                                                                             {"Cow", "Panda"},
                                                                             {"Sheep", "Polar_Bear"},
                                                                             {"Sheep", "Panda"},
                                                                             {"Polar_Bear", "Panda"},
                                                                             {"Lion", "Camel"},
                                                                             {"Lion", "Kitty"},
                                                                             {"Camel", "Kitty"},
                                                                             {"Wolf", "Donkey"},
                                                                             {"Wolf", "Raccoon"},
                                                                             {"Donkey", "Raccoon"}})
    EXPECT_GE(difference(thumbs[a], thumbs[b]), LOOK_ALIKE) << a << " / " << b;
}

}  // namespace
}  // namespace qorvale
