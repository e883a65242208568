// qorvale-animalgen: builds the shipped animal models, assets/animals/<Folder>/<Key>_NN.glb,
// one per species key (a second look for a few in another folder): skinned low-poly bodies
// by plan and build, each with its painted coat embedded and the clips the animals play.
// Deterministic: a rerun rewrites identical files. A contact sheet of every model in its Idle
// pose, rendered offscreen, goes into the build folder.
//   qorvale-animalgen [--assets DIR]
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "game/living/animal_data.h"
#include "game/world/config.h"
#include "tools/animalgen/animalgen.h"
#include "tools/toolcli.h"
#include "util/fs.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path assets = qorvale::ASSETS;
  CLI::App cli{"Builds the animal models, one per species key, and a contact sheet of them.",
               "qorvale-animalgen"};
  toolcli::add_path(cli, "--assets", assets, "DIR",
                    "the assets folder to write into (default: the shipped one)");
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;
  try {
    const auto models = animalgen::build_models();
    // Every species of the tables needs a model, or its herds would spawn without it.
    std::set<std::string> made;
    for (const auto& m : models) made.insert(m.key);
    for (const auto& [key, speed] : qorvale::WALK_SPEEDS)
      if (!made.contains(std::string(key))) {
        std::fprintf(stderr, "qorvale-animalgen: no model for %s\n", std::string(key).c_str());
        return 1;
      }
    size_t bytes = 0;
    for (const auto& m : models) {
      if (m.joints.size() >= 30) {
        std::fprintf(stderr, "qorvale-animalgen: %s has %zu joints\n", m.stem.c_str(), m.joints.size());
        return 1;
      }
      const auto glb = animalgen::glb_of(m);
      const fs::path path = assets / "animals" / m.folder / (m.stem + ".glb");
      fs::create_directories(path.parent_path());
      util::atomic_write(path, glb);
      bytes += glb.size();
    }
    std::printf("qorvale-animalgen: %zu models, %zu bytes, in %s\n", models.size(), bytes,
                util::path_text(assets / "animals").c_str());
#ifdef QORVALE_ANIMALGEN_SHEET_DIR
    const fs::path sheet = fs::path(QORVALE_ANIMALGEN_SHEET_DIR) / "animal_sheet.png";
    if (animalgen::write_sheet(models, assets, sheet))
      std::printf("qorvale-animalgen: contact sheet %s\n", util::path_text(sheet).c_str());
    else
      std::printf("qorvale-animalgen: no offscreen output, no contact sheet\n");
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorvale-animalgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
