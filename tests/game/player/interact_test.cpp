/*
 * Drives the player's hands on blocks: aiming, mining, placing, verbs on doors, bells and lifts,
 * hotbar and weapon choice. A test puts blocks into a small world, points a fake camera ray at a
 * cell, sends button events through a messenger and then calls update, which does the timed work.
 * Results are read from the world and from the callbacks, which record remeshes, lights, sounds
 * and messages in the fixture. Button events alone only note what is pressed, so nearly every
 * action needs at least one update after them.
 */
#include "game/player/interact.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "engine/core/events.h"
#include "engine/input/input.h"
#include "game/player/combat.h"
#include "game/player/highlight.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "player_test_fixture.h"

using namespace qorvale;
using qorvale::testing::PlayerWorldTest;

namespace {

// Drawn is derived from `mode`, so the code under test switches between blocks and weapon purely
// through select. As selected() answers "pistol", entering the weapon box must end with mode
// "pistol".
struct FakeWeapons : InteractWeapons {
  bool drawn() const override { return mode != "blocks"; }
  void select(const std::string& key) override {
    mode = key;
    selects.push_back(key);
  }
  std::string selected() const override { return "pistol"; }
  void cycle(int d) override { cycled += d; }
  void set_trigger(bool down) override { trigger = down; }
  void set_holstered(bool on) override { holstered = on; }
  std::string mode = "blocks";
  std::vector<std::string> selects;
  int cycled = 0;
  bool trigger = false, holstered = false;
};

struct FakeView : HeldItemView {
  void set_block(BlockId bid) override { shown = bid; }
  void set_holstered(bool on) override { holstered = on; }
  void swing() override { ++swings; }
  BlockId shown = AIR;
  bool holstered = false;
  int swings = 0;
};

class InteractTest : public PlayerWorldTest {
 protected:
  // The base fixture builds the world, so it goes first. The pointer starts captured, since a
  // click with a free pointer would be spent on capturing it.
  void SetUp() override {
    PlayerWorldTest::SetUp();
    player = make_player();
    window.held.clear();
    player->mouse_captured = true;
  }

  // Peers that record each call in the fixture. A test may change or add entries before passing
  // them to make. The ray is normalised here, so distances along it are in metres.
  InteractPeers interact_peers() {
    InteractPeers p;
    p.messenger = &messenger;
    p.scene_root = engine::NodePath("render");
    p.camera_ray = [this] { return std::pair{cam, glm::normalize(dir)}; };
    p.remesh = [this](const DirtySet& keys, std::optional<ChunkKey> now) { remeshes.push_back({keys, now}); };
    p.block_placed = [this](int x, int y, int z, BlockId) { placed_lights.push_back({x, y, z}); };
    p.block_broken = [this](int x, int y, int z) { broken_lights.push_back({x, y, z}); };
    p.flash = [this](const std::string& text) { flashes.push_back(text); };
    p.play = [this](const std::string& bank, double, std::array<double, 2>) { sounds.push_back(bank); };
    p.bell_strike = [this] { ++strikes; };
    p.set_slot = [this](int i) { hud_slot = i; };
    p.viewmodel = &view;
    return p;
  }
  // Replaces the fixture's object; the returned reference is valid until the next make or reset.
  Interact& make(InteractPeers p) {
    interact = std::make_unique<Interact>(std::move(p), *world, *player);
    return *interact;
  }
  Interact& make() { return make(interact_peers()); }

  // Aims from `from` at the centre of a cell.
  void aim(glm::dvec3 from, glm::dvec3 at) {
    // The direction keeps its full length, and the two points must differ, or there would be
    // nothing to normalise.
    cam = from;
    dir = at - from;
  }
  int id_at(int x, int y, int z) const { return world->block_at(x, y, z); }
  static int id(const std::string& name) { return block_id(name); }

  // Holds the right button for one frame.
  void click_right(Interact& in) {
    // The button is still down during the update and is released only afterwards, so the click
    // acts in exactly one frame.
    messenger.send("mouse3");
    in.update(1.0 / 60.0);
    messenger.send("mouse3-up");
  }
  // Holds the left button, a twentieth of a second a frame, until `done` (at most 10 s).
  void hold_left_until(Interact& in, const std::function<bool()>& done) {
    messenger.send("mouse1");
    // `done` is asked before each update, so no further frame runs with the button down once the
    // goal is reached.
    for (int i = 0; i < 200 && !done(); ++i) in.update(0.05);
    messenger.send("mouse1-up");
  }
  void mine(Interact& in, const Cell& c) {
    hold_left_until(in, [&] { return id_at(c[0], c[1], c[2]) == AIR; });
  }

  // Declared before the interaction object and so destroyed after it, because that object unbinds
  // its events when it goes.
  engine::Messenger messenger;
  std::unique_ptr<Player> player;
  std::unique_ptr<Interact> interact;
  FakeView view;
  glm::dvec3 cam{8.5, 8.5, 2.62}, dir{0.0, 1.0, 0.0};
  struct Remesh {
    DirtySet keys;
    std::optional<ChunkKey> now;
  };
  std::vector<Remesh> remeshes;
  std::vector<Cell> placed_lights, broken_lights;
  std::vector<std::string> sounds;
  int strikes = 0;
  int hud_slot = -1;
};

TEST_F(InteractTest, raycast_table_on_hand_made_cells) {
  put(12, 8, 1, "stone");
  put(8, 9, 3, "stone");
  put(9, 8, 3, "stone");
  put(-3, -5, 1, "stone");
  put(10, 4, 1, "poppy");
  put(14, 4, 1, "stone");
  put(14, 2, 1, "stone");
  put(15, 0, 1, "stone");
  put(4, 12, 1, "stone");
  struct Case {
    const char* what;
    glm::dvec3 origin, dir;
    bool plants;
    std::optional<Cell> cell;
    Cell face;
  };
  // Both components are sqrt(0.5), which makes the diagonal a unit vector. From 8.5 the borders x
  // = 9 and y = 9 are then equally far, 0.5 / 0.707 = 0.707 m. Stone waits on either side of that
  // corner, so the cell that is hit tells which axis steps first.
  const double r2 = std::sqrt(0.5);
  const std::vector<Case> cases{
      {"straight down onto the floor", {8.5, 8.5, 3.5}, {0, 0, -1}, true, Cell{8, 8, 0}, {0, 0, 1}},
      {"along +x", {8.5, 8.5, 1.5}, {1, 0, 0}, true, Cell{12, 8, 1}, {-1, 0, 0}},
      {"diagonal through an exact corner steps y before x",
       {8.5, 8.5, 3.5},
       {r2, r2, 0},
       true,
       Cell{8, 9, 3},
       {0, -1, 0}},
      {"negative coordinates", {-0.5, -4.5, 1.5}, {-1, 0, 0}, true, Cell{-3, -5, 1}, {1, 0, 0}},
      {"plants stop the ray", {8.5, 4.5, 1.5}, {1, 0, 0}, true, Cell{10, 4, 1}, {-1, 0, 0}},
      {"plants off passes the flower", {8.5, 4.5, 1.5}, {1, 0, 0}, false, Cell{14, 4, 1}, {-1, 0, 0}},
      {"cell entered at exactly the reach", {8.5, 2.5, 1.5}, {1, 0, 0}, true, Cell{14, 2, 1}, {-1, 0, 0}},
      {"cell entered beyond the reach", {8.5, 0.5, 1.5}, {1, 0, 0}, true, std::nullopt, {}},
      {"zero components never step", {4.5, 8.5, 1.5}, {0, 1, 0}, true, Cell{4, 12, 1}, {0, -1, 0}},
      {"from inside a solid cell", {8.5, 8.5, 0.5}, {0, 1, 0}, true, Cell{8, 8, 0}, {0, 0, 0}},
      {"into unresident chunks and the sky", {8.5, 8.5, 1.5}, {0, 0, 1}, true, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // The reach is inclusive: from x = 8.5, cell 14 is entered after 5.5 m and counts, while cell
    // 15 at 6.5 m is missed. A ray that starts inside a solid cell reports that cell with a zero
    // face, as it crossed no side.
    const auto hit = raycast(*world, c.origin, c.dir, REACH, c.plants);
    ASSERT_EQ(hit.has_value(), c.cell.has_value()) << c.what;
    if (!hit) continue;
    EXPECT_EQ(hit->cell, *c.cell) << c.what;
    EXPECT_EQ(hit->face, c.face) << c.what;
  }
}

TEST_F(InteractTest, quick_clicks_in_one_slow_frame_each_mine_or_place_through_the_engine_input) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  // Drops events left in the queue by earlier tests, which would otherwise count as clicks here.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  engine::Input input(messenger, true);
  auto& in = make();
  auto push_click = [](Uint8 button) {
    // Down and up are queued together, so both arrive before the interaction sees a frame.
    for (const Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      e.button.button = button;
      SDL_PushEvent(&e);
    }
  };
  // One frame as the game runs it: the frame's events, then the interaction with the frame's
  // time (the frame task clamps it to 0.1 s).
  auto frame = [&] {
    input.begin_frame();
    input.poll_frame([&](const SDL_Event& e) { input.handle(e); });
    in.update(0.1);
  };

  put(6, 4, 1, "poppy");  // mined in 0.05 s
  aim({6.5, 4.5, 3.0}, {6.5, 4.5, 1.3});
  push_click(SDL_BUTTON_LEFT);
  frame();
  EXPECT_EQ(id_at(6, 4, 1), AIR) << "a click shorter than the frame still mines";

  in.select_slot(2);  // stone
  aim({4.5, 4.5, 3.0}, {4.5, 4.5, 0.5});
  for (int i = 0; i < 3; ++i) push_click(SDL_BUTTON_RIGHT);  // all before the next frame
  // The ray hits the top of the block placed last, so the column grows from z = 1 to 3. Three
  // clicks get four frames: the spare one would expose a fourth block.
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_EQ(id_at(4, 4, 1), id("stone"));
  EXPECT_EQ(id_at(4, 4, 2), id("stone"));
  EXPECT_EQ(id_at(4, 4, 3), id("stone")) << "three clicks, three blocks";
  EXPECT_EQ(id_at(4, 4, 4), AIR);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(InteractTest, placing_against_faces_and_replacing_plants) {
  auto& in = make();
  in.select_slot(2);  // stone
  // Looking down from z = 3, the ray meets the floor cell at z = 0 on its top face, so the block
  // goes to z = 1.
  aim({4.5, 4.5, 3.0}, {4.5, 4.5, 0.5});
  click_right(in);
  EXPECT_EQ(id_at(4, 4, 1), id("stone")) << "the top face places above";
  ASSERT_FALSE(remeshes.empty());
  EXPECT_EQ(remeshes.back().now, (ChunkKey{0, 0}));
  EXPECT_EQ(placed_lights.back(), (Cell{4, 4, 1}));
  EXPECT_EQ(view.swings, 1);

  put(6, 4, 1, "poppy");
  aim({6.5, 4.5, 3.0}, {6.5, 4.5, 1.3});
  click_right(in);
  EXPECT_EQ(id_at(6, 4, 1), id("stone")) << "a solid block replaces the flower";

  put(10, 4, 1, "poppy");
  in.hotbar[2] = BlockId(id("dandelion"));
  // The level ray enters cell 10 by its west face. A solid block would take over the flower's
  // cell, but a plant does not replace a plant, so it goes one cell back, to x = 9.
  aim({8.5, 4.5, 1.3}, {10.5, 4.5, 1.3});
  click_right(in);
  EXPECT_EQ(id_at(10, 4, 1), id("poppy"));
  EXPECT_EQ(id_at(9, 4, 1), id("dandelion")) << "a flower goes against the face of a flower";
}

TEST_F(InteractTest, placement_refusals_are_silent) {
  auto& in = make();
  put(4, 4, 1, "stone");
  put(4, 4, 2, "stone");
  struct Case {
    const char* what;
    const char* held;
    glm::dvec3 from, at;
    Cell dest;
  };
  // Each row gives the ray and the cell the block would have taken. For the torch, the ray meets
  // the stone at (4, 4, 2) on its east face, which leads to (5, 4, 2) with only air below. The
  // door's ray slips under the ceiling and meets the floor at y = 3.2, so its lower cell (5, 3, 1)
  // is free and only the upper one is blocked.
  const std::vector<Case> cases{
      {"stone into the player's own cell", "stone", {8.5, 8.5, 3.0}, {8.5, 8.5, 0.5}, {8, 8, 1}},
      {"a torch with no ground below", "torch", {6.5, 4.5, 2.5}, {4.5, 4.5, 2.5}, {5, 4, 2}},
      {"a sconce with no wall beside it", "wall_sconce", {6.5, 6.5, 3.0}, {6.5, 6.5, 0.5}, {6, 6, 1}},
      {"a door under a low ceiling", "door_wood", {5.5, 2.9, 1.5}, {5.5, 3.5, 0.5}, {5, 3, 1}},
  };
  put(5, 3, 2, "stone");   // a ceiling over the door's lower cell
  put(12, 12, 1, "bell");  // answers the held button once the repeat has run out
  for (const auto& c : cases) {
    in.hotbar[0] = BlockId(id(c.held));
    in.select_slot(0);
    aim(c.from, c.at);
    const auto before = flashes.size();
    messenger.send("mouse3");
    in.update(1.0 / 60.0);
    EXPECT_EQ(id_at(c.dest[0], c.dest[1], c.dest[2]), AIR) << c.what;
    EXPECT_EQ(flashes.size(), before) << c.what;
    // Held on and turned to the bell, the button acts again only after the full repeat.
    aim({12.5, 10.5, 1.5}, {12.5, 12.5, 1.5});
    const int struck = strikes;
    // The two steps end a nanosecond before and after the repeat runs out. A refused placement
    // thus costs the same wait as a successful one; without it the bell would ring at once.
    in.update(PLACE_REPEAT - 1e-9);
    EXPECT_EQ(strikes, struck) << c.what << ": the repeat still runs";
    in.update(2e-9);
    EXPECT_EQ(strikes, struck + 1) << c.what;
    messenger.send("mouse3-up");
  }
  // The same torch into the player's cell is fine: it is not solid.
  in.hotbar[0] = BlockId(id("torch"));
  aim({8.5, 8.5, 3.0}, {8.5, 8.5, 0.5});
  click_right(in);
  EXPECT_EQ(id_at(8, 8, 1), id("torch"));
  // And a sconce beside the wall hangs.
  in.hotbar[0] = BlockId(id("wall_sconce"));
  // The stone at (4, 4, 2) is hit from the east, so the sconce goes to (5, 4, 2), the cell that
  // refused the torch, and holds on to the wall.
  aim({6.5, 4.5, 2.5}, {4.5, 4.5, 2.5});
  click_right(in);
  EXPECT_EQ(id_at(5, 4, 2), id("wall_sconce"));
}

TEST_F(InteractTest, door_placed_facing_the_placer_then_opened_and_closed) {
  auto& in = make();
  in.hotbar[0] = BlockId(id("door_wood"));
  // The sloping ray reaches the floor at y = 12.1, so the door's lower cell is (8, 12, 1). Heading
  // 0 looks towards +y.
  aim({8.5, 10.5, 3.0}, {8.5, 12.5, 0.5});  // looking north-ish at the floor
  ASSERT_EQ(player->heading, 0.0);
  click_right(in);
  const int leaf = id("door_wood_s");
  ASSERT_EQ(id_at(8, 12, 1), leaf) << "looking north, the leaf faces south";
  EXPECT_EQ(id_at(8, 12, 2), leaf);

  // Now level at z = 1.5, the ray hits the lower half of the door itself, and the click becomes a
  // verb instead of a placement.
  aim({8.5, 10.5, 1.5}, {8.5, 12.5, 1.5});
  click_right(in);
  EXPECT_EQ(id_at(8, 12, 1), id("door_wood_s_open"));
  EXPECT_EQ(id_at(8, 12, 2), id("door_wood_s_open")) << "both cells open together";
  EXPECT_EQ(sounds.back(), "interact/gate_open");
  EXPECT_EQ(id_at(8, 13, 1), AIR) << "opening placed nothing";

  // Closing on the player is refused.
  player->pos = {8.5, 12.5, 1.0};
  in.update(1.0);
  click_right(in);
  EXPECT_EQ(id_at(8, 12, 1), id("door_wood_s_open"));

  // Out of the doorway again, the same click closes both halves.
  player->pos = {8.5, 8.5, 1.0};
  in.update(1.0);
  click_right(in);
  EXPECT_EQ(id_at(8, 12, 1), leaf);
  EXPECT_EQ(id_at(8, 12, 2), leaf);
  EXPECT_EQ(sounds.back(), "interact/gate_close");
}

TEST_F(InteractTest, slab_orientation_follows_the_hit_face) {
  auto& in = make();
  in.hotbar[0] = BlockId(id("oak_slab"));
  put(4, 4, 3, "stone");
  // The upward ray meets the stone at z = 3 from below, so the slab goes to z = 2 and hangs in the
  // upper half of that cell. On the floor it takes the lower half.
  aim({4.5, 4.5, 1.5}, {4.5, 4.5, 3.5});
  click_right(in);
  EXPECT_EQ(id_at(4, 4, 2), id("oak_slab_top")) << "against an underside";
  in.update(1.0);
  aim({6.5, 6.5, 3.0}, {6.5, 6.5, 0.5});
  click_right(in);
  EXPECT_EQ(id_at(6, 6, 1), id("oak_slab"));
}

TEST_F(InteractTest, mining_stages_break_and_same_frame_remesh) {
  auto& in = make();
  put(4, 4, 1, "dirt");
  ASSERT_DOUBLE_EQ(block(id("dirt"))->hardness, 0.45);
  // Saving empties the modified set, so what it holds later comes from the break.
  world->save();
  ASSERT_TRUE(world->modified().empty());
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  messenger.send("mouse1");
  const double dt = 1.0 / 64.0;  // exact in binary, so the stage edges are not blurred
  std::map<int, int> first_frame;
  int frame = 0;
  while (id_at(4, 4, 1) != AIR && frame < 100) {
    // Progress after n frames is n / 64 s, and a stage begins at the first frame to reach its
    // edge: 0.09 * 64 = 5.76 gives frame 6, 0.36 * 64 = 23.04 gives 24, and the break at 0.45 * 64
    // = 28.8 gives 29.
    in.update(dt);
    ++frame;
    if (in.crack_stage && !first_frame.contains(*in.crack_stage)) first_frame[*in.crack_stage] = frame;
  }
  // Stage edges at 0.09, 0.18, 0.27 and 0.36 s; the break at 0.45 s.
  EXPECT_EQ(first_frame, (std::map<int, int>{{0, 1}, {1, 6}, {2, 12}, {3, 18}, {4, 24}}));
  EXPECT_EQ(frame, 29);
  EXPECT_FALSE(in.crack_stage.has_value());
  EXPECT_TRUE(world->modified().contains(ChunkKey{0, 0}));
  // One break asks for one remesh, even though the cell went through five crack stages.
  ASSERT_EQ(remeshes.size(), 1u);
  EXPECT_EQ(remeshes[0].now, (ChunkKey{0, 0}));
  EXPECT_TRUE(remeshes[0].keys.contains(ChunkKey{0, 0}));
  EXPECT_EQ(broken_lights, (std::vector<Cell>{{4, 4, 1}}));

  // Unbreakable blocks never crack or break.
  put(4, 4, 1, "bedrock");
  // The left button is still down from above, so this is 15 s of steady mining.
  for (int i = 0; i < 300; ++i) in.update(0.05);
  EXPECT_EQ(id_at(4, 4, 1), id("bedrock"));
  EXPECT_FALSE(in.crack_stage.has_value());
}

TEST_F(InteractTest, breaking_under_a_flower_takes_the_flower_too) {
  auto& in = make();
  put(4, 4, 1, "dirt");
  put(4, 4, 2, "poppy");
  std::vector<std::pair<Cell, BlockId>> bursts;
  // The peers are read when they are needed, so a callback set after construction still takes
  // effect.
  in.app.burst = [&](const Cell& c, BlockId b) { bursts.push_back({c, b}); };
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  mine(in, {4, 4, 1});
  EXPECT_EQ(id_at(4, 4, 1), AIR);
  EXPECT_EQ(id_at(4, 4, 2), AIR);
  // The flower is reported before the block that carried it, and only the block gives a burst.
  EXPECT_EQ(broken_lights, (std::vector<Cell>{{4, 4, 2}, {4, 4, 1}}));
  EXPECT_EQ(bursts, (std::vector<std::pair<Cell, BlockId>>{{{4, 4, 1}, BlockId(id("dirt"))}}));
}

TEST_F(InteractTest, holding_right_on_a_bell_strikes_every_repeat) {
  auto& in = make();
  put(4, 12, 3, "bell");
  aim({4.5, 10.5, 3.5}, {4.5, 12.5, 3.5});
  messenger.send("mouse3");
  // The first update strikes at once and the other nineteen cover 0.95 s, so the strike due at 1.0
  // s is not reached.
  for (int i = 0; i < 20; ++i) in.update(0.05);
  EXPECT_EQ(strikes, 4);  // at 0, 0.25, 0.5 and 0.75 s
  EXPECT_EQ(id_at(4, 11, 3), AIR) << "a verb places nothing";
}

TEST_F(InteractTest, holstered_hands_work_verbs_but_never_mine_or_place) {
  auto& in = make();
  in.toggle_holster();
  ASSERT_TRUE(in.holstered);
  EXPECT_EQ(flashes.back(), "holstered — Z to draw");
  EXPECT_TRUE(view.holstered);
  put(4, 4, 1, "dirt");
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  messenger.send("mouse1");
  // Three seconds, far more than the 0.45 s that dirt needs when the hands are free.
  for (int i = 0; i < 60; ++i) in.update(0.05);
  EXPECT_EQ(id_at(4, 4, 1), id("dirt"));
  EXPECT_EQ(view.swings, 0);
  EXPECT_TRUE(in.highlight->is_hidden());
  messenger.send("mouse1-up");

  click_right(in);
  EXPECT_EQ(id_at(4, 3, 1), AIR) << "nothing placed";
  put(4, 4, 1, "gate_wood");
  in.update(1.0);
  click_right(in);
  EXPECT_EQ(id_at(4, 4, 1), id("gate_wood_open")) << "gates still open";

  // Dead or with the picker open, "z" does nothing.
  bool picker = true;
  // The flag is captured by reference, so closing the picker below needs no new callback.
  in.app.overlay_open = [&] { return picker; };
  in.toggle_holster();
  EXPECT_TRUE(in.holstered);
  picker = false;
  // The interaction knows only the player, so death has to be found through the combat object
  // attached to it.
  PlayerCombat combat(*player);
  combat.dead = true;
  in.toggle_holster();
  EXPECT_TRUE(in.holstered);
}

TEST_F(InteractTest, first_click_with_a_free_pointer_only_captures_it) {
  auto& in = make();
  put(4, 4, 1, "dirt");
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  player->mouse_captured = false;
  messenger.send("mouse1");
  EXPECT_TRUE(player->mouse_captured);
  // 1.5 s with the button held would break the dirt three times over, had the press counted as
  // mining.
  for (int i = 0; i < 30; ++i) in.update(0.05);  // the press was spent on the capture
  EXPECT_EQ(id_at(4, 4, 1), id("dirt"));
  EXPECT_EQ(view.swings, 0);
}

TEST_F(InteractTest, modifier_forms_of_the_buttons_are_bound_and_unbound_with_the_object) {
  auto& in = make();
  put(4, 4, 1, "dirt");
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  // A held modifier changes the event's name, but the release arrives under the plain name, so the
  // prefixed press and the plain release must work on the same state.
  messenger.send("shift-mouse1");
  in.update(0.1);
  EXPECT_TRUE(in.crack_stage.has_value()) << "a running player mines";
  messenger.send("mouse1-up");
  in.update(0.1);
  EXPECT_FALSE(in.crack_stage.has_value()) << "the plain release stops the mining";
  EXPECT_EQ(in.mine_progress, 0.0);
  messenger.send("control-mouse3");
  in.update(0.1);
  // The ray comes from the south and hits the dirt at y = 4, so the block goes to (4, 3, 1).
  EXPECT_EQ(id_at(4, 3, 1), in.hotbar[0]) << "a crouching player places";
  messenger.send("3");
  EXPECT_EQ(interact->slot, 2);
  // From here on `in` refers to a destroyed object, so only the messenger is used.
  interact.reset();
  messenger.send("mouse1");  // must not reach the destroyed object
  messenger.send("4");
}

TEST_F(InteractTest, hotbar_slots_wheel_and_weapon_box) {
  FakeWeapons weapons;
  auto p = interact_peers();
  p.weapons = &weapons;
  auto& in = make(std::move(p));
  in.select_slot(2);
  in.select_slot(2);
  // Selecting the box that is already chosen makes no sound.
  EXPECT_EQ(std::count(sounds.begin(), sounds.end(), "ui/tick"), 1) << "pressing 3 twice ticks once";
  EXPECT_EQ(view.shown, in.hotbar[2]);

  in.select_slot(8);
  // The weapon box comes after the last block box, 8, and the wheel runs through both in one ring.
  in.scroll_slot(1);
  EXPECT_EQ(in.slot, WEAPON_SLOT);
  EXPECT_EQ(hud_slot, WEAPON_SLOT);
  EXPECT_EQ(weapons.mode, "pistol");
  in.select_slot(8);
  // Scrolling onto the weapon box draws the weapon, so leaving it must put the weapon away, or the
  // left button would stay a trigger.
  EXPECT_EQ(weapons.mode, "blocks") << "a block box puts the weapon away";

  player->frozen = true;
  // From box 8 the next stop would be the weapon; skipped, the ring goes straight round to 0.
  in.scroll_slot(1);
  EXPECT_EQ(in.slot, 0) << "frozen, the wheel skips the weapon box";
  player->frozen = false;
  in.scroll_slot(-1);
  EXPECT_EQ(in.slot, WEAPON_SLOT) << "wheel up from box 0 reaches the weapon first";

  // With the weapon drawn the left button is the trigger and nothing is mined.
  put(4, 4, 1, "dirt");
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  messenger.send("mouse1");
  // One second would be enough to break the dirt, so its survival shows that the mining path was
  // not taken.
  in.update(1.0);
  EXPECT_TRUE(weapons.trigger);
  EXPECT_FALSE(in.target.has_value());
  EXPECT_EQ(id_at(4, 4, 1), id("dirt"));
  messenger.send("mouse1-up");
  in.update(0.01);
  EXPECT_FALSE(weapons.trigger);
}

TEST_F(InteractTest, palette_cycles_within_the_category_and_wraps) {
  auto& in = make();
  in.select_slot(2);
  ASSERT_EQ(in.hotbar[2], id("stone"));
  const std::string category = block(id("stone"))->category;
  std::vector<BlockId> same;
  // The expected order is the palette's own order, filtered to one category.
  for (const auto& name : PALETTE())
    if (block_by_name(name)->category == category) same.push_back(block_id(name));
  ASSERT_GE(same.size(), 2u);
  const auto at = std::find(same.begin(), same.end(), BlockId(id("stone"))) - same.begin();
  ASSERT_LT(size_t(at), same.size());
  in.cycle_palette(1);
  // The modulo matters if stone happens to be the last of its category.
  EXPECT_EQ(in.hotbar[2], same[(at + 1) % same.size()]);
  EXPECT_EQ(view.shown, in.hotbar[2]);
  // Set by hand so that the wrap is tested however many blocks the category has.
  in.hotbar[2] = same.back();
  in.cycle_palette(1);
  EXPECT_EQ(in.hotbar[2], same.front()) << "the last one wraps to the first";
  std::string name = block(same.front())->name;
  std::replace(name.begin(), name.end(), '_', ' ');
  EXPECT_EQ(flashes.back(), name);
}

TEST_F(InteractTest, pick_block_selects_a_known_box_or_replaces_the_held_one) {
  FakeWeapons weapons;
  auto p = interact_peers();
  p.weapons = &weapons;
  auto& in = make(std::move(p));
  put(4, 4, 1, "dirt");
  put(6, 4, 1, "oak_slab");
  in.select_slot(4);
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  // This update finds the target that the pick then uses.
  in.update(0.01);
  in.pick_block();
  EXPECT_EQ(in.slot, 1) << "dirt is already in box 2";

  aim({6.5, 2.5, 1.2}, {6.5, 4.5, 1.2});
  in.update(0.01);
  // The slab is in no box, so it overwrites the held box 1, which drops dirt from the hotbar.
  in.pick_block();
  EXPECT_EQ(in.slot, 1);
  EXPECT_EQ(in.hotbar[1], id("oak_slab"));
  EXPECT_EQ(view.shown, id("oak_slab"));

  // A drawn weapon with nothing in reach stays drawn.
  in.select_weapon_slot();
  aim({6.5, 2.5, 3.0}, {6.5, 4.5, 3.0});
  // With a weapon drawn no mining target is kept, so the pick has to cast a ray of its own; no
  // update is needed between aiming and picking here.
  in.pick_block();
  EXPECT_EQ(weapons.mode, "pistol");
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  // The slab took dirt's place earlier, so dirt is again in no box: the weapon goes away, box 1
  // returns and dirt overwrites the slab.
  in.pick_block();
  EXPECT_EQ(weapons.mode, "blocks");
  EXPECT_EQ(in.slot, 1) << "back to the last block box";
  EXPECT_EQ(in.hotbar[1], id("dirt"));
}

TEST_F(InteractTest, home_beacon_replaces_the_previous_one_in_a_far_chunk) {
  auto cells = floor_chunk();
  // Cell (3, 3, 1) is local to chunk (6, 6), which puts the beacon at 6 * 16 + 3 = 99 in world
  // coordinates, the position stored under "home".
  cells->at(3, 3, 1) = BlockId(id("home_beacon"));
  put_chunk(6, 6, *cells);
  world->set_meta("home", MetaJson::array({6 * 16 + 3, 6 * 16 + 3, 1}));
  auto& in = make();
  in.hotbar[0] = BlockId(id("home_beacon"));
  aim({4.5, 4.5, 3.0}, {4.5, 4.5, 0.5});
  click_right(in);
  ASSERT_EQ(id_at(4, 4, 1), id("home_beacon"));
  EXPECT_EQ(world->meta_value("home"), MetaJson::array({4, 4, 1}));
  EXPECT_EQ(flashes.back(), "home set — you will respawn here");
  EXPECT_EQ(world->block_at(99, 99, 1), AIR);
  EXPECT_TRUE(world->modified().contains(ChunkKey{6, 6})) << "the far chunk is saved with the change";

  // Breaking the current beacon must clear the stored position as well, or the player would
  // respawn at a beacon that is gone.
  mine(in, {4, 4, 1});
  EXPECT_FALSE(world->meta_value("home").has_value());
  EXPECT_EQ(flashes.back(), "home beacon lost — respawn is back at world spawn");
}

TEST_F(InteractTest, treat_feeding_messages) {
  std::optional<AnimalOnRay> animal;
  bool tamed = false;
  auto p = interact_peers();
  // Returns whatever `animal` holds at the time of the click, so the test can swap animals without
  // building a new object.
  p.nearest_on_ray = [&](const glm::dvec3&, const glm::dvec3&, double t_max) {
    EXPECT_DOUBLE_EQ(t_max, 7.0);
    return animal;
  };
  auto& in = make(std::move(p));
  in.select_slot(7);
  ASSERT_EQ(in.hotbar[7], id("treat"));
  click_right(in);
  EXPECT_TRUE(flashes.empty()) << "no animal on the ray";

  // Messages show the kind in lower case with spaces for underscores. A predator refuses the
  // treat, and its callback must not run.
  animal = AnimalOnRay{"Polar_Bear", "predator", false, [&] { tamed = true; }};
  in.update(1.0);
  click_right(in);
  EXPECT_EQ(flashes.back(), "the polar bear is not interested in treats");
  animal = AnimalOnRay{"Red_Fox", "cute", false, [&] { tamed = true; }};
  in.update(1.0);
  click_right(in);
  EXPECT_TRUE(tamed);
  EXPECT_EQ(flashes.back(), "red fox tamed! it will follow you");
}

TEST_F(InteractTest, items_without_their_systems_do_nothing) {
  // Peers left empty must be skipped, not called. Only the events and the ray are given, the least
  // that a click needs.
  InteractPeers bare;
  bare.messenger = &messenger;  // the buttons themselves
  bare.camera_ray = [this] { return std::pair{cam, glm::normalize(dir)}; };
  auto& in = make(std::move(bare));
  in.select_slot(7);
  click_right(in);  // treat, no animal manager
  in.select_slot(8);
  aim({4.5, 4.5, 3.0}, {4.5, 4.5, 0.5});
  in.update(1.0);
  click_right(in);  // banner, no sanctuary
  // Without its own system the banner is still placed, as an ordinary block.
  EXPECT_EQ(id_at(4, 4, 1), id("sanctuary_banner"));
}

struct FakeDestruction : InteractDestruction {
  void drop_plant(const Cell& c, BlockId) override { dropped.push_back(c); }
  void forget_cell(const Cell& c) override { forgotten.push_back(c); }
  void check_support(const std::vector<Cell>& removed, DirtySet&) override { supports.push_back(removed); }
  // Records the felling and marks a chunk dirty, but leaves the block in the world.
  std::vector<Cell> fell_mesh_tree(const Cell& c, BlockId, const glm::dvec3&, DirtySet& dirty) override {
    felled.push_back(c);
    dirty.insert(ChunkKey{0, 0});
    return {c};
  }
  std::vector<Cell> dropped, forgotten, felled;
  std::vector<std::vector<Cell>> supports;
};

TEST_F(InteractTest, mining_a_tree_fells_it_without_particles_or_break_sound) {
  FakeDestruction destruction;
  auto p = interact_peers();
  p.destruction = &destruction;
  int bursts = 0, break_sounds = 0;
  p.burst = [&](const Cell&, BlockId) { ++bursts; };
  p.block_break_sound = [&](BlockId, const Cell&) { ++break_sounds; };
  auto& in = make(std::move(p));
  put(4, 4, 1, "tree_oak");
  aim({4.5, 2.5, 1.5}, {4.5, 4.5, 1.5});
  // Waits for the felling call and not for air, since the fake never clears the cell.
  hold_left_until(in, [&] { return !destruction.felled.empty(); });
  EXPECT_EQ(destruction.felled, (std::vector<Cell>{{4, 4, 1}}));
  // The cells returned by the felling are passed on to the support check.
  EXPECT_EQ(destruction.supports, (std::vector<std::vector<Cell>>{{{4, 4, 1}}}));
  ASSERT_EQ(remeshes.size(), 1u);
  EXPECT_EQ(remeshes[0].now, (ChunkKey{0, 0}));
  EXPECT_EQ(bursts, 0);
  EXPECT_EQ(break_sounds, 0);
  EXPECT_TRUE(broken_lights.empty()) << "the felling reports its cells itself";

  // A plain block goes through destruction's forget and support check, with particles.
  put(6, 4, 1, "dirt");
  put(6, 4, 2, "poppy");
  aim({6.5, 2.5, 1.5}, {6.5, 4.5, 1.5});
  mine(in, {6, 4, 1});
  // The two cells take different routes: the flower on top is dropped as a plant, while the mined
  // block is forgotten. Burst and sound come once, for the block.
  EXPECT_EQ(destruction.dropped, (std::vector<Cell>{{6, 4, 2}}));
  EXPECT_EQ(destruction.forgotten, (std::vector<Cell>{{6, 4, 1}}));
  EXPECT_EQ(bursts, 1);
  EXPECT_EQ(break_sounds, 1);
}

TEST_F(InteractTest, water_lily_climbs_to_the_surface_of_a_pond) {
  auto& in = make();
  in.hotbar[0] = BlockId(id("water_lily"));
  fill(4, 4, 1, 4, 4, 3, "water");
  // A roof right above the water fills the only cell the lily could rise to.
  put(4, 4, 4, "stone");
  put(5, 4, 1, "stone");
  // Through the water at the stone's west face: the destination is the pond's bottom cell.
  aim({2.5, 4.5, 1.5}, {5.5, 4.5, 1.5});
  click_right(in);
  EXPECT_EQ(id_at(4, 4, 4), id("stone")) << "a roof over the water leaves no room";
  EXPECT_EQ(id_at(4, 4, 1), id("water"));
  // With the roof gone, the same click starts at the bottom cell (4, 4, 1), climbs the water at z
  // = 1 to 3 and ends at z = 4.
  put(4, 4, 4, "air");
  in.update(1.0);
  click_right(in);
  EXPECT_EQ(id_at(4, 4, 4), id("water_lily")) << "on the first cell above the water";
}

TEST_F(InteractTest, a_right_click_between_two_frames_still_places_once) {
  auto& in = make();
  in.select_slot(2);  // stone
  aim({4.5, 4.5, 3.0}, {4.5, 4.5, 0.5});
  // Press and release both arrive before the next update, as on a slow frame.
  messenger.send("mouse3");
  // The release must not cancel a press that no update has handled yet.
  messenger.send("mouse3-up");
  in.update(1.0 / 60.0);
  EXPECT_EQ(id_at(4, 4, 1), id("stone"));
  // Well past the repeat time, so a press left over by mistake would show as a second block.
  in.update(1.0);
  EXPECT_EQ(id_at(4, 4, 2), AIR) << "one click, one block";
}

TEST_F(InteractTest, lift_button_requests_the_first_service) {
  std::vector<std::pair<Cell, std::optional<double>>> requests;
  auto p = interact_peers();
  p.lift_request = [&](const Cell& dest, std::optional<double> heading) {
    requests.push_back({dest, heading});
    return true;
  };
  auto& in = make(std::move(p));
  // The wall behind the button. The ray from the south stops at the button, so a placement would
  // have gone to (4, 4, 2).
  put(4, 6, 2, "stone");
  put(4, 5, 2, "lift_button");
  aim({4.5, 3.5, 2.5}, {4.5, 5.5, 2.5});
  click_right(in);
  EXPECT_TRUE(requests.empty()) << "no service registered";
  EXPECT_EQ(id_at(4, 4, 2), AIR) << "still a verb: nothing placed";
  // The services are looked up at the moment of the click, so one registered after construction is
  // found. The entry is matched by the button's cell.
  world->set_meta("lifts",
                  MetaJson::parse(R"([{"button": [4, 5, 2], "dest": [10, 10, 40], "heading": 90}])"));
  in.update(1.0);
  click_right(in);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].first, (Cell{10, 10, 40}));
  EXPECT_EQ(requests[0].second, 90.0);
  // Of the two clicks, only the one that found a service moves the hand.
  EXPECT_EQ(view.swings, 1);
}

}  // namespace
