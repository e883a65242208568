// qorvale-artgen: writes the shipped art for every registry tile that has no painter, and
// optionally a contact sheet of the whole atlas.
//   qorvale-artgen [--assets DIR] [--sheet FILE.png]
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "game/art/painters.h"
#include "game/art/textures.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "tools/artgen/artgen.h"
#include "tools/toolcli.h"

namespace fs = std::filesystem;

namespace {

// The tiles the blocks name that no painter draws: exactly the files to write.
std::set<std::string> unpainted_tiles() {
  // A set drops the repeats of a tile that several blocks share and keeps the names sorted, so the
  // tiles are checked, reported and written in the same order on each run.
  std::set<std::string> out;
  for (const qorvale::Block* b : qorvale::block_defs())
    for (const std::string& t : b->tiles)
      if (!qorvale::TILE_PAINTERS().contains(t)) out.insert(t);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path assets = qorvale::ASSETS, sheet;
  CLI::App cli{"Paints every tile that a block names and no in-game painter draws.", "qorvale-artgen"};
  toolcli::add_path(cli, "--assets", assets, "DIR",
                    "the assets folder to write into (default: the shipped one)");
  toolcli::add_path(cli, "--sheet", sheet, "FILE.png", "also write a contact sheet of the whole atlas");
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;

  const std::set<std::string> needed = unpainted_tiles();
  int missing = 0;
  // The whole list is checked before the first file is written, and the loop goes on after a bad
  // tile, so one run names every tile that lacks a usable recipe.
  for (const std::string& name : needed) {
    const bool material = artgen::MATERIALS().contains(name), sprite = artgen::SPRITES().contains(name);
    // Equal flags cover two cases at once: both false means no recipe, both true means the name is
    // in both tables. Only a tile found in exactly one table passes.
    if (material == sprite) {
      std::fprintf(stderr, "qorvale-artgen: tile \"%s\" has %s recipe\n", name.c_str(),
                   material ? "more than one" : "no");
      ++missing;
    }
  }
  // A recipe the registry does not use would add an atlas cell and shift every later tile.
  for (const auto& [name, recipe] : artgen::MATERIALS())
    if (!needed.contains(name))
      std::fprintf(stderr, "qorvale-artgen: skipping unused material \"%s\"\n", name.c_str());
  for (const auto& [name, recipe] : artgen::SPRITES())
    if (!needed.contains(name))
      std::fprintf(stderr, "qorvale-artgen: skipping unused sprite \"%s\"\n", name.c_str());
  // Unused recipes were only reported above and do not count here. Stopping at this point leaves
  // the assets folder untouched when a needed tile cannot be drawn.
  if (missing) return 1;

  try {
    for (const std::string& name : needed) {
      // The check above leaves each name in exactly one table, so a miss here means a sprite and
      // the at() in the else branch finds its entry.
      if (const auto m = artgen::MATERIALS().find(name); m != artgen::MATERIALS().end()) {
        const artgen::MaterialBake bake = artgen::bake_material(m->second.first, m->second.second);
        const fs::path dir = assets / "materials" / name;
        fs::create_directories(dir);
        util::png_save(dir / "albedo.png", bake.albedo);
        util::png_save(dir / "normal.png", bake.normal);
        util::png_save(dir / "orm.png", bake.orm);
      } else {
        const artgen::SpriteRecipe& s = artgen::SPRITES().at(name);
        fs::create_directories(assets / s.folder);
        util::png_save(assets / s.folder / (name + ".png"), s.draw());
      }
    }
    std::printf("qorvale-artgen: wrote %zu tiles under %s\n", needed.size(), assets.string().c_str());

    if (!sheet.empty()) {
      // The atlas is built from the assets folder, so this has to come after the loop that writes
      // the tiles into it.
      const qorvale::AtlasSet atlas(assets, qorvale::block_defs());
      // A bare file name such as atlas.png has no parent path, and there is then no folder to
      // create.
      if (sheet.has_parent_path()) fs::create_directories(sheet.parent_path());
      util::png_save(sheet, artgen::contact_sheet(atlas.tiles));
      std::printf("qorvale-artgen: contact sheet of %zu tiles at %s\n", atlas.tiles.size(),
                  sheet.string().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorvale-artgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
