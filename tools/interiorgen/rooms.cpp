// The room plans: where each prop stands in the furniture frame of a 9 x 13 x 5 bay, with its
// bounds for the door-clearance check. The doorways in the middle of the west and east walls
// stay clear of everything but carpets, so a room fits either way round.
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tools/interiorgen/interiorgen.h"

namespace interiorgen {

namespace {

using util::Json;

constexpr float FLOOR = 0.2f;  // the frame's floor: every prop is lifted by this much

// Rounds to three decimals so that float constants leave no tails in the plan: 0.2f widened to
// double is 0.20000000298 and comes out as 0.2.
double r3(double v) { return std::round(v * 1000.0) / 1000.0; }

// Gathers the document of one room: construct it, call put for each prop, then copy doc out.
class PlanMaker {
 public:
  PlanMaker(const std::vector<Prop>& props, std::string id) : _props(props) {
    // The prop list starts as an explicit empty array, so a room without a single put still
    // carries a list and not null.
    doc = {{"room", id}, {"voxel_box", {9, 13, 5}}, {"interior", {8.4, 12.2}}, {"props", Json::array()}};
  }
  // A prop whose origin stands at (x, y) of the frame, `z` above its floor, turned by `yaw`.
  void put(const std::string& asset, double x, double y, double yaw = 0.0, double z = 0.0) {
    const Prop* prop = nullptr;
    // The search runs to the end, so of two props with the same asset name the later one counts.
    for (const Prop& p : _props)
      if (p.asset == asset) prop = &p;
    if (prop == nullptr) throw std::logic_error("no prop " + asset);
    const V3 lo = prop->lo(), hi = prop->hi();
    // Rounding makes cosine and sine exactly -1, 0 or 1, so yaw has to be a multiple of 90: at 45
    // degrees both would round to 1 and stretch the box. Yaw 90 gives c = 0 and s = 1, yaw -90
    // gives c = 0 and s = -1.
    const double a = yaw * 3.14159265358979323846 / 180.0, c = std::round(std::cos(a)),
                 s = std::round(std::sin(a));
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const float px : {lo[0], hi[0]})
      for (const float py : {lo[1], hi[1]}) {
        // A counterclockwise turn seen from above: at yaw 90 a corner (px, py) goes to (-py, px),
        // so a box from (-1, -0.4) to (1, 0.4) becomes one from (-0.4, -1) to (0.4, 1). Yaw leaves
        // heights alone, so z needs no turn.
        const double rx = px * c - py * s, ry = px * s + py * c;
        x0 = std::min(x0, rx), x1 = std::max(x1, rx), y0 = std::min(y0, ry), y1 = std::max(y1, ry);
      }
    const double pz = FLOOR + z;
    // The box holds the three minima and then the three maxima, already moved to the prop's place,
    // while pos is the prop's own origin.
    doc["props"].push_back(
        {{"asset", asset},
         {"pos", {r3(x), r3(y), r3(pz)}},
         {"yaw", yaw},
         {"aabb", {r3(x + x0), r3(y + y0), r3(pz + lo[2]), r3(x + x1), r3(y + y1), r3(pz + hi[2])}}});
  }
  Json doc;

 private:
  // Held by reference, so the caller's list must outlive the maker.
  const std::vector<Prop>& _props;
};

}  // namespace

// Pairs each room's name with its document, in the order written here. Every room has its own
// maker in its own block, so no prop carries over, and one unknown asset throws before anything is
// returned.
std::vector<std::pair<std::string, Json>> plans(const std::vector<Prop>& props) {
  std::vector<std::pair<std::string, Json>> out;
  {
    PlanMaker m(props, "hall");
    m.put("rug", 4.2, 6.6);
    m.put("sofa", 4.2, 11.7);
    m.put("coffee_table", 4.2, 10.0);
    m.put("armchair", 6.9, 9.6, 90.0);
    m.put("armchair", 1.6, 9.6, -90.0);
    m.put("floor_lamp", 7.7, 11.6);
    m.put("bookshelf", 8.2, 3.0, 90.0);
    m.put("plant", 0.5, 11.6);
    m.put("painting", 4.2, 12.15, 0.0, 1.6);
    m.put("table", 3.6, 2.4);
    m.put("chair", 3.0, 1.6);
    m.put("chair", 4.2, 1.6);
    m.put("chair", 3.6, 3.2, 180.0);
    m.put("curtain", 6.4, 0.1, 0.0, 0.8);
    m.put("pendant_lamp", 4.2, 6.6, 0.0, 3.55);
    out.emplace_back("hall", m.doc);
  }
  {
    PlanMaker m(props, "bedroom");
    m.put("bed", 4.2, 10.9);
    m.put("nightstand", 2.9, 11.7);
    m.put("nightstand", 5.5, 11.7);
    // The lamps repeat the x and y of the nightstands, so a lamp and its nightstand have to be
    // moved together.
    m.put("table_lamp", 2.9, 11.7, 0.0, 0.55);
    m.put("table_lamp", 5.5, 11.7, 0.0, 0.55);
    m.put("rug", 4.2, 8.0);
    m.put("wardrobe", 7.9, 3.4, 90.0);
    m.put("desk", 2.2, 0.45);
    m.put("chair", 2.2, 1.2, 180.0);
    m.put("floor_lamp", 0.5, 0.5);
    m.put("painting", 0.05, 9.8, 90.0, 1.5);
    m.put("curtain", 5.6, 0.1, 0.0, 0.8);
    m.put("plant", 7.9, 11.6);
    m.put("pendant_lamp", 4.2, 6.1, 0.0, 3.55);
    out.emplace_back("bedroom", m.doc);
  }
  {
    PlanMaker m(props, "kitchen");
    m.put("kitchen_counter", 2.9, 11.85);
    m.put("stove", 4.6, 11.85);
    m.put("fridge", 7.8, 11.8);
    m.put("kitchen_counter", 8.05, 8.4, 90.0);
    m.put("table", 4.2, 4.6);
    m.put("chair", 3.6, 3.8);
    m.put("chair", 4.8, 3.8);
    m.put("chair", 3.6, 5.4, 180.0);
    m.put("chair", 4.8, 5.4, 180.0);
    m.put("plant", 0.5, 0.5);
    m.put("painting", 0.05, 9.8, 90.0, 1.5);
    m.put("curtain", 4.2, 0.1, 0.0, 0.8);
    m.put("pendant_lamp", 4.2, 4.6, 0.0, 3.55);
    m.put("pendant_lamp", 3.4, 9.8, 0.0, 3.55);
    out.emplace_back("kitchen", m.doc);
  }
  {
    PlanMaker m(props, "library");
    // Two groups of three at a pitch of 1.1, mirrored about x = 4.2, the middle of the 8.4 wide
    // interior.
    for (const double x : {0.7, 1.8, 2.9, 5.5, 6.6, 7.7}) m.put("bookshelf", x, 12.0);
    for (const double y : {1.2, 2.3, 3.4}) m.put("bookshelf", 8.2, y, 90.0);
    m.put("rug", 4.2, 6.6);
    m.put("desk", 3.6, 7.4);
    m.put("chair", 3.6, 8.1, 180.0);
    m.put("table_lamp", 3.1, 7.4, 0.0, 0.77);
    m.put("armchair", 5.8, 3.6, 180.0);
    m.put("armchair", 3.6, 3.6, 180.0);
    m.put("coffee_table", 4.7, 2.4);
    m.put("floor_lamp", 6.7, 4.2);
    m.put("plant", 0.5, 0.5);
    m.put("pendant_lamp", 4.2, 6.6, 0.0, 3.55);
    out.emplace_back("library", m.doc);
  }
  {
    PlanMaker m(props, "shop");
    m.put("shop_counter", 4.6, 8.6, 180.0);
    m.put("stool", 4.6, 9.7);
    m.put("shelf_rack", 2.2, 11.9);
    m.put("shelf_rack", 6.3, 11.9);
    m.put("shelf_rack", 8.0, 3.2, 90.0);
    m.put("shelf_rack", 3.6, 2.6);
    m.put("rug", 4.2, 6.1);
    m.put("plant", 0.5, 0.5);
    m.put("plant", 0.5, 11.7);
    m.put("painting", 0.05, 9.6, 90.0, 1.5);
    m.put("pendant_lamp", 3.0, 5.0, 0.0, 3.55);
    m.put("pendant_lamp", 5.6, 5.0, 0.0, 3.55);
    out.emplace_back("shop", m.doc);
  }
  {
    PlanMaker m(props, "cafe");
    m.put("shop_counter", 4.2, 11.6, 180.0);
    for (const double x : {3.4, 4.6}) m.put("stool", x, 10.6);
    // The pairs are table positions on either side of the doorways' band. Chairs and lamp are
    // placed relative to x and y, so changing a pair moves its whole group.
    for (const auto& [x, y] :
         {std::pair{2.6, 2.6}, std::pair{5.6, 2.6}, std::pair{2.6, 8.4}, std::pair{5.6, 8.4}}) {
      m.put("cafe_table", x, y);
      m.put("chair", x - 0.7, y, 90.0);
      m.put("chair", x + 0.7, y, -90.0);
      m.put("pendant_lamp", x, y, 0.0, 3.55);
    }
    m.put("plant", 7.9, 0.5);
    m.put("plant", 0.5, 11.7);
    m.put("painting", 8.35, 9.8, 90.0, 1.5);
    m.put("curtain", 2.6, 0.1, 0.0, 0.8);
    m.put("curtain", 5.8, 0.1, 0.0, 0.8);
    out.emplace_back("cafe", m.doc);
  }
  return out;
}

Json furnish_fixture() {
  // Six shells side by side, each a 9 x 13 x 5 bay with walls of one block around it and its
  // door in the middle of the west wall.
  Json buildings = Json::array();
  const char* rooms[] = {"hall", "bedroom", "kitchen", "library", "shop", "cafe"};
  for (int i = 0; i < 6; ++i) {
    // A shell is 9 + 2 = 11 blocks wide, so a pitch of 12 leaves one free column: the first fills
    // x 100 to 110 and the next starts at 112.
    const int x0 = 100 + i * 12, y0 = 200, z0 = 64;
    const std::string key = std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(z0);
    // The anchor is the lowest corner of the bay, one block inside the walls. For the first shell
    // the bay spans y 201 to 213, so the door at y 207 has six blocks on either side.
    Json room = {{"room", rooms[i]},
                 {"anchor", {x0 + 1, y0 + 1, z0 + 1}},
                 {"box", {9, 13, 5}},
                 {"rot", 0},
                 {"doors", {{x0, y0 + 7, z0 + 1}}},
                 {"gate", std::string(rooms[i]) == "shop" ? "near" : "door"}};
    buildings.push_back({{"building", key},
                         {"label", std::string(rooms[i]) + " house"},
                         {"bbox", {{x0, y0, z0}, {x0 + 10, y0 + 14, z0 + 6}}},
                         {"rooms", {room}}});
  }
  return buildings;
}

}  // namespace interiorgen
