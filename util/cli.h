#pragma once
// Command lines read with CLI11 (the programs that include this link it), so that the problem
// named is the one the user typed: an unknown or malformed argument comes before a required
// option, positional or subcommand that is missing, which CLI11 alone reports first.
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace util {

// Parses into `app` like App::parse; throws the CLI11 error to report.
void parse_command_line(CLI::App& app, int argc, const char* const* argv);
// The same for arguments in CLI11's vector order (last argument first).
void parse_command_line(CLI::App& app, const std::vector<std::string>& reversed_args);

}  // namespace util
