// Apply, undo jobs and sequences of the Build API service.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/registries.h"
#include "game/world/blocklookup.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "game/world/world_files.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/localtime.h"
#include "util/npz.h"
#include "util/parallel.h"
#include "util/utf8.h"

namespace qorvale {

namespace fs = std::filesystem;

// What an apply in progress has changed, so that a failure can put everything back.
struct BuildAPI::JobState {
  fs::path folder;
  std::vector<std::pair<ChunkKey, std::shared_ptr<const ChunkCells>>> snapshots;
  std::vector<std::pair<std::string, std::optional<PlanJson>>> meta_before;
};

namespace {

// The workers only decode files and bring chunk arrays in; like the rest of the service they
// never touch the engine, so they are not registered with it.
constexpr std::size_t MAX_IO_THREADS = 4;

// The number of a folder named "job_<digits>_...", or empty.
std::optional<std::int64_t> job_number(const std::string& name) {
  if (name.rfind("job_", 0) != 0) return std::nullopt;
  std::size_t end = name.find('_', 4);
  std::string_view digits =
      std::string_view(name).substr(4, end == std::string::npos ? std::string::npos : end - 4);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc()) return std::nullopt;
  return n;
}

std::vector<std::pair<std::int64_t, fs::path>> job_folders(const fs::path& undo) {
  std::vector<std::pair<std::int64_t, fs::path>> jobs;
  std::error_code ec;
  for (fs::directory_iterator it(undo, ec), end; !ec && it != end; it.increment(ec)) {
    // Links are never jobs: nothing outside the undo folder is counted, listed or pruned through one.
    std::error_code st_ec;
    if (!fs::is_directory(fs::symlink_status(it->path(), st_ec))) continue;
    if (auto n = job_number(it->path().filename().string())) jobs.emplace_back(*n, it->path());
  }
  std::sort(jobs.begin(), jobs.end());
  return jobs;
}

// Snapshots are flushed before the build's chunk files are: a snapshot must outlast what it
// undoes. Each replaces its file atomically, so a killed process leaves whole files, and a job
// without its manifest (written last) is never offered for undo.
void write_snapshot(const fs::path& folder, const ChunkKey& key, const ChunkCells& cells) {
  util::atomic_write(folder / chunk_file_name(key.cx, key.cy), chunk_file_bytes(cells));
}

using FileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The same for a job's chunks at once: compressed (unless `files` holds a chunk's file bytes
// already) and flushed on a few workers, and their folder flushed once after all of them.
void write_snapshots(const fs::path& folder,
                     std::span<const std::pair<ChunkKey, std::shared_ptr<const ChunkCells>>> snapshots,
                     const std::vector<FileBytes>& files) {
  util::parallel_for(snapshots.size(), MAX_IO_THREADS, [&](std::size_t i) {
    const auto& [key, cells] = snapshots[i];
    const fs::path path = folder / chunk_file_name(key.cx, key.cy);
    if (files[i]) {
      util::atomic_write(path, *files[i], /*durable=*/true, /*sync_folder=*/false);
    } else {
      util::atomic_write(path, chunk_file_bytes(*cells), /*durable=*/true, /*sync_folder=*/false);
    }
  });
  // As in a single write, a failed flush of the names leaves the files in place and is not
  // reported.
  util::flush_folder(folder);
}

std::optional<ChunkKey> snapshot_key(const std::string& file) {
  static const std::regex pattern(R"((-?\d+)_(-?\d+)\.npz)");
  std::smatch m;
  if (!std::regex_match(file, m, pattern)) return std::nullopt;
  int cx = 0, cy = 0;
  const std::string a = m[1], b = m[2];
  if (std::from_chars(a.data(), a.data() + a.size(), cx).ec != std::errc() ||
      std::from_chars(b.data(), b.data() + b.size(), cy).ec != std::errc()) {
    return std::nullopt;
  }
  return ChunkKey{cx, cy};
}

const char* const REGISTRY_KEYS[] = {"banners", "home", "lifts", "door_markers"};

// Marks in a job folder while the world's save of the job, or of its undo, is under way: a
// process killed meanwhile leaves the mark, and the job list says what that means.
constexpr const char* SAVING_MARK = "SAVING";
constexpr const char* UNDOING_MARK = "UNDOING";

bool has_mark(const fs::path& folder, const char* mark) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(folder / mark, ec));
}

void remove_mark(const fs::path& folder, const char* mark) {
  std::error_code ec;
  fs::remove(folder / mark, ec);
}

// Why a listed job is not what a finished one is, or empty.
std::optional<std::string> incomplete(const fs::path& folder, const PlanJson& manifest) {
  bool missing = false;
  if (const auto it = manifest.find("chunks"); it != manifest.end() && it->is_array())
    for (const PlanJson& k : *it) {
      if (!k.is_array() || k.size() != 2 || !k[0].is_number_integer() || !k[1].is_number_integer()) continue;
      const auto cx = k[0].get<std::int64_t>(), cy = k[1].get<std::int64_t>();
      std::error_code ec;
      if (!fs::exists(folder / (std::to_string(cx) + "_" + std::to_string(cy) + ".npz"), ec)) missing = true;
    }
  if (has_mark(folder, UNDOING_MARK) || missing)
    return "an undo of this job was stopped part-way — undo it again to complete it";
  if (has_mark(folder, SAVING_MARK))
    return "stopped while the world was saved — part of it may be in the save; undo it to put the area back "
           "as it was";
  return std::nullopt;
}

// One more than the highest job number among the folders; 1 for the first job.
std::string next_job_name(const fs::path& undo, std::string_view kind) {
  auto existing = job_folders(undo);
  const std::int64_t number = existing.empty() ? 1 : existing.back().first + 1;
  return fmt::format("job_{:04d}_{}", number, kind);
}

// The job's chunks plus every chunk within `apron` cells of the box.
std::vector<ChunkKey> remesh_set(const std::vector<ChunkKey>& job_chunks, const Vec3& w0, const Vec3& s,
                                 int apron) {
  std::set<ChunkKey> remesh(job_chunks.begin(), job_chunks.end());
  ChunkRange wide = chunk_range(w0[0] - apron, w0[1] - apron, w0[0] + s[0] + apron, w0[1] + s[1] + apron);
  for (int cx = wide.cx0; cx <= wide.cx1; ++cx) {
    for (int cy = wide.cy0; cy <= wide.cy1; ++cy) remesh.insert({cx, cy});
  }
  return {remesh.begin(), remesh.end()};
}

// Restored chunks and their eight neighbours, ascending.
std::vector<ChunkKey> neighbourhood(const std::vector<ChunkKey>& keys) {
  std::set<ChunkKey> out;
  for (const ChunkKey& k : keys) {
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) out.insert({k.cx + dx, k.cy + dy});
  }
  return {out.begin(), out.end()};
}

// Written last: a job folder without it is never offered for undo.
void write_manifest(const fs::path& folder, const std::string& job, std::string_view kind, const Vec3& w0,
                    const Vec3& s, std::vector<ChunkKey> chunks, const PlanJson& extra) {
  std::sort(chunks.begin(), chunks.end());
  PlanJson manifest{
      {"job", job},
      {"kind", kind},
      {"time", util::local_time_text()},
      {"world_bbox",
       {{"min", PlanJson::array({w0[0], w0[1], w0[2]})}, {"size", PlanJson::array({s[0], s[1], s[2]})}}},
      {"chunks", keys_json(chunks)}};
  for (auto it = extra.begin(); it != extra.end(); ++it) manifest[it.key()] = it.value();
  util::atomic_write(folder / "manifest.json", util::dumps(manifest, 1));
}

// Only the newest UNDO_KEEP jobs stay; removal errors are ignored.
void prune_jobs(const fs::path& undo) {
  auto jobs = job_folders(undo);
  for (std::size_t i = 0; i + UNDO_KEEP < jobs.size(); ++i) {
    std::error_code ec;
    fs::remove_all(jobs[i].second, ec);
  }
}

// The painted home beacons as world cells, in grid order.
std::vector<WorldCell> beacon_cells(const Grid& grid, const Vec3& w0) {
  std::vector<WorldCell> beacons;
  const BlockId beacon = build_ids().home_beacon;
  const Vec3 s = grid.size;
  for (std::int64_t i = 0; i < grid.volume(); ++i) {
    if (grid.cells[static_cast<std::size_t>(i)] != beacon) continue;
    beacons.push_back({static_cast<int>(w0[0] + i / (s[1] * s[2])),
                       static_cast<int>(w0[1] + (i / s[2]) % s[1]), static_cast<int>(w0[2] + i % s[2])});
  }
  return beacons;
}

// The folder of a job this service made, when it is one: names come from outside, so only
// the names the service itself makes are accepted, and only real folders holding a manifest.
std::optional<fs::path> job_folder(const fs::path& undo, const std::string& name) {
  // No name it makes is longer ("job_" and a 64-bit number and a kind), and the matcher's
  // depth grows with the text: a long one from a request would overflow the stack.
  constexpr std::size_t LONGEST_JOB_NAME = 40;
  if (name.size() > LONGEST_JOB_NAME) return std::nullopt;
  static const std::regex job_name(R"(job_\d{4,}_(build|prepare))");
  if (!std::regex_match(name, job_name)) return std::nullopt;
  std::error_code ec;
  const fs::path undo_root = fs::canonical(undo, ec);
  if (ec) return std::nullopt;
  const fs::path folder = undo_root / name;
  fs::file_status st = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(st)) return std::nullopt;
  fs::file_status manifest = fs::symlink_status(folder / "manifest.json", ec);
  if (ec || !fs::is_regular_file(manifest)) return std::nullopt;
  return folder;
}

struct Snapshot {
  fs::path path;
  std::string file;
  std::optional<ChunkKey> key;
  bool plain = false;
  std::optional<std::string> damage;  // why the content cannot be restored
  std::shared_ptr<ChunkCells> cells;

  // Why this snapshot cannot be installed, or empty.
  std::optional<std::string> fault() const {
    if (!key) return "is not named <cx>_<cy>.npz";
    if (!plain) return "is not a plain file";
    if (damage) return damage;
    if (!cells) return "cannot be read";
    return std::nullopt;
  }
};

// Decodes one snapshot file, noting what is wrong with it.
void decode(Snapshot& s) {
  if (!s.key || !s.plain) return;
  try {
    util::Npz npz = util::npz_load(s.path, CHUNK_ARCHIVE_MAX_BYTES);
    const util::Array* blocks = npz.find("blocks");
    if (!blocks || blocks->dtype() != util::DType::u2 ||
        blocks->shape() != std::vector<std::size_t>{CHUNK, CHUNK, WORLD_H}) {
      s.damage = "is not a 16x16x384 uint16 chunk array";
      return;
    }
  } catch (const std::exception& e) {
    s.damage = std::string("cannot be read (") + e.what() + ")";
    return;
  }
  ChunkFileRead read = read_chunk_file(s.path);
  if (read.status != ChunkFileRead::Status::ok || !read.cells)
    s.damage = "cannot be read";
  else
    s.cells = std::move(read.cells);
}

// The chunk snapshots of a job folder in the order the folder lists them, decoded on a few
// workers. `listing_failed` is set when the folder could not be listed to its end.
std::vector<Snapshot> read_snapshots(const fs::path& folder, bool& listing_failed) {
  std::vector<Snapshot> snapshots;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".npz") continue;
    Snapshot s{it->path(), it->path().filename().string(), {}, false, {}, nullptr};
    s.key = snapshot_key(s.file);
    if (s.key) s.plain = fs::is_regular_file(fs::symlink_status(s.path));
    snapshots.push_back(std::move(s));
  }
  listing_failed = static_cast<bool>(ec);
  util::parallel_for(snapshots.size(), MAX_IO_THREADS, [&](std::size_t i) { decode(snapshots[i]); });
  return snapshots;
}

}  // namespace

std::vector<ChunkKey> BuildAPI::_stamp_grid(
    const Grid& grid, const Vec3& w0,
    const std::function<void(const ChunkKey&, const ChunkWriter&)>& cells_of) {
  const Vec3 s = grid.size;
  // Only the chunk arrays' own levels are ever written.
  const int z0 = static_cast<int>(std::clamp<std::int64_t>(w0[2], 0, WORLD_H));
  const int z1 = static_cast<int>(std::clamp<std::int64_t>(w0[2] + s[2], 0, WORLD_H));
  std::vector<ChunkKey> keys;
  ChunkRange r = chunk_range(w0[0], w0[1], w0[0] + s[0], w0[1] + s[1]);
  for (int cx = r.cx0; cx <= r.cx1; ++cx) {
    for (int cy = r.cy0; cy <= r.cy1; ++cy) {
      const std::int64_t x0 = std::max<std::int64_t>(w0[0], cx * CHUNK),
                         x1 = std::min<std::int64_t>(w0[0] + s[0], cx * CHUNK + CHUNK);
      const std::int64_t y0 = std::max<std::int64_t>(w0[1], cy * CHUNK),
                         y1 = std::min<std::int64_t>(w0[1] + s[1], cy * CHUNK + CHUNK);
      cells_of({cx, cy}, [&](ChunkCells& cells) {
        for (std::int64_t wx = x0; wx < x1; ++wx) {
          for (std::int64_t wy = y0; wy < y1; ++wy) {
            const std::int32_t* column = grid.cells.data() + grid.index(wx - w0[0], wy - w0[1], 0);
            BlockId* out = &cells.at(static_cast<int>(wx & 15), static_cast<int>(wy & 15), 0);
            for (int z = z0; z < z1; ++z) {
              std::int32_t v = column[z - w0[2]];
              if (v != UNSET) out[z] = static_cast<BlockId>(v);
            }
          }
        }
      });
      keys.push_back({cx, cy});
    }
  }
  return keys;
}

BuildAPI::AppliedGrid BuildAPI::_apply_grid(const Grid& grid, const Vec3& w0, std::string_view kind,
                                            const PlanJson& extra) {
  const Vec3 s = grid.size;
  ChunkRange range = chunk_range(w0[0], w0[1], w0[0] + s[0], w0[1] + s[1]);
  if (range.count() > MAX_BUILD_CHUNKS) {
    throw PlanError(fmt::format("build covers {} chunks, over the {}-chunk limit of one build — split it",
                                range.count(), MAX_BUILD_CHUNKS));
  }
  std::vector<ChunkKey> job_chunks = materialize(range);

  JobState local;
  JobState& state = _job ? *_job : local;
  const fs::path undo = undo_dir();
  fs::create_directories(undo);
  const std::string job = next_job_name(undo, kind);
  state.folder = undo / job;
  fs::create_directory(state.folder);
  // Until the job's save is done; a folder without its manifest is no job anyway.
  util::atomic_write(state.folder / SAVING_MARK,
                     std::string_view("the world's save of this job is under way\n"));

  try {
    const int apron = remesh_apron(grid, w0);
    // Each chunk is copied and stamped under the world's lock in one step, so the
    // snapshot is exactly what the stamp replaced; a chunk unchanged since its last save
    // comes with its file's bytes, which are the snapshot's.
    const std::size_t first = state.snapshots.size();
    std::vector<FileBytes> files;
    std::vector<ChunkKey> stamped = _stamp_grid(grid, w0, [&](const ChunkKey& key, const ChunkWriter& write) {
      FileBytes file;
      world.edit_chunk(
          key.cx, key.cy,
          [&](ChunkCells& cells) {
            state.snapshots.emplace_back(key, std::make_shared<const ChunkCells>(cells));
            write(cells);
          },
          &file);
      files.push_back(std::move(file));
    });
    write_snapshots(state.folder, std::span(state.snapshots).subspan(first), files);
    std::vector<ChunkKey> remesh = remesh_set(job_chunks, w0, s, apron);
    write_manifest(state.folder, job, kind, w0, s, job_chunks, extra);
    return {job, stamped, remesh};
  } catch (...) {
    if (&state == &local) undo_failed_apply(local);
    throw;
  }
}

int BuildAPI::remesh_apron(const Grid& grid, const Vec3& w0) {
  if (!BLOCKLIGHT_BAKE) return 4;
  // The baked light of a painted emitter, or of one the build replaces, reaches further.
  const Vec3 s = grid.size;
  const auto& LIGHT_ = LIGHT();
  const int z0 = static_cast<int>(std::clamp<std::int64_t>(w0[2], 0, WORLD_H));
  const int z1 = static_cast<int>(std::clamp<std::int64_t>(w0[2] + s[2], 0, WORLD_H));
  std::vector<BlockId> pre = region_copy(w0[0], w0[1], w0[0] + s[0], w0[1] + s[1], z0, z1);
  for (std::int64_t x = 0; x < s[0]; ++x) {
    for (std::int64_t y = 0; y < s[1]; ++y) {
      for (int z = z0; z < z1; ++z) {
        std::int32_t v = grid.at(x, y, z - w0[2]);
        if (v == UNSET) continue;
        BlockId before = pre[static_cast<std::size_t>((x * s[1] + y) * (z1 - z0) + (z - z0))];
        if (LIGHT_[static_cast<std::size_t>(v)] || LIGHT_[before]) return BLOCKLIGHT_PAD();
      }
    }
  }
  return 4;
}

void BuildAPI::undo_failed_apply(JobState& state, bool keep_folder) {
  // Newest first, so a chunk recorded twice ends as it was before the first record.
  for (auto it = state.snapshots.rbegin(); it != state.snapshots.rend(); ++it) {
    const auto& [key, cells] = *it;
    world.edit_chunk(key.cx, key.cy, [&](ChunkCells& live) { live = *cells; });
  }
  for (const auto& [key, value] : state.meta_before) {
    if (value) {
      world.set_meta(key, *value);
    } else {
      world.erase_meta(key);
    }
  }
  std::error_code ec;
  if (!state.folder.empty() && !keep_folder) fs::remove_all(state.folder, ec);
}

PlanJson BuildAPI::apply(const PlanJson& plan, bool save) {
  Placed placed = place(plan);
  PlanJson report = judge(plan, placed);
  if (report["status"] != "ok") return report;
  // A plan with replace ops is rasterized again, over the world as it is now; any other
  // plan's grid depends on the plan alone, so the dry run's grid is the one to stamp.
  if (_needs_base(plan.at("ops"))) placed = place(plan);
  const Grid& grid = placed.raster.grid;
  return _as_job("build", save, [&] {
    PlanJson extra{{"name", report["name"]}, {"counts", report["counts"]}};
    AppliedGrid applied = _apply_grid(grid, placed.w0, "build", extra);
    BannerChanges banners = reconcile_banners(world, applied.stamped);
    HomeChanges home =
        reconcile_home(world, applied.stamped, beacon_cells(grid, placed.w0), [&](const ChunkKey& key) {
          // The superseded beacon's chunk joins the job so that undo brings the beacon back.
          ChunkArray cells = world.obtain_blocks(key.cx, key.cy);
          _job->snapshots.emplace_back(key, cells);
          write_snapshot(_job->folder, key, *cells);
        });
    PlanJson lifts = reconcile_lifts(world, applied.stamped);
    PlanJson doors = reconcile_doors(world, applied.stamped);

    std::vector<ChunkKey> modified = applied.stamped, remesh = applied.remesh;
    for (const ChunkKey& k : home.extra_keys) {
      modified.push_back(k);
      remesh.push_back(k);
    }
    report["applied"] = true;
    report["job"] = applied.job;
    report["chunks_modified"] = keys_json(modified);
    report["remesh"] = keys_json(remesh);
    add_registry_fields(report, banners, home, lifts, doors);
    return report;
  });
}

PlanJson BuildAPI::_as_job(std::string_view noun, bool save, const std::function<PlanJson()>& stamp) {
  JobState state;
  for (const char* key : REGISTRY_KEYS) state.meta_before.emplace_back(key, world.meta_value(key));
  _job = &state;
  PlanJson report;
  World::SaveResult saved;
  try {
    report = stamp();
    if (save) saved = world.save_report(PlanJson::object());
  } catch (...) {
    _job = nullptr;
    undo_failed_apply(state);
    throw;
  }
  _job = nullptr;
  if (saved.ok) {
    remove_mark(state.folder, SAVING_MARK);
    // Only a job that stands keeps the ten newest: a rolled-back one must not cost the oldest.
    _prune_undo();
    return report;
  }

  // The job is put back in memory. A save that failed before any file reached its place left
  // the save folder as it was; one that failed later wrote part of the job, and that part is
  // written back now. Where even that fails, the job stays, so an undo (its snapshots hold
  // the state before it) can still repair those files.
  const std::set<ChunkKey> unwritten = world.modified();
  undo_failed_apply(state, /*keep_folder=*/true);
  bool on_disk = false;
  if (saved.touched) {
    const World::SaveResult again = world.save_report(PlanJson::object());
    const std::set<ChunkKey> still = world.modified();
    on_disk = (saved.meta_written && !again.meta_written) ||
              std::any_of(state.snapshots.begin(), state.snapshots.end(), [&](const auto& snap) {
                return !unwritten.contains(snap.first) && still.contains(snap.first);
              });
  }
  const std::string job = state.folder.filename().string();
  if (on_disk)
    throw std::runtime_error(
        fmt::format("the world could not be saved, and neither could the {0} be rolled back on disk: part of "
                    "it may be in "
                    "the save — {1} stays listed, undo it to put the area back as it was",
                    noun, job));
  std::error_code ec;
  fs::remove_all(state.folder, ec);
  throw std::runtime_error(fmt::format("the world could not be saved — the {} was rolled back", noun));
}

void BuildAPI::_prune_undo() { prune_jobs(undo_dir()); }

PlanJson BuildAPI::sequence_dry_run(const PlanJson& plans) {
  if (!plans.is_array()) throw std::runtime_error("a sequence is a list of plans");
  struct OverlayGuard {
    std::optional<std::map<ChunkKey, std::shared_ptr<ChunkCells>>>& overlay;
    ~OverlayGuard() { overlay.reset(); }
  } guard{_overlay};
  _overlay.emplace();

  PlanJson reports = PlanJson::array();
  std::int64_t floating_total = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    PlanJson report = dry_run(plans[i]);
    report["sequence_index"] = i;
    reports.push_back(report);
    auto fail = [&](const PlanJson& violations) {
      return PlanJson{
          {"status", "rejected"}, {"failed_job", i}, {"jobs", reports}, {"violations", violations}};
    };
    if (report["status"] != "ok") return fail(report["violations"]);
    floating_total += report["support"]["floating_components"].get<std::int64_t>();

    const Placed placed = place(plans[i]);
    const Grid& grid = placed.raster.grid;
    const Vec3& w0 = placed.w0;
    ChunkRange range = chunk_range(w0[0], w0[1], w0[0] + grid.size[0], w0[1] + grid.size[1]);
    std::size_t fresh = 0;
    for (int cx = range.cx0; cx <= range.cx1; ++cx)
      for (int cy = range.cy0; cy <= range.cy1; ++cy) fresh += !_overlay->count({cx, cy});
    if (static_cast<std::int64_t>(_overlay->size() + fresh) > MAX_BUILD_CHUNKS) {
      return fail(PlanJson::array({fmt::format(
          "sequence touches over {} chunks in all — check it in shorter sequences", MAX_BUILD_CHUNKS)}));
    }
    // A chunk gets its private copy the first time a plan touches it.
    _stamp_grid(grid, w0, [&](const ChunkKey& key, const ChunkWriter& write) {
      auto& copy = (*_overlay)[key];
      if (!copy) copy = std::make_shared<ChunkCells>(*world.obtain_blocks(key.cx, key.cy));
      write(*copy);
    });
  }
  return PlanJson{{"status", "ok"},
                  {"jobs", reports},
                  {"floating_components_total", floating_total},
                  {"note",
                   "simulated sequential applies — cross-job support validated in memory; the world was not "
                   "modified. Real applies still gate per-job, in order."}};
}

PlanJson BuildAPI::undo(std::string_view job, bool save) {
  const std::string name(job);
  const PlanJson missing = rejected(fmt::format("no undo snapshot named '{}'", util::echo(name)));
  const std::optional<fs::path> folder = job_folder(undo_dir(), name);
  if (!folder) return missing;

  // Every snapshot is read and checked before any is installed; the first damaged one in
  // folder order is the one reported.
  bool listing_failed = false;
  std::vector<Snapshot> snapshots = read_snapshots(*folder, listing_failed);
  std::vector<std::pair<ChunkKey, std::shared_ptr<ChunkCells>>> restore;
  for (Snapshot& s : snapshots) {
    if (auto why = s.fault()) {
      return rejected(
          fmt::format("undo snapshot '{}' of job '{}' {} — nothing was restored", s.file, name, *why));
    }
    restore.emplace_back(*s.key, std::move(s.cells));
  }
  if (listing_failed) return missing;

  // The chunks are brought in (read from the save or generated) on the workers too, so the
  // restoring edits below find them resident.
  util::parallel_for(restore.size(), MAX_IO_THREADS, [&](std::size_t i) {
    try {
      world.obtain_blocks(restore[i].first.cx, restore[i].first.cy);
    } catch (...) {
      // Left to the restoring edit, which meets the same failure and reports it.
    }
  });

  // What the undo replaces, so that a failed save can put it back; the job folder stays
  // (the rollback's own folder is left empty), and the undo can be run again. Each live
  // array trades places with its snapshot, so the snapshot's buffer keeps the old state
  // without another copy.
  JobState before;
  for (const char* key : REGISTRY_KEYS) before.meta_before.emplace_back(key, world.meta_value(key));
  std::vector<ChunkKey> restored;
  BannerChanges banners;
  HomeChanges home;
  PlanJson lifts, doors;
  try {
    for (auto& [key, cells] : restore) {
      world.edit_chunk(key.cx, key.cy, [&](ChunkCells& live) { std::swap(live, *cells); });
      before.snapshots.emplace_back(key, std::move(cells));
      restored.push_back(key);
    }
    banners = reconcile_banners(world, restored);
    home = reconcile_home(world, restored, {}, [](const ChunkKey&) {});
    lifts = reconcile_lifts(world, restored);
    doors = reconcile_doors(world, restored);
  } catch (...) {
    undo_failed_apply(before);
    throw;
  }
  if (save) {
    try {
      util::atomic_write(*folder / UNDOING_MARK,
                         std::string_view("the world's save of this undo is under way\n"));
    } catch (...) {
      undo_failed_apply(before);
      throw;
    }
    const World::SaveResult saved = world.save_report(PlanJson::object());
    if (!saved.ok) {
      // As with a failed build: nothing of a save that failed before its files went into place
      // reached the disk; a later failure wrote part of the undo, written back now if it can be.
      // The job folder stays either way, so the undo can be run again.
      undo_failed_apply(before);
      if (!saved.touched || world.save_report(PlanJson::object()).ok) remove_mark(*folder, UNDOING_MARK);
      if (has_mark(*folder, UNDOING_MARK))
        throw std::runtime_error(fmt::format(
            "the world could not be saved, and neither could the undo be rolled back on disk: part of it "
            "may be in the save — undo {} again to complete it",
            name));
      throw std::runtime_error("the world could not be saved — the undo was rolled back");
    }
  }
  // The manifest goes first: an undo killed while its folder is removed leaves no job behind
  // it, only a folder the next writer clears.
  std::error_code ec;
  fs::remove(*folder / "manifest.json", ec);
  fs::remove_all(*folder, ec);

  PlanJson result{{"status", "ok"},
                  {"undone", name},
                  {"chunks_restored", keys_json(restored)},
                  {"remesh", keys_json(neighbourhood(restored))}};
  add_registry_fields(result, banners, home, lifts, doors);
  return result;
}

PlanJson BuildAPI::jobs() const {
  PlanJson out = PlanJson::array();
  for (const auto& [number, folder] : job_folders(undo_dir())) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(folder / "manifest.json", ec))) continue;
    try {
      PlanJson manifest = util::loads(util::read_text(folder / "manifest.json"));
      if (!manifest.is_object()) continue;
      if (const auto why = incomplete(folder, manifest)) manifest["incomplete"] = *why;
      out.push_back(manifest);
    } catch (const std::exception&) {
      // An unreadable manifest is left out of the list.
    }
  }
  return out;
}

}  // namespace qorvale
