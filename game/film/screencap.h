#pragma once
// File names that the player types: the screencap dialog's picture names and the world menu's
// new-world names pass through the same cleaner.

#include <filesystem>
#include <string>
#include <string_view>

namespace qorvale {

// A safe Windows file-name stem for a file in `directory` (without an extension; room is kept
// for ".png" and a "_2" style suffix); may be empty. Characters Windows refuses become "_",
// white space becomes "_", dots, blanks and underscores are stripped from both ends, a device
// name (con, nul, com1, ...) gets a leading "_", and the stem is cut so that the whole path
// stays within Windows' classic 259-character limit.
std::string sanitize(std::string_view name, const std::filesystem::path& directory);

}  // namespace qorvale
