#pragma once
// The Build API service of one world: the dry-run report (what a plan would do, judged
// against the world without writing it), apply as undo jobs, sequences and undo. Headless
// and single-threaded by contract: callers serialise its calls.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/buildapi/plan.h"
#include "game/buildapi/raster.h"
#include "game/world/chunkkey.h"

namespace qorvale {

class World;

// Inclusive chunk range of a half-open world rectangle.
struct ChunkRange {
  int cx0, cy0, cx1, cy1;
  std::int64_t count() const { return std::int64_t(cx1 - cx0 + 1) * (cy1 - cy0 + 1); }
};
ChunkRange chunk_range(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);

// One build may materialize at most this many chunks (dry run, apply, sequence overlay).
inline constexpr std::int64_t MAX_BUILD_CHUNKS = 1024;

class BuildAPI {
  std::unique_ptr<World> _owned;  // set when the service opened the world itself

 public:
  explicit BuildAPI(World& world);
  explicit BuildAPI(const std::string& world_name);
  ~BuildAPI();

  World& world;

  // The report of what applying the plan would do. Throws PlanError for a refused plan.
  PlanJson dry_run(const PlanJson& plan);
  PlanJson apply(const PlanJson& plan, bool save = true);
  PlanJson sequence_dry_run(const PlanJson& plans);
  PlanJson undo(std::string_view job, bool save = true);
  // Manifests, oldest first.
  PlanJson jobs() const;

  struct AppliedGrid {
    std::string job;
    std::vector<ChunkKey> stamped;
    std::vector<ChunkKey> remesh;
  };
  // Snapshots, stamps and records one job; the applier shared with site preparation.
  // The job is not pruned here: the caller prunes (`_prune_undo`) once its save succeeded.
  AppliedGrid _apply_grid(const Grid& grid, const Vec3& w0, std::string_view kind, const PlanJson& extra);
  // Runs `stamp` (one `_apply_grid` and its registry reconciles, returning the report) as one
  // job and, with `save`, saves the world. A failure puts the chunks and registries back and
  // the job goes; a save that wrote part of the job before failing is written back, and when
  // even that fails the job stays for undo and the error says so. `noun` names the job in it.
  PlanJson _as_job(std::string_view noun, bool save, const std::function<PlanJson()>& stamp);
  // Removes all but the UNDO_KEEP newest jobs.
  void _prune_undo();
  BaseFn _base_fn(const PlanJson& plan);

  std::filesystem::path undo_dir() const;

 private:
  struct JobState;
  using ChunkWriter = std::function<void(ChunkCells&)>;

  // A plan rasterized against the world and placed: w0 is the world cell of grid cell 0.
  struct Placed {
    Raster raster;
    Vec3 anchor, w0;
  };
  Placed place(const PlanJson& plan);
  // The dry run's report of a placed plan.
  PlanJson judge(const PlanJson& plan, const Placed& placed);

  // Full columns of [x0, x1) x [y0, y1) at levels [z0, z1), through the overlay when one is active.
  std::vector<BlockId> region_copy(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, int z0,
                                   int z1);
  std::vector<ChunkKey> materialize(const ChunkRange& r);
  ChunkArray chunk_for_reading(const ChunkKey& key);
  // Writes the painted cells into the chunk arrays that `cells_of` hands out; x-major keys.
  std::vector<ChunkKey> _stamp_grid(const Grid& grid, const Vec3& w0,
                                    const std::function<void(const ChunkKey&, const ChunkWriter&)>& cells_of);
  // Cells around the box that a re-mesh must reach: wider when the build changes a light.
  int remesh_apron(const Grid& grid, const Vec3& w0);
  // Puts the chunks and registries back; the job folder goes unless `keep_folder`.
  void undo_failed_apply(JobState& state, bool keep_folder = false);

  std::optional<std::map<ChunkKey, std::shared_ptr<ChunkCells>>> _overlay;
  JobState* _job = nullptr;  // the apply in progress, for the home beacon's late snapshot
};

}  // namespace qorvale
