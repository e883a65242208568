#pragma once

// Animals in a small test world: chunk columns set cell by cell, tiny skinned models with the
// clips a case needs, and a host that records what the animals ask of their manager.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/clock.h"
#include "engine/model/model.h"
#include "engine/scene/node_path.h"
#include "game/living/animal.h"
#include "game/world/blocks.h"
#include "game/world/world.h"
#include "tests/engine/model/gltf_fixture.h"
#include "tests/game/world/world_test_fixture.h"

namespace qorvale::testing {

// The two-joint bar of the engine's tests with the given clips, each holding the bar straight.
inline void write_animal_model(const std::filesystem::path& path, const std::vector<std::string>& clips) {
  auto g = engine::test::two_bone_bar();
  g.doc.erase("animations");
  for (const auto& name : clips) {
    const int t = g.times({0.0f, 1.0f});
    const int rot = g.floats({0, 0, 0, 1, 0, 0, 0, 1}, "VEC4", 4);
    g.push("animations", {{"name", name},
                          {"samplers", {{{"input", t}, {"output", rot}}}},
                          {"channels", {{{"sampler", 0}, {"target", {{"node", 2}, {"path", "rotation"}}}}}}});
  }
  std::filesystem::create_directories(path.parent_path());
  g.write_glb(path);
}

class FakeHost : public AnimalHost {
 public:
  explicit FakeHost(const World& w) : _world(w) {}

  engine::NodePath animal_root() const override { return root; }
  const engine::Clock& clock() const override { return _clock; }
  const World& world() const override { return _world; }
  std::filesystem::path assets_root() const override { return {}; }
  bool player_hidden() const override { return flying; }
  bool is_night() const override { return night; }
  const std::vector<std::shared_ptr<Animal>>& animals() const override { return list; }
  void call_now(Animal& a, double gain, double rate) override { calls.emplace_back(&a, gain, rate); }
  // As the manager does: every animal within the radius hears it.
  void disturb(const Point2& p, double radius) override {
    disturbs.emplace_back(p, radius);
    for (const auto& a : list)
      if (std::hypot(a->pos[0] - p[0], a->pos[1] - p[1]) < radius) a->disturb(p);
  }
  void on_death(Animal& a) override { deaths.push_back(&a); }
  void set_shadow_casting(const engine::NodePath&, bool casts) override { shadow.push_back(casts); }
  bool has_irradiance_push() const override { return push; }
  void push_irradiance(const engine::NodePath&, const glm::vec3& rgb) override { pushes.push_back(rgb); }
  bool player_dead() const override { return dead_player; }
  void hurt_player(double amount, const std::array<double, 3>&, const std::string& killer) override {
    hurts.emplace_back(amount, killer);
  }
  bool has_sanctuary() const override { return banner.has_value(); }
  std::optional<Point2> claim_at(double x, double y) const override {
    if (banner && std::hypot(x - (*banner)[0], y - (*banner)[1]) <= 24.0) return banner;
    return std::nullopt;
  }
  void flash(const std::string& msg) override { flashes.push_back(msg); }

  engine::NodePath root{"animals"};
  bool flying = false, night = false, dead_player = false, push = false;
  std::optional<Point2> banner;
  std::vector<std::shared_ptr<Animal>> list;
  std::vector<std::tuple<Animal*, double, double>> calls;
  std::vector<std::pair<Point2, double>> disturbs;
  std::vector<Animal*> deaths;
  std::vector<bool> shadow;
  std::vector<glm::vec3> pushes;
  std::vector<std::pair<double, std::string>> hurts;
  std::vector<std::string> flashes;

 private:
  const World& _world;
  engine::Clock _clock{[] { return 0.0; }};
};

// A world of four floor chunks around the origin (stone at z 0, so the ground stands at 1.0)
// with cells set by the test, models written on demand and a fake host.
class AnimalTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    seed_unseeded_rng(12345);
    cells = floor_chunk();
  }
  void TearDown() override {
    for (const auto& a : host_ptr ? host_ptr->list : std::vector<std::shared_ptr<Animal>>{}) a->cleanup();
    host_ptr.reset();
    world.reset();
    engine::clear_model_cache();
    WorldTest::TearDown();
  }

  void set(int x, int y, int z, const char* name) { cells->at(x, y, z) = block_id(name); }
  // Writes the chunks and opens the world; call after the cells are set.
  FakeHost& open() {
    for (int cx = -1; cx <= 0; ++cx)
      for (int cy = -1; cy <= 0; ++cy) put_chunk(cx, cy, cx == 0 && cy == 0 ? *cells : *floor_chunk());
    world = std::make_unique<World>("w", 7);
    obtain_square(*world, 0, 0, 1);
    host_ptr = std::make_unique<FakeHost>(*world);
    return *host_ptr;
  }
  std::filesystem::path model(const std::string& stem,
                              const std::vector<std::string>& clips = {"Idle", "Walk", "Run", "Eat"}) {
    const auto path = root / "models" / (stem + ".glb");
    if (!std::filesystem::exists(path)) write_animal_model(path, clips);
    return path;
  }
  std::shared_ptr<Animal> spawn(const std::string& stem, Point2 at, const std::string& cls = "neutral",
                                const std::vector<std::string>& clips = {"Idle", "Walk", "Run", "Eat"}) {
    auto plan = std::make_shared<HerdPlan>(HerdPlan{{}, cls, {stem}, at, 12.0});
    auto a = Animal::build(*host_ptr, model(stem, clips), {at[0], at[1], 1.0}, 0.0, plan);
    if (a) host_ptr->list.push_back(a);
    return a;
  }

  std::shared_ptr<ChunkCells> cells;
  std::unique_ptr<World> world;
  std::unique_ptr<FakeHost> host_ptr;
};

}  // namespace qorvale::testing
