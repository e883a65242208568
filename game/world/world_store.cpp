// World construction, chunk residency, queries and edits.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "game/world/blocklookup.h"
#include "game/world/config_mesh.h"
#include "game/world/world.h"
#include "game/world/world_claims.h"
#include "game/world/world_files.h"
#include "game/worldgen/archetype.h"
#include "game/worldgen/worldgen.h"
#include "util/console.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace qorvale {

// The world owns this by shared pointer and the handles given out hold only a weak one, so a
// handle may outlive its world. Entries are shared pointers too: a notifier copies them under the
// mutex and calls them without it, so a listener removed during such a round may still be called
// once more.
struct World::ListenerRegistry {
  template <class Fn>
  using List = std::vector<std::pair<std::uint64_t, std::shared_ptr<const Fn>>>;

  std::mutex mutex;
  std::uint64_t next_id = 1;
  List<EditFn> listeners;
  List<ChunkEditFn> chunk_listeners;  // told by edit_chunk

  // The member pointer picks the list, so both kinds of listener share this code. Ids come from
  // one counter and are never reused, so a handle's removal can only hit its own entry.
  template <class Fn>
  static EditListener add(const std::shared_ptr<ListenerRegistry>& registry, List<Fn> ListenerRegistry::*list,
                          Fn listener) {
    std::lock_guard guard(registry->mutex);
    const std::uint64_t id = registry->next_id++;
    ((*registry).*list).emplace_back(id, std::make_shared<const Fn>(std::move(listener)));
    return EditListener([weak = std::weak_ptr<ListenerRegistry>(registry), list, id] {
      if (auto r = weak.lock()) {
        std::lock_guard held(r->mutex);
        std::erase_if((*r).*list, [&](const auto& entry) { return entry.first == id; });
      }
    });
  }
};

// Throws WorldOpenError at the first rule the name breaks and returns quietly otherwise.
void check_world_name(std::string_view name) {
  // Bytes that are not text cannot be quoted back, so that refusal names no name.
  try {
    util::utf8_decode(name);
  } catch (const std::invalid_argument&) {
    throw WorldOpenError("world name is not UTF-8 text");
  }
  const auto refuse = [&](const char* why) {
    throw WorldOpenError("world name '" + std::string(name) + "' " + why);
  };
  // Must come before the check of the last character, since back() on an empty name is undefined.
  if (name.empty()) refuse("is empty");
  if (name == "." || name == "..") refuse("is not a folder name");
  for (const char c : name) {
    // Bytes of multi-byte UTF-8 characters are above 127. As a signed char they would be negative,
    // and the test below would refuse them as control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) refuse("holds a control character");
    // What no portable file system takes in a folder name.
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
      refuse("must be a plain folder name (none of / \\ : * ? \" < > |)");
  }
  // Windows maps these names to devices in every folder, whatever the extension.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // Upper case lets one table cover every spelling: "con .txt" is cut to "con ", then to "con",
  // and matches "CON". The whole stem is compared, so "console" passes.
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (const char* device : devices)
    if (stem == device) refuse("names a device");
  if (name.back() == ' ' || name.back() == '.') refuse("ends with a blank or a dot");
}

namespace {

// Called from the constructor's initializer list, so a bad name throws before a path is built from
// it or anything is read.
fs::path checked_save_dir(const std::string& name) {
  check_world_name(name);
  return save_dir(name);
}

// The apron of block columns that a neighbour's mesh reads across a chunk border.
constexpr int PLAIN_APRON = 4;

bool in_height(int z) { return z >= 0 && z < WORLD_H; }

}  // namespace

// `dir` is built from `name` and `chunk_dir` from `dir`, so the class must keep declaring them in
// that order. An exception from the name check or from read_meta leaves no world behind.
World::World(std::string name_, std::optional<std::int64_t> seed, std::optional<std::string> archetype)
    : name(std::move(name_)),
      dir(checked_save_dir(name)),
      chunk_dir(dir / "chunks"),
      _meta(std::make_unique<MetaJson>(MetaJson::object())),
      _listeners(std::make_shared<ListenerRegistry>()) {
  auto [saved_meta, existed] = read_meta(dir);
  // Runs before seed and archetype are looked up, so a meta of another height still supplies these
  // two and nothing else. `existed` stays true for it.
  apply_height_guard(saved_meta);
  *_meta = std::move(saved_meta);

  // The caller's seed wins even over a saved one; the clock is used only when neither gives a
  // whole number.
  if (seed) {
    _seed = *seed;
  } else if (const auto saved = meta_integer(*_meta, "seed")) {
    _seed = *saved;
  } else {
    // The mask keeps the low 31 bits, so the seed is between 0 and 2147483647.
    _seed = static_cast<std::int64_t>(std::time(nullptr)) & 2147483647;
  }

  const auto saved_arch = _meta->find("archetype");
  const bool has_arch = saved_arch != _meta->end() && saved_arch->is_string();
  // A saved archetype wins over the caller's. A meta file without a usable one means LEGACY, and
  // only a world with no meta file takes the caller's choice or DEFAULT.
  if (has_arch) {
    _archetype = saved_arch->get<std::string>();
  } else if (!existed) {
    _archetype = archetype ? *archetype : std::string(DEFAULT);
  } else {
    _archetype = std::string(LEGACY);
  }
  if ((has_arch || existed) && archetype && *archetype != _archetype) {
    util::say(
        fmt::format("[archetype] ignoring '{}' for existing world '{}': it is '{}' (archetype is fixed at "
                    "creation)",
                    *archetype, name, _archetype));
  }

  // Built only now because it needs the final seed and archetype; the claims are then handed to it
  // before any chunk can be requested.
  _gen = std::make_shared<WorldGen>(_seed, std::string_view(_archetype));
  auto claims = load_for_world(dir, *_meta, [](const std::string& line) { util::say(line); });
  if (!claims.empty()) _gen->set_claims(std::move(claims));
}

World::~World() = default;

// Copy on write for a slot of the chunk map. Call it with `_lock` held: then no new reader can
// take a reference from the map between the count and the write.
ChunkCells& World::writable(Slot& slot) {
  // Any holder besides the map is a reader; it keeps the old buffer and we write a copy.
  if (slot.use_count() != 1) {
    slot = std::make_shared<ChunkCells>(*slot);
  } else {
    // Pairs with the release in a reader's last reference drop, so its reads come first.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *slot;
}

std::uint64_t World::rewrites_of(const ChunkKey& key) const {
  const auto it = _rewrites.find(key);
  return it == _rewrites.end() ? 0 : it->second;
}

// The plain pointer is good only while the caller holds `_lock`; after that an eviction may free
// the cells.
const ChunkCells* World::resident(int cx, int cy) const {
  const auto it = _chunks.find({cx, cy});
  return it == _chunks.end() ? nullptr : it->second.get();
}

// Never loads: null means the chunk is not resident. The returned reference keeps the buffer alive
// after an eviction and makes a later edit copy, so a reader sees one unchanging state.
ChunkArray World::get_blocks(int cx, int cy) const {
  std::lock_guard guard(_lock);
  const auto it = _chunks.find({cx, cy});
  if (it == _chunks.end()) return nullptr;
  return it->second;
}

ChunkArray World::obtain_blocks(int cx, int cy) {
  const ChunkKey key{cx, cy};
  for (;;) {
    std::uint64_t rewrites = 0;
    {
      std::lock_guard guard(_lock);
      const auto it = _chunks.find(key);
      if (it != _chunks.end()) return it->second;
      rewrites = rewrites_of(key);
    }
    // Reading or generating is slow, so it runs without the lock. Two threads may do it for the
    // same chunk; the first to insert wins and the other returns the resident one.
    Slot fresh = load_or_generate(cx, cy);
    std::lock_guard guard(_lock);
    const auto it = _chunks.find(key);
    if (it != _chunks.end()) return it->second;
    // An eviction rewrote a file while we read: ours may be the older content, so read again.
    if (rewrites_of(key) != rewrites) continue;
    _chunks.emplace(key, fresh);
    return fresh;
  }
}

// True when the chunk is no longer resident, even if it never was. A failed write returns false
// and leaves the chunk resident and modified, so no edit is lost.
bool World::evict(int cx, int cy) {
  const ChunkKey key{cx, cy};
  std::unique_lock guard(_lock);
  // A save writing this chunk right now must finish first, or its older snapshot could
  // land on disk after ours and a reload would read it.
  _saved_one.wait(guard, [&] { return !_saving.contains(key); });
  // Looked up after the wait, because waiting releases the lock and the chunk may have been edited
  // or evicted meanwhile.
  const auto it = _chunks.find(key);
  if (it == _chunks.end()) return true;
  if (_modified.contains(key)) {
    std::string error;
    if (!write_chunk(key, *it->second, _unreadable.contains(key), &error)) {
      util::say(fmt::format("[world] could not write chunk {},{} of \"{}\": {}", cx, cy, name, error));
      return false;
    }
    _modified.erase(key);
    _unreadable.erase(key);
    // Tells an obtain_blocks that is between its two locks to read again. Say it noted 0, then
    // another thread loaded, edited and evicted the chunk: it now finds 1 and drops what it read.
    ++_rewrites[key];
  }
  _chunks.erase(it);
  _written.erase(key);
  return true;
}

std::set<ChunkKey> World::modified() const {
  std::lock_guard guard(_lock);
  return _modified;
}

// Gives 0 both outside the height range and where the chunk is not resident; it never loads one.
int World::block_at(int wx, int wy, int wz) const {
  if (!in_height(wz)) return 0;
  const auto s = split(wx, wy);
  std::lock_guard guard(_lock);
  const ChunkCells* cells = resident(s.cx, s.cy);
  return cells ? cells->at(s.lx, s.ly, wz) : 0;
}

bool World::is_solid(int wx, int wy, int wz) const { return SOLID()[block_at(wx, wy, wz)]; }

namespace {

// Scans down from the top, so the first hit is the highest. Empty means either no flagged cell in
// the column or no resident chunk.
std::optional<int> highest_with(const ChunkCells* cells, int lx, int ly, const IdTable<bool>& flag) {
  if (cells == nullptr) return std::nullopt;
  for (int z = WORLD_H - 1; z >= 0; --z)
    if (flag[cells->at(lx, ly, z)]) return z;
  return std::nullopt;
}

}  // namespace

std::optional<int> World::highest_solid(int wx, int wy) const {
  const auto s = split(wx, wy);
  std::lock_guard guard(_lock);
  return highest_with(resident(s.cx, s.cy), s.lx, s.ly, SOLID());
}

std::optional<int> World::highest_ground(int wx, int wy) const {
  const auto s = split(wx, wy);
  std::lock_guard guard(_lock);
  return highest_with(resident(s.cx, s.cy), s.lx, s.ly, GROUND());
}

// Counts opaque cells from `wz` itself up to the top and multiplies the falloff once for each:
// three of them give SKYLIGHT_FALLOFF cubed, none gives 1.0. A height out of range or a missing
// chunk also counts as full light.
double World::sky_light(int wx, int wy, int wz) const {
  if (!in_height(wz)) return 1.0;
  const auto s = split(wx, wy);
  int opaque = 0;
  {
    std::lock_guard guard(_lock);
    const ChunkCells* cells = resident(s.cx, s.cy);
    if (cells == nullptr) return 1.0;
    const auto& table = OPAQUE();
    for (int z = wz; z < WORLD_H; ++z) opaque += table[cells->at(s.lx, s.ly, z)];
  }
  return std::pow(SKYLIGHT_FALLOFF, opaque);
}

std::array<double, 3> World::block_light(const std::array<double, 3>& pos) const {
  // Loaded once, so the null test and the call use the same pointer.
  const BlockLightSource* registry = _light_registry.load();
  return registry ? registry->block_light(pos) : std::array<double, 3>{0.0, 0.0, 0.0};
}

std::optional<RegionSources> World::region_sources(int cx, int cy) const {
  RegionSources sources;
  sources.pad = BLOCKLIGHT_BAKE ? std::max(SKYLIGHT_PAD, BLOCKLIGHT_PAD()) : SKYLIGHT_PAD;
  // One lock covers all nine lookups, so the arrays belong to the same moment. The held references
  // keep them unchanged while the region is assembled later without the lock.
  std::lock_guard guard(_lock);
  for (int i = 0; i < 9; ++i) {
    // Chunks are ordered by x offset, then y: i = 5 is (cx, cy + 1). assemble_region indexes them
    // as bx * 3 + by and relies on this order.
    const auto it = _chunks.find({cx + i / 3 - 1, cy + i % 3 - 1});
    if (it == _chunks.end()) return std::nullopt;
    sources.chunks[i] = it->second;
  }
  return sources;
}

std::optional<ChunkRegion> World::region_for(int cx, int cy) const {
  auto sources = region_sources(cx, cy);
  if (!sources) return std::nullopt;
  return assemble_region(*sources);
}

ChunkRegion assemble_region(const RegionSources& sources) {
  ChunkRegion region;
  assemble_region(sources, region);
  return region;
}

// The pad may not exceed CHUNK, since only one neighbour on each side is read. A caller can pass
// the same region again to reuse its memory.
void assemble_region(const RegionSources& sources, ChunkRegion& region) {
  const int g = sources.pad;
  region.pad = g;
  region.size = CHUNK + 2 * g;
  // Appended in memory order, so no byte is written twice: for each region x, its three y
  // runs (south neighbour, own chunk, north neighbour) are each contiguous in the source.
  region.ids.clear();
  region.ids.reserve(std::size_t(region.size) * region.size * WORLD_H);
  struct Span {
    int from, to;  // local range [from, to) of the neighbour at this offset
  };
  // Last g columns of the lower neighbour, all of the middle one, first g of the upper: g + CHUNK
  // + g, which is region.size. The same spans serve both axes.
  const Span spans[3] = {{CHUNK - g, CHUNK}, {0, CHUNK}, {0, g}};
  for (int bx = 0; bx < 3; ++bx)
    for (int lx = spans[bx].from; lx < spans[bx].to; ++lx)
      for (int by = 0; by < 3; ++by) {
        const ChunkCells& cells = *sources.chunks[bx * 3 + by];
        const BlockId* src = &cells.ids[ChunkCells::index(lx, spans[by].from, 0)];
        region.ids.insert(region.ids.end(), src, src + std::size_t(spans[by].to - spans[by].from) * WORLD_H);
      }
}

const std::vector<BlockId>& World::light_ids() {
  // Built at the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const std::vector<BlockId> ids = [] {
    std::vector<BlockId> out;
    for (const Block* b : block_defs())
      if (LIGHT()[b->bid]) out.push_back(b->bid);
    return out;
  }();
  return ids;
}

std::vector<LightBlock> World::chunk_light_blocks(int cx, int cy) const {
  // The held reference allows the scan of the whole chunk without the lock. A chunk that is not
  // resident gives an empty list.
  const ChunkArray cells = get_blocks(cx, cy);
  std::vector<LightBlock> out;
  if (!cells) return out;
  const auto& emits = LIGHT();
  for (int lx = 0; lx < CHUNK; ++lx)
    for (int ly = 0; ly < CHUNK; ++ly)
      for (int z = 0; z < WORLD_H; ++z) {
        const BlockId id = cells->at(lx, ly, z);
        if (emits[id]) out.push_back({cx * CHUNK + lx, cy * CHUNK + ly, z, id});
      }
  return out;
}

std::optional<std::array<double, 3>> World::home_spawn() {
  const auto home = meta_value("home");
  if (!home) return std::nullopt;
  const auto cell = json_cell(*home);
  if (!cell) return std::nullopt;
  const auto [hx, hy, hz] = *cell;
  if (!in_height(hz)) return std::nullopt;
  const auto s = split(hx, hy);
  const ChunkArray cells = obtain_blocks(s.cx, s.cy);
  // The meta may name a beacon that has since been removed, so the block itself decides. This may
  // load or generate the chunk.
  if (cells->at(s.lx, s.ly, hz) != block_id("home_beacon")) return std::nullopt;
  // Middle of the column and just above the beacon's top: home [3, -2, 40] gives (3.5, -1.5,
  // 41.02).
  return std::array<double, 3>{hx + 0.5, hy + 0.5, hz + 1.02};
}

std::vector<LiftDest> World::lift_dests(int x, int y, int z) {
  std::vector<LiftDest> out;
  const auto lifts = meta_value("lifts");
  if (!lifts || !lifts->is_array() || lifts->empty() || !in_height(z)) return out;
  const auto s = split(x, y);
  const ChunkArray cells = obtain_blocks(s.cx, s.cy);
  // An entry whose button block is gone leads nowhere. Malformed entries are skipped below one by
  // one, and several entries with the same button each give a destination, in meta order.
  if (cells->at(s.lx, s.ly, z) != block_id("lift_button")) return out;
  for (const auto& entry : *lifts) {
    if (!entry.is_object()) continue;
    const auto button = entry.contains("button") ? json_cell(entry["button"]) : std::nullopt;
    const auto dest = entry.contains("dest") ? json_cell(entry["dest"]) : std::nullopt;
    if (!button || !dest) continue;
    if (*button != std::array<int, 3>{x, y, z}) continue;
    // The rider needs two cells of height.
    if ((*dest)[2] < 0 || (*dest)[2] > WORLD_H - 2) continue;
    LiftDest lift{*dest, "", std::nullopt};
    if (const auto label = entry.find("label"); label != entry.end() && !label->is_null())
      lift.label = label->is_string() ? label->get<std::string>() : label->dump();
    if (const auto heading = entry.find("heading"); heading != entry.end() && heading->is_number())
      lift.heading = heading->get<double>();
    out.push_back(std::move(lift));
  }
  return out;
}

// Edits resident chunks only. A height out of range, a missing chunk or an unchanged id returns an
// empty set, marks nothing modified and tells no listener.
DirtySet World::set_block(int wx, int wy, int wz, BlockId bid) {
  if (!in_height(wz)) return {};
  const auto s = split(wx, wy);
  BlockId old = AIR;
  {
    std::lock_guard guard(_lock);
    const auto it = _chunks.find({s.cx, s.cy});
    if (it == _chunks.end()) return {};
    old = it->second->at(s.lx, s.ly, wz);
    if (old == bid) return {};
    writable(it->second).at(s.lx, s.ly, wz) = bid;
    _modified.insert({s.cx, s.cy});
    // The bytes kept from the last save no longer match the array.
    _written.erase({s.cx, s.cy});
  }
  // Copied so that listeners run with neither the registry's mutex nor the world's lock held, and
  // may call back into both.
  std::vector<std::shared_ptr<const EditFn>> listeners;
  {
    std::lock_guard guard(_listeners->mutex);
    for (const auto& entry : _listeners->listeners) listeners.push_back(entry.second);
  }
  for (const auto& listener : listeners) (*listener)(wx, wy, wz);
  // The old id counts as well as the new: removing a lamp changes light as far away as placing
  // one.
  return dirty_set(s.cx, s.cy, s.lx, s.ly, LIGHT()[old] || LIGHT()[bid]);
}

DirtySet World::dirty_set(int cx, int cy, int lx, int ly, bool light_changed) const {
  const int apron = light_changed ? BLOCKLIGHT_PAD() : PLAIN_APRON;
  // With the plain apron of 4, an edit at lx = 3 reaches the chunk at cx - 1 and one at lx = 4
  // does not. A diagonal neighbour needs both axes to be near.
  const auto near = [&](int d, int l) {
    return d == 0 || (d < 0 && l < apron) || (d > 0 && l >= CHUNK - apron);
  };
  DirtySet dirty{{cx, cy}};
  std::lock_guard guard(_lock);
  for (int dcx = -1; dcx <= 1; ++dcx)
    for (int dcy = -1; dcy <= 1; ++dcy) {
      if ((dcx == 0 && dcy == 0) || !near(dcx, lx) || !near(dcy, ly)) continue;
      if (_chunks.contains({cx + dcx, cy + dcy})) dirty.insert({cx + dcx, cy + dcy});
    }
  return dirty;
}

// Loads the chunk if needed and runs `edit` on it under the world's lock, so a long edit holds up
// other users of the chunks. Per-block listeners are not told; chunk listeners get one call after
// the lock is released.
void World::edit_chunk(int cx, int cy, const std::function<void(ChunkCells&)>& edit,
                       std::shared_ptr<const std::vector<std::uint8_t>>* file_before) {
  const ChunkKey key{cx, cy};
  for (bool written = false; !written;) {
    // Drop our reference before writing, or the write would always copy.
    obtain_blocks(cx, cy).reset();
    std::lock_guard guard(_lock);
    const auto it = _chunks.find(key);
    if (it == _chunks.end()) continue;  // evicted meanwhile: load its new file
    // Read before the edit drops the entry: the caller gets the chunk's encoded file if a save
    // wrote exactly this array, and null otherwise.
    if (file_before) {
      const auto saved = _written.find(key);
      *file_before = saved == _written.end() ? nullptr : saved->second;
    }
    edit(writable(it->second));
    _modified.insert(key);
    _written.erase(key);
    written = true;
  }
  std::vector<std::shared_ptr<const ChunkEditFn>> listeners;
  {
    std::lock_guard guard(_listeners->mutex);
    for (const auto& entry : _listeners->chunk_listeners) listeners.push_back(entry.second);
  }
  for (const auto& listener : listeners) (*listener)(cx, cy);
}

EditListener World::add_edit_listener(EditFn listener) {
  return ListenerRegistry::add(_listeners, &ListenerRegistry::listeners, std::move(listener));
}

EditListener World::add_chunk_edit_listener(ChunkEditFn listener) {
  return ListenerRegistry::add(_listeners, &ListenerRegistry::chunk_listeners, std::move(listener));
}

MetaJson World::meta() const {
  std::lock_guard guard(_meta_mutex);
  return *_meta;
}

// Returns a copy, so the value stays valid after the mutex is released. A key that holds JSON null
// gives a null value, not an empty optional.
std::optional<MetaJson> World::meta_value(std::string_view key) const {
  std::lock_guard guard(_meta_mutex);
  const auto it = _meta->find(key);
  if (it == _meta->end()) return std::nullopt;
  return *it;
}

// Changes memory only; the value reaches meta.json with the next save.
void World::set_meta(const std::string& key, const MetaJson& value) {
  std::lock_guard guard(_meta_mutex);
  (*_meta)[key] = value;
}

void World::erase_meta(std::string_view key) {
  std::lock_guard guard(_meta_mutex);
  const auto it = _meta->find(key);
  if (it != _meta->end()) _meta->erase(it);
}

// `change` runs under the meta mutex, so several keys can change as one step and a save copies
// either none or all of them. It must not call the other meta methods, which take the same mutex.
void World::update_meta(const std::function<void(MetaJson&)>& change) {
  std::lock_guard guard(_meta_mutex);
  change(*_meta);
  // The meta stays an object whatever the change did.
  if (!_meta->is_object()) *_meta = MetaJson::object();
}

// The object need not carry seed, height or archetype: save_report sets them from the world's own
// members. Any other key it lacks is gone.
void World::replace_meta(const MetaJson& object) {
  std::lock_guard guard(_meta_mutex);
  *_meta = object.is_object() ? object : MetaJson::object();
}

}  // namespace qorvale
