// qorvale-showcasegen: writes the showcase worlds' terrain claims, build plans and vantage
// files into docs/examples of the source tree, or rebuilds the showcase worlds from them.
//   qorvale-showcasegen [--root DIR]
//   qorvale-showcasegen --rebuild SAVES_DIR [WORLD...]
// Writing touches only its own files, each atomically, and removes nothing; a rebuild writes
// fresh save folders (a world whose folder exists is refused).

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game/buildapi/claims.h"
#include "game/buildapi/factory.h"
#include "game/world/config.h"
#include "tools/showcasegen/showcasegen.h"
#include "tools/toolcli.h"
#include "util/fs.h"

namespace fs = std::filesystem;

namespace {

int write_sources(const fs::path& root) {
  const fs::path examples = root / "docs" / "examples";
  std::size_t claims = 0, plans = 0;
  auto claim = [&](const showcasegen::NamedClaim& c) {
    qorvale::save_claim(c.claim, examples / c.file);
    ++claims;
  };
  claim(showcasegen::monastery_claim());
  for (const auto& c : showcasegen::melbourne_claims(root)) claim(c);
  for (const auto& group : {showcasegen::plans(), showcasegen::vantage_files()})
    for (const auto& p : group) {
      fs::create_directories((examples / p.file).parent_path());
      util::atomic_write(examples / p.file, util::dumps(p.plan, 1) + "\n", /*durable=*/false);
      ++plans;
    }
  std::printf("qorvale-showcasegen: %zu claims, %zu plans and vantage files under %s\n", claims, plans,
              examples.string().c_str());
  return 0;
}

int rebuild(const fs::path& saves, std::vector<std::string> worlds) {
  if (worlds.empty())
    for (const auto& [name, recipe] : qorvale::RECIPES()) worlds.push_back(name);
  qorvale::SAVES = fs::absolute(saves);
  for (const std::string& w : worlds) {
    if (fs::exists(qorvale::save_dir(w))) {
      std::fprintf(stderr, "qorvale-showcasegen: %s exists already; not rebuilding over it\n",
                   qorvale::save_dir(w).string().c_str());
      return 1;
    }
    qorvale::rebuild(w);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = qorvale::ROOT;
  fs::path saves;
  std::vector<std::string> worlds;
  CLI::App cli{
      "Writes the showcase worlds' recipe files into docs/examples, or rebuilds the worlds from them.",
      "qorvale-showcasegen"};
  toolcli::add_path(cli, "--root", root, "DIR", "the source tree to write into (default: this one)");
  CLI::Option* rebuilding = toolcli::add_path(cli, "--rebuild", saves, "SAVES_DIR",
                                              "rebuild the showcase worlds into this saves folder");
  cli.add_option("worlds", worlds, "the worlds to rebuild (default: all five)")
      ->type_name("WORLD")
      ->needs(rebuilding);
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;
  try {
    return !saves.empty() ? rebuild(saves, worlds) : write_sources(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorvale-showcasegen: %s\n", e.what());
    return 1;
  }
}
