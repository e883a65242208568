#pragma once

// The open world: resident chunk arrays, the generator, the meta, the set of chunks edited
// since the last save and the edit listeners. Safe to use from the chunk workers, the Build
// API's request threads and the main thread at once.
//
// Chunk arrays are shared, read-only buffers: a reader takes its reference under the world's
// lock and then reads without it. Every writer goes through `set_block` or `edit_chunk`,
// which copy a buffer that anybody else holds before writing it, so a held array never
// changes and no edit is lost.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "game/world/chunkkey.h"
#include "util/registration.h"

namespace qorvale {

class WorldGen;

using DirtySet = std::set<ChunkKey>;
using MetaJson = nlohmann::ordered_json;

// A world that cannot be opened without losing data: a bad name, an unreadable meta.json.
class WorldOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws WorldOpenError unless `name` is a plain folder name inside the saves folder.
void check_world_name(std::string_view name);

// What the block-light manager answers for moving things (set while it lives).
class BlockLightSource {
 public:
  virtual std::array<double, 3> block_light(const std::array<double, 3>& pos) const = 0;

 protected:
  ~BlockLightSource() = default;
};

struct LightBlock {
  int wx, wy, wz;
  BlockId bid;
  friend bool operator==(const LightBlock&, const LightBlock&) = default;
};

// What a chunk's region is copied from: the nine resident arrays around it, held so that the
// copy can be made later and on any thread (a held array never changes).
struct RegionSources {
  int pad = 0;
  std::array<ChunkArray, 9> chunks;  // (dx + 1) * 3 + (dy + 1) for neighbour offsets dx, dy
};
ChunkRegion assemble_region(const RegionSources& sources);
// The same into `region`, reusing its storage.
void assemble_region(const RegionSources& sources, ChunkRegion& region);

struct LiftDest {
  std::array<int, 3> dest;
  std::string label;
  std::optional<double> heading;
};

using EditFn = std::function<void(int wx, int wy, int wz)>;
using ChunkEditFn = std::function<void(int cx, int cy)>;

// Keeps an edit listener registered; unregisters it when destroyed. Outliving the world is
// harmless.
using EditListener = util::Registration;

class World {
 public:
  // Reads the meta and builds the generator with the world's claims. Throws WorldOpenError
  // for a bad name or a meta.json that cannot be read.
  explicit World(std::string name = "world", std::optional<std::int64_t> seed = std::nullopt,
                 std::optional<std::string> archetype = std::nullopt);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const std::string name;
  const std::filesystem::path dir;
  const std::filesystem::path chunk_dir;
  std::int64_t seed() const { return _seed; }
  const std::string& archetype() const { return _archetype; }
  WorldGen& gen() const { return *_gen; }
  // The generator for a worker that may outlive the world (a bake left running at teardown).
  std::shared_ptr<const WorldGen> shared_gen() const { return _gen; }

  // Chunks. An absent array is a null pointer.
  ChunkArray get_blocks(int cx, int cy) const;
  // The resident array, else the saved one, else a generated one; the first insert wins.
  ChunkArray obtain_blocks(int cx, int cy);
  // Writes the chunk when modified, then drops it. Returns false when the write failed; the
  // chunk then stays resident and modified so nothing is lost.
  bool evict(int cx, int cy);
  std::set<ChunkKey> modified() const;

  // Queries in world cells; z is the height, 0 to WORLD_H - 1.
  int block_at(int wx, int wy, int wz) const;
  bool is_solid(int wx, int wy, int wz) const;
  std::optional<int> highest_solid(int wx, int wy) const;
  std::optional<int> highest_ground(int wx, int wy) const;
  double sky_light(int wx, int wy, int wz) const;
  std::array<double, 3> block_light(const std::array<double, 3>& pos) const;
  std::optional<ChunkRegion> region_for(int cx, int cy) const;
  // The same region's sources, absent unless all nine chunks are resident; cheap.
  std::optional<RegionSources> region_sources(int cx, int cy) const;
  // Every light-emitting block id, in registry order.
  static const std::vector<BlockId>& light_ids();
  std::vector<LightBlock> chunk_light_blocks(int cx, int cy) const;
  // The feet position standing on the home beacon, or absent.
  std::optional<std::array<double, 3>> home_spawn();
  std::vector<LiftDest> lift_dests(int x, int y, int z);

  // Edits. `set_block` writes one cell of a resident chunk, runs the listeners and returns
  // the chunks to re-mesh.
  DirtySet set_block(int wx, int wy, int wz, BlockId bid);
  // The write entry point of everything that bypasses `set_block` (builds, undo, the beacon
  // replacement): loads or generates the chunk, runs `edit` on its own buffer under the
  // world's lock and marks it modified. `edit` must not call back into the world.
  // `file_before`, when given, receives the chunk file bytes of what `edit` is handed when the
  // chunk is unchanged since this world saved it (the bytes of that save), else null.
  void edit_chunk(int cx, int cy, const std::function<void(ChunkCells&)>& edit,
                  std::shared_ptr<const std::vector<std::uint8_t>>* file_before = nullptr);
  [[nodiscard]] EditListener add_edit_listener(EditFn listener);
  // Told of each chunk that `edit_chunk` wrote, after the write and on the writer's thread.
  // Those writes run no edit listener, so a build wakes no flow; what draws from the cells
  // themselves (the seafloor map) still hears of them.
  [[nodiscard]] EditListener add_chunk_edit_listener(ChunkEditFn listener);

  // The meta, guarded by its own mutex. Other systems read and change its keys in memory;
  // the next `save` writes them.
  MetaJson meta() const;
  std::optional<MetaJson> meta_value(std::string_view key) const;
  void set_meta(const std::string& key, const MetaJson& value);
  void erase_meta(std::string_view key);
  void replace_meta(const MetaJson& object);
  // Read-modify-write of the meta under its mutex, so concurrent changes are not lost.
  void update_meta(const std::function<void(MetaJson&)>& change);

  // Writes the modified chunks and meta.json (with `extra_meta`'s members over the meta's).
  // Returns false, after one line on the console, when any file could not be written; the
  // chunks that were not written stay modified.
  bool save();
  bool save(const MetaJson& extra_meta);
  // What a save did: `ok` when every file was written, else `touched` tells whether any file
  // reached its place (false: every file of the save folder is as it was before), and
  // `meta_written` whether meta.json did, and `error` is the first error met.
  struct SaveResult {
    bool ok = true;
    bool touched = false;
    bool meta_written = false;
    std::string error;
  };
  SaveResult save_report(const MetaJson& extra_meta);

  void set_light_registry(const BlockLightSource* registry) { _light_registry.store(registry); }
  const BlockLightSource* light_registry() const { return _light_registry.load(); }

 private:
  using Slot = std::shared_ptr<ChunkCells>;

  ChunkCells& writable(Slot& slot);
  const ChunkCells* resident(int cx, int cy) const;      // caller holds _lock
  std::uint64_t rewrites_of(const ChunkKey& key) const;  // caller holds _lock
  Slot load_or_generate(int cx, int cy);
  // Flushes the file; `sync_folder` false leaves the folder's flush to the caller.
  bool write_chunk(const ChunkKey& key, const ChunkCells& cells, bool keep_bad_copy, std::string* error,
                   bool sync_folder = true);
  DirtySet dirty_set(int cx, int cy, int lx, int ly, bool light_changed) const;

  std::int64_t _seed = 0;
  std::string _archetype;
  std::shared_ptr<WorldGen> _gen;

  mutable std::mutex _lock;  // guards the members below
  std::unordered_map<ChunkKey, Slot, ChunkKeyHash> _chunks;
  std::set<ChunkKey> _modified;
  std::set<ChunkKey> _unreadable;  // chunks whose saved file failed to parse
  // The chunk file bytes this world last saved a chunk as, kept while its resident array is
  // unchanged since (any write drops them): they encode that array, so a copy of it needs no
  // second compression.
  std::unordered_map<ChunkKey, std::shared_ptr<const std::vector<std::uint8_t>>, ChunkKeyHash> _written;
  // Per chunk, how often an eviction rewrote its file: a load that raced one reads again.
  std::unordered_map<ChunkKey, std::uint64_t, ChunkKeyHash> _rewrites;

  std::set<ChunkKey> _saving;          // chunks a save is writing outside the lock (under _lock)
  std::condition_variable _saved_one;  // signalled as each of them is done
  std::mutex _save_mutex;              // one save at a time
  mutable std::mutex _meta_mutex;
  std::unique_ptr<MetaJson> _meta;

  std::atomic<bool> _unknown_ids_reported{false};
  std::atomic<const BlockLightSource*> _light_registry{nullptr};
  struct ListenerRegistry;
  std::shared_ptr<ListenerRegistry> _listeners;
};

}  // namespace qorvale
