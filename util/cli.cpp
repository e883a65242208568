#include "util/cli.h"

#include <CLI/CLI.hpp>
#include <functional>

namespace util {
namespace {

// Every requirement of the app and its subcommands, lifted, and put back when this ends.
class LiftedRequirements {
 public:
  explicit LiftedRequirements(CLI::App& app) { lift(app); }
  ~LiftedRequirements() {
    for (auto& put_back : _restore) put_back();
  }
  LiftedRequirements(const LiftedRequirements&) = delete;
  LiftedRequirements& operator=(const LiftedRequirements&) = delete;

 private:
  void lift(CLI::App& app) {
    for (CLI::Option* opt : app.get_options()) {
      if (!opt->get_required()) continue;
      opt->required(false);
      _restore.emplace_back([opt] { opt->required(true); });
    }
    const std::size_t min = app.get_require_subcommand_min(), max = app.get_require_subcommand_max();
    if (min > 0) {
      app.require_subcommand(0, max);
      _restore.emplace_back([&app, min, max] { app.require_subcommand(min, max); });
    }
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) lift(*sub);
  }
  std::vector<std::function<void()>> _restore;
};

template <class Parse>
void parse_reporting_typos_first(CLI::App& app, const Parse& parse) {
  try {
    parse();
  } catch (const CLI::RequiredError&) {
    // CLI11 judges what is missing before what is unknown: a second reading without the
    // requirements finds the argument that is wrong, and only when there is none does the
    // missing one stand.
    {
      LiftedRequirements lifted(app);
      app.clear();
      parse();
    }
    throw;
  }
}

}  // namespace

void parse_command_line(CLI::App& app, int argc, const char* const* argv) {
  parse_reporting_typos_first(app, [&] { app.parse(argc, argv); });
}

void parse_command_line(CLI::App& app, const std::vector<std::string>& reversed_args) {
  parse_reporting_typos_first(app, [&] {
    std::vector<std::string> args = reversed_args;
    app.parse(args);
  });
}

}  // namespace util
