// qorvale-mapgen: writes the map folder of the "melbourne" world (assets/maps/melbourne: the
// manifest and every tile of its three levels) from the world's own generator and its terrain
// claims with the streets they pave, when those files are present.
//   qorvale-mapgen [--out DIR] [--tiles LEVEL/C_R,...]
// --tiles writes only the manifest and the tiles named. Files are written atomically; nothing
// is removed.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "game/world/config.h"
#include "tools/mapgen/mapgen.h"
#include "tools/toolcli.h"
#include "util/fs.h"
#include "util/parallel.h"

namespace fs = std::filesystem;

namespace {}  // namespace

int main(int argc, char** argv) {
  const fs::path root = qorvale::ROOT;
  fs::path out = root / "assets" / "maps" / "melbourne";
  std::string tiles;
  CLI::App cli{"Paints the \"melbourne\" world's map folder from the world's generator and its claims.",
               "qorvale-mapgen"};
  toolcli::add_path(cli, "--out", out, "DIR", "the map folder to write (default: the shipped one)");
  cli.add_option("--tiles", tiles, "only the manifest and these tiles")->type_name("LEVEL/C_R,...");
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;
  std::set<std::string> only;
  for (std::size_t at = 0; at <= tiles.size();) {
    const std::size_t comma = std::min(tiles.find(',', at), tiles.size());
    if (comma > at) only.insert(tiles.substr(at, comma - at));
    at = comma + 1;
  }
  try {
    const mapgen::Inputs inputs = mapgen::melbourne_inputs(root);
    const mapgen::Painter painter = mapgen::make_painter(root, inputs);
    const qorvale::Spawn spawn = painter.gen->find_spawn();
    const auto levels = mapgen::levels_around(spawn.wx, spawn.wy);
    const util::Json source = mapgen::fingerprint(root, inputs);

    struct Job {
      const mapgen::Level* level;
      int col, row;
    };
    std::vector<Job> jobs;
    for (const auto& level : levels)
      for (int r = 0; r < level.grid(); ++r)
        for (int c = 0; c < level.grid(); ++c)
          if (only.empty() || only.contains(level.id + "/" + std::to_string(c) + "_" + std::to_string(r)))
            jobs.push_back({&level, c, r});
    for (const auto& level : levels) fs::create_directories(out / level.id);
    util::parallel_for(jobs.size(), 4, [&](std::size_t k) {
      const Job& j = jobs[k];
      const util::Image tile = mapgen::paint_tile(painter, *j.level, j.col, j.row);
      util::png_save(out / j.level->id / (std::to_string(j.col) + "_" + std::to_string(j.row) + ".png"), tile,
                     9);
    });
    util::atomic_write(out / "manifest.json", util::dumps(mapgen::manifest(inputs, source, levels), 1) + "\n",
                       /*durable=*/false);
    std::printf("qorvale-mapgen: %zu tiles of %zu levels around (%lld, %lld), %zu claims; under %s\n",
                jobs.size(), levels.size(), static_cast<long long>(spawn.wx),
                static_cast<long long>(spawn.wy), inputs.claims.size(), out.string().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorvale-mapgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
