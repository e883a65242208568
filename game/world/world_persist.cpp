// Chunk files, meta.json and the world's save.

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "game/world/blocks.h"
#include "game/world/savelock.h"
#include "game/world/world.h"
#include "game/world/world_claims.h"
#include "game/world/world_files.h"
#include "game/worldgen/worldgen.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/npz.h"
#include "util/parallel.h"

namespace fs = std::filesystem;

namespace qorvale {
namespace {

constexpr const char* BLOCKS_MEMBER = "blocks";
// Writer threads of one save, the calling thread included.
constexpr std::size_t MAX_SAVE_THREADS = 4;

// Copies ids of any integer element type, counting those past the registry (they become
// bricks). Returns false when an id is negative.
template <class T>
bool copy_ids(const util::Array& array, ChunkCells& cells, int& unknown) {
  const auto src = array.view<const T>();
  const BlockId bricks = block_id("bricks");
  for (std::size_t i = 0; i < src.size(); ++i) {
    const T v = src[i];
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) return false;
    }
    if (static_cast<std::uint64_t>(v) >= std::uint64_t(MAX_ID)) {
      cells.ids[i] = bricks;
      ++unknown;
    } else {
      cells.ids[i] = static_cast<BlockId>(v);
    }
  }
  return true;
}

}  // namespace

std::string chunk_file_name(int cx, int cy) { return std::to_string(cx) + "_" + std::to_string(cy) + ".npz"; }

ChunkFileRead read_chunk_file(const fs::path& path) {
  ChunkFileRead result;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return result;
  result.status = ChunkFileRead::Status::unreadable;
  // A FIFO, device or folder in a chunk file's place is never opened, and an oversized file
  // is damage: neither can hold one chunk.
  if (!fs::is_regular_file(st) || fs::file_size(path, ec) > CHUNK_FILE_MAX_BYTES || ec) return result;
  try {
    const util::Npz npz = util::npz_read(util::read_file(path), CHUNK_ARCHIVE_MAX_BYTES);
    const util::Array& array = npz.at(BLOCKS_MEMBER);
    if (array.shape() != std::vector<std::size_t>{CHUNK, CHUNK, WORLD_H}) {
      result.status = ChunkFileRead::Status::wrong_shape;
      return result;
    }
    auto cells = std::make_shared<ChunkCells>();
    int unknown = 0;
    bool ok = false;
    switch (array.dtype()) {
      case util::DType::u1:
        ok = copy_ids<std::uint8_t>(array, *cells, unknown);
        break;
      case util::DType::u2:
        ok = copy_ids<std::uint16_t>(array, *cells, unknown);
        break;
      case util::DType::u4:
        ok = copy_ids<std::uint32_t>(array, *cells, unknown);
        break;
      case util::DType::i1:
        ok = copy_ids<std::int8_t>(array, *cells, unknown);
        break;
      case util::DType::i2:
        ok = copy_ids<std::int16_t>(array, *cells, unknown);
        break;
      case util::DType::i4:
        ok = copy_ids<std::int32_t>(array, *cells, unknown);
        break;
      case util::DType::i8:
        ok = copy_ids<std::int64_t>(array, *cells, unknown);
        break;
      default:
        break;  // floats, booleans and text hold no block ids
    }
    if (!ok) return result;
    result.status = ChunkFileRead::Status::ok;
    result.cells = std::move(cells);
    result.unknown_cells = unknown;
  } catch (const std::exception&) {
    // Any damage means "unreadable": the chunk is generated instead.
  }
  return result;
}

std::vector<std::uint8_t> chunk_file_bytes(const ChunkCells& cells) {
  util::Array array(util::DType::u2, {CHUNK, CHUNK, WORLD_H});
  const auto dst = array.view<std::uint16_t>();
  std::copy(cells.ids.begin(), cells.ids.end(), dst.begin());
  util::Npz npz;
  npz.add(BLOCKS_MEMBER, std::move(array));
  return util::npz_write(npz);
}

std::pair<MetaJson, bool> read_meta(const fs::path& dir) {
  const fs::path path = dir / "meta.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) return {MetaJson::object(), false};
  MetaJson meta;
  try {
    meta = util::loads(util::read_text(path));
  } catch (const std::exception& e) {
    throw WorldOpenError("[world] cannot open world: " + util::path_text(path) + " is damaged (" + e.what() +
                         "); it was left as it is");
  }
  if (!meta.is_object())
    throw WorldOpenError("[world] cannot open world: " + util::path_text(path) +
                         " does not hold a JSON object; it was left as it is");
  return {std::move(meta), true};
}

namespace {

// The writer of a temporary file named like ".meta.json.tmp4242_7": its process id.
std::optional<std::int64_t> temp_writer(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return std::nullopt;
  const std::size_t tmp = name.rfind(".tmp");
  if (tmp == std::string::npos || tmp == 0) return std::nullopt;
  const std::string_view rest = std::string_view(name).substr(tmp + 4);
  const std::size_t sep = rest.find('_');
  if (sep == std::string_view::npos || sep == 0 || sep + 1 == rest.size()) return std::nullopt;
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(rest.substr(0, sep)) || !digits(rest.substr(sep + 1))) return std::nullopt;
  std::int64_t pid = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + sep, pid);
  if (ec != std::errc() || end != rest.data() + sep) return std::nullopt;
  return pid;
}

void remove_dead_temporaries(const fs::path& folder, std::vector<fs::path>& removed) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = temp_writer(it->path().filename().string());
    // A live writer's temporary is about to be renamed into place; only the dead's are junk.
    if (!pid || pid_alive(*pid)) continue;
    std::error_code rm;
    if (fs::is_regular_file(it->symlink_status(rm)) && fs::remove(it->path(), rm))
      removed.push_back(it->path());
  }
}

}  // namespace

std::vector<fs::path> remove_save_leftovers(const fs::path& dir) {
  std::vector<fs::path> removed;
  for (const char* sub : {"", "chunks", "claims", "interiors"}) remove_dead_temporaries(dir / sub, removed);
  const fs::path undo = dir / "undo";
  remove_dead_temporaries(undo, removed);
  std::error_code ec;
  std::vector<fs::path> unfinished;
  for (fs::directory_iterator it(undo, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code st;
    if (!it->path().filename().string().starts_with("job_") || !fs::is_directory(it->symlink_status(st)))
      continue;
    if (fs::is_regular_file(fs::symlink_status(it->path() / "manifest.json", st))) {
      remove_dead_temporaries(it->path(), removed);
    } else {
      unfinished.push_back(it->path());
    }
  }
  for (const fs::path& job : unfinished) {
    std::error_code rm;
    if (fs::remove_all(job, rm) > 0 && !rm) removed.push_back(job);
  }
  // A claim file the meta does not list; a damaged meta decides nothing, so nothing goes then.
  try {
    for (fs::path& orphan : remove_unlisted_claims(dir, read_meta(dir).first))
      removed.push_back(std::move(orphan));
  } catch (const WorldOpenError&) {
  }
  return removed;
}

bool restore_tour_meta(const fs::path& dir) {
  const fs::path copy = dir / TOUR_META_COPY;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(copy, ec))) return false;
  try {
    util::atomic_write(dir / "meta.json", util::read_text(copy));
    fs::remove(copy);
    util::flush_folder(dir);
    return true;
  } catch (const std::exception& e) {
    // Left for the next owner of the lock; the copy is never lost.
    util::say(fmt::format("[world] could not put back the meta.json a photo tour parked: {}", e.what()));
    return false;
  }
}

void apply_height_guard(MetaJson& meta) {
  const auto height = meta_integer(meta, "world_h");
  if (!height || *height == WORLD_H) return;
  MetaJson kept = MetaJson::object();
  kept["seed"] = meta.contains("seed") ? meta["seed"] : MetaJson();
  kept["archetype"] = meta.contains("archetype") ? meta["archetype"] : MetaJson();
  meta = std::move(kept);
}

std::optional<std::int64_t> meta_integer(const MetaJson& meta, std::string_view key) {
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::array<int, 3>> json_cell(const MetaJson& value) {
  if (!value.is_array() || value.size() != 3) return std::nullopt;
  std::array<int, 3> cell{};
  for (int i = 0; i < 3; ++i) {
    const auto& v = value[i];
    if (!v.is_number()) return std::nullopt;
    const double d = v.get<double>();
    // Whole cells only as far as an int reaches; anything else is not a cell.
    if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<int>::max())) return std::nullopt;
    cell[i] =
        v.is_number_integer() ? static_cast<int>(v.get<std::int64_t>()) : static_cast<int>(std::trunc(d));
  }
  return cell;
}

World::Slot World::load_or_generate(int cx, int cy) {
  ChunkFileRead read = read_chunk_file(chunk_dir / chunk_file_name(cx, cy));
  // A file that could not be used, whatever the reason, is kept as ".bad" before a save
  // replaces it.
  if (read.status == ChunkFileRead::Status::unreadable || read.status == ChunkFileRead::Status::wrong_shape) {
    std::lock_guard guard(_lock);
    _unreadable.insert({cx, cy});
  }
  if (read.status != ChunkFileRead::Status::ok) return _gen->generate_chunk(cx, cy);
  if (read.unknown_cells > 0 && !_unknown_ids_reported.exchange(true)) {
    util::say(
        fmt::format("[world] save \"{}\" holds block ids this build does not know (first: chunk {},{}, {} "
                    "cells) — shown as bricks",
                    name, cx, cy, read.unknown_cells));
  }
  return std::move(read.cells);
}

namespace {

// Moves a file we could not read out of the way before it is overwritten; somebody may want
// it back. Moved rather than copied, so a FIFO or device in its place is never read; when the
// move fails, nothing may overwrite the file. A folder in its place is left alone, and the
// rename over it fails.
void keep_bad_copy_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(path, ec))) fs::rename(path, fs::path(path) += ".bad", ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    throw std::system_error(ec, "cannot keep " + util::path_text(path) + " as .bad");
}

}  // namespace

bool World::write_chunk(const ChunkKey& key, const ChunkCells& cells, bool keep_bad_copy, std::string* error,
                        bool sync_folder) {
  try {
    fs::create_directories(chunk_dir);
    const fs::path path = chunk_dir / chunk_file_name(key.cx, key.cy);
    util::StagedFile staged(path, chunk_file_bytes(cells));
    if (keep_bad_copy) keep_bad_copy_of(path);
    staged.commit();
    if (sync_folder) util::flush_folder(chunk_dir);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool World::save() { return save_report(MetaJson::object()).ok; }

bool World::save(const MetaJson& extra_meta) { return save_report(extra_meta).ok; }

World::SaveResult World::save_report(const MetaJson& extra_meta) {
  std::lock_guard save_guard(_save_mutex);
  std::string failure;  // the first error, for the one console line
  try {
    fs::create_directories(dir);
  } catch (const std::exception& e) {
    failure = e.what();
  }

  // Snapshot the modified chunks. Holding their references makes later edits copy, so the
  // files are written from stable buffers without holding the world's lock.
  struct Pending {
    ChunkKey key;
    ChunkArray cells;
    bool was_unreadable;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes = nullptr;  // its file, once encoded
  };
  std::vector<Pending> pending;
  {
    std::lock_guard guard(_lock);
    for (const ChunkKey& key : _modified) {
      const auto it = _chunks.find(key);
      if (it == _chunks.end()) continue;
      pending.push_back({key, it->second, _unreadable.contains(key), nullptr});
      _saving.insert(key);
    }
    _modified.clear();
  }
  // Hands a chunk back: to `modified` when it was not written, and to an eviction waiting
  // for it in the same step, so that eviction writes it itself.
  const auto settle = [&](const Pending& p, bool written) {
    {
      std::lock_guard guard(_lock);
      if (written && p.was_unreadable) _unreadable.erase(p.key);
      if (!written) _modified.insert(p.key);
      // The file holds the resident array only while no edit replaced or marked it since.
      const auto it = _chunks.find(p.key);
      if (written && p.bytes && it != _chunks.end() && it->second == p.cells && !_modified.contains(p.key))
        _written[p.key] = p.bytes;
      _saving.erase(p.key);
    }
    _saved_one.notify_all();
  };

  MetaJson written;
  {
    std::lock_guard guard(_meta_mutex);
    MetaJson& meta = *_meta;
    meta["seed"] = _seed;
    meta["world_h"] = WORLD_H;
    meta["archetype"] = _archetype;
    meta["max_block_id"] = MAX_ID - 1;
    if (extra_meta.is_object())
      for (const auto& [key, value] : extra_meta.items()) meta[key] = value;
    written = meta;
  }

  // First every file is written whole beside its target and flushed; only when all of them
  // were (a full disk fails here) do they go into place, so a save that fails before that
  // leaves the folder exactly as it was. Compression dominates, so chunks are staged on a
  // few threads; these touch no engine object, and binding one would keep an entry for the
  // life of the process per save, so they are not bound.
  std::vector<std::optional<util::StagedFile>> staged(pending.size());
  std::vector<std::string> errors(pending.size());
  if (!pending.empty()) {
    std::error_code ec;
    fs::create_directories(chunk_dir, ec);
  }
  util::parallel_for(pending.size(), MAX_SAVE_THREADS, [&](std::size_t i) {
    try {
      pending[i].bytes =
          std::make_shared<const std::vector<std::uint8_t>>(chunk_file_bytes(*pending[i].cells));
      staged[i].emplace(chunk_dir / chunk_file_name(pending[i].key.cx, pending[i].key.cy), *pending[i].bytes);
    } catch (const std::exception& e) {
      errors[i] = e.what();
    }
  });
  std::optional<util::StagedFile> meta_file;
  for (std::size_t i = 0; i < pending.size() && failure.empty(); ++i)
    if (!staged[i]) failure = chunk_file_name(pending[i].key.cx, pending[i].key.cy) + ": " + errors[i];
  if (failure.empty()) {
    try {
      meta_file.emplace(dir / "meta.json", util::dumps(written, 1));
    } catch (const std::exception& e) {
      failure = std::string("meta.json: ") + e.what();
    }
  }

  SaveResult result;
  std::size_t failed = 0;
  if (!failure.empty()) {
    staged.clear();  // the temporaries go; nothing was put in place
    for (const Pending& p : pending) settle(p, false);
    failed = pending.size();
  } else {
    // Each file goes into place on its own: one that cannot (a folder in the way) stays
    // modified, and the others are saved.
    std::vector<char> placed(pending.size(), 0);
    for (std::size_t i = 0; i < pending.size(); ++i) {
      try {
        if (pending[i].was_unreadable) keep_bad_copy_of(staged[i]->target());
        staged[i]->commit();
        placed[i] = 1;
        result.touched = true;
      } catch (const std::exception& e) {
        ++failed;
        if (failure.empty())
          failure = chunk_file_name(pending[i].key.cx, pending[i].key.cy) + ": " + e.what();
      }
    }
    // Files whose names may not have reached the disk are not saved: they stay modified.
    const bool names_flushed = pending.empty() || failed == pending.size() || util::flush_folder(chunk_dir);
    if (!names_flushed) {
      if (failure.empty())
        failure = "cannot flush " + util::path_text(chunk_dir) + ": " + std::strerror(errno);
      failed = pending.size();
    }
    for (std::size_t i = 0; i < pending.size(); ++i) settle(pending[i], placed[i] && names_flushed);
    try {
      meta_file->commit();
      result.touched = result.meta_written = true;
      if (!util::flush_folder(dir))
        throw std::system_error(errno, std::generic_category(), "cannot flush " + util::path_text(dir));
    } catch (const std::exception& e) {
      if (failure.empty()) failure = std::string("meta.json: ") + e.what();
    }
  }
  if (failure.empty()) return result;
  result.ok = false;
  result.error = failure;
  std::string line = fmt::format("[world] could not save \"{}\": {}", name, failure);
  if (failed > 0) line += fmt::format(" ({} chunk files not written, kept for the next save)", failed);
  if (!result.touched) line += " — nothing of the save was written";
  util::say(line);
  return result;
}

}  // namespace qorvale
