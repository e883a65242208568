// The showcase build plans. Each plan works in its own frame whose origin its anchor places
// on the first cell above the site's ground; the stages of one world share that frame.

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "tools/showcasegen/showcasegen.h"

namespace showcasegen {

using util::Json;

namespace {

using V = std::array<int, 3>;

Json v(V a) { return Json::array({a[0], a[1], a[2]}); }

class Plan {
 public:
  Plan(std::string name, V anchor)
      : _j{{"name", std::move(name)},
           {"anchor", {{"x", anchor[0]}, {"y", anchor[1]}, {"z", anchor[2]}, {"rotation", 0}}},
           {"ops", Json::array()}} {}

  Json& ops() { return _j["ops"]; }
  Plan& fill(V p, V s, const std::string& b) {
    return add({{"op", "fill"}, {"pos", v(p)}, {"size", v(s)}, {"block", b}});
  }
  Plan& clear(V p, V s) { return add({{"op", "clear"}, {"pos", v(p)}, {"size", v(s)}}); }
  Plan& hollow(V p, V s, const std::string& b, int t = 1, bool floor = true, bool roof = true) {
    return add({{"op", "hollow"},
                {"pos", v(p)},
                {"size", v(s)},
                {"block", b},
                {"thickness", t},
                {"floor", floor},
                {"roof", roof}});
  }
  // Walls only, open at the top and bottom.
  Plan& walls(V p, V s, const std::string& b, int t = 1) { return hollow(p, s, b, t, false, false); }
  Plan& cylinder(V p, V s, const std::string& b, bool hollow = false) {
    return add({{"op", "cylinder"}, {"pos", v(p)}, {"size", v(s)}, {"block", b}, {"hollow", hollow}});
  }
  Plan& dome(V p, V s, const std::string& b, bool hollow = false) {
    return add({{"op", "dome"}, {"pos", v(p)}, {"size", v(s)}, {"block", b}, {"hollow", hollow}});
  }
  Plan& line(V a, V b, const std::string& block, int t = 1) {
    return add({{"op", "line"}, {"from", v(a)}, {"to", v(b)}, {"block", block}, {"thickness", t}});
  }
  Plan& cells(const std::vector<std::pair<V, std::string>>& list) {
    Json b = Json::array();
    for (const auto& [p, name] : list) b.push_back(Json::array({p[0], p[1], p[2], name}));
    return add({{"op", "blocks"}, {"blocks", b}});
  }
  Plan& cell(V p, const std::string& name) { return cells({{p, name}}); }
  Plan& stairs(V from, const std::string& dir, int length, int width, const std::string& b,
               const std::string& core = {}) {
    Json o{{"op", "stair_run"}, {"from", v(from)}, {"direction", dir},
           {"length", length},  {"width", width},  {"block", b}};
    if (!core.empty()) o["core"] = core;
    return add(std::move(o));
  }
  Plan& repeat(Json body, int count, V step) {
    return add({{"op", "repeat"}, {"body", std::move(body)}, {"count", count}, {"step", v(step)}});
  }
  Plan& replace(V p, V s, Json from, const std::string& to) {
    return add({{"op", "replace"}, {"pos", v(p)}, {"size", v(s)}, {"from", std::move(from)}, {"to", to}});
  }

  // A stepped gable over a box of footprint (sx, sy) at height z, its ridge running along x.
  Plan& gable(V p, int sx, int sy, const std::string& b) {
    for (int k = 0; 2 * k < sy; ++k) fill({p[0] - 1, p[1] - 1 + k, p[2] + k}, {sx + 2, sy + 2 - 2 * k, 1}, b);
    return *this;
  }
  // The same with the ridge along y, over a box long in y.
  Plan& gable_y(V p, int sx, int sy, const std::string& b) {
    for (int k = 0; 2 * k < sx; ++k) fill({p[0] - 1 + k, p[1], p[2] + k}, {sx + 2 - 2 * k, sy, 1}, b);
    return *this;
  }
  // A row of window openings along x (face y) or along y (face x), glazed.
  Plan& windows_x(V first, int count, int spacing, int h, const std::string& glass) {
    return repeat(Json{{"op", "fill"}, {"pos", v(first)}, {"size", v({2, 1, h})}, {"block", glass}}, count,
                  {spacing, 0, 0});
  }
  Plan& windows_y(V first, int count, int spacing, int h, const std::string& glass) {
    return repeat(Json{{"op", "fill"}, {"pos", v(first)}, {"size", v({1, 2, h})}, {"block", glass}}, count,
                  {0, spacing, 0});
  }
  // Merlons every other cell along a wall top, from `a` for `n` cells in the step's direction.
  Plan& merlons(V a, V step, int n, const std::string& b) {
    return repeat(Json{{"op", "fill"}, {"pos", v(a)}, {"size", v({1, 1, 1})}, {"block", b}}, (n + 1) / 2,
                  {2 * step[0], 2 * step[1], 0});
  }
  // A lamp post: a fence column with a lantern on top.
  Plan& post(V base, int h, const std::string& lamp = "lantern") {
    fill(base, {1, 1, h}, "fence_steel");
    return cell({base[0], base[1], base[2] + h}, lamp);
  }

  Json done() const { return _j; }

 private:
  Plan& add(Json op) {
    _j["ops"].push_back(std::move(op));
    return *this;
  }
  Json _j;
};

// --- the monastery on its cliff (world frame origin at -24, 10, 173; the plateau's top is 172) ---

constexpr V MONASTERY{-24, 10, 173};

Plan monastery(const std::string& stage) { return Plan("cliff monastery: " + stage, MONASTERY); }

// A cell of the monastery's frame in the world.
V at_monastery(V f) { return {f[0] + MONASTERY[0], f[1] + MONASTERY[1], f[2] + MONASTERY[2]}; }

// The east range: two storeys of two furnished rooms each, 9 x 13 x 5 inside, between an
// inner wall at y 14; the lift tower on its south side carries riders to the upper floor and a
// lookout. Frame cells.
constexpr V RANGE{40, 0, 0}, RANGE_SIZE{11, 29, 11};
constexpr V TOWER{42, -6, 0}, TOWER_SIZE{7, 7, 17};
constexpr int UPPER = 6, LOOKOUT = 13;  // the feet levels of the upper floor and the lookout
struct Room {
  const char* room;
  const char* label;
  V anchor, door;
};
constexpr Room ROOMS[] = {
    {"kitchen", "refectory", {41, 1, 0}, {40, 7, 0}},
    {"library", "library", {41, 15, 0}, {40, 21, 0}},
    {"bedroom", "dormitory cell", {41, 1, UPPER}, {45, 0, UPPER}},
    {"hall", "chapter room", {41, 15, UPPER}, {45, 14, UPPER}},
};
constexpr V TOWER_DOOR{42, -3, 0};
struct Lift {
  V button, dest;
  const char* label;
  double heading;
};
constexpr Lift LIFTS[] = {
    {{47, -3, 1}, {45, -3, UPPER}, "upper floor", 0.0},
    {{47, -3, UPPER + 1}, {45, -3, LOOKOUT}, "lookout", 180.0},
    {{47, -3, LOOKOUT + 1}, {45, -3, 0}, "court", 90.0},
};

std::vector<NamedPlan> monastery_plans() {
  std::vector<NamedPlan> out;
  auto put = [&](const char* j, const Plan& p) {
    out.push_back({fmt::format("cliff_monastery_{}.json", j), p.done()});
  };
  {
    Plan p = monastery("site");
    p.clear({-8, -6, 0}, {66, 48, 24});          // whatever stood on the plateau
    p.fill({-8, -6, -4}, {66, 48, 3}, "stone");  // a sound footing
    p.fill({-8, -6, -1}, {66, 48, 1}, "grass");
    p.fill({-2, -2, -1}, {52, 14, 1}, "flagstones");  // the court before the halls
    p.fill({20, 12, -1}, {7, 30, 1}, "cobble_path");
    put("1_site", p);
  }
  {
    Plan p = monastery("halls");
    // The great hall: nave with a stepped slate roof and a clerestory of tall windows.
    p.walls({10, 14, 0}, {28, 14, 9}, "stone_bricks");
    p.fill({11, 15, -1}, {26, 12, 1}, "wood_floor");
    p.gable({10, 14, 9}, 28, 14, "roof_slate");
    p.windows_x({12, 14, 3}, 6, 4, 4, "window_glass");
    p.windows_x({12, 27, 3}, 6, 4, 4, "window_glass");
    p.clear({22, 14, 0}, {3, 1, 5});  // the great door
    // The east range: refectory and library below, a dormitory cell and the chapter room
    // above, under a terracotta roof; its windows look over the court and the cloister.
    p.walls(RANGE, RANGE_SIZE, "cobblestone");
    p.fill({41, 1, -1}, {9, 27, 1}, "oak_planks");
    p.fill({41, 1, UPPER - 1}, {9, 27, 1}, "oak_planks");
    p.fill({41, 14, 0}, {9, 1, 11}, "cobblestone");  // the inner wall
    for (int x : {40, 50}) {
      p.windows_y({x, 3, 2}, 2, 7, 2, "glass_pane");
      p.windows_y({x, 17, 2}, 2, 7, 2, "glass_pane");
      p.windows_y({x, 3, UPPER + 1}, 4, 7, 2, "glass_pane");
    }
    p.gable_y({40, 0, 11}, 11, 29, "roof_terracotta");
    // The lift tower, built after the roof so that its walls stand through the eaves.
    p.walls(TOWER, TOWER_SIZE, "stone_bricks");
    p.fill({43, -5, UPPER - 1}, {5, 5, 1}, "oak_planks");
    p.fill({43, -5, LOOKOUT - 1}, {5, 5, 1}, "oak_planks");
    p.clear({44, -6, LOOKOUT}, {3, 1, 3});  // the lookout's openings over the valley and the court
    p.clear({42, -4, LOOKOUT}, {1, 3, 3});
    p.dome({41, -7, 17}, {9, 9, 5}, "roof_slate");
    put("2_halls", p);
  }
  {
    Plan p = monastery("sanctum");
    // A round chapel behind the hall's west end, under a copper dome with a gilt lantern.
    p.cylinder({-6, 22, 0}, {15, 15, 12}, "marble", true);
    p.fill({-5, 23, -1}, {13, 13, 1}, "marble_dark");
    p.dome({-7, 21, 12}, {17, 17, 8}, "verdigris_copper", true);
    p.cylinder({0, 28, 19}, {3, 3, 4}, "gold_leaf");
    p.cell({1, 29, 23}, "gold_leaf");
    p.clear({8, 28, 0}, {2, 3, 4});  // the passage from the hall
    p.clear({9, 28, 0}, {1, 3, 4});
    p.repeat(Json{{"op", "fill"}, {"pos", v({-6, 29, 4})}, {"size", v({1, 1, 4})}, {"block", "window_glass"}},
             2, {14, 0, 0});
    p.fill({1, 36, 4}, {1, 1, 4}, "window_glass");
    p.fill({1, 22, 4}, {1, 1, 4}, "window_glass");
    // A bell tower at the hall's east end.
    p.walls({34, 26, 0}, {5, 5, 20}, "stone_bricks");
    p.clear({35, 26, 14}, {3, 5, 3});
    p.clear({34, 27, 14}, {5, 3, 3});
    p.cell({36, 28, 16}, "bell");
    p.fill({33, 25, 20}, {7, 7, 1}, "stone_bricks");
    p.dome({34, 26, 21}, {5, 5, 4}, "roof_slate");
    put("3_sanctum", p);
  }
  {
    Plan p = monastery("gate");
    // The court's parapet along the cliff with the gatehouse at its middle.
    p.fill({-8, -7, 0}, {66, 1, 1}, "stone_balustrade");
    p.walls({20, -9, 0}, {7, 5, 8}, "stone_bricks");
    p.clear({22, -9, 0}, {3, 5, 5});
    p.fill({22, -9, 4}, {3, 1, 1}, "iron_grille");
    p.merlons({20, -9, 8}, {1, 0, 0}, 7, "stone_bricks");
    p.merlons({20, -5, 8}, {1, 0, 0}, 7, "stone_bricks");
    p.fill({21, -8, 7}, {5, 3, 1}, "stone_bricks");
    // The pilgrims' stair up the cliff face from the valley, on a solid core, to a landing.
    p.stairs({-16, -18, -31}, "e", 31, 3, "stone_brick_stairs", "cobblestone");
    p.fill({15, -18, -2}, {6, 12, 2}, "cobblestone");
    p.fill({15, -18, -1}, {6, 12, 1}, "flagstones");
    p.fill({21, -11, -1}, {5, 3, 1}, "flagstones");
    p.fill({14, -19, 0}, {8, 1, 1}, "stone_balustrade");
    put("4_gate", p);
  }
  {
    Plan p = monastery("light");
    for (int x : {0, 12, 32, 38}) p.post({x, 4, 0}, 3);
    for (int x : {16, 31}) p.post({x, -8, 0}, 2);
    p.post({14, -15, 0}, 2);
    p.repeat(Json{{"op", "blocks"}, {"blocks", {{12, 15, 5, "wall_sconce"}, {12, 26, 5, "wall_sconce"}}}}, 6,
             {4, 0, 0});
    p.cell({1, 29, 17}, "glowstone");
    // A sconce on the west wall of every room of the range, and lanterns in the tower.
    for (const Room& r : ROOMS) p.cell({41, r.anchor[1] + 5, r.anchor[2] + 3}, "wall_sconce");
    for (int z : {0, UPPER, LOOKOUT}) p.cell({43, -5, z}, "lantern");
    put("5_light", p);
  }
  {
    Plan p = monastery("interiors");
    // Pews either side of a red aisle, facing the altar at the west end.
    p.fill({12, 20, -1}, {24, 2, 1}, "carpet_red");
    p.repeat(Json{{"op", "fill"}, {"pos", v({16, 16, 0})}, {"size", v({1, 3, 1})}, {"block", "oak_stairs"}},
             8, {2, 0, 0});
    p.repeat(Json{{"op", "fill"}, {"pos", v({16, 23, 0})}, {"size", v({1, 3, 1})}, {"block", "oak_stairs"}},
             8, {2, 0, 0});
    p.fill({11, 19, 0}, {2, 4, 1}, "marble");
    p.cells({{{11, 20, 1}, "gold_leaf"}, {{11, 21, 1}, "gold_leaf"}});
    p.cells({{{11, 16, 3}, "tapestry_red"}, {{11, 25, 3}, "tapestry_gold"}});
    // The chapel's altar and the dormitory's books.
    p.fill({0, 28, 0}, {3, 3, 1}, "marble_dark");
    p.cell({1, 29, 1}, "gold_leaf");
    // The range's doors, each a working door that opens into a furnished room or the lift,
    // and the lift's call buttons.
    for (const auto& [cell, door] : {std::pair{ROOMS[0].door, "door_wood_w"},
                                     {ROOMS[1].door, "door_wood_w"},
                                     {ROOMS[2].door, "door_wood_s"},
                                     {ROOMS[3].door, "door_wood_s"},
                                     {TOWER_DOOR, "door_wood_w"}})
      p.fill(cell, {1, 1, 2}, door);
    for (const Lift& l : LIFTS) p.cell(l.button, "lift_button");
    put("6_interiors", p);
  }
  {
    Plan p = monastery("polish");
    // The cloister garden, the abbey's banner and the home beacon on the court.
    p.fill({-2, 40, 0}, {50, 1, 1}, "hedge");
    p.fill({-4, 14, 0}, {1, 26, 1}, "hedge");
    p.repeat(Json{{"op", "blocks"},
                  {"blocks", {{0, 8, 0, "flower_white"}, {2, 9, 0, "flower_purple"}, {4, 8, 0, "poppy"}}}},
             6, {7, 0, 0});
    p.cells({{{12, 38, 0}, "tree_blossom"}, {{30, 38, 0}, "tree_blossom"}, {{-2, 4, 0}, "tree_stone_pine"}});
    p.cell({24, 2, 0}, "sanctuary_banner");
    p.cell({46, 36, 0}, "home_beacon");  // arrivals look south-west, over the halls
    p.replace({10, 14, 0}, {28, 14, 9}, "stone_bricks", "mossy_rock");
    p.replace({10, 14, 3}, {28, 14, 6}, "mossy_rock", "stone_bricks");
    put("7_polish", p);
  }
  return out;
}

// The furnish plan of the range: one building, its four rooms with their doors, in the world.
NamedPlan monastery_rooms() {
  const V lo = at_monastery({TOWER[0] - 2, TOWER[1], -1});
  const V hi = at_monastery({RANGE[0] + RANGE_SIZE[0] - 1, RANGE[1] + RANGE_SIZE[1] - 1, 22});
  Json rooms = Json::array();
  for (const Room& r : ROOMS)
    rooms.push_back({{"room", r.room},
                     {"label", r.label},
                     {"anchor", v(at_monastery(r.anchor))},
                     {"box", v({9, 13, 5})},
                     {"rot", 0},
                     {"doors", Json::array({v(at_monastery(r.door))})},
                     {"gate", "door"}});
  return {"cliff_monastery_rooms.json",
          Json::array({{{"building", fmt::format("{},{},{}", lo[0], lo[1], lo[2])},
                        {"label", "the east range"},
                        {"bbox", Json::array({v(lo), v(hi)})},
                        {"rooms", std::move(rooms)}}})};
}

// The lifts up the tower and the working doors of the range, in the world.
NamedPlan monastery_registry() {
  Json lifts = Json::array(), doors = Json::array();
  for (const Lift& l : LIFTS)
    lifts.push_back({{"button", v(at_monastery(l.button))},
                     {"dest", v(at_monastery(l.dest))},
                     {"label", l.label},
                     {"heading", l.heading}});
  for (const Room& r : ROOMS) doors.push_back({{"cell", v(at_monastery(r.door))}, {"label", r.label}});
  doors.push_back({{"cell", v(at_monastery(TOWER_DOOR))}, {"label", "lift tower"}});
  return {"cliff_monastery_registry.json",
          Json{{"lifts", std::move(lifts)}, {"door_markers", std::move(doors)}}};
}

// --- the citadel on its pad (the anchor the recipe gives: -79, -47, 139) ---

NamedPlan citadel() {
  Plan p("citadel", {-79, -47, 139});
  p.fill({1, 1, -1}, {43, 43, 1}, "paving_stones");
  // Curtain walls two thick with a walk on top and merlons on the outer edge.
  p.walls({0, 0, 0}, {45, 45, 9}, "stone_bricks", 2);
  p.merlons({0, 0, 9}, {1, 0, 0}, 45, "stone_bricks");
  p.merlons({0, 44, 9}, {1, 0, 0}, 45, "stone_bricks");
  p.merlons({0, 0, 9}, {0, 1, 0}, 45, "stone_bricks");
  p.merlons({44, 0, 9}, {0, 1, 0}, 45, "stone_bricks");
  // Round towers at the corners under slate cones.
  for (V c : {V{-3, -3, 0}, V{40, -3, 0}, V{-3, 40, 0}, V{40, 40, 0}}) {
    p.cylinder(c, {8, 8, 14}, "cobblestone", true);
    p.fill({c[0] + 1, c[1] + 1, 6}, {6, 6, 1}, "oak_planks");
    p.dome({c[0] - 1, c[1] - 1, 14}, {10, 10, 6}, "roof_slate");
    p.cell({c[0] + 3, c[1] + 3, 20}, "pennant_red");
  }
  // The gatehouse on the south wall with its portcullis.
  p.walls({16, -4, 0}, {13, 8, 12}, "stone_bricks", 2);
  p.clear({19, -4, 0}, {7, 8, 6});
  p.fill({19, -4, 5}, {7, 1, 1}, "iron_grille");
  p.merlons({16, -4, 12}, {1, 0, 0}, 13, "stone_bricks");
  p.fill({18, -2, 10}, {9, 4, 1}, "stone_bricks");
  // The keep: three storeys of granite with a lead roof and a flag.
  p.walls({15, 24, 0}, {15, 15, 18}, "granite", 2);
  p.fill({17, 26, 6}, {11, 11, 1}, "dark_planks");
  p.fill({17, 26, 12}, {11, 11, 1}, "dark_planks");
  p.fill({15, 24, 18}, {15, 15, 1}, "granite");
  p.merlons({15, 24, 19}, {1, 0, 0}, 15, "granite");
  p.merlons({15, 38, 19}, {1, 0, 0}, 15, "granite");
  p.cell({22, 31, 19}, "pennant_gold");
  p.clear({21, 24, 0}, {3, 2, 4});
  p.windows_x({18, 24, 8}, 4, 3, 2, "glass_pane");
  p.windows_x({18, 38, 8}, 4, 3, 2, "glass_pane");
  p.windows_x({18, 24, 14}, 4, 3, 2, "glass_pane");
  p.stairs({17, 26, 0}, "+y", 6, 2, "stone_brick_stairs", "stone_bricks");
  // Barracks and stables along the west wall, a well in the court.
  p.walls({2, 4, 0}, {9, 18, 6}, "dark_planks");
  p.gable({2, 4, 6}, 9, 18, "roof_terracotta");
  p.clear({10, 11, 0}, {1, 3, 3});
  p.walls({34, 4, 0}, {9, 14, 5}, "wood_siding");
  p.gable({34, 4, 5}, 9, 14, "thatch");
  p.clear({34, 9, 0}, {1, 4, 3});
  p.cylinder({20, 12, 0}, {5, 5, 2}, "cobblestone", true);
  p.fill({21, 13, -1}, {3, 3, 1}, "water");
  p.fill({22, 12, 2}, {1, 1, 2}, "fence_wood");
  p.fill({22, 16, 2}, {1, 1, 2}, "fence_wood");
  p.fill({22, 12, 4}, {1, 5, 1}, "oak_planks");
  // Lights on the walk and in the court; the garrison's banner and the home beacon.
  for (int x : {6, 14, 30, 38}) p.cells({{{x, 1, 9}, "lantern"}, {{x, 43, 9}, "lantern"}});
  for (V c : {V{12, 8, 0}, V{32, 8, 0}, V{12, 20, 0}, V{32, 20, 0}}) p.post(c, 3);
  p.cell({26, 10, 0}, "sanctuary_banner");
  p.cell({38, 22, 0}, "home_beacon");  // arrivals look south-west, across the court
  p.fill({19, -10, -1}, {7, 6, 1}, "cobble_path");
  return {"citadel.json", p.done()};
}

// --- the sanctuaries on -202..-83 x -170..-75, ground at 137 ---

constexpr V SANCTUARY{-202, -170, 138};
constexpr int SW = 120, SH = 96;

// A fenced pen with a gate on its south side, a trough, hay and the banner that makes it a
// sanctuary.
void pen(Plan& p, V at, int w, int h, const std::string& fence, const std::string& gate) {
  p.walls(at, {w, h, 1}, fence);
  p.cell({at[0] + w / 2, at[1], 0}, gate);
  p.fill({at[0] + 1, at[1] + 1, -1}, {w - 2, h - 2, 1}, "grass");
  p.hollow({at[0] + 2, at[1] + h - 5, -1}, {6, 3, 2}, "cobblestone", 1, true, false);
  p.fill({at[0] + 3, at[1] + h - 4, 0}, {4, 1, 1}, "water");
  p.cells({{{at[0] + w - 3, at[1] + h - 3, 0}, "hay_bale"},
           {{at[0] + w - 4, at[1] + h - 3, 0}, "hay_bale"},
           {{at[0] + w - 3, at[1] + h - 4, 0}, "hay_bale"}});
  p.cell({at[0] + w / 2, at[1] + h / 2, 0}, "sanctuary_banner");
}

void lodge(Plan& p, V at, int w, int h, const std::string& wall, const std::string& roof) {
  p.fill({at[0], at[1], -1}, {w, h, 1}, "oak_planks");
  p.walls(at, {w, h, 6}, wall);
  p.gable({at[0], at[1], 6}, w, h, roof);
  p.clear({at[0] + w / 2 - 1, at[1], 0}, {2, 1, 3});
  p.windows_x({at[0] + 2, at[1], 2}, (w - 4) / 4, 4, 2, "glass_pane");
  p.windows_x({at[0] + 2, at[1] + h - 1, 2}, (w - 4) / 4, 4, 2, "glass_pane");
  p.fill({at[0] + w / 2 - 3, at[1] - 3, -1}, {6, 3, 1}, "oak_planks");  // the porch
  p.fill({at[0] + w / 2 - 3, at[1] - 3, 0}, {1, 1, 3}, "fence_wood");
  p.fill({at[0] + w / 2 + 2, at[1] - 3, 0}, {1, 1, 3}, "fence_wood");
  p.fill({at[0] + w / 2 - 3, at[1] - 3, 3}, {6, 3, 1}, roof);
  p.fill({at[0] + 1, at[1] + h - 2, 0}, {w - 2, 1, 2}, "bookshelf");
  p.cells({{{at[0] + 2, at[1] + 2, 3}, "lantern"}, {{at[0] + w - 3, at[1] + 2, 3}, "lantern"}});
}

void tower(Plan& p, V at, int h) {
  p.cylinder(at, {9, 9, h}, "stone_bricks", true);
  p.clear({at[0] + 4, at[1], 0}, {1, 1, 3});
  for (int k = 0; k + 4 < h; k += 4) p.fill({at[0] + 2, at[1] + 2, k + 3}, {5, 5, 1}, "oak_planks");
  p.fill({at[0] - 2, at[1] - 2, h}, {13, 13, 1}, "oak_planks");
  p.walls({at[0] - 2, at[1] - 2, h + 1}, {13, 13, 1}, "fence_wood");
  p.repeat(Json{{"op", "fill"},
                {"pos", v({at[0] - 2, at[1] - 2, h + 1})},
                {"size", v({1, 1, 4})},
                {"block", "oak_log"}},
           2, {12, 0, 0});
  p.repeat(Json{{"op", "fill"},
                {"pos", v({at[0] - 2, at[1] + 10, h + 1})},
                {"size", v({1, 1, 4})},
                {"block", "oak_log"}},
           2, {12, 0, 0});
  p.gable({at[0] - 2, at[1] - 2, h + 5}, 13, 13, "roof_terracotta");
  p.cell({at[0] + 4, at[1] + 4, h + 1}, "lantern");
}

Plan sanctuary(const std::string& stage) { return Plan("grand sanctuary: " + stage, SANCTUARY); }

std::vector<NamedPlan> sanctuary_plans() {
  std::vector<NamedPlan> out;
  auto put = [&](const char* j, const Plan& p) {
    out.push_back({fmt::format("grand_sanctuary/sanctuary-{}.json", j), p.done()});
  };
  {
    Plan p = sanctuary("grounds");
    p.fill({0, 44, -1}, {SW, 5, 1}, "cobble_path");
    p.fill({58, 0, -1}, {5, SH, 1}, "cobble_path");
    p.walls({0, 0, 0}, {SW, SH, 2}, "hedge");
    p.clear({58, 0, 0}, {5, 1, 2});
    // A pond with reeds and lilies between the lodge and the tower.
    p.cylinder({34, 58, -3}, {16, 12, 3}, "water");
    p.cells(
        {{{35, 63, 0}, "reed"}, {{48, 62, 0}, "reed"}, {{41, 58, 0}, "reed"}, {{40, 64, -1}, "water_lily"}});
    for (int x = 6; x < SW; x += 14) p.cells({{{x, 52, 0}, "tree_oak"}, {{x + 4, 40, 0}, "bush"}});
    put("grounds", p);
  }
  {
    Plan p = sanctuary("entrance");
    p.fill({52, 1, 0}, {2, 2, 7}, "marble_column");
    p.fill({67, 1, 0}, {2, 2, 7}, "marble_column");
    p.fill({51, 0, 7}, {19, 4, 2}, "stone_bricks");
    p.merlons({51, 0, 9}, {1, 0, 0}, 19, "stone_bricks");
    p.cells({{{54, 0, 9}, "pennant_green"}, {{60, 0, 9}, "pennant_gold"}, {{66, 0, 9}, "pennant_green"}});
    p.cell({60, 1, 4}, "wall_plaque");
    p.cell({56, 6, 0}, "sign_post");
    p.fill({50, 1, -1}, {21, 4, 1}, "flagstones");
    p.cell({116, 92, 0}, "home_beacon");  // arrivals look south-west, over the grounds
    for (int x : {55, 65}) p.post({x, 10, 0}, 3, "streetlamp_lantern");
    put("entrance", p);
  }
  {
    Plan p = sanctuary("pens");
    pen(p, {6, 6, 0}, 30, 26, "fence_wood", "gate_wood");
    pen(p, {80, 6, 0}, 32, 28, "fence_green", "gate_green");
    pen(p, {76, 56, 0}, 36, 32, "fence_wood", "gate_wood");
    put("pens", p);
  }
  {
    Plan p = sanctuary("lodge");
    lodge(p, {6, 62, 0}, 22, 14, "wood_siding", "roof_terracotta");
    put("lodge", p);
  }
  {
    Plan p = sanctuary("tower");
    tower(p, {52, 70, 0}, 20);
    put("tower", p);
  }
  return out;
}

Plan sanctuary2(const std::string& stage) { return Plan("grand sanctuary ii: " + stage, SANCTUARY); }

std::vector<NamedPlan> sanctuary2_plans() {
  std::vector<NamedPlan> out;
  auto put = [&](const char* j, const Plan& p) {
    out.push_back({fmt::format("grand_sanctuary_2/gs2_{}.json", j), p.done()});
  };
  {
    // Level ground at 137 over the whole site, whatever the terrain was, on a skirt of dirt.
    Plan p = sanctuary2("site");
    p.clear({-4, -4, 0}, {SW + 8, SH + 8, 64});
    p.fill({-4, -4, -24}, {SW + 8, SH + 8, 23}, "dirt");
    p.fill({-4, -4, -1}, {SW + 8, SH + 8, 1}, "grass");
    put("10_site", p);
  }
  {
    Plan p = sanctuary2("paths");
    p.walls({4, 4, -1}, {SW - 8, SH - 8, 1}, "gravel", 3);  // the ring road
    p.fill({4, 46, -1}, {SW - 8, 4, 1}, "flagstones");
    p.fill({58, 4, -1}, {4, SH - 8, 1}, "flagstones");
    p.fill({-4, 46, -1}, {8, 4, 1}, "flagstones");  // the west entrance
    put("20_paths", p);
  }
  {
    Plan p = sanctuary2("pens west");
    pen(p, {10, 10, 0}, 28, 22, "fence_wood", "gate_wood");
    pen(p, {10, 58, 0}, 28, 24, "fence_green", "gate_green");
    put("30_pens_west", p);
  }
  {
    Plan p = sanctuary2("pens north");
    pen(p, {42, 60, 0}, 14, 22, "fence_blue", "gate_blue");
    pen(p, {66, 60, 0}, 24, 22, "fence_wood", "gate_wood");
    put("40_pens_north", p);
  }
  {
    // A savanna paddock with a raised viewing deck.
    Plan p = sanctuary2("safari");
    p.walls({66, 10, 0}, {46, 32, 1}, "fence_steel");
    p.cell({88, 41, 0}, "gate_steel");
    p.replace({67, 11, -1}, {44, 30, 1}, "grass", "forest_floor");
    p.cells({{{74, 18, 0}, "tree_acacia"},
             {{96, 30, 0}, "tree_acacia"},
             {{104, 16, 0}, "tree_baobab"},
             {{84, 24, 0}, "yucca"},
             {{90, 14, 0}, "dry_grass"}});
    p.cell({88, 26, 0}, "sanctuary_banner");
    p.fill({62, 20, 0}, {5, 10, 4}, "oak_planks");
    p.clear({62, 21, 0}, {5, 8, 4});
    p.fill({61, 19, 4}, {7, 12, 1}, "oak_planks");
    p.walls({61, 19, 5}, {7, 12, 1}, "fence_wood");
    p.stairs({63, 12, 0}, "+y", 4, 2, "oak_stairs", "oak_planks");
    put("50_safari", p);
  }
  {
    Plan p = sanctuary2("buildings");
    lodge(p, {12, 36, 0}, 18, 8, "cream_brick", "roof_slate");  // the visitor centre by the west gate
    lodge(p, {92, 66, 0}, 16, 14, "wood_siding", "thatch");     // the keepers' barn
    put("60_buildings", p);
  }
  {
    // A rocky knoll in the north-east with a lookout tower on its crown.
    Plan p = sanctuary2("highlands");
    p.dome({92, 44, 0}, {24, 16, 7}, "mossy_rock");
    p.dome({96, 47, 7}, {14, 10, 3}, "grass");
    tower(p, {99, 47, 9}, 12);
    p.stairs({88, 51, 0}, "e", 8, 2, "flagstone_stairs", "cobblestone");
    put("70_highlands", p);
  }
  {
    Plan p = sanctuary2("flora");
    p.cylinder({42, 30, -3}, {14, 10, 3}, "water");
    p.cells(
        {{{43, 34, 0}, "reed"}, {{55, 33, 0}, "reed"}, {{48, 30, 0}, "reed"}, {{47, 35, -1}, "water_lily"}});
    for (int x = 2; x < SW; x += 12)
      p.cells({{{x, 1, 0}, "tree_eucalyptus"},
               {{x + 6, SH - 2, 0}, "tree_elm"},
               {{x + 3, 52, 0}, "flower_blue"}});
    for (int y = 8; y < SH; y += 12) p.cells({{{1, y, 0}, "tree_plane"}, {{SW - 2, y + 6, 0}, "bush"}});
    put("80_flora", p);
  }
  {
    Plan p = sanctuary2("lights");
    for (int x = 8; x < SW - 4; x += 16) p.post({x, 45, 0}, 4, "streetlamp_globe");
    for (int y = 8; y < SH - 4; y += 16) p.post({57, y, 0}, 4, "streetlamp_globe");
    p.cell({114, 90, 0}, "home_beacon");  // arrivals look south-west, over the sanctuary
    p.cells({{{0, 45, 0}, "pennant_blue"}, {{0, 50, 0}, "pennant_blue"}});
    put("90_lights", p);
  }
  return out;
}

Json vantage(V pos, V look, const std::string& name, double hour = 10.5) {
  return Json{{"name", name}, {"pos", v(pos)}, {"look_at", v(look)}, {"hour", hour}};
}

}  // namespace

std::vector<NamedPlan> plans() {
  std::vector<NamedPlan> out = monastery_plans();
  out.push_back(monastery_rooms());
  out.push_back(monastery_registry());
  out.push_back(citadel());
  for (auto& p : sanctuary_plans()) out.push_back(std::move(p));
  for (auto& p : sanctuary2_plans()) out.push_back(std::move(p));
  return out;
}

std::vector<NamedPlan> vantage_files() {
  auto file = [](const char* world, Json list) {
    return NamedPlan{fmt::format("vantages/{}.json", world),
                     Json{{"hour", 10.5}, {"vantages", std::move(list)}}};
  };
  // Inside each room of the range, from the corner away from its door toward the door's wall:
  // all at one hour, one boot, since the tour wakes the rooms of the building it stands in.
  Json monastery{vantage({-60, -70, 170}, {0, 20, 172}, "valley"),
                 vantage({40, -10, 200}, {0, 30, 180}, "court"),
                 vantage({-8, 12, 179}, {16, 22, 176}, "range_doors"),
                 vantage({-60, -70, 170}, {0, 20, 172}, "dusk", 18.5)};
  for (const Room& room : ROOMS) {
    const V a = room.anchor;
    monastery.push_back(vantage(at_monastery({a[0] + 8, a[1] + 12, a[2] + 3}),
                                at_monastery({a[0], a[1] + 3, a[2] + 1}), room.label, 11.0));
  }
  // The lift: its call button in the tower's foot, and the view from the lookout it rides to.
  monastery.push_back(vantage(at_monastery({43, -2, 2}), at_monastery(LIFTS[0].button), "lift", 12.0));
  monastery.push_back(
      vantage(at_monastery({45, -3, LOOKOUT + 2}), at_monastery({45, -60, -30}), "lookout", 12.0));
  return {
      file("monastery", std::move(monastery)),
      file("citadel_demo", {vantage({-110, -90, 175}, {-57, -25, 145}, "approach"),
                            vantage({-20, 20, 190}, {-57, -25, 140}, "keep")}),
      file("grand_sanctuary", {vantage({-142, -200, 160}, {-142, -130, 138}, "entrance"),
                               vantage({-60, -60, 190}, {-142, -122, 138}, "overview"),
                               vantage({-172, -162, 143}, {-181, -151, 139}, "banner")}),
      file("grand_sanctuary_2", {vantage({-230, -122, 160}, {-142, -122, 138}, "west_gate"),
                                 vantage({-60, -200, 195}, {-142, -122, 140}, "overview"),
                                 vantage({-144, -110, 143}, {-153, -99, 139}, "banner")}),
      // The arrival on the pavement of the signalised corner at (-8, -8), the junction from
      // above, the district, and the shell around it from over the district's south-west
      // corner: a camera farther out than the chunks around its anchor sees their cut sides.
      file("melbourne",
           {vantage({1, 1, 138}, {-8, -8, 136}, "corner"), vantage({10, 10, 152}, {-8, -8, 136}, "junction"),
            vantage({72, -150, 190}, {72, 32, 136}, "district"),
            vantage({-40, 0, 185}, {-140, -100, 136}, "shell")}),
  };
}

}  // namespace showcasegen
