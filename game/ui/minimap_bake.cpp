#include "game/ui/minimap_bake.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "util/fs.h"
#include "util/pymath.h"

namespace qorvale {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

constexpr int CANVAS = MINIMAP_CANVAS_PX;
constexpr int HALF = CANVAS / 2;

[[noreturn]] void bad(const std::string& why) { throw MapError(why); }

std::optional<double> finite_number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

// A whole number within int; 512.0 counts, 512.5 does not.
std::optional<long long> whole(const Json& v) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT32_MAX)) return std::nullopt;
    const long long n = v.get<long long>();
    return n >= INT32_MIN && n <= INT32_MAX ? std::optional(n) : std::nullopt;
  }
  const auto d = finite_number(v);
  if (!d || std::trunc(*d) != *d || std::abs(*d) > double(INT32_MAX)) return std::nullopt;
  return static_cast<long long>(*d);
}

std::string found_text(const Json* v) {
  if (!v) return "'None'";
  return "'" + (v->is_string() ? v->get<std::string>() : v->dump()) + "'";
}

// One plain folder name: no separator, not "." or "..", not empty.
bool plain_component(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string::npos &&
         id.find('\0') == std::string::npos;
}

MapLevel parse_level(const Json& j, std::size_t i) {
  const std::string where = fmt::format("level {}", i);
  if (!j.is_object()) bad(where + " is not an object");
  const auto need = [&](const char* key) -> const Json& {
    const auto it = j.find(key);
    if (it == j.end()) bad(fmt::format("{} has no '{}'", where, key));
    return *it;
  };
  MapLevel l;
  const Json& id = need("id");
  if (!id.is_string()) bad(where + ": 'id' must be a text");
  l.id = id.get<std::string>();
  if (!plain_component(l.id)) bad(fmt::format("{}: id '{}' is not a plain folder name", where, l.id));

  const Json& affine = need("affine");
  bool affine_ok = affine.is_array() && affine.size() == 2;
  for (std::size_t r = 0; affine_ok && r < 2; ++r) {
    affine_ok = affine[r].is_array() && affine[r].size() == 3;
    for (std::size_t c = 0; affine_ok && c < 3; ++c) {
      const auto v = finite_number(affine[r][c]);
      affine_ok = v.has_value();
      if (v) l.affine[r][c] = *v;
    }
  }
  if (!affine_ok) bad(where + ": 'affine' must be two rows of three finite numbers");

  const Json& cov = need("coverage_world");
  bool cov_ok = cov.is_array() && cov.size() == 4;
  for (std::size_t k = 0; cov_ok && k < 4; ++k) {
    const auto v = finite_number(cov[k]);
    cov_ok = v.has_value();
    if (v) l.coverage[k] = *v;
  }
  if (!cov_ok || l.coverage[2] <= 0.0 || l.coverage[3] <= 0.0)
    bad(where + ": 'coverage_world' must be [x0, y0, w, h] with w and h above 0");

  const Json& grid = need("grid");
  std::optional<long long> cols, rows;
  if (grid.is_array() && grid.size() == 2) cols = whole(grid[0]), rows = whole(grid[1]);
  if (!cols || !rows || *cols < 0 || *rows < 0)
    bad(where + ": 'grid' must be two non-negative whole numbers");
  l.cols = int(*cols);
  l.rows = int(*rows);

  const auto bpp = finite_number(need("blocks_per_px"));
  if (!bpp || *bpp <= 0.0) bad(where + ": 'blocks_per_px' must be a number above 0");
  l.blocks_per_px = *bpp;

  if (const auto it = j.find("fill_rgba"); it != j.end()) {
    bool ok = it->is_array() && it->size() == 4;
    for (std::size_t k = 0; ok && k < 4; ++k) {
      const auto v = whole((*it)[k]);
      ok = v && *v >= 0 && *v <= 255;
      if (ok) l.fill[k] = static_cast<std::uint8_t>(*v);
    }
    if (!ok) bad(where + ": 'fill_rgba' must be four whole numbers from 0 to 255");
  }
  return l;
}

}  // namespace

bool MapLevel::covers(double wx, double wy) const {
  return wx >= coverage[0] && wx < coverage[0] + coverage[2] && wy >= coverage[1] &&
         wy < coverage[1] + coverage[3];
}

MapManifest parse_manifest(std::string_view text, const fs::path& folder) {
  Json j;
  try {
    j = Json::parse(text);
  } catch (const Json::parse_error& e) {
    bad(std::string("invalid JSON: ") + e.what());
  }
  if (!j.is_object()) bad("the manifest is not a JSON object");
  const auto format = j.find("format");
  const auto levels = j.find("levels");
  if (format == j.end() || *format != "qormap-1" || levels == j.end() || !levels->is_array() ||
      levels->empty())
    bad("bad format " + found_text(format == j.end() ? nullptr : &*format));

  MapManifest m;
  m.folder = folder;
  const auto bearing = j.find("world_axis_bearing_deg");
  if (bearing == j.end()) bad("missing 'world_axis_bearing_deg'");
  const auto b = finite_number(*bearing);
  if (!b) bad("'world_axis_bearing_deg' must be a number");
  m.bearing = *b;
  if (const auto it = j.find("tile_px"); it != j.end()) {
    const auto t = whole(*it);
    if (!t || *t < 1 || *t > 4096) bad("'tile_px' must be a whole number from 1 to 4096");
    m.tile_px = int(*t);
  }
  if (const auto it = j.find("attribution"); it != j.end()) {
    if (!it->is_string()) bad("'attribution' must be a text");
    m.attribution = it->get<std::string>();
  }
  std::set<std::string> ids;
  for (std::size_t i = 0; i < levels->size(); ++i) {
    m.levels.push_back(parse_level((*levels)[i], i));
    if (!ids.insert(m.levels.back().id).second)
      bad(fmt::format("level id '{}' appears twice", m.levels.back().id));
  }
  std::string chosen = m.levels.front().id;
  if (const auto it = j.find("default_level"); it != j.end()) {
    if (!it->is_string()) bad("'default_level' must be a text");
    chosen = it->get<std::string>();
  }
  const auto at =
      std::find_if(m.levels.begin(), m.levels.end(), [&](const MapLevel& l) { return l.id == chosen; });
  if (at == m.levels.end()) bad(fmt::format("default level '{}' is not among the levels", chosen));
  m.default_level = static_cast<std::size_t>(at - m.levels.begin());
  return m;
}

std::optional<MapManifest> read_map_folder(const fs::path& folder) {
  const fs::path file = folder / "manifest.json";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::string text;
  try {
    const auto bytes = util::read_file(file);
    text.assign(bytes.begin(), bytes.end());
  } catch (const std::exception& e) {
    bad(std::string("cannot read: ") + e.what());
  }
  return parse_manifest(text, folder);
}

const SizeMode& size_mode(std::string_view name) { return name == "large" ? MODES[1] : MODES[0]; }

glm::dvec2 world_px(const MapLevel& level, double wx, double wy) {
  const auto& a = level.affine;
  return {a[0][0] * wx + a[0][1] * wy + a[0][2], a[1][0] * wx + a[1][1] * wy + a[1][2]};
}

glm::dvec2 uv_window(double fpx, double fpy, int ox, int oy, int view) {
  return {(fpx - ox - view / 2.0) / CANVAS, (oy + CANVAS - fpy - view / 2.0) / CANVAS};
}

std::size_t effective_level(const MapManifest& map, std::size_t chosen, double wx, double wy) {
  for (std::size_t i = chosen; i < map.levels.size(); ++i)
    if (map.levels[i].covers(wx, wy)) return i;
  return map.levels.size() - 1;
}

bool bake_needed(const std::optional<Canvas>& canvas, std::size_t effective, double fpx, double fpy,
                 int recenter) {
  if (!canvas || canvas->level != effective) return true;
  return std::abs(fpx - (canvas->ox + HALF)) > recenter || std::abs(fpy - (canvas->oy + HALF)) > recenter;
}

std::array<int, 2> canvas_centre(double fpx, double fpy) {
  // A position far outside every level still gets a canvas (of fill colour) without overflow.
  const auto one = [](double v) {
    constexpr double LIMIT = 1e9;
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(util::round_half_even(std::clamp(v, -LIMIT, LIMIT)));
  };
  return {one(fpx), one(fpy)};
}

std::shared_ptr<const util::Image> TileCache::get(std::size_t level, int col, int row) {
  const Key key{level, col, row};
  if (const auto it = _tiles.find(key); it != _tiles.end()) {
    _order.splice(_order.end(), _order, it->second.second);
    return it->second.first;
  }
  const MapLevel& l = _map.levels.at(level);
  const fs::path rel = fs::path(l.id) / fmt::format("{}_{}.png", col, row);
  const fs::path file = _map.folder / rel;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = util::read_file(file);
  } catch (const std::system_error&) {
    return nullptr;  // a missing tile leaves the fill colour
  }
  const int t = _map.tile_px;
  const auto size = util::png_size(bytes);
  if (!size) bad(fmt::format("tile {} is not a PNG", util::path_text(rel)));
  if (size->width != t || size->height != t)
    bad(fmt::format("tile {} is {} x {}, not {} x {}", util::path_text(rel), size->width, size->height, t,
                    t));
  std::shared_ptr<const util::Image> image;
  try {
    image = std::make_shared<const util::Image>(util::png_read_rgba8(bytes));
  } catch (const util::ImageError& e) {
    bad(fmt::format("tile {}: {}", util::path_text(rel), e.what()));
  }
  _order.push_back(key);
  _tiles.emplace(key, std::make_pair(image, std::prev(_order.end())));
  while (_order.size() > CAPACITY) {
    _tiles.erase(_order.front());
    _order.pop_front();
  }
  return image;
}

BakeResult bake(const MapManifest& map, TileCache& cache, std::size_t level, int pcx, int pcy) {
  const MapLevel& l = map.levels.at(level);
  const long long ox = static_cast<long long>(pcx) - HALF, oy = static_cast<long long>(pcy) - HALF;
  BakeResult out;
  out.canvas = {level, int(ox), int(oy)};
  out.image.resize(std::size_t(CANVAS) * CANVAS * 4);
  for (std::size_t i = 0; i < out.image.size(); i += 4) std::memcpy(&out.image[i], l.fill.data(), 4);

  const long long t = map.tile_px;
  const long long c0 = std::max<long long>(0, util::floordiv(ox, t)),
                  c1 = std::min<long long>(l.cols - 1, util::floordiv(ox + CANVAS - 1, t));
  const long long r0 = std::max<long long>(0, util::floordiv(oy, t)),
                  r1 = std::min<long long>(l.rows - 1, util::floordiv(oy + CANVAS - 1, t));
  for (long long r = r0; r <= r1; ++r) {
    for (long long c = c0; c <= c1; ++c) {
      const auto tile = cache.get(level, int(c), int(r));
      if (!tile) continue;
      // The overlap in level pixels, then in tile and canvas pixels.
      const long long x0 = std::max(c * t, ox), x1 = std::min((c + 1) * t, ox + CANVAS);
      const long long y0 = std::max(r * t, oy), y1 = std::min((r + 1) * t, oy + CANVAS);
      const auto src = tile->samples8();
      const std::size_t span = std::size_t(x1 - x0) * 4;
      for (long long y = y0; y < y1; ++y) {
        const std::uint8_t* from =
            src.data() + (std::size_t(y - r * t) * std::size_t(t) + std::size_t(x0 - c * t)) * 4;
        // The texture begins with its bottom row: canvas row y lands at row 1023 - y.
        const std::size_t to_row = std::size_t(CANVAS - 1 - (y - oy));
        std::memcpy(out.image.data() + (to_row * CANVAS + std::size_t(x0 - ox)) * 4, from, span);
      }
    }
  }
  return out;
}

using BakeJob = std::packaged_task<BakeResult(const MapManifest&, TileCache&)>;

struct BakeWorker::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<BakeJob> queue;
  bool stopping = false;
};

BakeWorker::BakeWorker(MapManifest map, const std::function<void()>& bind)
    : _shared(std::make_shared<Shared>()) {
  // The thread keeps its own copy of the map data and the only tile cache; it is never
  // joined, so it ends by itself after the bake it may be running at shutdown.
  std::thread([shared = _shared, map = std::move(map), bind] {
    if (bind) bind();
    TileCache cache(map);
    for (;;) {
      BakeJob job;
      {
        std::unique_lock lock(shared->mutex);
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
        if (shared->stopping) return;
        job = std::move(shared->queue.front());
        shared->queue.pop_front();
      }
      job(map, cache);
    }
  }).detach();
}

BakeWorker::~BakeWorker() { shutdown(); }

std::future<BakeResult> BakeWorker::submit(std::size_t level, int pcx, int pcy) {
  BakeJob job([level, pcx, pcy](const MapManifest& map, TileCache& cache) {
    return bake(map, cache, level, pcx, pcy);
  });
  std::future<BakeResult> result = job.get_future();
  {
    std::lock_guard lock(_shared->mutex);
    if (_shared->stopping) return result;  // dropped below: its future reports a broken promise
    _shared->queue.push_back(std::move(job));
  }
  _shared->wake.notify_one();
  return result;
}

void BakeWorker::shutdown() {
  std::deque<BakeJob> cancelled;
  {
    std::lock_guard lock(_shared->mutex);
    _shared->stopping = true;
    cancelled.swap(_shared->queue);
  }
  _shared->wake.notify_all();
}

}  // namespace qorvale
