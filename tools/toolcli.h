#pragma once
// The developer programs' command lines, read with CLI11 as the game's is: -h or --help prints
// the usage on standard output and exits 0; an argument the program does not take, or an
// option where a file or folder belongs, is a usage error (exit 2), named on standard error
// before the program writes anything.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "util/cli.h"

namespace toolcli {

// A file or folder argument. One that starts with '-' is a mistyped option, never a file the
// program should write (such as a picture named "--help").
inline CLI::Option* add_path(CLI::App& app, const std::string& name, std::filesystem::path& value,
                             const std::string& what, const std::string& help) {
  return app
      .add_option_function<std::string>(
          name, [&value](const std::string& text) { value = text; }, help)
      ->type_name(what)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            if (text.empty()) return "an empty name is no file or folder";
            if (text.front() == '-') return "'" + text + "' is an option, not a file or folder";
            return {};
          },
          // No name of its own: the help would show the value's name twice ("DIR:DIR").
          ""));
}

// Reads the command line into the options of `app`; an exit status when the program stops here.
inline std::optional<int> parse(CLI::App& app, int argc, const char* const* argv) {
  try {
    util::parse_command_line(app, argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << app.get_name() << ": " << e.what() << "\n" << app.help() << std::flush;
    return 2;
  }
  return std::nullopt;
}

}  // namespace toolcli
