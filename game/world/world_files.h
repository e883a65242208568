#pragma once

// The save folder's two file forms as the world store reads and writes them: chunk files
// (chunks/<cx>_<cy>.npz holding one array "blocks") and meta.json.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/world/chunkkey.h"

namespace qorvale {

// The most a chunk file or an undo snapshot may hold once inflated: a chunk of the widest id
// type read (8 bytes) and room for its array header. Larger declarations are damage.
inline constexpr std::size_t CHUNK_ARCHIVE_MAX_BYTES = std::size_t{CHUNK} * CHUNK * WORLD_H * 8 + 65536;
// The most a chunk file may take on disk (stored, not deflated, with its ZIP records).
inline constexpr std::uintmax_t CHUNK_FILE_MAX_BYTES = 2 * CHUNK_ARCHIVE_MAX_BYTES;

// "-3_12.npz" for chunk (-3, 12).
std::string chunk_file_name(int cx, int cy);

struct ChunkFileRead {
  enum class Status { ok, missing, wrong_shape, unreadable };
  Status status = Status::missing;
  std::shared_ptr<ChunkCells> cells;  // set when ok
  int unknown_cells = 0;              // ids past the registry, shown as bricks
};
// Narrower unsigned files widen; signed files widen when no id is negative; floats and
// damaged archives are unreadable.
ChunkFileRead read_chunk_file(const std::filesystem::path& path);
std::vector<std::uint8_t> chunk_file_bytes(const ChunkCells& cells);

// The meta object of a save folder and whether its file existed; an empty object when it
// did not. Throws WorldOpenError naming the file when it exists but cannot be read as a
// JSON object, so a damaged meta never rolls a new seed over saved chunks.
std::pair<nlohmann::ordered_json, bool> read_meta(const std::filesystem::path& dir);
// A meta saved at another world height keeps only its seed and archetype.
void apply_height_guard(nlohmann::ordered_json& meta);

// Removes what a killed writer left in a save folder: temporary files of processes that no
// longer run, undo job folders without their manifest (written last, so such a folder never
// became a job), and claim files that the meta does not list (a claim's file is written before
// the meta that lists it). Call it only while holding the save lock. Returns what it removed.
std::vector<std::filesystem::path> remove_save_leftovers(const std::filesystem::path& dir);

// The photo tour's copy of meta.json's bytes, kept in the save folder while the tour has the
// player parked in meta.json; the tour removes it once it has put the bytes back.
inline constexpr const char* TOUR_META_COPY = "meta.json.tour";
// Puts back the meta.json bytes a killed photo tour left in its copy, and removes the copy.
// Only for the save lock's owner. True when there was a copy and it was restored.
bool restore_tour_meta(const std::filesystem::path& dir);

// Values read from outside: a whole number within 64 bits, or three numbers as integers.
std::optional<std::int64_t> meta_integer(const nlohmann::ordered_json& meta, std::string_view key);
std::optional<std::array<int, 3>> json_cell(const nlohmann::ordered_json& value);

}  // namespace qorvale
