#pragma once
// NPZ archives: a ZIP file whose members "<name>.npy" each hold one NPY array. Written
// deflated; read stored or deflated, ZIP64 included (numpy writes ZIP64 members).
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/npy.h"

namespace util {

struct NpzEntry {
  std::string name;  // without ".npy"
  Array array;
};

class Npz {
 public:
  // Archive order; a name added twice replaces the earlier array in its place.
  void add(std::string name, Array array);
  const std::vector<NpzEntry>& entries() const { return _entries; }
  const Array* find(std::string_view name) const;
  // Throws NpyError "no array 'name' in the archive".
  const Array& at(std::string_view name) const;

 private:
  std::vector<NpzEntry> _entries;
};

// Far above any array the game stores.
inline constexpr std::size_t NPZ_MAX_BYTES = std::size_t{1} << 30;

std::vector<std::uint8_t> npz_write(const Npz& npz);
// A damaged archive, a damaged member or a CRC mismatch throws NpyError. Members whose
// names do not end in ".npy" are skipped. The members' declared sizes must add up to at most
// `max_bytes`, checked before anything is inflated, so a small file cannot make the reader
// inflate far more than the caller's arrays may hold.
Npz npz_read(std::span<const std::uint8_t> file, std::size_t max_bytes = NPZ_MAX_BYTES);

void npz_save(const std::filesystem::path& path, const Npz& npz);  // atomic
// File errors are std::system_error; format errors NpyError.
Npz npz_load(const std::filesystem::path& path, std::size_t max_bytes = NPZ_MAX_BYTES);

}  // namespace util
