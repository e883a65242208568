#include <CLI/CLI.hpp>

#include <string>

// The offline Build API: one JSON object per command on standard output.
int main(int argc, char** argv) {
  CLI::App cli{"Qorvale offline Build API"};
  std::string world = "world";
  cli.add_option("--world", world, "save-folder name of the world")->capture_default_str();
  long long seed = 0;
  cli.add_option("--seed", seed, "seed to generate with");
  cli.require_subcommand(1);
  CLI11_PARSE(cli, argc, argv);
  return 0;
}
