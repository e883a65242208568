// qorvale-interiorgen: writes the shipped furnished-room data, the same bytes on every run: the
// prop models assets/interiors/props/<asset>.glb with their images in assets/interiors/textures,
// the bake manifest, the room plans assets/interiors/plans/<room>.json and a furnish-plan
// fixture in docs/examples. With a sheet folder it also stamps every room offscreen and writes
// a contact sheet there.
//   qorvale-interiorgen [--assets DIR] [--fixture FILE] [--no-sheet]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "game/world/config.h"
#include "tools/interiorgen/interiorgen.h"
#include "tools/toolcli.h"
#include "util/fs.h"

namespace fs = std::filesystem;

// Parses the options, then does all its work in one pass inside a single try block. The prop list
// is built once and feeds the models, the manifest and the room plans, so all three speak of the
// same assets. The folders must exist before the writes, and the contact sheet comes last because
// it is handed the assets folder that the earlier steps fill. An exception ends the pass with a
// message and exit code 1; files written before it stay in place.
int main(int argc, char** argv) {
  fs::path assets = qorvale::ASSETS, fixture = qorvale::ROOT / "docs" / "examples" / "furnish_rooms.json";
  bool no_sheet = false;
  CLI::App cli{
      "Writes the furnished rooms: props, their textures, the room plans and a furnish-plan example.",
      "qorvale-interiorgen"};
  toolcli::add_path(cli, "--assets", assets, "DIR",
                    "the assets folder to write into (default: the shipped one)");
  toolcli::add_path(cli, "--fixture", fixture, "FILE", "where the furnish-plan example goes");
  cli.add_flag("--no-sheet", no_sheet, "write no contact sheet");
  // A set status ends the run here, before any folder or file is touched.
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;
  const bool sheet = !no_sheet;
  try {
    const fs::path dir = assets / "interiors";
    for (const char* sub : {"props", "textures", "plans"}) fs::create_directories(dir / sub);
    // Counts images and models only; the manifest, the plans and the fixture are not added.
    size_t bytes = 0;
    for (const auto& [name, image] : interiorgen::images()) {
      util::png_save(dir / "textures" / (name + ".png"), image, 9);
      bytes += fs::file_size(dir / "textures" / (name + ".png"));
    }
    const auto props = interiorgen::props();
    util::Json manifest = {{"assets", util::Json::object()}};
    for (const auto& p : props) {
      const auto glb = interiorgen::glb_of(p);
      util::atomic_write(dir / "props" / (p.asset + ".glb"), glb);
      bytes += glb.size();
      // Keyed by asset, like the file name, so two props with one asset name would overwrite each
      // other in both places.
      manifest["assets"][p.asset] = {{"images", interiorgen::images_of(p)}, {"category", p.category}};
    }
    util::atomic_write(dir / "manifest.json", util::dumps(manifest, 1) + "\n");
    const auto plans = interiorgen::plans(props);
    for (const auto& [id, plan] : plans)
      util::atomic_write(dir / "plans" / (id + ".json"), util::dumps(plan, 1) + "\n");
    // An empty path skips the fixture.
    if (!fixture.empty()) {
      fs::create_directories(fixture.parent_path());
      util::atomic_write(fixture, util::dumps(interiorgen::furnish_fixture(), 1) + "\n");
    }
    std::printf("qorvale-interiorgen: %zu props, %zu rooms, %zu bytes, in %s\n", props.size(), plans.size(),
                bytes, util::path_text(dir).c_str());
#ifdef QORVALE_INTERIORGEN_SHEET_DIR
    if (sheet) {
      const fs::path png = fs::path(QORVALE_INTERIORGEN_SHEET_DIR) / "interiors_sheet.png";
      // A false result is not an error: the data is already written and the exit code stays 0.
      if (interiorgen::write_sheet(assets, png))
        std::printf("qorvale-interiorgen: contact sheet %s\n", util::path_text(png).c_str());
      else
        std::printf("qorvale-interiorgen: no offscreen output, no contact sheet\n");
    }
#else
    (void)sheet;
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorvale-interiorgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
