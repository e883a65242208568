/*
 * Herd planning, spawning, culling, taming, saved animals and sanctuary claims are exercised here
 * against a real World and AnimalManager, with sound, camera, hour and messages replaced by
 * lambdas that read or fill fixture fields. A test first writes the model, sound or animals.json
 * files it depends on, then calls manager(), which opens the world if needed and builds the
 * manager over them. Most manager tests then call quiet_ring() to empty the plans near the origin
 * and put in their own herds or animals. Control goes through update() for whole frames, or
 * straight into _scan, _materialize and _despawn when one stage is tested alone. Expected picks
 * are recomputed from the seed and chunk, so they hold only while the draws keep their order.
 */
#include "game/living/animals.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/audio/sound.h"
#include "engine/core/clock.h"
#include "engine/model/model.h"
#include "game/living/sanctuary.h"
#include "game/world/config.h"
#include "game/worldgen/archetype.h"
#include "game/worldgen/noise.h"
#include "game/worldgen/worldgen.h"
#include "tests/game/living/animal_fixture.h"
#include "util/console.h"
#include "util/fs.h"

namespace qorvale {
namespace {

namespace fs = std::filesystem;
using testing::WorldTest;
using testing::write_animal_model;

// The same seed goes to the World and to direct calls of plan_herd and hash_coords, so a test can
// work out which model or loop the manager must have picked.
constexpr std::int64_t SEED = 1234;

// A voice that remembers what was asked of it.
class FakeSound : public engine::Sound {
 public:
  explicit FakeSound(std::string path) : _name(std::move(path)) {}
  const std::string& name() const override { return _name; }
  void set_volume(double v) override { vol = v; }
  double volume() const override { return vol; }
  void set_play_rate(double r) override { rate = r; }
  double play_rate() const override { return rate; }
  void set_loop(bool l) override { looping = l; }
  bool loop() const override { return looping; }
  void play() override { ++plays; }
  // Nothing clears this flag again, not even play(), so a test can check it long after the emitter
  // that owned the voice has gone.
  void stop() override { stopped = true; }
  engine::SoundStatus status() const override { return engine::SoundStatus::ready; }
  double length() const override { return 0.5; }
  double time() const override { return 0.0; }
  void seek(double) override {}

  // Public so that tests can read them after casting an engine::Sound pointer back to this class.
  double vol = 1.0, rate = 1.0;
  bool looping = false, stopped = false;
  int plays = 0;

 private:
  std::string _name;
};

// A world of floor chunks around the origin (ground at 1.0), a manager on it, and models and
// sounds written where the test asks.
class AnimalsTest : public WorldTest {
 protected:
  // The base SetUp comes first because the paths below are built on root. The animals folder is
  // made even when a test writes no model, so it exists when the manager is built.
  void SetUp() override {
    WorldTest::SetUp();
    // A fixed start for the generator that otherwise seeds itself, so headings and other free
    // draws repeat between runs. A test that needs different draws reseeds it.
    seed_unseeded_rng(4321);
    assets = root / "assets";
    sounds = root / "sounds";
    fs::create_directories(assets / "animals");
  }
  // The manager goes before the world because it was built on a reference to it. Both steps cope
  // with a null mgr, so a test may release the manager itself, or run TearDown and SetUp by hand
  // in its middle.
  void TearDown() override {
    if (mgr) mgr->cleanup();
    mgr.reset();
    world.reset();
    engine::clear_model_cache();
    // The sink is shared by the whole process and a test's sink captures a local vector by
    // reference, so it is dropped before another test can print into it.
    util::set_console_sink({});
    WorldTest::TearDown();
  }

  fs::path model(const std::string& folder, const std::string& stem) {
    const auto path = assets / "animals" / folder / (stem + ".glb");
    // Written only once per path: twelve calls of add_animal for the same species share one file.
    if (!fs::exists(path)) write_animal_model(path, {"Idle", "Walk", "Run"});
    return path;
  }
  void sound_file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // One byte is enough, because the load_sfx peer below never opens the file; it only turns the
    // path into a voice's name.
    util::atomic_write(path, std::string_view("x"));
  }
  void open_world() {
    // Floor chunks are put down only when the folder holds none, so a test can drop the world and
    // open it again on the same disk state.
    if (!fs::exists(world_dir() / "chunks")) put_floor(0, 0, 1);
    world = std::make_unique<World>("w", SEED);
    // Only this square is made resident. The read-ahead test relies on it: chunk (0, 3) is near
    // enough for a herd but has no loaded ground.
    obtain_square(*world, 0, 0, 1);
  }
  // Builds a new manager over the current world, opening one if there is none. Calling it again
  // models a restart: the old manager is cleaned up and reset first, while the world and its files
  // stay. The peers capture the fixture and read its fields when called, so a test may move cam or
  // create sanctuary after the manager exists.
  AnimalManager& manager() {
    if (!world) open_world();
    AnimalPeers p;
    p.scene_root = scene;
    p.clock = &clock;
    p.assets = assets;
    p.sounds = sounds;
    p.camera_pos = [this] { return cam; };
    p.hour = [] { return std::optional<double>(12.0); };
    p.refresh_skinning_budget = [this] { ++audits; };
    p.set_srgb_inputs = [this](bool on) { srgb.push_back(on); };
    p.has_audio = [this] { return with_audio; };
    p.load_sfx = [this](const fs::path& path) {
      auto s = std::make_shared<FakeSound>(util::path_text(path));
      voices.push_back(s);
      return s;
    };
    p.play = [this](const std::string& bank, double volume) { played.emplace_back(bank, volume); };
    // Without a sanctuary no place is claimed, so an animal's home in those tests is whatever the
    // test or the saved record sets.
    p.claim_at = [this](double x, double y) { return sanctuary ? sanctuary->claim_at(x, y) : std::nullopt; };
    p.flash = [this](const std::string& text) { flashes.push_back(text); };
    mgr = std::make_unique<AnimalManager>(std::move(p), *world);
    return *mgr;
  }
  // Every ring chunk around chunk (0, 0) without a herd, so a test places its own.
  void quiet_ring(AnimalManager& m, int cx = 0, int cy = 0) {
    // A null entry means the chunk was planned and has no herd, which keeps the manager from
    // rolling one. It must run before the first scan, and before place_plan, whose entries it
    // would overwrite inside the ring.
    for (const auto& [dx, dy] : herd_ring()) m._plans[ChunkKey{cx + dx, cy + dy}] = nullptr;
  }
  std::shared_ptr<HerdPlan> place_plan(AnimalManager& m, ChunkKey key, std::vector<std::string> members,
                                       const std::string& cls = "neutral") {
    // The home is the centre of cell 8 on both axes: chunk (0, 0) gives (8.5, 8.5) and chunk (10,
    // 1) gives (168.5, 24.5).
    auto plan = std::make_shared<HerdPlan>(HerdPlan{PlanKey{false, key.cx, key.cy}, cls, std::move(members),
                                                    Point2{key.cx * 16 + 8.5, key.cy * 16 + 8.5}, 12.0});
    m._plans[key] = plan;
    return plan;
  }
  // Puts an animal straight into the manager's list, past the spawn queue and the herds map. Its
  // plan carries the key (50, 50), for which no herd is entered, so removing a placed herd does
  // not take it along. Returns null when the build fails.
  std::shared_ptr<Animal> add_animal(AnimalManager& m, const std::string& species, Point2 at,
                                     const std::string& cls = "neutral") {
    auto plan = std::make_shared<HerdPlan>(HerdPlan{PlanKey{false, 50, 50}, cls, {species}, at, 12.0});
    auto a = Animal::build(m, model("Farm", species + "_01"), {at[0], at[1], 1.0}, 0.0, plan);
    if (a) m._animals.push_back(a);
    return a;
  }
  void frame(AnimalManager& m, double dt, PlayerPose pose) { m.update(dt, pose); }
  static PlayerPose at(double x, double y) { return PlayerPose{{x, y, 1.0}}; }

  fs::path assets, sounds;
  std::unique_ptr<World> world;
  std::unique_ptr<AnimalManager> mgr;
  std::unique_ptr<Sanctuary> sanctuary;
  engine::NodePath scene{"render"};
  // The clock stands still at zero, so the time animals live through comes from the dt a test
  // passes to frame().
  engine::Clock clock{[] { return 0.0; }};
  glm::dvec3 cam{0.5, 0.5, 3.0};
  bool with_audio = false;
  int audits = 0;
  std::vector<bool> srgb;
  std::vector<std::shared_ptr<FakeSound>> voices;
  std::vector<std::pair<std::string, double>> played;
  std::vector<std::string> flashes;
};

// --- planning ---

HomeColumn plains(std::int64_t, std::int64_t) { return {150, PLAINS}; }

// The first chunk along +x that rolls a herd for the seed (on any herd-friendly home).
int herd_chunk(std::int64_t seed) {
  // The plains column used here has height 150, well inside the accepted heights, so the terrain
  // rejects no chunk and the search depends on the seed's roll alone.
  for (int cx = 0; cx < 1000; ++cx)
    if (plan_herd(seed, cx, 0, plains)) return cx;
  ADD_FAILURE() << "no herd in 1000 chunks";
  return 0;
}

// Seed and chunk are fixed to one that is known to roll a herd, so a missing plan can only come
// from the terrain of the home column.
TEST(HerdPlan, HomeTerrainDecidesWhetherTheChunkHasAHerd) {
  const int cx = herd_chunk(SEED);
  struct Case {
    int biome, height;
    bool herd;
  };
  // The cases sit on both sides of each limit: plains accept 129 to 175 inclusive, a beach accepts
  // both 10 and 300, and an ocean is refused at a height that suits plains.
  const std::vector<Case> cases{
      {OCEAN, 150, false},  {PLAINS, 128, false}, {PLAINS, 129, true}, {PLAINS, 175, true},
      {PLAINS, 176, false}, {FOREST, 100, false}, {BEACH, 10, true},   {BEACH, 300, true},
  };
  for (const auto& c : cases) {
    // The coordinates are ignored, so whichever column the plan draws as its home gets the terrain
    // of the case.
    const auto plan = plan_herd(SEED, cx, 0, [&](std::int64_t, std::int64_t) {
      return HomeColumn{c.height, c.biome};
    });
    EXPECT_EQ(plan.has_value(), c.herd) << "biome " << c.biome << " height " << c.height;
    if (!plan) continue;
    EXPECT_EQ(plan->key, (PlanKey{false, cx, 0}));
    // Homes are cell centres from cell 3 to cell 12 of the chunk, which leaves three whole cells
    // to the border on either side.
    EXPECT_GE(plan->home[0], cx * 16 + 3.5);
    EXPECT_LE(plan->home[0], cx * 16 + 12.5);
    EXPECT_GE(plan->home[1], 3.5);
    EXPECT_LE(plan->home[1], 12.5);
    EXPECT_FALSE(plan->members.empty());
    EXPECT_DOUBLE_EQ(plan->radius, 12.0);
  }
}

TEST(HerdPlan, TheRingIsSortedByDistanceInGenerationOrder) {
  const auto& ring = herd_ring();
  // There are 253 whole-number offsets with dx² + dy² at most 81, that is, within nine chunks of
  // the centre.
  ASSERT_EQ(ring.size(), 253u);
  EXPECT_EQ(ring[0], (std::array<int, 2>{0, 0}));
  const std::vector<std::array<int, 2>> first{{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
  // The four offsets at distance 1 tie, and the tie is broken by dx and then dy. Herds are taken
  // in this order, so a changed tie-break would change which herd gets in before the cap.
  EXPECT_EQ(std::vector(ring.begin() + 1, ring.begin() + 5), first);
  for (std::size_t i = 1; i < ring.size(); ++i)
    EXPECT_LE(ring[i - 1][0] * ring[i - 1][0] + ring[i - 1][1] * ring[i - 1][1],
              ring[i][0] * ring[i][0] + ring[i][1] * ring[i][1]);
  EXPECT_EQ(ring.back()[0] * ring.back()[0] + ring.back()[1] * ring.back()[1], 81);
}

// The same chunks are planned forwards by one manager and backwards by a second one built after a
// full teardown. Equal plans show that neither the order of visits nor earlier state enters into
// them.
TEST_F(AnimalsTest, PlansAndPicksDependOnlyOnSeedTerrainAndChunk) {
  // Three sheep models in two folders: the pick goes by the sorted path.
  model("B", "Sheep_01");
  model("A", "Sheep_03");
  model("A", "Sheep_02");
  for (const char* loop : {"sheep_herd_b.wav", "sheep_herd_a.ogg", "sheep_herd_c.ogg", "hen_house_01.ogg"})
    sound_file(sounds / "animals" / "loops" / loop);
  with_audio = true;
  auto& m1 = manager();
  // The folder counts before the file name: A/Sheep_02 and A/Sheep_03 come ahead of B/Sheep_01,
  // although that one was written first.
  const std::vector<fs::path> sorted{assets / "animals/A/Sheep_02.glb", assets / "animals/A/Sheep_03.glb",
                                     assets / "animals/B/Sheep_01.glb"};
  EXPECT_EQ(m1.species_files["Sheep"], sorted);

  std::vector<ChunkKey> keys;
  // 81 columns by 3 rows make the 243 chunks. The rows start at 2, outside the square that
  // open_world obtains around the origin.
  for (int cx = -40; cx <= 40; ++cx)
    for (int cy = 2; cy <= 4; ++cy) keys.push_back({cx, cy});
  // Plans are kept by value, since the manager that made them is destroyed before they are
  // compared.
  std::map<ChunkKey, std::optional<HerdPlan>> forward;
  for (const auto& k : keys)
    if (const auto p = m1.herd_plan(k.cx, k.cy)) forward[k] = *p;
  AnimalsTest::TearDown();
  AnimalsTest::SetUp();
  model("B", "Sheep_01");
  model("A", "Sheep_03");
  model("A", "Sheep_02");
  for (const char* loop : {"sheep_herd_b.wav", "sheep_herd_a.ogg", "sheep_herd_c.ogg", "hen_house_01.ogg"})
    sound_file(sounds / "animals" / "loops" / loop);
  with_audio = true;
  auto& m2 = manager();
  // Counted because two runs that found no herd at all would also agree with each other.
  std::size_t herds_found = 0;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    const auto p = m2.herd_plan(it->cx, it->cy);
    ASSERT_EQ(p != nullptr, forward.contains(*it)) << it->cx;
    if (!p) continue;
    ++herds_found;
    const auto& f = *forward[*it];
    EXPECT_EQ(p->cls, f.cls);
    EXPECT_EQ(p->members, f.members);
    EXPECT_EQ(p->home, f.home);
  }
  EXPECT_GT(herds_found, 0u) << "243 chunks at 8 % should hold a herd";

  // Model and loop picks for a sheep herd at (0, 0).
  quiet_ring(m2);
  const auto plan = place_plan(m2, {0, 0}, {"Sheep", "Sheep", "Chicken"});
  m2._materialize(plan);
  ASSERT_EQ(m2._spawn_queue.size(), 2u) << "the chicken has no model and is skipped";
  // The hash takes the chunk and the member's index, so two sheep of one herd may get different
  // models. The remainder indexes the sorted list, so its order is part of the result.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(m2._spawn_queue[i].path, sorted[hash_coords(SEED, 0, 0, i) % 3]) << i;
  // Both .ogg files come before the .wav, so this list is ordered by extension first and by name
  // within it. The hen house loop is not a candidate for a sheep herd.
  const std::vector<std::string> loops{"a.ogg", "c.ogg", "b.wav"};
  ASSERT_TRUE(m2.emitters.contains({0, 0}));
  const auto& snd = m2.emitters.at({0, 0})->snd;
  ASSERT_TRUE(snd);
  EXPECT_TRUE(snd->name().ends_with("sheep_herd_" + loops[hash_coords(SEED, 0, 0, 11) % 3])) << snd->name();
  EXPECT_TRUE(snd->loop());
  EXPECT_DOUBLE_EQ(snd->volume(), 0.0);
  // The loop's height is the home column's ground; its volume follows the camera in 3-D.
  EXPECT_DOUBLE_EQ(m2.emitters.at({0, 0})->pos[2], 1.0);
  m2.emitters.at({0, 0})->update({8.5, 8.5, 10.0});
  // The camera is straight above the loop, 10 - 1 = 9 away, which gives 0.4 * 46 / 55, about
  // 0.335. A distance taken only on the ground would be 0 and give the full 0.4.
  EXPECT_NEAR(snd->volume(), 0.8 * 0.5 * (1.0 - 9.0 / 55.0), 1e-12);
}

// Queued spawns count as live. With 54 queued the first herd is let in whole and brings the count
// to 59, which then refuses even a single sheep next door. With 56 queued the first herd is
// refused as well. A herd is therefore never split, and the count may end above the cap by part of
// one herd.
TEST_F(AnimalsTest, TheCapIsTestedBeforeEachHerd) {
  for (const int queued : {54, 56}) {
    auto& m = manager();
    quiet_ring(m);
    place_plan(m, {0, 0}, {"Sheep", "Sheep", "Sheep", "Sheep", "Sheep"});
    place_plan(m, {1, 0}, {"Sheep"});
    const auto filler =
        std::make_shared<HerdPlan>(HerdPlan{PlanKey{false, 99, 99}, "neutral", {"Sheep"}, {}, 12.0});
    for (int i = 0; i < queued; ++i) m._spawn_queue.push_back({filler, 0, "Sheep", {}});
    // Called directly rather than through update(), so no queued spawn is built and the count
    // stays as set up.
    m._scan({8.5, 8.5});
    EXPECT_EQ(m.herds.contains({0, 0}), queued == 54) << queued;
    EXPECT_FALSE(m.herds.contains({1, 0})) << queued << ": 59 live stops the walk";
    m._spawn_queue.clear();
    m.cleanup();
    mgr.reset();
  }
}

TEST_F(AnimalsTest, HerdsBeyondTenChunksDespawnWithLoopsAndQueuedSpawns) {
  sound_file(sounds / "animals" / "loops" / "sheep_herd_01.ogg");
  with_audio = true;
  auto& m = manager();
  quiet_ring(m);
  // Both herds are materialized by hand because they lie beyond the ring, where a scan starts
  // none. No sheep model exists in this test, so _materialize queues nothing itself, and the entry
  // pushed after it is the only one for its herd.
  for (const ChunkKey k : {ChunkKey{10, 0}, ChunkKey{10, 1}}) {
    m._materialize(place_plan(m, k, {"Sheep"}));
    m._spawn_queue.push_back({m._plans[k], 0, "Sheep", {}});
    EXPECT_TRUE(m.emitters.contains(k));
  }
  // Holds the voice so that it can still be examined once its emitter is erased.
  const auto loop = m.emitters.at({10, 1})->snd;
  m._scan({8.5, 8.5});
  EXPECT_TRUE(m.herds.contains({10, 0})) << "squared distance 100 stays";
  EXPECT_TRUE(m.emitters.contains({10, 0}));
  EXPECT_FALSE(m.herds.contains({10, 1})) << "101 goes";
  EXPECT_FALSE(m.emitters.contains({10, 1}));
  EXPECT_TRUE(std::dynamic_pointer_cast<FakeSound>(loop)->stopped);
  ASSERT_EQ(m._spawn_queue.size(), 1u);
  EXPECT_EQ(m._spawn_queue[0].plan->key, (PlanKey{false, 10, 0}));
}

TEST_F(AnimalsTest, ModelsAreReadAheadForHerdsPlannedBeyondTheRingAndNotYetResident) {
  const fs::path sheep = model("Farm", "Sheep_01");
  const fs::path cow = model("Farm", "Cow_01");
  model("Farm", "Pig_01");  // there, so only its distance keeps it out
  auto& m = manager();
  quiet_ring(m);
  // (10, 0) lies beyond the ring, where a herd stays but none materializes; (0, 3) is in the
  // ring but is not resident; (20, 0) is too far for either.
  place_plan(m, {10, 0}, {"Sheep"});
  place_plan(m, {0, 3}, {"Cow", "Goat"});
  place_plan(m, {20, 0}, {"Pig"});
  m._scan({8.5, 8.5});
  EXPECT_FALSE(m.herds.contains({10, 0}));
  EXPECT_FALSE(m.herds.contains({0, 3}));
  // The pig has a model, so its absence from the set comes from its distance of 20 chunks.
  EXPECT_EQ(m.models_ahead().asked(), (std::set<fs::path>{sheep, cow})) << "the goat has no model";
  // The spawn builds from what was read: the same model as a plain load.
  const auto a = Animal::build(m, sheep, {8.5, 8.5, 1.0}, 0.0, m._plans[{10, 0}]);
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->root.find("**/Bar").is_empty());
  // This animal was never put into the manager's list, so the test releases it itself.
  a->cleanup();
}

// Both runs use the same world and plan but different states of the free generator, which
// separates what is drawn from the seed from what is not.
TEST_F(AnimalsTest, OneSpawnAFrameOnSeededSpotsThenOneAudit) {
  model("Farm", "Sheep_01");
  std::vector<Point2> spots[2];
  std::vector<double> headings[2];
  for (int run = 0; run < 2; ++run) {
    seed_unseeded_rng(100 + run);  // headings differ, spots may not
    auto& m = manager();
    quiet_ring(m);
    place_plan(m, {0, 0}, {"Sheep", "Sheep", "Sheep"});
    // Of the five frames in a run, the first scans and spawns one sheep, the next two spawn the
    // others, the fourth finds the queue empty and audits once, and the fifth must not audit
    // again.
    frame(m, 0.016, at(8.5, 8.5));
    EXPECT_TRUE(m.herds.contains({0, 0}));
    EXPECT_EQ(m._animals.size(), 1u) << "the scan and the first spawn share a frame";
    frame(m, 0.016, at(8.5, 8.5));
    frame(m, 0.016, at(8.5, 8.5));
    ASSERT_EQ(m._animals.size(), 3u);
    EXPECT_EQ(audits, 0);
    frame(m, 0.016, at(8.5, 8.5));
    EXPECT_EQ(audits, 1) << "the batch ends once the queue is empty";
    EXPECT_EQ(srgb, std::vector<bool>{true});
    frame(m, 0.016, at(8.5, 8.5));
    EXPECT_EQ(audits, 1);
    // A fresh animal idles for at least a second, so these are still its spawn spots.
    for (const auto& a : m.herds.at({0, 0})) {
      const double d = std::hypot(a->pos[0] - 8.5, a->pos[1] - 8.5);
      EXPECT_GE(d, 0.5);
      EXPECT_LE(d, 10.8);
      EXPECT_DOUBLE_EQ(a->z, 1.0);
      spots[run].push_back(a->pos);
      headings[run].push_back(a->heading);
    }
    m.cleanup();
    mgr.reset();
    // The counters belong to the fixture and outlive the manager, so the second run would fail its
    // exact counts without this reset.
    audits = 0;
    srgb.clear();
  }
  EXPECT_EQ(spots[0], spots[1]);
  EXPECT_NE(headings[0], headings[1]);
}

// The outer limit keeps 110.0 visible and hides 110.01, while the inner one animates 59.9 and no
// longer 60.0. The camera is 4 above the animals, so a straight-line distance to it would be
// 110.07 for the first sheep and 60.03 for the last, and both checks would fail; its height does
// not count.
TEST_F(AnimalsTest, CullingLimitsAreStrict) {
  auto& m = manager();
  quiet_ring(m);
  cam = {0.0, 0.0, 5.0};
  const auto far = add_animal(m, "Sheep", {110.0, 0.0});
  const auto beyond = add_animal(m, "Sheep", {0.0, 110.01});
  const auto mid = add_animal(m, "Sheep", {60.0, 0.0});
  const auto near = add_animal(m, "Sheep", {0.0, 59.9});
  frame(m, 0.1, at(0.0, 0.0));
  EXPECT_FALSE(far->hidden);
  EXPECT_TRUE(beyond->hidden);
  EXPECT_FALSE(mid->animating);
  EXPECT_TRUE(near->animating);
  // Hidden animals still count as active.
  EXPECT_EQ(m.stats["active"], 4);
  EXPECT_EQ(m.stats["animated"], 1);
  // A hidden animal is stepped once per two seconds, with the whole time.
  beyond->state_time = 100.0;
  beyond->lod_accum = 0.0;
  // Seven frames of 0.25 add up to 1.75 s and leave the animal untouched; the eighth reaches 2.0
  // and takes the whole 2 s at once, from 100 to 98. A quarter is exact in binary, so the sum
  // meets the limit without rounding.
  for (int i = 0; i < 7; ++i) frame(m, 0.25, at(0.0, 0.0));
  EXPECT_DOUBLE_EQ(beyond->state_time, 100.0);
  frame(m, 0.25, at(0.0, 0.0));
  EXPECT_NEAR(beyond->state_time, 98.0, 1e-9);
}

TEST_F(AnimalsTest, ElevenSettledCorpsesReapTheOldest) {
  auto& m = manager();
  quiet_ring(m);
  std::vector<std::shared_ptr<Animal>> herd;
  for (int i = 0; i < 12; ++i) herd.push_back(add_animal(m, "Sheep", {1.5 + i, 4.5}));
  for (int i = 0; i < 11; ++i) herd[i]->apply_damage(100.0, {0.0, 0.0});
  // The twelfth is in the air: not a settled corpse.
  herd[11]->apply_damage(100.0, {0.0, 0.0});
  herd[11]->launched = true;
  // Fast enough upwards to be still in the air after the three seconds below. If it counted as
  // settled there would be twelve corpses, and a second one would be reaped.
  herd[11]->launch_vel = {0.0, 0.0, 200.0};
  // Deaths are numbered in the order they happen, which is how the oldest corpse is known; the
  // position in the list is not what this checks.
  EXPECT_EQ(herd[0]->death_seq, 1);
  for (int i = 0; i < 3; ++i) frame(m, 1.0, at(0.5, 0.5));
  EXPECT_EQ(m._animals.size(), 11u);
  EXPECT_TRUE(std::find(m._animals.begin(), m._animals.end(), herd[0]) == m._animals.end());
  EXPECT_TRUE(std::find(m._animals.begin(), m._animals.end(), herd[11]) != m._animals.end());
}

TEST_F(AnimalsTest, RayPickSkipsTheDyingAndKeepsTheNearest) {
  auto& m = manager();
  const auto a = add_animal(m, "Sheep", {5.5, 0.5});
  const auto b = add_animal(m, "Sheep", {9.5, 0.5});
  const glm::dvec3 origin{0.5, 0.5, 1.0 + 0.35 + 0.012 * 8};
  auto [hit, t] = m.nearest_on_ray(origin, {1.0, 0.0, 0.0}, 20.0);
  EXPECT_EQ(hit, a);
  // From x = 0.5 to the sheep's own x of 5.5 is 5.0, so the result is measured to the animal's
  // middle and not to the near side of its body.
  EXPECT_NEAR(t, 5.0, 1e-9);
  a->apply_damage(100.0, {0.0, 0.0});
  std::tie(hit, t) = m.nearest_on_ray(origin, {1.0, 0.0, 0.0}, 20.0);
  EXPECT_EQ(hit, b);
  std::tie(hit, t) = m.nearest_on_ray(origin, {1.0, 0.0, 0.0}, 8.0);
  EXPECT_EQ(hit, nullptr);
  // A miss returns the reach that was passed in: the second sheep is 9 away and the ray ends at 8.
  EXPECT_DOUBLE_EQ(t, 8.0);
}

// --- taming and animals.json ---

TEST_F(AnimalsTest, TamedAnimalsSurviveASaveAndTheirHerd) {
  model("Farm", "Chicken_01");
  with_audio = true;
  auto& m = manager();
  quiet_ring(m);
  // The class is set to "cute" so that the later check for neutral shows a real change after the
  // reload.
  place_plan(m, {0, 0}, {"Chicken", "Chicken"}, "cute");
  for (int i = 0; i < 3; ++i) frame(m, 0.016, at(8.5, 8.5));
  ASSERT_EQ(m.herds.at({0, 0}).size(), 2u);
  // Copies of the shared pointers, because tame() takes the animals out of the very list they are
  // read from.
  auto homed = m.herds.at({0, 0})[0];
  auto follower = m.herds.at({0, 0})[1];
  m.tame(*homed);
  m.tame(*follower);
  EXPECT_EQ(played,
            (std::vector<std::pair<std::string, double>>{{"ui/success", 0.85}, {"ui/success", 0.85}}));
  EXPECT_TRUE(m.herds.at({0, 0}).empty());
  EXPECT_TRUE(homed->plan->key.tamed);
  homed->home = Point2{4.5, 4.5};
  // Two animals are tamed but only the one with a home counts as saved; the other is a follower.
  EXPECT_EQ(m.saved_count(), 1);
  m._despawn({0, 0});
  EXPECT_EQ(m._animals.size(), 2u) << "tamed animals leave with no herd";
  // A dead tamed animal is lost, not saved.
  auto extra = add_animal(m, "Chicken", {3.5, 3.5});
  m.tame(*extra);
  extra->apply_damage(100.0, {0.0, 0.0});
  EXPECT_EQ(m.lost, 1);
  EXPECT_EQ(flashes.back(), "chicken lost...");
  ASSERT_TRUE(m.save_tamed());

  const auto doc = util::loads(util::read_text(world_dir() / "animals.json"));
  EXPECT_EQ(doc["lost"], 1);
  ASSERT_EQ(doc["animals"].size(), 2u);
  EXPECT_EQ(doc["animals"][0]["model"], "animals/Farm/Chicken_01.glb");
  EXPECT_EQ(doc["animals"][0]["home"], util::Json::parse("[4.5, 4.5]"));
  EXPECT_TRUE(doc["animals"][1]["home"].is_null());
  // The first key in the file must be species, so records are written in insertion order;
  // alphabetical order would put home first.
  EXPECT_EQ(doc["animals"][0].begin().key(), "species");

  m.cleanup();
  mgr.reset();
  auto& back = manager();
  quiet_ring(back);
  EXPECT_EQ(back.lost, 1);
  EXPECT_EQ(back._tamed_pending.size(), 2u);
  EXPECT_EQ(back.saved_count(), 1) << "a pending homed record already counts";
  frame(back, 0.016, PlayerPose{{10.0, 10.0, 1.0}, false, false, false, false, true});
  EXPECT_TRUE(back._animals.empty()) << "nothing appears behind the loading screen";
  // A save written while still pending keeps both records.
  ASSERT_TRUE(back.save_tamed());
  // Records not yet turned into animals are written back as they were, so saving during loading
  // loses no one.
  EXPECT_EQ(util::loads(util::read_text(world_dir() / "animals.json"))["animals"], doc["animals"]);
  audits = 0;
  srgb.clear();
  // One pending record is restored per frame, hence two frames for two animals.
  frame(back, 0.016, at(10.0, 10.0));
  frame(back, 0.016, at(10.0, 10.0));
  ASSERT_EQ(back._animals.size(), 2u);
  EXPECT_EQ(audits, 2) << "each restored animal is audited like a herd batch";
  EXPECT_EQ(srgb, (std::vector<bool>{true, true}));
  const auto& h = back._animals[0];
  const auto& f = back._animals[1];
  EXPECT_TRUE(h->tamed);
  EXPECT_EQ(h->cls, "neutral") << "a tamed chicken comes back neutral";
  EXPECT_EQ(h->home, (Point2{4.5, 4.5})) << "its home is kept without a banner";
  EXPECT_EQ(h->plan->home, (Point2{4.5, 4.5}));
  EXPECT_FALSE(f->home);
  // A follower has no home to return to, so it is placed near the player, at most 2.5 away on each
  // axis, instead of at its saved position.
  EXPECT_LE(std::abs(f->pos[0] - 10.0), 2.5);
  EXPECT_LE(std::abs(f->pos[1] - 10.0), 2.5);
  EXPECT_EQ(back.saved_count(), 1);
  // Disturbed, the neutral chicken walks away instead of fleeing.
  h->_enter_idle(10.0);
  // Clears the pause between reactions, so the disturbance below is acted on at once.
  h->react_cool = 0.0;
  back.disturb({h->pos[0] - 1.0, h->pos[1]});
  EXPECT_EQ(h->state, Animal::WALK);
}

TEST_F(AnimalsTest, MalformedAnimalsJsonNeverStopsTheGame) {
  model("Farm", "Chicken_01");
  // Real models, but outside the animals folder.
  for (const auto& outside : {root / "x.glb", assets / "x.glb"})
    util::atomic_write(outside, util::read_file(assets / "animals/Farm/Chicken_01.glb"));
  struct Case {
    std::string text;
    int lost;
    std::size_t pending;
    int saved;
  };
  // Fractions are cut towards zero (3.9 becomes 3, -2.7 becomes -2), a huge number is clamped to
  // the largest int, and text counts as 0. Only objects inside an array become pending records. A
  // home needs exactly two finite numbers, so the last case keeps three records and counts none as
  // saved. It also shows that NaN is accepted by the parser, since a parse failure would leave
  // nothing pending.
  const std::vector<Case> cases{
      {"[1, 2]", 0, 0, 0},
      {"not json", 0, 0, 0},
      {R"({"lost": 3.9})", 3, 0, 0},
      {R"({"lost": -2.7})", -2, 0, 0},
      {R"({"lost": "many", "animals": {"a": 1}})", 0, 0, 0},
      {R"({"lost": 1e300})", 2147483647, 0, 0},
      {R"({"animals": [1, "a", null, {"species": "Chicken", "home": [1, 2]}]})", 0, 1, 1},
      {R"({"animals": [{"species": "Chicken", "home": [1, "2"]}, {"home": [1, 2, 3]}, {"home": [NaN, 2]}]})",
       0, 3, 0},
  };
  for (const auto& c : cases) {
    open_world();
    // The file is written before manager(), because it is read while the manager is being built.
    util::atomic_write(world_dir() / "animals.json", c.text);
    auto& m = manager();
    EXPECT_EQ(m.lost, c.lost) << c.text;
    EXPECT_EQ(m._tamed_pending.size(), c.pending) << c.text;
    EXPECT_EQ(m.saved_count(), c.saved) << c.text;
    m.cleanup();
    mgr.reset();
    world.reset();
  }

  // Fields of the wrong form count as absent; the model must be one of ours.
  const std::string text = R"({"animals": [
    {"species": "Chicken", "model": "../x.glb", "pos": [1], "hp": "lots", "home": [4.5, 5.5]},
    {"species": "Chicken", "model": "animals/Farm/../../x.glb", "pos": [6.5, 7.5, 1.0], "hp": 2.5, "home": [6.5, 7.5]},
    {"species": "Nobody", "model": 7, "home": [1.5, 1.5]},
    {"species": "Chicken", "pos": [3.5, 3.5, "z"], "home": null, "extra": "kept"}
  ]})";
  open_world();
  util::atomic_write(world_dir() / "animals.json", text);
  auto& m = manager();
  quiet_ring(m);
  ASSERT_EQ(m._tamed_pending.size(), 4u);
  // One frame for each pending record, including the one that is dropped for want of a model.
  for (int i = 0; i < 4; ++i) frame(m, 0.016, at(9.5, 9.5));
  ASSERT_EQ(m._animals.size(), 3u) << "the species without a model is dropped";
  const auto& a = m._animals[0];
  EXPECT_EQ(a->model_path, assets / "animals/Farm/Chicken_01.glb");
  EXPECT_EQ(a->pos, (Point2{9.5, 9.5})) << "a bad pos counts as the player's";
  EXPECT_DOUBLE_EQ(a->hp, 4.0) << "a bad hp counts as the species' maximum";
  // This record's path begins with the animals folder but resolves to assets/x.glb, a real model,
  // so neither the prefix nor the file's existence is enough to accept it. The pick falls back to
  // the species' own file, while the record's valid position and health are kept.
  EXPECT_EQ(m._animals[1]->model_path, assets / "animals/Farm/Chicken_01.glb");
  EXPECT_EQ(m._animals[1]->pos, (Point2{6.5, 7.5}));
  EXPECT_DOUBLE_EQ(m._animals[1]->hp, 2.5);
  EXPECT_FALSE(m._animals[2]->home);
  EXPECT_EQ(m.saved_count(), 2);
}

TEST_F(AnimalsTest, AFolderInPlaceOfAnimalsJsonPrintsALineAndTheWorldStillSaves) {
  std::vector<std::string> lines;
  util::set_console_sink([&](std::string_view l) { lines.emplace_back(l); });
  auto& m = manager();
  // A folder with something in it cannot be replaced by a file, whatever rights the user running
  // the test has. It is made after manager(), so only the save meets it.
  fs::create_directories(world_dir() / "animals.json" / "inside");
  EXPECT_FALSE(m.save_tamed());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("[animals] could not save animals.json: ")) << lines.back();
  EXPECT_TRUE(world->save());
  EXPECT_TRUE(fs::exists(world_dir() / "meta.json"));
}

// --- sanctuary ---

TEST_F(AnimalsTest, SanctuaryClaimsReleasesAndKeepsPendingHomes) {
  model("Farm", "Sheep_01");
  open_world();
  // No frame is run in this test, so this record stays pending to the end and keeps its home of
  // (10.5, 0.5), the centre of the first banner's cell.
  util::atomic_write(world_dir() / "animals.json",
                     std::string_view(R"({"animals": [{"species": "Sheep", "home": [10.5, 0.5]}]})"));
  auto& m = manager();
  SanctuaryPeers sp;
  sp.flash = [this](const std::string& t) { flashes.push_back(t); };
  sp.tamed_animals = [&m] { return m.tamed_animals(); };
  sanctuary = std::make_unique<Sanctuary>(sp, util::Json::parse("[[10, 0, 5], [11, 0, 5]]"));
  // The reach is measured from the cell's centre, boundary included; the first listed wins.
  EXPECT_EQ(sanctuary->claim_at(10.5 + 24.0, 0.5), (Point2{10.5, 0.5}));
  // At x = 35.5 the first banner is 25 away and the second exactly 24, so the second claims. One
  // cell nearer, at 34.5, both reach, and the first listed wins although the second is closer.
  EXPECT_EQ(sanctuary->claim_at(11.5 + 24.0, 0.5), (Point2{11.5, 0.5}));
  EXPECT_FALSE(sanctuary->claim_at(11.5 + 24.01, 0.5));
  EXPECT_EQ(sanctuary->claim_at(10.5, 0.5), (Point2{10.5, 0.5}));

  sanctuary->add({10, 0, 5});
  // Adding a cell that is already listed stores no duplicate but still tells the player it is
  // claimed.
  EXPECT_EQ(sanctuary->banners.size(), 2u);
  EXPECT_EQ(flashes.back(), "sanctuary claimed \u2014 lead friends here");
  sanctuary->add({-3, 4, 7});
  EXPECT_EQ(sanctuary->meta(), util::Json::parse("[[10, 0, 5], [11, 0, 5], [-3, 4, 7]]"));

  const auto at_banner = add_animal(m, "Sheep", {2.5, 0.5});
  const auto near_banner = add_animal(m, "Sheep", {3.5, 0.5});
  for (const auto& a : {at_banner, near_banner}) m.tame(*a);
  // Removing a banner releases animals by how near their home is to its centre: 0.99 away is let
  // go, 1.5 away is kept.
  at_banner->home = Point2{10.5 + 0.99, 0.5};
  near_banner->home = Point2{10.5 + 1.5, 0.5};
  sanctuary->remove({10, 0, 5});
  EXPECT_FALSE(at_banner->home);
  EXPECT_TRUE(near_banner->home);
  EXPECT_EQ(m.saved_count(), 2) << "the pending record keeps its saved home";
  // A cell that was not listed still releases its residents.
  sanctuary->remove({11, 0, 5});
  // Its home at x = 12.0 was 1.5 from the first banner but is only 0.5 from the centre of this
  // one, 11.5.
  EXPECT_FALSE(near_banner->home);
  EXPECT_EQ(sanctuary->meta(), util::Json::parse("[[-3, 4, 7]]"));

  // A banner stored with a fraction leaves with its cell and takes its residents with it.
  sanctuary = std::make_unique<Sanctuary>(sp, util::Json::parse("[[20.9, 0, 5]]"));
  // The stored banner is centred on 20.9 + 0.5 = 21.4, so this home is 0.5 from it but 1.4 from
  // the centre of cell 20.
  at_banner->home = Point2{20.9 + 0.5 + 0.5, 0.5};
  sanctuary->remove({20, 0, 5});
  EXPECT_FALSE(at_banner->home);
}

TEST(SanctuaryMeta, StoredBannersAreReadAsStoredAndBadOnesSkipped) {
  std::vector<std::string> lines;
  util::set_console_sink([&](std::string_view l) { lines.emplace_back(l); });
  const Sanctuary s(
      {}, util::Json::parse(
              R"([[1.9, -2.9, 3], [1, 2], "x", [1, null, 3], [1e300, 0, 0], [4, 5, 6, 7], [1, -2, 3]])"));
  // This test has no fixture to reset the sink, so it does so itself before lines goes out of
  // scope.
  util::set_console_sink({});
  // A fraction is kept: the claim is centred on it and the save writes it back unchanged.
  EXPECT_EQ(s.banners, (std::vector<Sanctuary::Place>{{1.9, -2.9, 3}, {1, -2, 3}}));
  EXPECT_EQ(s.claim_at(1.9 + 0.5, -2.9 + 0.5), (Point2{1.9 + 0.5, -2.9 + 0.5}));
  EXPECT_EQ(s.meta(), util::Json::parse("[[1.9, -2.9, 3], [1, -2, 3]]"));
  Sanctuary again({}, util::Json::parse("[[1.9, -2.9, 3], [7, 8, 9]]"));
  // The stored (1.9, -2.9) matches cell (1, -2), so fractions are cut towards zero; rounding down
  // would give -3 and add a second banner.
  again.add({1, -2, 3});
  EXPECT_EQ(again.banners.size(), 2u) << "a stored cell is found by add";
  again.remove({1, -2, 3});
  EXPECT_EQ(again.meta(), util::Json::parse("[[7, 8, 9]]")) << "and leaves when its cell is removed";
  // One line for each of the five refused entries: two numbers, a string, a null inside, a number
  // out of range, and four numbers.
  EXPECT_EQ(lines.size(), 5u);
  for (const auto& l : lines) EXPECT_TRUE(l.starts_with("[animals] skipped a sanctuary banner")) << l;
  const Sanctuary none({}, std::nullopt);
  EXPECT_TRUE(none.banners.empty());
  EXPECT_EQ(none.meta(), util::Json::array());
}

}  // namespace
}  // namespace qorvale

namespace qorvale {
namespace {

// The herd nearest the spawn of seed 1234: the first a player meets in that world. The seed
// makes the same world on every machine and build, so the herd is pinned: a change of terrain,
// of the herd tables or of their draws that moves it, or empties the spawn's ring, shows here.
TEST_F(AnimalsTest, Seed1234HasItsHerdInTheSpawnRing) {
  // quiet_ring is left out on purpose here, since the herds under test are the ones the seed
  // itself rolls.
  auto& m = manager();
  const auto spawn = world->gen().find_spawn();
  // The shift divides by 16 and rounds down below zero too: -1 gives chunk -1, where a division
  // would give 0.
  const int pcx = static_cast<int>(spawn.wx) >> 4, pcy = static_cast<int>(spawn.wy) >> 4;
  const auto nearest_of = [&](AnimalManager& manager) {
    std::shared_ptr<HerdPlan> nearest;
    // The ring is sorted by distance, so the first plan found is the nearest one, and the search
    // can stop there.
    for (const auto& [dx, dy] : herd_ring())
      if ((nearest = manager.herd_plan(pcx + dx, pcy + dy))) break;
    return nearest;
  };
  const std::shared_ptr<HerdPlan> nearest = nearest_of(m);
  ASSERT_TRUE(nearest) << "no herd within 9 chunks of the spawn";
  EXPECT_EQ(nearest->cls, "predator");
  EXPECT_EQ(nearest->members, (std::vector<std::string>{"Bear", "Bear_Cub"}));
  EXPECT_EQ(nearest->home, (Point2{52.5, 44.5}));
  // 52 / 16 is 3 and 44 / 16 is 2 in whole chunks, which agrees with the key.
  EXPECT_EQ((std::array<int, 2>{nearest->key.a, nearest->key.b}), (std::array<int, 2>{3, 2}))
      << "the home lies in the chunk that planned it";

  // Planned again from nothing, the ring is the same.
  mgr->cleanup();
  mgr.reset();
  // A new manager starts with no stored plans, so each chunk is rolled again. The first plan is
  // still held by its shared pointer and can be compared after its manager is gone.
  const std::shared_ptr<HerdPlan> again = nearest_of(manager());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->members, nearest->members);
  EXPECT_EQ(again->home, nearest->home);
}

}  // namespace
}  // namespace qorvale
