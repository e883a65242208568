// Herds of the animal manager: the per-chunk plan, the ring scan, materializing, one spawn a
// frame, despawning and the herd loops.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "engine/audio/sound.h"
#include "game/living/animal_data.h"
#include "game/living/animals.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/config_sound.h"
#include "game/world/world.h"
#include "game/worldgen/archetype.h"
#include "game/worldgen/noise.h"
#include "game/worldgen/worldgen.h"
#include "util/console.h"

namespace qorvale {

namespace {

constexpr std::size_t PLAN_CACHE_MAX = 4096;
// Herds materialize within the radius but stay until one chunk further, so one at the edge does
// not flicker as the player steps back and forth. With a radius of 4, a herd appears up to squared
// distance 16 and goes beyond 25.
constexpr int DESPAWN_CHUNK_D2 = (ANIMAL_CHUNK_RADIUS + 1) * (ANIMAL_CHUNK_RADIUS + 1);
constexpr std::uint32_t PLAN_SALT = 4242, SPOT_SALT = 7, LOOP_SALT = 11;

// Free standing room on top of a column: no water over it, no roof within two cells.
bool is_dry_standing(int above1, int above2) {
  return !WATER()[above1] && !UNDERWATER()[above1] && !SOLID()[above1] && !SOLID()[above2];
}

// The chunks just outside the herd ring and within the distance herds stay at: where a herd
// is planned before it can materialize.
const std::vector<std::array<int, 2>>& read_ahead_shell() {
  // With a radius of 4, offset (4, 1) has squared distance 17 and belongs to the shell; (4, 0) is
  // still in the ring, and (5, 1) at 26 is too far.
  static const std::vector<std::array<int, 2>> shell = [] {
    std::vector<std::array<int, 2>> out;
    const int r = ANIMAL_CHUNK_RADIUS;
    for (int dx = -r - 1; dx <= r + 1; ++dx)
      for (int dy = -r - 1; dy <= r + 1; ++dy)
        if (const int d2 = dx * dx + dy * dy; d2 > r * r && d2 <= DESPAWN_CHUNK_D2) out.push_back({dx, dy});
    return out;
  }();
  return shell;
}

}  // namespace

// Full near the source, then falling as ref / d, times a linear fade that reaches zero at the
// audible range so that nothing cuts off abruptly. For d 20, ref 7 and audible 40 it gives 0.35 *
// 0.5 = 0.175. Distances below 1 count as 1, which also avoids dividing by zero.
double _att(double d, double ref, double audible) {
  if (d >= audible) return 0.0;
  return std::min(1.0, ref / std::max(d, 1.0)) * (1.0 - d / audible);
}

const std::vector<std::array<int, 2>>& herd_ring() {
  static const std::vector<std::array<int, 2>> ring = [] {
    std::vector<std::array<int, 2>> out;
    const int r = ANIMAL_CHUNK_RADIUS;
    for (int dx = -r; dx <= r; ++dx)
      for (int dy = -r; dy <= r; ++dy)
        if (dx * dx + dy * dy <= r * r) out.push_back({dx, dy});
    // Nearest first matters because _scan stops at the animal limit; the stable sort keeps ties in
    // a fixed order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      return a[0] * a[0] + a[1] * a[1] < b[0] * b[0] + b[1] * b[1];
    });
    return out;
  }();
  return ring;
}

// The draws come from one generator in a fixed order: chance, home x, home y, entry, member
// counts. Adding or moving a draw changes the herds of existing seeds. The terrain is queried only
// for chunks that pass the chance.
std::optional<HerdPlan> plan_herd(std::int64_t seed, int cx, int cy, const ColumnQuery& column) {
  TerrainRng rng(hash_coords(seed, cx, cy, PLAN_SALT));
  if (rng.uniform() >= ANIMAL_HERD_CHANCE) return std::nullopt;
  // The upper bound is exclusive, so the home lies 3 to 12 cells into the chunk, away from its
  // borders. For cx -2 that is -29 to -20.
  const std::int64_t wx = std::int64_t(cx) * 16 + rng.integers(3, 13);
  const std::int64_t wy = std::int64_t(cy) * 16 + rng.integers(3, 13);
  const HomeColumn col = column(wx, wy);
  const auto entries = HERDS(col.biome);
  if (entries.empty()) return std::nullopt;
  // Homes must lie above sea level and less than 48 over it; beaches are exempt from both limits.
  if (col.biome != BEACH && !(SEA_LEVEL < col.height && col.height < SEA_LEVEL + 48)) return std::nullopt;
  const auto probs = entry_probabilities(entries);
  const HerdEntry& entry = entries[pick_entry(probs, rng.uniform())];
  // The roster asks for inclusive bounds while integers excludes the upper one, hence hi + 1.
  RolledHerd rolled =
      roll_roster(entry, [&rng](std::int64_t lo, std::int64_t hi) { return rng.integers(lo, hi + 1); });
  if (rolled.members.empty()) return std::nullopt;
  return HerdPlan{PlanKey{false, cx, cy}, std::move(rolled.cls), std::move(rolled.members),
                  Point2{double(wx) + 0.5, double(wy) + 0.5}, ANIMAL_TERRITORY_RADIUS};
}

std::shared_ptr<HerdPlan> AnimalManager::herd_plan(int cx, int cy) {
  const ChunkKey key{cx, cy};
  if (const auto it = _plans.find(key); it != _plans.end()) return it->second;
  // Dropping the whole cache is harmless to the result: a plan rolls the same again from the seed,
  // and spawned animals and queue entries hold their own reference. Keys, not pointers, tell which
  // herd they belong to.
  if (_plans.size() > PLAN_CACHE_MAX) _plans.clear();
  const WorldGen& gen = _world.gen();
  auto plan = plan_herd(_world.seed(), cx, cy, [&gen](std::int64_t wx, std::int64_t wy) {
    const ColumnInfo info = gen.column_info(std::span(&wx, 1), std::span(&wy, 1));
    return HomeColumn{info.height.at(0), int(info.biome.at(0))};
  });
  auto shared = plan ? std::make_shared<HerdPlan>(std::move(*plan)) : nullptr;
  // A null plan is stored as well, so a chunk without a herd is not rolled on each scan.
  _plans.emplace(key, shared);
  return shared;
}

void AnimalManager::_scan(const Point2& ppos) {
  const int pcx = static_cast<int>(ppos[0]) >> 4, pcy = static_cast<int>(ppos[1]) >> 4;
  // Queued members count as live, otherwise scans would overfill the world while spawns are
  // pending. The limit is tested before a herd is added, so the last herd may exceed it.
  auto live = static_cast<long long>(_animals.size() + _spawn_queue.size());
  for (const auto& [dx, dy] : herd_ring()) {
    const ChunkKey key{pcx + dx, pcy + dy};
    // The key remains after the members have died or been tamed, so a chunk is refilled only after
    // _despawn has dropped it.
    if (herds.contains(key)) continue;
    if (live >= ANIMAL_MAX) break;
    const auto plan = herd_plan(key.cx, key.cy);
    if (!plan) continue;
    _read_models_ahead(*plan);
    // A chunk whose blocks are not there yet is tried again on the next scan, with its models
    // already requested.
    if (!_world.get_blocks(key.cx, key.cy)) continue;
    _materialize(plan);
    live += static_cast<long long>(plan->members.size());
  }
  // The herds one chunk beyond the ring are planned early and their models read ahead, so
  // that the frame a new species spawns in only builds its nodes.
  for (const auto& [dx, dy] : read_ahead_shell())
    if (const auto plan = herd_plan(pcx + dx, pcy + dy)) _read_models_ahead(*plan);
  std::vector<ChunkKey> far;
  for (const auto& [key, members] : herds) {
    const long long dx = key.cx - pcx, dy = key.cy - pcy;
    if (dx * dx + dy * dy > DESPAWN_CHUNK_D2) far.push_back(key);
  }
  for (const auto& key : far) _despawn(key);
}

const std::vector<std::filesystem::path>& AnimalManager::loop_files() {
  // The optional tells "not read yet" from "read and empty", so a missing folder is looked up
  // once.
  if (!_loop_files) {
    _loop_files.emplace();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(_peers.sounds / "animals" / "loops", ec))
      if (e.is_regular_file(ec)) _loop_files->push_back(e.path());
    std::sort(_loop_files->begin(), _loop_files->end());
  }
  return *_loop_files;
}

// The choice depends only on seed, plan key and member index, so the file read ahead is the one
// later spawned. A hash of 17 over 5 files picks index 2.
const std::filesystem::path* AnimalManager::_member_file(const HerdPlan& plan, std::size_t i) const {
  const auto files = species_files.find(plan.members[i]);
  if (files == species_files.end() || files->second.empty()) return nullptr;
  const std::uint32_t h = hash_coords(_world.seed(), plan.key.a, plan.key.b, static_cast<std::int64_t>(i));
  return &files->second[h % files->second.size()];
}

void AnimalManager::_read_models_ahead(const HerdPlan& plan) {
  for (std::size_t i = 0; i < plan.members.size(); ++i)
    if (const auto* file = _member_file(plan, i)) _models_ahead.want(*file);
}

void AnimalManager::_materialize(const std::shared_ptr<HerdPlan>& plan) {
  const ChunkKey key{plan->key.a, plan->key.b};
  herds[key];  // materialized even if no member ever spawns
  for (std::size_t i = 0; i < plan->members.size(); ++i) {
    const std::string& species = plan->members[i];
    const auto* file = _member_file(*plan, i);
    if (!file) {
      if (_warned.insert(species).second)
        util::say(fmt::format("[animals] WARNING: no models for {}", species));
      continue;
    }
    // The index is the place in the plan, not in the queue, so skipping a member without models
    // does not shift the others' spots.
    _spawn_queue.push_back({plan, static_cast<int>(i), species, *file});
  }
  // The first member with a loop decides for the whole herd. Without audio the herd stays silent
  // until it is despawned and materialized again.
  std::optional<std::string_view> bed;
  for (const auto& species : plan->members)
    if ((bed = loop_bed_of(species))) break;
  if (!bed || !audio() || !_peers.load_sfx) return;
  std::vector<std::filesystem::path> candidates;
  for (const char* ext : {".ogg", ".wav"})
    for (const auto& f : loop_files()) {
      const std::string name = f.filename().string();
      if (name.starts_with(*bed) && name.ends_with(ext)) candidates.push_back(f);
    }
  if (candidates.empty()) return;
  const auto& file = candidates[hash_coords(_world.seed(), key.cx, key.cy, LOOP_SALT) % candidates.size()];
  emitters[key] = std::make_unique<HerdEmitter>(
      _peers.load_sfx, file, std::array<double, 3>{plan->home[0], plan->home[1], _ground_at(plan->home)});
}

double AnimalManager::_ground_at(const Point2& home) const {
  const auto top = _world.highest_ground(static_cast<int>(home[0]), static_cast<int>(home[1]));
  // Animals stand in the cell above the ground; where no ground is found, the cell above sea level
  // serves.
  return top ? *top + 1.0 : SEA_LEVEL + 1.0;
}

std::optional<std::array<double, 3>> AnimalManager::_spawn_spot(const HerdPlan& plan,
                                                                util::MtRng& rng) const {
  for (int i = 0; i < 12; ++i) {
    const double a = rng.uniform(0.0, 2.0 * std::numbers::pi);
    // The first eight tries stay within 60% of the radius and the last four reach 90%: for a
    // radius of 20, up to 12 and then 18. After twelve failures there is no spot.
    const double d = rng.uniform(0.5, plan.radius * (i < 8 ? 0.6 : 0.9));
    const double x = plan.home[0] + std::cos(a) * d, y = plan.home[1] + std::sin(a) * d;
    // Floor rather than a cast, so that x = -0.5 falls in cell -1, not 0.
    const int wx = static_cast<int>(std::floor(x)), wy = static_cast<int>(std::floor(y));
    const auto top = _world.highest_ground(wx, wy);
    if (!top || *top >= SEA_LEVEL + 48) continue;
    const auto at = [&](int z) { return z < WORLD_H ? _world.block_at(wx, wy, z) : AIR; };
    if (!is_dry_standing(at(*top + 1), at(*top + 2))) continue;
    return std::array<double, 3>{x, y, *top + 1.0};
  }
  return std::nullopt;
}

void AnimalManager::_spawn_one() {
  if (!_spawn_queue.empty()) {
    _batch_open = true;
    Spawn s = std::move(_spawn_queue.front());
    _spawn_queue.erase(_spawn_queue.begin());
    const ChunkKey key{s.plan->key.a, s.plan->key.b};
    // Seeded by chunk and member index, so a returning herd makes the same draws whatever spawned
    // in between. Only the heading is unseeded.
    util::MtRng rng(hash_coords(_world.seed(), key.cx, key.cy, SPOT_SALT + s.index));
    const auto spot = _spawn_spot(*s.plan, rng);
    // The entry has already left the queue, so a member without a spot or model is dropped, not
    // retried.
    if (!spot) return;
    auto a = Animal::build(*this, s.path, *spot, unseeded_rng().uniform(0.0, 360.0), s.plan);
    if (!a) return;
    _animals.push_back(a);
    herds[key].push_back(std::move(a));
    return;
  }
  // Reached on the first call that finds the queue empty, so the pipeline refresh runs once per
  // batch instead of once per animal.
  if (_batch_open) {
    _batch_open = false;
    if (_peers.refresh_skinning_budget) _peers.refresh_skinning_budget();
    if (_peers.set_srgb_inputs) _peers.set_srgb_inputs(true);
  }
}

void AnimalManager::_despawn(const ChunkKey& key) {
  // The herd's list is its members still in the manager's list, so cleaning up by plan key
  // releases each of them once.
  herds.erase(key);
  if (const auto it = emitters.find(key); it != emitters.end()) {
    it->second->stop();
    emitters.erase(it);
  }
  const PlanKey pk{false, key.cx, key.cy};
  // Pending spawns must go too, or _spawn_one would later recreate the herd entry of a chunk that
  // is out of range.
  std::erase_if(_spawn_queue, [&](const Spawn& s) { return s.plan->key == pk; });
  std::erase_if(_animals, [&](const std::shared_ptr<Animal>& a) {
    if (a->plan->key != pk) return false;
    a->cleanup();
    return true;
  });
}

// The loader is called unchecked and must not be empty; _materialize tests it first. The loop
// starts at zero volume and is heard only once update has measured the distance.
HerdEmitter::HerdEmitter(
    const std::function<std::shared_ptr<engine::Sound>(const std::filesystem::path&)>& load,
    const std::filesystem::path& path, const std::array<double, 3>& pos_)
    : pos(pos_), snd(load(path)) {
  if (!snd) return;
  snd->set_loop(true);
  snd->set_volume(0.0);
  snd->play();
  // Two herds with the same file must not sound in step.
  if (snd->length() > 1.0) snd->seek(unseeded_rng().uniform(0.0, snd->length()));
}

void HerdEmitter::update(const glm::dvec3& cam) {
  if (!snd) return;
  // Height counts here, unlike for calls. At distance 11 the gain is about 0.65, and 0.52 after
  // the 0.8 factor, before the ambience volume.
  const double d = std::sqrt((pos[0] - cam.x) * (pos[0] - cam.x) + (pos[1] - cam.y) * (pos[1] - cam.y) +
                             (pos[2] - cam.z) * (pos[2] - cam.z));
  snd->set_volume(_att(d, 9.0, 55.0) * 0.8 * AMBIENCE_VOLUME);
}

void HerdEmitter::stop() {
  if (snd) snd->stop();
}

}  // namespace qorvale
