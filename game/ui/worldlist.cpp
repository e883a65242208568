/*
 * Turns the save folder into a sorted list of records, a record into one summary line, and typed
 * seed text into a number. `list_worlds` first decides from the folder's name and contents whether
 * it is a world, then fills the record from its meta.json. The helpers for that file replace an
 * absent or unusable value with a neutral one, so a damaged meta.json still gives a row in the
 * menu. `parse_seed` stands apart from the scan and shares only the idea of a whole-number seed
 * with it.
 */
#include "game/ui/worldlist.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/crc32.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale {

namespace fs = std::filesystem;

namespace {

// `to_time_t` accepts only system-clock time points, so the file clock's time is converted and
// then cast to that clock's own resolution.
std::time_t seconds_of(fs::file_time_type t) {
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t)));
}

// The length test keeps "__" and "___" out, where the prefix and the suffix would share
// characters.
bool reserved_name(const std::string& name) {
  return name.size() >= 4 && name.starts_with("__") && name.ends_with("__");
}

// A meta that cannot be read or parsed, or is not an object, reads as an empty one.
util::Json read_meta(const fs::path& file) {
  try {
    util::Json meta = util::loads(util::read_text(file));
    if (meta.is_object()) return meta;
  } catch (const std::exception&) {
  }
  // The result is an object on both paths, so callers may use `find` on it without a check.
  return util::Json::object();
}

// A whole number, integral floats included; anything else is no seed.
std::optional<long long> whole_number(const util::Json& v) {
  if (v.is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the conversion below.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
    return v.get<long long>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 1234.0 gives 1234 and 12.5 gives none. The limit lies below 2^63, because casting a larger
    // double to `long long` is undefined.
    if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.0e18) return static_cast<long long>(d);
  }
  return std::nullopt;
}

// The day counter as a whole number, truncated; a value that is not a number, or beyond any
// day that play can reach, counts as 0.
long long day_of(const util::Json& meta) {
  const auto it = meta.find("day");
  if (it == meta.end() || !it->is_number()) return 0;
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // The range is tested before the cast for the same reason; 12.7 gives 12.
    return std::isfinite(d) && std::abs(d) < double(MAX_SAVED_DAY) ? static_cast<long long>(std::trunc(d))
                                                                   : 0;
  }
  const auto n = whole_number(*it);
  return n && *n > -MAX_SAVED_DAY && *n < MAX_SAVED_DAY ? *n : 0;
}

// A meta without "world_h" counts as current, while one that is not a number counts as stale.
bool stale_of(const util::Json& meta, int world_h) {
  const auto it = meta.find("world_h");
  if (it == meta.end()) return false;
  return !(it->is_number() && it->get<double>() == double(world_h));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr long long SEED_MOD = 2147483648LL;  // 2^31

// The low 31 bits of a decimal whole number (sign, digits, single underscores between digits),
// read digit by digit so that no length overflows; none when the text is not one.
std::optional<long long> decimal_low_bits(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // With a digit at both ends, an underscore found in the loop has a neighbour on either side, so
  // `s[i - 1]` and `s[i + 1]` stay in range. "1_000" reads as 1000; "1__0" gives none.
  if (s.empty() || !is_digit(s.front()) || !is_digit(s.back())) return std::nullopt;
  long long r = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      if (!is_digit(s[i - 1]) || !is_digit(s[i + 1])) return std::nullopt;
      continue;
    }
    if (!is_digit(c)) return std::nullopt;
    // `r` stays below 2^31, so `r * 10 + 9` fits easily. "2147483650" ends as 2.
    r = (r * 10 + (c - '0')) % SEED_MOD;
  }
  // Two's complement: -n keeps the low bits of 2^31 - (n mod 2^31).
  if (negative) r = (SEED_MOD - r) % SEED_MOD;
  return r;
}

}  // namespace

std::vector<WorldRecord> list_worlds(const fs::path& saves_dir, int world_h) {
  std::vector<WorldRecord> out;
  std::error_code ec;
  if (!fs::is_directory(saves_dir, ec)) return out;
  for (fs::directory_iterator it(saves_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    // Kept apart from `ec`, which ends the loop: an entry that cannot be examined is skipped and
    // the scan goes on.
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    const std::string name = util::path_text(dir.filename());
    if (reserved_name(name)) continue;
    const fs::path meta_file = dir / "meta.json";
    const bool has_meta = fs::is_regular_file(meta_file, kind);
    if (!has_meta && !fs::is_directory(dir / "chunks", kind)) continue;
    WorldRecord w;
    w.name = name;
    std::error_code time_ec;
    const auto folder_time = fs::last_write_time(dir, time_ec);
    // The folder's time stands unless the meta file's time can be read below. If both fail,
    // `mtime` stays 0 and the world sorts behind those with later times.
    if (!time_ec) w.mtime = seconds_of(folder_time);
    if (has_meta) {
      const util::Json meta = read_meta(meta_file);
      if (const auto s = meta.find("seed"); s != meta.end()) w.seed = whole_number(*s);
      w.day = day_of(meta);
      w.stale = stale_of(meta, world_h);
      const auto meta_time = fs::last_write_time(meta_file, time_ec);
      if (!time_ec) w.mtime = seconds_of(meta_time);
    }
    out.push_back(std::move(w));
  }
  std::sort(out.begin(), out.end(), [](const WorldRecord& a, const WorldRecord& b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.name < b.name;
  });
  return out;
}

std::string _details(const WorldRecord& world) {
  // English month names whatever the process locale says.
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string> parts;
  // The stored day counts from 0 and the shown one from 1.
  parts.push_back(fmt::format("day {}", world.day + 1));
  if (world.seed) parts.push_back(fmt::format("seed {}", *world.seed));
  std::tm local{};
  // A time that cannot be converted drops the date part and leaves the rest of the line.
  if (::localtime_r(&world.mtime, &local) != nullptr)
    parts.push_back(fmt::format("{:02d} {} {:02d}:{:02d}", local.tm_mday, MONTHS[local.tm_mon % 12],
                                local.tm_hour, local.tm_min));
  if (world.stale) parts.push_back("old envelope");
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "  |  " : "") + parts[i];
  return out;
}

std::optional<long long> parse_seed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (const auto n = decimal_low_bits(text)) return n;
  // The mask gives hashed text the same range as typed numbers, 0 to 2147483647; "-1" reaches the
  // top of it through the line above.
  return static_cast<long long>(util::crc32(text) & 2147483647U);
}

}  // namespace qorvale
