/*
 * Drives a WeaponSystem frame by frame against a small world and checks ammo, reloads, hits,
 * blasts, sounds and kill counts, then reads weapon metadata from files written on the spot.
 * make() wires the system to callbacks that store what they receive in the fixture's fields, so a
 * test acts through select(), click() or _detonate() and then compares those fields. Time passes
 * only in step(), which calls update() with a fixed 1/60 s. Animals and the model clock have to be
 * set before make(), since it copies their pointers into the peers.
 */
#include "game/player/weapons.h"

#include <unistd.h>

#include <fstream>

#include "engine/core/clock.h"
#include "game/player/combat.h"
#include "player_test_fixture.h"
#include "tests/support/console_capture.h"

using namespace qorvale;
using qorvale::testing::PlayerWorldTest;

namespace {

struct FakeAnimal : WeaponTarget {
  FakeAnimal(std::string sp, std::string c, glm::dvec3 at, double h)
      : name(std::move(sp)), cls(std::move(c)), pos(at), hp(h) {}
  std::string species() const override { return name; }
  std::string behaviour() const override { return cls; }
  glm::dvec3 feet() const override { return pos; }
  // Returns true just for the hit that takes hp to zero or below. A dead animal gives false, so
  // one animal cannot be counted as two kills.
  bool apply_damage(double amount, const glm::dvec2&) override {
    if (hp <= 0.0) return false;
    hp -= amount;
    return hp <= 0.0;
  }
  void launch_from(const glm::dvec2&, double strength) override { launched = strength; }
  std::string name, cls;
  glm::dvec3 pos;
  double hp;
  double launched = 0.0;
};

// Hit spheres of radius 0.5 at the feet plus 0.5.
struct FakeAnimals : WeaponAnimals {
  // Projects each sphere's centre onto the ray, which needs d to have length 1, and takes a hit if
  // the closest point lies less than 0.5 from the centre. t_max shrinks to each accepted t, so a
  // later animal has to be as near or nearer; with no hit the result is null and the caller's own
  // t_max.
  std::pair<WeaponTarget*, double> nearest_on_ray(const glm::dvec3& o, const glm::dvec3& d,
                                                  double t_max) override {
    WeaponTarget* best = nullptr;
    for (auto& a : herd) {
      const glm::dvec3 c = a->pos + glm::dvec3(0.0, 0.0, 0.5);
      const double t = glm::dot(c - o, d);
      if (a->hp > 0.0 && t >= 0.0 && t <= t_max && glm::length(o + d * t - c) < 0.5) {
        best = a.get();
        t_max = t;
      }
    }
    return {best, t_max};
  }
  std::vector<WeaponTarget*> all() override {
    std::vector<WeaponTarget*> out;
    for (auto& a : herd) out.push_back(a.get());
    return out;
  }
  void disturb(const glm::dvec2&, double radius) override { disturbs.push_back(radius); }
  std::vector<std::unique_ptr<FakeAnimal>> herd;
  std::vector<double> disturbs;
};

class WeaponsTest : public PlayerWorldTest {
 protected:
  void SetUp() override {
    PlayerWorldTest::SetUp();
    player = make_player({8.5, 8.5, 1.0});
    combat = std::make_unique<PlayerCombat>(*player);
    camera = render.attach_new_node("camera");
    // The eye is 1.6 above the feet and looks 45 degrees down, so a straight shot comes to the
    // height of the feet 1.6 further along +y.
    aim({8.5, 8.5, 2.6}, {0.0, -45.0, 0.0});
    dir = root / "weapons";
    std::filesystem::create_directories(dir);
  }
  // hpr in degrees; heading 0 looks along +y.
  void aim(glm::dvec3 pos, glm::dvec3 hpr) {
    camera.set_pos(glm::vec3(pos));
    camera.set_hpr(glm::vec3(hpr));
  }
  WeaponSystem& make() {
    WeaponPeers p;
    p.camera = camera;
    p.scene_root = render;
    p.vm_root = camera.attach_new_node("viewmodel_root");
    p.weapons_dir = dir;
    p.clock = model_clock;
    p.fx.scene_root = render;
    p.fx.camera = camera;
    p.set_weapon = [this](const std::optional<std::string>& t) { ammo_text = t; };
    p.set_weapon_mode = [this](bool on) { weapon_mode = on; };
    p.flash = [this](const std::string& t) { flashes.push_back(t); };
    p.bullet_hit = [this](const Cell& c, const Cell&, const glm::dvec3&, const glm::dvec3&) {
      hits.push_back(c);
    };
    p.crater = [this](const glm::dvec3& pos, std::optional<Cell>, std::optional<Cell>,
                      std::optional<double> r) {
      craters.push_back({pos, r});
    };
    p.animals = animals ? &*animals : nullptr;
    weapons = std::make_unique<WeaponSystem>(std::move(p), *world, *player);
    return *weapons;
  }
  void step(double seconds, double dt = 1.0 / 60.0) {
    // Runs whole frames, rounding up: step(0.31) makes 19 updates, about 0.317 s. The 1e-9 keeps
    // rounding in t from adding a frame when the time is a multiple of dt.
    for (double t = 0.0; t < seconds - 1e-9; t += dt) weapons->update(dt, *player);
  }
  // Two updates, one with the trigger down and one with it up, so a click takes 1/30 s of game
  // time.
  void click() {
    weapons->set_trigger(true);
    step(1.0 / 60.0);
    weapons->set_trigger(false);
    step(1.0 / 60.0);
  }
  int shots(const std::string& key) const { return SPECS().at(key).mag - weapons->ammo.at(key); }

  engine::NodePath render{"render"}, camera;
  std::filesystem::path dir;
  const engine::Clock* model_clock = nullptr;
  std::unique_ptr<Player> player;
  std::unique_ptr<PlayerCombat> combat;
  std::optional<FakeAnimals> animals;
  std::unique_ptr<WeaponSystem> weapons;
  std::optional<std::string> ammo_text;
  bool weapon_mode = false;
  std::vector<std::string> flashes;
  std::vector<Cell> hits;
  std::vector<std::pair<glm::dvec3, std::optional<double>>> craters;
};

TEST_F(WeaponsTest, the_pistol_fires_once_per_press_then_reloads_to_a_full_magazine) {
  auto& w = make();
  w.select("pistol");
  EXPECT_TRUE(weapon_mode);
  EXPECT_EQ(flashes.back(), "pistol");
  EXPECT_EQ(ammo_text, "PISTOL 15/15");
  step(0.31);  // the draw without a model blocks for 0.3 s
  weapons->set_trigger(true);
  step(1.0);  // held: one shot only
  EXPECT_EQ(shots("pistol"), 1);
  weapons->set_trigger(false);
  step(0.2);
  // 11 frames of waiting and 2 of clicking put 13 frames, about 0.217 s, between presses, enough
  // for the cooldown. With the held shot these 14 empty the magazine of 15.
  for (int i = 0; i < 14; ++i) {
    click();
    step(0.18);
  }
  EXPECT_EQ(shots("pistol"), 15);
  EXPECT_EQ(ammo_text, "PISTOL 0/15");
  click();  // the empty press starts a reload and fires nothing
  EXPECT_TRUE(w.reloading());
  EXPECT_EQ(shots("pistol"), 15);
  step(2.05);
  EXPECT_FALSE(w.reloading());
  EXPECT_EQ(ammo_text, "PISTOL 15/15");
  // The camera looks down at the floor: every shot reached a block.
  EXPECT_EQ(hits.size(), 15u);
}

TEST_F(WeaponsTest, a_click_inside_one_frame_still_fires_once) {
  make().select("pistol");
  step(0.31);
  weapons->set_trigger(true);
  // No update runs between press and release, so the press has to be remembered until the next
  // one, and then used up: the 30 frames that follow give one shot.
  weapons->set_trigger(false);
  step(0.5);
  EXPECT_EQ(shots("pistol"), 1);
}

TEST_F(WeaponsTest, the_pistol_waits_out_its_cooldown) {
  make().select("pistol");
  step(0.31);
  click();
  click();  // 1/30 s later: still cooling
  EXPECT_EQ(shots("pistol"), 1);
  step(0.18);
  // This press comes 15 frames, 0.25 s, after the shot, against 2 frames for the refused one.
  click();
  EXPECT_EQ(shots("pistol"), 2);
}

TEST_F(WeaponsTest, the_gatling_fires_while_held_and_a_switch_needs_a_fresh_press) {
  auto& w = make();
  w.select("gatling");
  step(0.31);
  weapons->set_trigger(true);
  step(0.5);
  EXPECT_GE(shots("gatling"), 7);
  EXPECT_LE(shots("gatling"), 11);
  w.select("pistol");  // the trigger is still down in the hand, but the switch released it
  // Longer than the 0.3 s draw, so a count of 0 is due to the trigger and not to the draw.
  step(0.5);
  EXPECT_EQ(shots("pistol"), 0);
}

TEST_F(WeaponsTest, switching_cancels_a_reload_and_keeps_the_magazine) {
  auto& w = make();
  w.select("pistol");
  step(0.31);
  w.reload();
  EXPECT_FALSE(w.reloading());  // a full magazine does nothing
  click();
  w.reload();
  EXPECT_TRUE(w.reloading());
  w.select("gatling");
  EXPECT_FALSE(w.reloading());
  // Longer than the 2.05 s in which the pistol test sees a reload end, so 14 rounds show that the
  // switch dropped it.
  step(3.0);
  EXPECT_EQ(w.ammo.at("pistol"), 14);
  w.select("banana");
  EXPECT_EQ(w.mode, "gatling");
  w.select("blocks");
  EXPECT_FALSE(weapon_mode);
  EXPECT_EQ(ammo_text, std::nullopt);
  EXPECT_EQ(w.selected(), "gatling");
}

TEST_F(WeaponsTest, cycling_wraps_and_the_nuke_level_shows_on_its_ammo_text) {
  auto& w = make();
  // One step back from the start wraps to the nuke, and one step forward from the nuke wraps to
  // the pistol.
  w.cycle_weapon(-1);
  EXPECT_EQ(w.mode, "nuke");
  EXPECT_EQ(ammo_text, "NUKE 4/4");
  w.cycle_nuke_level();
  w.cycle_nuke_level();
  EXPECT_EQ(flashes.back(), "nuke level 3 (4x destruction)");
  EXPECT_EQ(ammo_text, "NUKE L3 4/4");
  w.cycle_nuke_level();
  EXPECT_EQ(w.nuke_level, 1);
  w.cycle_weapon(1);
  EXPECT_EQ(w.mode, "pistol");
  player->frozen = true;
  w.cycle_weapon(1);
  EXPECT_EQ(w.mode, "pistol");
}

TEST_F(WeaponsTest, a_holstered_weapon_keeps_its_state_and_cannot_fire) {
  auto& w = make();
  w.select("pistol");
  step(0.31);
  w.set_holstered(true);
  EXPECT_EQ(ammo_text, std::nullopt);
  click();
  EXPECT_EQ(shots("pistol"), 0);
  w.set_holstered(false);
  EXPECT_EQ(ammo_text, "PISTOL 15/15");
  step(0.31);
  click();
  EXPECT_EQ(shots("pistol"), 1);
}

TEST_F(WeaponsTest, a_launcher_blast_hurts_the_player_by_distance_and_carves_a_crater) {
  struct Case {
    glm::dvec3 blast;
    std::string mode;
    double expected;
  };
  // Falloff from the feet at (8.5, 8.5, 1): at distance 1 the damage is 30 * (1 - 1 / 4.5) = 23.3,
  // at 4.5 it is 0. The third blast is 4 straight above, where that formula would still give 3.3,
  // so height has its own limit. The last repeats the first in fly mode, which takes nothing.
  const Case cases[] = {
      {{9.5, 8.5, 1.0}, "walk", 30.0 * (1.0 - 1.0 / 4.5)},
      {{13.0, 8.5, 1.0}, "walk", 0.0},
      {{8.5, 8.5, 5.0}, "walk", 0.0},
      {{9.5, 8.5, 1.0}, "fly", 0.0},
  };
  auto& w = make();
  for (const Case& c : cases) {
    combat->hp = 100.0;
    player->mode = c.mode;
    w._detonate(SPECS().at("launcher"), c.blast, Cell{9, 8, 0}, Cell{0, 0, 1});
    EXPECT_NEAR(100.0 - combat->hp, c.expected, 1e-9) << c.blast.x << " " << c.blast.z << " " << c.mode;
  }
  ASSERT_EQ(craters.size(), 4u);
  EXPECT_EQ(craters[0].second, std::nullopt);  // the launcher's pattern
  w._detonate(nuke_scaled(SPECS().at("nuke"), 3), {30.0, 30.0, 1.0}, std::nullopt, std::nullopt);
  EXPECT_EQ(craters.back().second, 20.0);
}

TEST_F(WeaponsTest, booms_wait_for_the_sound_and_the_nuke_is_absolute) {
  auto& w = make();
  // With the camera at the origin the x of each blast is its distance. Sound takes distance / 343
  // seconds: 0.13 s for 45 and 0.87 s for 300, so the first half second clears one boom and the
  // second half the other.
  aim({0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
  w._detonate(SPECS().at("launcher"), {45.0, 0.0, 0.0}, std::nullopt, std::nullopt);
  w._detonate(SPECS().at("nuke"), {300.0, 0.0, 0.0}, std::nullopt, std::nullopt);
  ASSERT_EQ(w.booms().size(), 2u);
  EXPECT_DOUBLE_EQ(w.booms()[0].volume, 0.5);
  EXPECT_TRUE(w.booms()[0].sfx_level);
  EXPECT_NEAR(w.booms()[0].due, 45.0 / 343.0, 1e-9);
  EXPECT_DOUBLE_EQ(w.booms()[1].volume, 0.5);
  EXPECT_FALSE(w.booms()[1].sfx_level);
  EXPECT_NEAR(w.booms()[1].due, 300.0 / 343.0, 1e-9);
  EXPECT_EQ(w.booms()[1].pool, "explosions");
  // Without audio they still leave the queue when due.
  step(0.5);
  EXPECT_EQ(w.booms().size(), 1u);
  step(0.5);
  EXPECT_TRUE(w.booms().empty());
}

TEST_F(WeaponsTest, kills_are_counted_by_kind_and_shown_on_the_death_line) {
  animals.emplace();
  animals->herd.push_back(std::make_unique<FakeAnimal>("Red_Deer", "prey", glm::dvec3(8.5, 12.5, 1.0), 3.0));
  animals->herd.push_back(std::make_unique<FakeAnimal>("Wolf", "predator", glm::dvec3(10.0, 8.5, 1.0), 5.0));
  auto& w = make();
  CombatPeers cp;
  cp.friendly_kills = [&w] { return w.kills["friendly"]; };
  combat = std::make_unique<PlayerCombat>(*player, cp);
  // Level aim at the deer's hit sphere: the pistol hits it instead of the floor behind.
  aim({8.5, 8.5, 1.5}, {0.0, 0.0, 0.0});
  w.select("pistol");
  step(0.31);
  // The eye and the deer's sphere centre are both at z 1.5, 4 apart, while the wolf's centre lies
  // 1.5 beside the ray and is missed.
  click();
  EXPECT_EQ(w.kills["friendly"], 1);
  EXPECT_EQ(flashes.back(), "you shot a red deer!");
  EXPECT_TRUE(hits.empty());
  EXPECT_EQ(animals->disturbs.front(), 22.0);
  w._detonate(SPECS().at("launcher"), {9.0, 8.5, 1.0}, std::nullopt, std::nullopt);
  EXPECT_EQ(w.kills["predator"], 1);
  EXPECT_EQ(flashes.back(), "wolf down");
  EXPECT_GT(animals->herd[1]->launched, 0.0);
  combat->hurt(100.0);
  EXPECT_EQ(combat->death_stats(), "saved 0    lost 0    brindlefray kills 1");
}

TEST_F(WeaponsTest, a_missing_model_prints_one_line_and_the_weapon_still_works) {
  testsupport::ConsoleCapture console;
  engine::Clock clock{[] { return 0.0; }};
  model_clock = &clock;  // with a clock the models are tried, and the folder has none
  auto& w = make();
  w.select("launcher");
  EXPECT_TRUE(w.actors.at("launcher").is_empty());
  EXPECT_EQ(console.count("[weapons] cannot load "), 1) << console.text();
  EXPECT_EQ(console.count("launcher works without a model"), 1) << console.text();
  step(0.31);
  click();
  EXPECT_EQ(shots("launcher"), 1);
  EXPECT_EQ(w.fx->bolts.size(), 1u);
}

TEST(WeaponMeta, durations_and_muzzles_are_read_or_fall_back) {
  const auto path =
      std::filesystem::temp_directory_path() / ("qorvale_meta_" + std::to_string(::getpid()) + ".json");
  struct Case {
    std::string text;
    std::optional<double> get;
    glm::dvec3 muzzle;
    bool lists_get;
  };
  const glm::dvec3 def{0.0, 0.6, -0.05};
  // A number or numeric string gives a duration; a word, -1, inf, true or nothing at all gives the
  // caller's fallback, while the clip stays listed. A muzzle needs three numbers: one bad or
  // missing element brings the whole default.
  const Case cases[] = {
      {R"({"anims": {"Get": {"duration_s": 1.25}}, "muzzle": [0.1, 0.7, -0.1]})",
       1.25,
       {0.1, 0.7, -0.1},
       true},
      {R"({"anims": {"Get": {"duration_s": "1.25"}}})", 1.25, def, true},
      {R"({"anims": {"Get": {"duration_s": "soon"}}, "muzzle": [0, 1]})", std::nullopt, def, true},
      {R"({"anims": {"Get": {"duration_s": -1}}, "muzzle": [0, "a", 1]})", std::nullopt, def, true},
      {R"({"anims": {"Get": {"duration_s": "inf"}}, "muzzle": "up"})", std::nullopt, def, true},
      {R"({"anims": {"Get": {"duration_s": true}}})", std::nullopt, def, true},
      {R"({"anims": {"Get": {}}})", std::nullopt, def, true},
      {R"([1, 2])", std::nullopt, def, false},
      {R"({"anims": )", std::nullopt, def, false},
  };
  for (const Case& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the read.
    std::ofstream(path) << c.text;
    const WeaponMeta m = read_weapon_meta(path);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(m.lists("Get"), c.lists_get);
    EXPECT_EQ(m.duration("Get", -7.0), c.get.value_or(-7.0));
    EXPECT_EQ(m.muzzle, c.muzzle);
    EXPECT_EQ(m.base_clip, "Idle");
  }
  std::filesystem::remove(path);
  // A missing file gives a meta without the clip instead of an exception.
  EXPECT_FALSE(read_weapon_meta(path).lists("Get"));
}

}  // namespace
