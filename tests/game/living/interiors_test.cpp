/*
 * Drives interior rooms from registry files on disk to nodes in the scene. A test writes the
 * registry, makes the manager and then steps it; the manager reads the eye through a callback,
 * loads the rooms of the building concerned, queues them and builds them over the following ticks.
 * A room is COLD without a node, WARM when built but hidden and LIVE when shown, and holds delay
 * the way back down. Files come before make() and world changes before step(), and times are read
 * from the manager's own clock. The last tests stamp rooms directly, without a manager.
 */
#include "game/living/interiors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/scene/geom.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/world_test_fixture.h"
#include "tests/support/console_capture.h"
#include "util/json.h"

namespace qorvale::testing {
namespace {

using util::Json;

// A stone floor at z = 0 around the origin, the plan "den" (its props are not baked, so its
// rooms stand empty) and a registry written as the Build API writes it. Building "b" spans
// x 0..80, y 0..31, z 1..12; room i stands at x = 2 + 11 i with its door in the north wall.
class InteriorsTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    put_floor(2, 0, 3);
    world = std::make_unique<World>("w", 7);
    obtain_square(*world, 2, 0, 3);
    plans = root / "plans";
    std::filesystem::create_directories(plans);
    std::ofstream(plans / "den.json")
        << R"({"room": "den", "voxel_box": [9, 13, 5], "interior": [8.4, 12.2], "props": [)"
        << R"({"asset": "ghost", "pos": [1, 1, 0.2], "yaw": 0}]})";
  }
  // The manager was made on *world, so it goes first. A test may have made none, or may have
  // destroyed it already, in which case destroy() runs a second time here.
  void TearDown() override {
    if (mgr) mgr->destroy();
    mgr.reset();
    world.reset();
    WorldTest::TearDown();
  }
  // Room 1, for example, has its anchor at x 13 and its door at x 17. The door's y of 15 is the
  // first cell past the box, which starts at y 2 and is 13 deep.
  static Json room(int i, const std::string& gate = "door", const std::string& label = "") {
    Json r = {
        {"room", "den"}, {"anchor", {2 + 11 * i, 2, 1}}, {"doors", {{6 + 11 * i, 15, 1}}}, {"gate", gate}};
    if (!label.empty()) r["label"] = label;
    return r;
  }
  void registry(const Json& rooms, const std::string& key = "b", Json bbox = {{0, 0, 1}, {80, 31, 12}}) {
    const auto dir = world_dir() / "interiors";
    std::filesystem::create_directories(dir);
    Json index = {{"version", 1}, {"buildings", Json::object()}};
    // An existing index is read back first, so repeated calls add buildings to it. Calling again
    // with the same key replaces that building's entry and its rooms.
    if (std::filesystem::exists(dir / "index.json")) index = util::loads(util::read_text(dir / "index.json"));
    index["buildings"][key] = {{"bbox", std::move(bbox)}, {"label", key}};
    std::ofstream(dir / "index.json") << util::dumps(index, 1);
    std::ofstream(dir / (key + ".json")) << util::dumps(Json{{"rooms", rooms}}, 1);
  }
  void door(int x, int y, int z, bool open = false) {
    const char* name = open ? "door_wood_open" : "door_wood";
    world->set_block(x, y, z, block_id(name));
    world->set_block(x, y, z + 1, block_id(name));
  }
  void make() {
    InteriorPeers p;
    p.render = render;
    p.plans = plans;
    p.props = root / "props";
    p.manifest = root / "manifest.json";
    // Read when called, so assigning eye moves the player for the next tick.
    p.player_eye = [this] { return eye; };
    mgr = std::make_unique<InteriorManager>(std::move(p), *world);
  }
  void step(double dt = 0.1, int n = 1) {
    for (int i = 0; i < n; ++i) mgr->update(dt);
  }
  // Rooms are told apart by the anchor's x, as room() lays them out. Null means the building's
  // records are not loaded.
  const RoomInstance* inst(int i, const std::string& key = "b") const {
    for (const auto& r : mgr->instances())
      if (r->bkey == key && r->anchor[0] == 2 + 11 * i) return r.get();
    return nullptr;
  }
  // COLD also stands for a room that is not loaded at all; tests that must tell the two apart look
  // at instances().
  RoomState state(int i) const { return inst(i) ? inst(i)->state : COLD; }
  bool shown(int i) const { return inst(i) && inst(i)->node && !inst(i)->node->root.is_stashed(); }

  testsupport::ConsoleCapture console;
  engine::NodePath render{"render"};
  std::unique_ptr<World> world;
  std::unique_ptr<InteriorManager> mgr;
  std::filesystem::path plans;
  // Inside building "b" but north of the rooms, in front of their doors.
  glm::dvec3 eye{8.0, 20.0, 2.62};
};

TEST_F(InteriorsTest, a_world_without_a_registry_builds_nothing_and_starts_no_thread) {
  make();
  step(0.5, 4);
  EXPECT_TRUE(mgr->registry.buildings().empty());
  EXPECT_TRUE(mgr->instances().empty());
  EXPECT_EQ(mgr->prewarms_started(), 0);
  EXPECT_EQ(console.count("[interiors]"), 0);
}

TEST_F(InteriorsTest, the_reader_keeps_inclusive_boxes_and_skips_what_it_cannot_use) {
  registry(Json::array({room(0)}), "b", {{0, 0, 1}, {20, 31, 12}});
  registry(Json::array({room(0)}), "wide", {{100, 0, 1}, {2000, 31, 12}});
  registry(Json::array({room(0)}), "high", {{100, 0, 1}, {120, 31, 400}});
  // "con" is a reserved device name on Windows, so it cannot serve as a file name there.
  registry(Json::array(), "con", {{100, 0, 1}, {120, 31, 12}});
  registry(Json::array(), "nobox", "corner");
  const auto dir = world_dir() / "interiors";
  std::ofstream(dir / "odd.json") << "[1, 2]";
  std::ofstream(dir / "strange.json") << R"({"rooms": [{"room": "den", "anchor": "x"}, 7, {"room": "den"}]})";
  InteriorRegistry reg(world_dir());
  ASSERT_EQ(reg.buildings().size(), 1u);
  EXPECT_EQ(console.count("[interiors] building 'wide'"), 1);
  EXPECT_EQ(console.count("[interiors] building 'high'"), 1);
  EXPECT_EQ(console.count("\"con\" cannot name a registry file"), 1);
  // The far bound names a whole cell: with x up to 20, 20.999 is still inside and 21.0 is not.
  // Coordinates round down, so -0.001 belongs to cell -1, where cutting towards zero would have
  // let it in.
  EXPECT_EQ(reg.building_at(20.999, 5, 3), "b");
  EXPECT_EQ(reg.building_at(21.0, 5, 3), std::nullopt);
  EXPECT_EQ(reg.building_at(0.0, 31.5, 12.9), "b");
  EXPECT_EQ(reg.building_at(-0.001, 5, 3), std::nullopt);
  // Neither "odd" nor "strange" is in the index; rooms() goes by the key alone.
  EXPECT_TRUE(reg.rooms("odd").empty());
  // One of the three entries survives. None of them names a box, so the 9 by 13 by 5 is filled in.
  ASSERT_EQ(reg.rooms("strange").size(), 1u);
  EXPECT_EQ(reg.rooms("strange")[0].box, (RoomCell{9, 13, 5}));
  EXPECT_TRUE(reg.rooms("../w/interiors/b").empty());
}

TEST_F(InteriorsTest, doors_and_gates_decide_what_wakes) {
  const RoomInstance r("b", *read_room(room(0, "always")));
  EXPECT_TRUE(door_open(*world, {{6, 15, 1}}));  // air: a hole where the door was
  door(6, 15, 1);
  door(7, 15, 1);
  // Two shut doors keep the room closed and an empty list counts as closed too; below, one open
  // door of the two is enough.
  EXPECT_FALSE(door_open(*world, {{6, 15, 1}, {7, 15, 1}}));
  EXPECT_FALSE(door_open(*world, {}));
  world->set_block(7, 15, 1, block_id("door_wood_open"));
  EXPECT_TRUE(door_open(*world, {{6, 15, 1}, {7, 15, 1}}));
  // "always" holds on the floor band (anchor z - 1 .. anchor z + height + 1) and nowhere else.
  EXPECT_TRUE(r.want_live(*world, {40, 20, 0.0}));
  // The anchor's z is 1 and the height 5, so the band runs from 0 to 7, both ends included. The
  // eye at x 40 is far from the room, which "always" does not mind.
  EXPECT_TRUE(r.want_live(*world, {40, 20, 7.0}));
  EXPECT_FALSE(r.want_live(*world, {40, 20, 9.0}));
  // The box is widened by half a cell: the anchor's 2 less 0.5 gives 1.5, which still counts as
  // inside.
  EXPECT_TRUE(r.inside({1.5, 1.5, 1.0}));
  EXPECT_FALSE(r.inside({1.49, 1.5, 1.0}));
  // Measured from the middle of the door cell: 27.5 - 15.5 = 12 is still near, 12.1 is not.
  EXPECT_TRUE(r.near({6.5, 27.5, 2.0}));
  EXPECT_FALSE(r.near({6.5, 27.6, 2.0}));
  Json bare = room(0);
  bare.erase("doors");
  // Without doors the distance is taken from the anchor (2, 2, 1), giving steps of 1, 2 and 2,
  // squared and summed to 9.
  EXPECT_DOUBLE_EQ(RoomInstance("b", *read_room(bare)).door_dist2({3, 4, 3}), 1 + 4 + 4);
}

TEST_F(InteriorsTest, rooms_behind_closed_doors_build_hidden_nearest_first_and_an_opened_door_shows_one) {
  for (int i = 0; i < 3; ++i) door(6 + 11 * i, 15, 1);
  registry(Json::array({room(0), room(1), room(2)}));
  // The doors' centres are at x 6.5, 17.5 and 28.5, so room 2 is nearest, then room 1, then room
  // 0.
  eye = {26.0, 20.0, 2.62};
  make();
  step();  // evaluates: all three queued
  EXPECT_EQ(mgr->queue().size(), 3u);
  EXPECT_EQ(mgr->prewarms_started(), 1);
  // One row for each tick after the evaluation: a single room is built per tick, and with the
  // doors shut it stops at WARM.
  const RoomState built[3][3] = {{COLD, COLD, WARM}, {COLD, WARM, WARM}, {WARM, WARM, WARM}};
  for (const auto& expect : built) {
    step();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state(i), expect[i]) << i;
  }
  EXPECT_FALSE(shown(0) || shown(1) || shown(2));
  EXPECT_EQ(console.count("[interiors] no baked prop ghost"), 3);  // once per room
  world->set_block(17, 15, 1, block_id("door_wood_open"));
  // Room 1 is already built, so one short tick is enough to show it.
  step(0.01);
  EXPECT_EQ(state(1), LIVE);
  EXPECT_TRUE(shown(1));
  EXPECT_FALSE(shown(0));
}

TEST_F(InteriorsTest, stepping_into_an_unbuilt_room_puts_it_first_and_shows_it_when_built) {
  for (int i = 0; i < 3; ++i) door(6 + 11 * i, 15, 1);
  registry(Json::array({room(0), room(1), room(2)}));
  eye = {26.0, 20.0, 2.62};
  make();
  step();
  eye = {4.0, 5.0, 2.62};                // inside room 0, the farthest in the queue
  mgr->force_live(std::string("nope"));  // no such building: only the evaluation it asks for
  step(0.01);
  ASSERT_FALSE(mgr->queue().empty());
  // By distance to the doors this room would come last; having the eye inside it overrides that
  // order.
  EXPECT_EQ(mgr->queue().front(), inst(0));
  EXPECT_TRUE(inst(0)->popped);
  // The next tick both builds and shows it, with no stop at WARM.
  step(0.01);
  EXPECT_EQ(state(0), LIVE);
  EXPECT_TRUE(shown(0));
}

TEST_F(InteriorsTest, rooms_left_behind_wait_out_both_holds_and_leaving_drops_all) {
  for (int i = 0; i < 2; ++i) door(6 + 11 * i, 15, 1, true);
  registry(Json::array({room(0), room(1)}));
  make();
  step(0.1, 5);
  ASSERT_EQ(state(0), LIVE);
  ASSERT_EQ(state(1), LIVE);
  // Above the rooms' band, which ends at z 7, yet within the building's box, which reaches z 12.
  // The rooms are unwanted but the building stays loaded.
  eye.z = 10.0;  // another floor of the same building
  const double left = mgr->t();
  while (mgr->t() < left + 5.8) step();
  EXPECT_EQ(state(0), LIVE);
  while (mgr->t() < left + 7.1) step();
  // The live hold is 6 s; the margins around it leave room for the tick length and for the time of
  // the evaluation.
  EXPECT_EQ(state(0), WARM);
  EXPECT_FALSE(shown(0));
  while (mgr->t() < left + 35.8) step();
  EXPECT_EQ(state(0), WARM);
  while (mgr->t() < left + 38.1) step();
  // The warm hold follows the live one, about 30 s more, so the node is dropped near 36 s after
  // leaving. The record itself stays loaded.
  EXPECT_EQ(state(0), COLD);
  EXPECT_FALSE(inst(0)->node);
  eye.z = 2.62;
  step(0.1, 10);
  ASSERT_EQ(state(1), LIVE);
  // Outside the building's box no hold applies: one tick drops the rooms, live or not.
  eye = {200.0, 20.0, 2.62};
  step(0.5);
  EXPECT_TRUE(mgr->instances().empty());
  EXPECT_EQ(mgr->root.get_num_children(), 0);
}

TEST_F(InteriorsTest, the_seventh_room_wanted_live_stays_warm) {
  Json rooms = Json::array();
  for (int i = 0; i < 7; ++i) rooms.push_back(room(i, "always"));
  registry(rooms);
  eye = {2.0, 20.0, 2.62};
  make();
  // Twenty ticks are more than the seven builds need, so room 6 is held back by the limit of six
  // live rooms and not by the queue. It is also the farthest from the eye.
  step(0.1, 20);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(state(i), LIVE) << i;
  EXPECT_EQ(state(6), WARM);
}

TEST_F(InteriorsTest, a_prefetch_loads_its_building_until_it_lapses) {
  registry(Json::array({room(0)}));
  eye = {200.0, 20.0, 2.62};
  make();
  mgr->prefetch({300.0, 300.0, 1.0});
  // No building contains that point, so there is nothing to wait for.
  EXPECT_FALSE(mgr->prefetch_pending());
  mgr->prefetch({4.0, 5.0, 1.0});
  EXPECT_TRUE(mgr->prefetch_pending());
  step(0.1, 3);
  EXPECT_EQ(state(0), WARM);  // built for the arrival, hidden
  while (mgr->t() < 15.2) step();
  // The prefetch lapses at about 15 s.
  EXPECT_FALSE(mgr->prefetch_pending());
  while (mgr->t() < 46.0) step(0.5);
  // Once it has lapsed, the building nobody reached is unloaded after roughly 30 s more.
  EXPECT_TRUE(mgr->instances().empty());
  // Arriving ends a prefetch at once.
  mgr->prefetch({4.0, 5.0, 1.0});
  eye = {4.0, 20.0, 2.62};
  step(0.1);
  EXPECT_FALSE(mgr->prefetch_pending());
}

TEST_F(InteriorsTest, forced_rooms_show_count_and_fall_back_through_the_holds) {
  registry(Json::array({room(0, "door", "study"), room(1), room(2)}));
  eye = {200.0, 20.0, 2.62};
  make();
  EXPECT_EQ(mgr->force_live(std::string("nope")), 0);
  // Returns how many rooms matched. The hold of 0.0 s keeps none of them up, so only the room
  // matched by the next calls is forced for the default time.
  EXPECT_EQ(mgr->force_live(std::string("b"), std::string("den"), 0.0), 3);  // the room id matches too
  EXPECT_EQ(mgr->force_live(std::string("b"), std::string("study")), 1);
  EXPECT_EQ(mgr->force_live(std::nullopt, std::string("study")), 1);
  EXPECT_EQ(mgr->instances().size(), 3u);
  EXPECT_EQ(mgr->prewarms_started(), 1);  // loaded once, warmed once
  step(0.1, 4);
  EXPECT_EQ(state(0), LIVE);
  EXPECT_TRUE(shown(0));
  while (mgr->t() < 15.0) step();
  // Forced at time 0, the room falls at about 10 + 6 = 16 s, between this check and the one at 17
  // s.
  EXPECT_EQ(state(0), LIVE);  // the force ran out at 10 s; the 6 s hold follows
  while (mgr->t() < 17.0) step();
  EXPECT_EQ(state(0), WARM);
  while (mgr->t() < 48.0) step(0.5);
  // The warm hold then ends near 46 s and the building goes with it.
  EXPECT_TRUE(mgr->instances().empty());
}

// A picture from inside a building the player is not in: every room of that building is built
// and shown by the call itself, since the picture is drawn before another frame runs.
TEST_F(InteriorsTest, waking_a_building_shows_all_its_rooms_at_once_and_no_other) {
  registry(Json::array({room(0), room(1), room(2)}));
  registry(Json::array({room(0)}), "c", {{0, 40, 1}, {20, 60, 12}});
  // Outside both buildings, so whatever gets loaded comes from wake() and not from the player's
  // position.
  eye = {200.0, 20.0, 2.62};
  make();
  step();
  EXPECT_EQ(mgr->wake("nope"), 0);
  EXPECT_EQ(mgr->wake("b"), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(state(i), LIVE) << i;
    EXPECT_TRUE(shown(i)) << i;
  }
  // wake() builds within the call and leaves nothing queued for later ticks.
  EXPECT_TRUE(mgr->queue().empty());
  EXPECT_EQ(mgr->instances().size(), 3u) << "building c stays unloaded";
  // Woken twice in a row: nothing is built again.
  const Room* first = inst(0)->node.get();
  EXPECT_EQ(mgr->wake("b"), 3);
  // The same address means the built room was kept and not replaced.
  EXPECT_EQ(inst(0)->node.get(), first);
  // Held for the default 10 s, then down through the 6 s live hold.
  while (mgr->t() < 15.0) step();
  EXPECT_EQ(state(0), LIVE);
  while (mgr->t() < 17.0) step();
  EXPECT_EQ(state(0), WARM);

  mgr->set_enabled(false);
  // While switched off, wake() refuses with 0 and loads nothing.
  EXPECT_EQ(mgr->wake("b"), 0);
  EXPECT_TRUE(mgr->instances().empty());
}

TEST_F(InteriorsTest, switching_off_drops_every_room_and_on_brings_them_back) {
  door(6, 15, 1, true);
  registry(Json::array({room(0)}));
  make();
  step(0.1, 3);
  ASSERT_EQ(state(0), LIVE);
  mgr->set_enabled(false);
  EXPECT_TRUE(mgr->instances().empty());
  const double t = mgr->t();
  step(0.1, 5);
  // The manager's clock stands still while it is off, so holds do not run down in that time.
  EXPECT_DOUBLE_EQ(mgr->t(), t);
  mgr->set_enabled(true);
  step(0.1, 8);
  EXPECT_EQ(state(0), LIVE);
  mgr->destroy();
  EXPECT_TRUE(mgr->root.is_empty());
  world->set_block(6, 15, 1, AIR);  // the listener is gone with the manager's rooms
}

TEST_F(InteriorsTest, a_missing_plan_leaves_its_record_inert) {
  Json r = room(0, "always");
  // No plan file of this name was written to the plans folder.
  r["room"] = "attic";
  registry(Json::array({r, room(1, "always"), room(2, "always", "x")}));
  make();
  step(0.1, 5);
  EXPECT_EQ(console.count("[interiors] no shipped plan 'attic' (b attic) — record inert"), 1);
  // The record stays in the list, marked invalid, and the rooms beside it still come up.
  EXPECT_FALSE(inst(0)->valid);
  EXPECT_EQ(state(1), LIVE);
}

}  // namespace
}  // namespace qorvale::testing

namespace qorvale::testing {
namespace {

// Adds up the geoms inside the nodes, not the nodes: flattening merges geoms, and this is the
// number that shows it.
int geoms_below(const engine::NodePath& root) {
  int n = 0;
  for (const auto& np : root.find_all_matches("**/+" + std::string(engine::GeomNode::KIND)))
    n += np.node()->payload_as<engine::GeomNode>()->get_num_geoms();
  return n;
}

TEST_F(InteriorsTest, the_shipped_hall_stamps_every_prop_and_flattens_to_one_geom_per_state) {
  RoomPeers peers;
  peers.world = world.get();
  peers.render = render;
  peers.assets_root = ASSETS;
  const auto plan = load_plan("hall");
  ASSERT_TRUE(plan);
  auto loose = stamp_room(peers, *plan, {2, 2, 1});
  EXPECT_TRUE(loose->missing.empty());
  EXPECT_EQ(loose->root.get_name(), "room_hall");
  // One child per prop holds only because nothing was missing; an absent prop gets no child.
  EXPECT_EQ(loose->root.get_num_children(), static_cast<int>(plan->props.size()));
  const int loose_geoms = geoms_below(loose->root);
  // The same room built flattened, to set against the loose copy.
  Room flat(peers, *plan, {2, 2, 1}, {}, 0, true);
  EXPECT_GT(loose_geoms, geoms_below(flat.root));
  EXPECT_LE(geoms_below(flat.root), 20);
  // Colour scale from the sky light in the middle of the room: open sky there.
  EXPECT_NEAR(flat.root.get_color_scale().x, 1.0, 1e-6);
  // The rooms share the loader's models: removing one leaves the other whole.
  loose->remove();
  EXPECT_TRUE(loose->root.is_empty());
  EXPECT_TRUE(loose->models.empty());
  EXPECT_GT(geoms_below(flat.root), 0);
  const auto again = stamp_room(peers, *plan, {2, 2, 1});
  // A full count from a new stamping shows that neither flattening nor removal altered the shared
  // models.
  EXPECT_EQ(geoms_below(again->root), loose_geoms);
}

TEST_F(InteriorsTest, an_absent_prop_named_twice_is_reported_once_per_room) {
  std::ofstream(plans / "twice.json")
      << R"({"room": "twice", "voxel_box": [9, 13, 5], "interior": [8.4, 12.2],
      "props": [{"asset": "ghost", "pos": [1, 1, 0.2], "yaw": 0}, {"asset": "ghost", "pos": [2, 1, 0.2], "yaw": 0},
                {"asset": "chair", "pos": [3, 1, 0.2], "yaw": 0}]})";
  RoomPeers peers;
  peers.world = world.get();
  peers.assets_root = ASSETS;
  const auto plan = load_plan("twice", plans);
  ASSERT_TRUE(plan);
  const auto a = stamp_room(peers, *plan, {0, 0, 1});
  const auto b = stamp_room(peers, *plan, {0, 0, 1});
  // Two rooms with two mentions each give two messages, not four. Only the chair becomes a child.
  EXPECT_EQ(console.count("[interiors] no baked prop ghost ("), 2);
  EXPECT_EQ(a->root.get_num_children(), 1);
  EXPECT_EQ(a->missing, std::set<std::string>{"ghost"});
  // A fifth argument of 1 is refused by exception; the rooms built elsewhere here pass 0.
  EXPECT_THROW(Room(peers, *plan, {0, 0, 1}, {}, 1), std::invalid_argument);
}

}  // namespace
}  // namespace qorvale::testing
