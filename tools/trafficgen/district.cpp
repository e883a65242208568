// The "melbourne" district: a made-up grid at scale 1.0 of two east-west streets and three
// north-south ones, two lanes each way, traffic keeping left. Lanes end at the junction boxes
// and at the window's edges (the exits); one street ends short of the edge in a dead end, one
// lane is closed, four junctions have signals and the other two let right turners yield.

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>

#include "tools/trafficgen/trafficgen.h"

namespace trafficgen {

namespace {

using util::Json;

// The central claim spans x -128..255, y -128..127 and the window lies inside it with room for
// the pavements. The anchor puts the south-west junction at world (-8, -8), so that the
// world's spawn at the origin stands on the pavement of its north-east corner.
constexpr double ANCHOR_X = 72.0, ANCHOR_Y = 32.0, ANCHOR_Z = 136.0;
constexpr double WX0 = -160.0, WY0 = -96.0, WX1 = 160.0, WY1 = 88.0;
constexpr double BOX = 7.0;        // half size of a junction box
constexpr double LANE_W = 3.0;     // lane width; the centre lane lies half a width off the centre line
constexpr double MAX_STEP = 8.0;   // longest polyline segment
constexpr double KERB = 8.0;       // furniture stands this far from the centre line
constexpr double STOP_BACK = 1.0;  // stop line back from a lane's end
constexpr double PI = std::numbers::pi;

const std::vector<double> COLS{-80.0, 0.0, 80.0};
const std::vector<double> ROWS{-40.0, 40.0};
constexpr double DEAD_END_Y = 80.0;  // the north end of the east street stops here

struct Street {
  bool horizontal;
  double at;  // y of an east-west street, x of a north-south one
  std::string name, cls;
  double v0;
};

const std::vector<Street> STREETS{{true, -40.0, "Corrow Street", "primary", 11.0},
                                  {true, 40.0, "Hollis Street", "primary", 11.0},
                                  {false, -80.0, "Teal Street", "tertiary", 8.0},
                                  {false, 0.0, "Vantage Road", "secondary", 9.5},
                                  {false, 80.0, "Marrin Parade", "residential", 7.0}};

struct Node {
  double x, y;
  bool junction;
};

struct Edge {
  int id;
  const Street* street;
  Node a, b;  // a has the lower coordinate
};

double r3(double v) { return std::round(v * 1000.0) / 1000.0; }

std::string key(const Edge& e, bool fwd) { return std::to_string(e.id) + ":" + (fwd ? "fwd" : "rev"); }

std::vector<Edge> edges() {
  std::vector<Edge> out;
  int id = 1;
  for (const Street& s : STREETS) {
    std::vector<Node> nodes;
    if (s.horizontal) {
      nodes.push_back({WX0, s.at, false});
      for (double x : COLS) nodes.push_back({x, s.at, true});
      nodes.push_back({WX1, s.at, false});
    } else {
      nodes.push_back({s.at, WY0, false});
      for (double y : ROWS) nodes.push_back({s.at, y, true});
      nodes.push_back({s.at, s.at == 80.0 ? DEAD_END_Y : WY1, false});
    }
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) out.push_back({id++, &s, nodes[k], nodes[k + 1]});
  }
  return out;
}

bool same(const Node& n, double x, double y) { return n.junction && n.x == x && n.y == y; }

struct LaneGeom {
  double x0, y0, x1, y1;
};

// Centre line of lane i of an edge in one direction. Keeping left, the left of travel is +y
// going east, -y going west, -x going north and +x going south.
LaneGeom lane_geom(const Edge& e, bool fwd, int i) {
  const double off = LANE_W * 0.5 + LANE_W * i;
  const double a = (e.street->horizontal ? e.a.x : e.a.y) + (e.a.junction ? BOX : 0.0);
  const double b = (e.street->horizontal ? e.b.x : e.b.y) - (e.b.junction ? BOX : 0.0);
  const double from = fwd ? a : b, to = fwd ? b : a;
  if (e.street->horizontal) {
    const double y = e.street->at + (fwd ? off : -off);
    return {from, y, to, y};
  }
  const double x = e.street->at + (fwd ? -off : off);
  return {x, from, x, to};
}

Json polyline(const LaneGeom& g, double& len) {
  len = std::hypot(g.x1 - g.x0, g.y1 - g.y0);
  const int n = std::max(1, static_cast<int>(std::ceil(len / MAX_STEP)));
  Json poly = Json::array();
  for (int k = 0; k <= n; ++k) {
    const double t = double(k) / n;
    poly.push_back({r3(g.x0 + (g.x1 - g.x0) * t), r3(g.y0 + (g.y1 - g.y0) * t)});
  }
  return poly;
}

// Lane ids are numbers in the file: 100 + 4 * edge + 2 * (westward or southward) + index.
int lane_id(const Edge& e, bool fwd, int i) { return 100 + 4 * e.id + (fwd ? 0 : 2) + i; }

bool signalised(double x, double y) {
  return (x == 0.0 && (y == -40.0 || y == 40.0)) || (x == -80.0 && y == -40.0) || (x == 80.0 && y == 40.0);
}

Json site(double x, double y, double h) { return {{"x", r3(x)}, {"y", r3(y)}, {"h", r3(h)}}; }

bool near_junction(double x, double y, double r) {
  for (double cx : COLS)
    for (double cy : ROWS)
      if (std::abs(x - cx) < r && std::abs(y - cy) < r) return true;
  return false;
}

}  // namespace

Json district() {
  const std::vector<Edge> es = edges();
  Json lanes = Json::array();
  for (const Edge& e : es) {
    for (bool fwd : {true, false}) {
      for (int i = 0; i < 2; ++i) {
        double len = 0.0;
        Json lane{{"id", lane_id(e, fwd, i)},
                  {"edge", e.id},
                  {"dir", fwd ? "fwd" : "rev"},
                  {"i", i},
                  {"poly", polyline(lane_geom(e, fwd, i), len)},
                  {"len", r3(len)},
                  {"v0", e.street->v0},
                  {"class", e.street->cls},
                  {"name", e.street->name}};
        // A closed kerb lane: eastbound on Corrow Street between Vantage Road and Marrin Parade.
        if (e.street->name == "Corrow Street" && e.a.x == 0.0 && fwd && i == 1) lane["blocked"] = true;
        lanes.push_back(std::move(lane));
      }
    }
  }

  // A group that ends at a junction may go on along every group leaving it but its own way back.
  Json links = Json::object();
  for (const Edge& e : es) {
    for (bool fwd : {true, false}) {
      const Node& end = fwd ? e.b : e.a;
      if (!end.junction) {
        if (end.y == DEAD_END_Y) links[key(e, fwd)] = {{"out", Json::array()}, {"exit", -1}};
        continue;
      }
      Json out = Json::array();
      for (const Edge& o : es) {
        if (o.id == e.id) continue;
        if (same(o.a, end.x, end.y)) out.push_back(key(o, true));
        if (same(o.b, end.x, end.y)) out.push_back(key(o, false));
      }
      links[key(e, fwd)] = {{"out", out}, {"exit", 1}};
    }
  }

  Json signals = Json::array();
  int offset = 0;
  for (double y : ROWS) {
    for (double x : COLS) {
      if (!signalised(x, y)) continue;
      Json approaches = Json::array();
      for (const Edge& e : es) {
        for (bool fwd : {true, false}) {
          if (!same(fwd ? e.b : e.a, x, y)) continue;
          Json ids = Json::array();
          double sx = 0.0, sy = 0.0;
          for (int i = 0; i < 2; ++i) {
            ids.push_back(lane_id(e, fwd, i));
            const LaneGeom g = lane_geom(e, fwd, i);
            const double len = std::hypot(g.x1 - g.x0, g.y1 - g.y0);
            sx += g.x1 - (g.x1 - g.x0) / len * STOP_BACK;
            sy += g.y1 - (g.y1 - g.y0) / len * STOP_BACK;
          }
          approaches.push_back({{"group", e.street->horizontal ? "A" : "B"},
                                {"lanes", ids},
                                {"back", STOP_BACK},
                                {"stop", {r3(sx / 2.0), r3(sy / 2.0)}}});
        }
      }
      signals.push_back({{"node", "J" + std::to_string(int(x)) + "_" + std::to_string(int(y))},
                         {"cycle", 54.0},
                         {"offset", double(offset)},
                         {"green_a", 24.0},
                         {"green_b", 20.0},
                         {"yellow", 3.0},
                         {"allred", 2.0},
                         {"approaches", approaches}});
      offset += 13;
    }
  }

  // Street lamps face the road from both kerbs every 32 blocks; benches and bins stand at the
  // corners of the middle junctions.
  Json lamps = Json::array(), benches = Json::array(), bins = Json::array();
  for (const Street& s : STREETS) {
    const double lo = s.horizontal ? WX0 + 8.0 : WY0 + 8.0;
    const double hi = s.horizontal ? WX1 - 8.0 : (s.at == 80.0 ? DEAD_END_Y - 4.0 : WY1 - 8.0);
    for (double u = lo; u <= hi; u += 32.0) {
      for (int side : {-1, 1}) {
        const double x = s.horizontal ? u : s.at + side * KERB;
        const double y = s.horizontal ? s.at + side * KERB : u;
        if (near_junction(x, y, 12.0)) continue;
        const double h = s.horizontal ? (side > 0 ? -PI / 2 : PI / 2) : (side > 0 ? PI : 0.0);
        lamps.push_back(site(x, y, h));
      }
    }
  }
  for (double y : ROWS) {
    benches.push_back(site(10.0, y + 9.0, -PI / 2));
    benches.push_back(site(-10.0, y - 9.0, PI / 2));
    bins.push_back(site(13.0, y + 9.0, -PI / 2));
    bins.push_back(site(-13.0, y - 9.0, PI / 2));
  }

  return {{"frame", {{"scale", 1.0}}},
          {"anchor", {{"x", ANCHOR_X}, {"y", ANCHOR_Y}, {"z", ANCHOR_Z}}},
          {"window", {WX0, WY0, WX1, WY1}},
          {"lanes", lanes},
          {"links", links},
          {"signals", signals},
          {"furniture", {{"streetlamp_traffic", lamps}, {"bench_park", benches}, {"bin_street", bins}}}};
}

util::Image district_map(const Json& d) {
  constexpr int PX = 2, PAD = 8;
  const auto& w = d["window"];
  const double x0 = w[0].get<double>(), y0 = w[1].get<double>(), x1 = w[2].get<double>(),
               y1 = w[3].get<double>();
  const int width = int((x1 - x0) * PX) + 2 * PAD, height = int((y1 - y0) * PX) + 2 * PAD;
  util::Image img(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) img.set(x, y, c, 34);
  const auto plot = [&](double lx, double ly, std::array<int, 3> rgb, int r) {
    const int cx = int(std::lround((lx - x0) * PX)) + PAD,
              cy = height - 1 - (int(std::lround((ly - y0) * PX)) + PAD);
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const int px = cx + dx, py = cy + dy;
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        for (int c = 0; c < 3; ++c) img.set(px, py, c, std::uint32_t(rgb[std::size_t(c)]));
      }
  };
  const auto line = [&](double ax, double ay, double bx, double by, std::array<int, 3> rgb) {
    const int n = std::max(1, int(std::hypot(bx - ax, by - ay) * PX * 2));
    for (int k = 0; k <= n; ++k) plot(ax + (bx - ax) * k / n, ay + (by - ay) * k / n, rgb, 0);
  };
  line(x0, y0, x1, y0, {90, 90, 140});
  line(x1, y0, x1, y1, {90, 90, 140});
  line(x1, y1, x0, y1, {90, 90, 140});
  line(x0, y1, x0, y0, {90, 90, 140});
  for (const auto& lane : d["lanes"]) {
    const bool blocked = lane.contains("blocked");
    const bool fwd = lane["dir"] == "fwd";
    const std::array<int, 3> rgb = blocked ? std::array{220, 40, 40}
                                   : fwd   ? std::array{200, 200, 200}
                                           : std::array{130, 170, 230};
    const auto& poly = lane["poly"];
    for (std::size_t k = 0; k + 1 < poly.size(); ++k)
      line(poly[k][0].get<double>(), poly[k][1].get<double>(), poly[k + 1][0].get<double>(),
           poly[k + 1][1].get<double>(), rgb);
    plot(poly.back()[0].get<double>(), poly.back()[1].get<double>(), rgb, 1);  // the lane's end
  }
  for (const auto& plan : d["signals"])
    for (const auto& ap : plan["approaches"])
      plot(ap["stop"][0].get<double>(), ap["stop"][1].get<double>(),
           ap["group"] == "A" ? std::array{240, 200, 40} : std::array{60, 210, 90}, 2);
  for (const auto& [name, sites] : d["furniture"].items()) {
    const std::array<int, 3> rgb =
        name == "streetlamp_traffic" ? std::array{255, 240, 160} : std::array{170, 120, 80};
    for (const auto& s : sites) plot(s["x"].get<double>(), s["y"].get<double>(), rgb, 1);
  }
  return img;
}

}  // namespace trafficgen
