#include "game/env/seafloor.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <string>
#include <thread>

#include "engine/gfx/texture.h"
#include "game/mesh/mesher_water.h"
#include "game/stream/bindthread.h"
#include "game/world/blocklookup.h"
#include "game/world/world.h"
#include "game/worldgen/worldgen.h"
#include "render/water.h"
#include "util/console.h"
#include "util/pymath.h"

namespace qorvale {

std::array<float, CHUNK * CHUNK> column_floors(const ChunkCells& cells) {
  const IdTable<bool>& is_water = WATER();
  const IdTable<bool>& underwater = UNDERWATER();
  const auto blocking = [&](BlockId id) { return id != AIR && !is_water[id] && !underwater[id]; };
  std::array<float, CHUNK * CHUNK> out;
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly) {
      const BlockId* col = &cells.ids[ChunkCells::index(lx, ly, 0)];
      // From the top down to sea level: the highest cell of any kind, the highest blocking
      // one, and whether water or a plant in water stands at or above sea level.
      int highest = -1, top = -1;
      bool wet = false;
      for (int z = WORLD_H - 1; z >= SEA_LEVEL; --z) {
        const BlockId id = col[z];
        if (id == AIR) continue;
        if (highest < 0) highest = z;
        if (!blocking(id))
          wet = true;
        else if (top < 0)
          top = z;
      }
      for (int z = SEA_LEVEL - 1; top < 0 && z >= 0; --z)
        if (blocking(col[z])) top = z;
      const float floor = float(top + 1);
      float value = SEAFLOOR_DRY;
      // Judged in the mesher's frame, where plants in water count as water: the plane takes
      // exactly the tops the mesher leaves out.
      if (sea_owns_column(col, highest + 1)) {
        value = floor;
      } else if (top >= SEA_LEVEL && !wet) {
        // Land over the sea surface hides the plane, so the shore may run under it; a dry pit
        // below sea level must not be filled with water.
        value = floor;
      }
      out[std::size_t(lx) * CHUNK + ly] = value;
    }
  return out;
}

std::vector<float> bake_seafloor(const WorldGen& gen, double cx, double cy,
                                 const std::vector<SeafloorChunk>& chunks, SeafloorBase* base) {
  constexpr int N = SEAFLOOR_RES;
  std::array<std::int64_t, N> col_x, col_y;
  for (int k = 0; k < N; ++k) {
    col_x[k] = static_cast<std::int64_t>(std::floor(seafloor_sample(cx, k)));
    col_y[k] = static_cast<std::int64_t>(std::floor(seafloor_sample(cy, k)));
  }

  std::vector<float> out;
  const auto claims = gen.claims();
  const glm::dvec2 centre(cx, cy);
  if (base && base->centre == centre && base->claims == claims) {
    out = base->floors;
  } else {
    constexpr int H = N / 2;
    std::vector<std::int64_t> wx(std::size_t(H) * H), wy(wx.size());
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < H; ++j) {
        wx[std::size_t(i) * H + j] = col_x[2 * i];
        wy[std::size_t(i) * H + j] = col_y[2 * j];
      }
    const ColumnInfo info = gen.column_info(wx, wy);
    out.resize(std::size_t(N) * N);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        out[std::size_t(i) * N + j] = float(info.height[std::size_t(i / 2) * H + j / 2] + 1);
    if (base) {
      base->centre = centre;
      base->claims = claims;
      base->floors = out;
    }
  }

  // The samples of each chunk row and column: the lattice is sorted, so each is one run.
  const std::int64_t kx0 = col_x[0] >> 4, ky0 = col_y[0] >> 4;
  const std::size_t kx_n = std::size_t((col_x[N - 1] >> 4) - kx0 + 1);
  const std::size_t ky_n = std::size_t((col_y[N - 1] >> 4) - ky0 + 1);
  std::vector<std::array<int, 2>> runs_x(kx_n, {N, 0}), runs_y(ky_n, {N, 0});
  for (int k = 0; k < N; ++k) {
    auto& rx = runs_x[std::size_t((col_x[k] >> 4) - kx0)];
    auto& ry = runs_y[std::size_t((col_y[k] >> 4) - ky0)];
    rx = {std::min(rx[0], k), k + 1};
    ry = {std::min(ry[0], k), k + 1};
  }
  for (const SeafloorChunk& chunk : chunks) {
    if (!chunk.blocks) continue;
    const std::int64_t ix = chunk.key.cx - kx0, iy = chunk.key.cy - ky0;
    if (ix < 0 || iy < 0 || ix >= std::int64_t(kx_n) || iy >= std::int64_t(ky_n)) continue;
    const auto [i0, i1] = runs_x[std::size_t(ix)];
    const auto [j0, j1] = runs_y[std::size_t(iy)];
    if (i0 >= i1 || j0 >= j1) continue;
    const auto floors = column_floors(*chunk.blocks);
    const std::int64_t wx0 = std::int64_t(chunk.key.cx) * CHUNK, wy0 = std::int64_t(chunk.key.cy) * CHUNK;
    for (int i = i0; i < i1; ++i) {
      const std::size_t lx = std::size_t(col_x[i] - wx0);
      float* row = &out[std::size_t(i) * N];
      for (int j = j0; j < j1; ++j) row[j] = floors[lx * CHUNK + std::size_t(col_y[j] - wy0)];
    }
  }
  return out;
}

// One worker of its own. Each job holds its own references (the generator, the arrays), so
// clean-up may leave a running bake behind: the thread ends when it is done.
struct SeafloorMap::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::packaged_task<std::vector<float>()>> queue;
  bool stopping = false;
  SeafloorBase base;  // the worker thread's own

  void run() {
    bind_current("qor_seafloor-0");
    for (;;) {
      std::packaged_task<std::vector<float>()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;
        job = std::move(queue.front());
        queue.pop_front();
      }
      job();
    }
  }
};

SeafloorMap::SeafloorMap(World& world, std::function<double()> real_time, BakeFn bake)
    : _world(&world),
      _real_time(std::move(real_time)),
      _bake(bake ? std::move(bake) : BakeFn(bake_seafloor)),
      _worker(std::make_shared<Worker>()) {
  _texture = engine::Texture::make_2d("seafloor", SEAFLOOR_RES, SEAFLOOR_RES, engine::Texture::Format::r32f);
  _texture->set_wrap(engine::Texture::Wrap::clamp);
  _texture->min_filter = engine::Texture::Filter::linear;
  _texture->mag_filter = engine::Texture::Filter::linear;
  std::thread([worker = _worker] { worker->run(); }).detach();
}

SeafloorMap::~SeafloorMap() { cleanup(); }

void SeafloorMap::notify_edit(int wx, int wy, int wz) {
  // Above the shore band only a column standing in the sea can change hands: a deck or a
  // bridge over it, built or taken away, at whatever height.
  if (wz > SEA_LEVEL + 2) {
    const BlockId at_sea = BlockId(_world->block_at(wx, wy, SEA_LEVEL));
    if (!WATER()[at_sea] && !UNDERWATER()[at_sea]) return;
  }
  const double now = _real_time ? _real_time() : 0.0;
  std::lock_guard lock(_edit_mutex);
  _edit_stamp = now;
  if (!_edit_first) _edit_first = now;
}

void SeafloorMap::notify_chunk(int cx, int cy) {
  // Before the first bake takes the arrays there is nothing to bake again.
  std::lock_guard lock(_edit_mutex);
  if (!_baked_chunks) return;
  const auto [kx0, kx1, ky0, ky1] = *_baked_chunks;
  if (cx < kx0 || cx > kx1 || cy < ky0 || cy > ky1) return;
  const double now = _real_time ? _real_time() : 0.0;
  _edit_stamp = now;
  if (!_edit_first) _edit_first = now;
}

bool SeafloorMap::_bake_needed(double x, double y) const {
  if (!_window) return true;
  {
    std::lock_guard lock(_edit_mutex);
    const double now = _real_time ? _real_time() : 0.0;
    if (_edit_stamp && (now - *_edit_stamp >= DIRTY_DEBOUNCE_S || now - *_edit_first >= DIRTY_MAX_WAIT_S))
      return true;
  }
  return std::abs(x - _window->x) > RECENTER_M || std::abs(y - _window->y) > RECENTER_M;
}

void SeafloorMap::_submit(glm::dvec2 centre) {
  // The arrays are taken now: a held array never changes, and the bake must not need the
  // world, which may be gone before it ends.
  std::vector<SeafloorChunk> chunks;
  const int kx0 = int(std::floor(seafloor_sample(centre.x, 0) / CHUNK));
  const int kx1 = int(std::floor(seafloor_sample(centre.x, SEAFLOOR_RES - 1) / CHUNK));
  const int ky0 = int(std::floor(seafloor_sample(centre.y, 0) / CHUNK));
  const int ky1 = int(std::floor(seafloor_sample(centre.y, SEAFLOOR_RES - 1) / CHUNK));
  {
    // Set before the arrays are taken: a chunk written meanwhile stamps a bake after this one.
    std::lock_guard lock(_edit_mutex);
    _baked_chunks = {kx0, kx1, ky0, ky1};
  }
  for (int kx = kx0; kx <= kx1; ++kx)
    for (int ky = ky0; ky <= ky1; ++ky)
      if (ChunkArray blocks = _world->get_blocks(kx, ky)) chunks.push_back({{kx, ky}, std::move(blocks)});

  std::packaged_task<std::vector<float>()> job(
      [bake = _bake, gen = _world->shared_gen(), centre, chunks = std::move(chunks), worker = _worker.get()] {
        return bake(*gen, centre.x, centre.y, chunks, &worker->base);
      });
  _inflight = job.get_future();
  {
    std::lock_guard lock(_worker->mutex);
    if (_worker->stopping) {
      _inflight = {};
      return;
    }
    _worker->queue.push_back(std::move(job));
  }
  _worker->wake.notify_one();
}

void SeafloorMap::update(const WindowSink& bind, double x, double y) {
  if (_stopped) return;
  if (_inflight.valid() && _inflight.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    try {
      const std::vector<float> floors = _inflight.get();
      std::vector<std::uint8_t>& ram = _texture->modify_ram_image();
      std::memcpy(ram.data(), floors.data(), std::min(ram.size(), floors.size() * sizeof(float)));
      _window = _pending;
      const double half = SEAFLOOR_WINDOW_M / 2 + SEAFLOOR_CELL / 2;
      if (bind)
        bind(_texture, glm::vec2(float(_pending.x - half), float(_pending.y - half)),
             SEAFLOOR_WINDOW_M + SEAFLOOR_CELL);
    } catch (const std::exception& e) {
      util::say(std::string("[ocean] seafloor bake failed: ") + e.what());
    }
    _inflight = {};
  }
  if (_inflight.valid() || !_bake_needed(x, y)) return;
  // Every window samples the same lattice, so a re-centred one shades the same floor.
  _pending = {double(util::round_half_even(x / SEAFLOOR_CELL)) * SEAFLOOR_CELL,
              double(util::round_half_even(y / SEAFLOOR_CELL)) * SEAFLOOR_CELL};
  {
    std::lock_guard lock(_edit_mutex);
    _edit_stamp.reset();
    _edit_first.reset();
  }
  _submit(_pending);
}

void SeafloorMap::update(qorlume::WaterSurface& surface, double x, double y) {
  update([&surface](const std::shared_ptr<engine::Texture>& tex, glm::vec2 origin,
                    double size) { surface.set_seafloor(tex, origin, size); },
         x, y);
}

void SeafloorMap::cleanup() {
  _stopped = true;
  if (_worker) {
    std::deque<std::packaged_task<std::vector<float>()>> dropped;
    {
      std::lock_guard lock(_worker->mutex);
      _worker->stopping = true;
      dropped.swap(_worker->queue);
    }
    _worker->wake.notify_all();
  }
  _inflight = {};
}

}  // namespace qorvale
