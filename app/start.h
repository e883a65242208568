#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/app/args.h"

namespace qorvale {

// The outcome of reading the command line: the options, or the exit status and the text
// to print (help on standard output with status 0, usage and error on standard error with 2).
struct ParsedArgs {
  std::optional<Args> args;
  int exit_status = 0;
  std::string message;
};
ParsedArgs parse_args(const std::vector<std::string>& argv);

// The engine configuration lines, in the order they are written; each becomes a page. The
// engine's default font is the one under `assets`.
std::vector<std::string> engine_config_lines(const Args& args, bool frozen, long long msaa, bool vsync,
                                             const std::filesystem::path& assets);

// The game's process entry: parse the command line, load the settings, write the engine
// configuration, then build the application and run it. Returns the exit status.
int start(int argc, char** argv);

}  // namespace qorvale
