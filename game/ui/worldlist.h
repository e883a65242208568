#pragma once
// The saved worlds as the world-select menu lists them, their one-line summaries, and the
// seed the menu's seed field stands for. Reads the save folder and each world's meta.json;
// writes nothing.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/world/config.h"

namespace qorvale {

struct WorldRecord {
  std::string name;               // the save folder's name
  std::optional<long long> seed;  // none without a readable whole-number seed
  long long day = 0;
  bool stale = false;     // saved under another world height: terrain is generated anew
  std::time_t mtime = 0;  // of meta.json, or of the folder when it has none
};

// Newest first; equal times in name order, since folder listings come in no fixed order.
// Folders named "__<...>__" are the tools' own and never listed.
std::vector<WorldRecord> list_worlds(const std::filesystem::path& saves_dir = SAVES, int world_h = WORLD_H);

// "day 3  |  seed 1234  |  05 Mar 14:07  |  old envelope", the parts that apply.
std::string _details(const WorldRecord& world);

// The seed typed into the menu: none for blank text; a decimal whole number of any length
// gives its low 31 bits; any other text the CRC-32 of its UTF-8 bytes, masked to 31 bits.
// Only ASCII blanks are trimmed and only ASCII digits count as digits.
std::optional<long long> parse_seed(std::string_view text);

}  // namespace qorvale
