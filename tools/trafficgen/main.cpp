// qorvale-trafficgen: writes the traffic district of the "melbourne" world, the vehicle
// templates and their manifest into the source tree, and a top-down map of the district into
// the build folder.
//   qorvale-trafficgen [--root DIR] [--map FILE.png]
// It writes only its own files, each atomically, and removes nothing.

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "game/world/config.h"
#include "tools/toolcli.h"
#include "tools/trafficgen/trafficgen.h"
#include "util/fs.h"

namespace fs = std::filesystem;

namespace {}  // namespace

int main(int argc, char** argv) {
  fs::path root = qorvale::ROOT;
  std::error_code ec;
  fs::path map = fs::read_symlink("/proc/self/exe", ec).parent_path() / "traffic_district_map.png";
  CLI::App cli{"Writes the \"melbourne\" district's road network and the vehicle templates.",
               "qorvale-trafficgen"};
  toolcli::add_path(cli, "--root", root, "DIR", "the source tree to write into (default: this one)");
  toolcli::add_path(cli, "--map", map, "FILE.png",
                    "where the map of the district goes (default: the build folder)");
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;
  try {
    const util::Json district = trafficgen::district();
    const fs::path asset = root / "docs" / "examples" / "melbourne_west_traffic.json";
    fs::create_directories(asset.parent_path());
    util::atomic_write(asset, util::dumps(district, 1) + "\n", /*durable=*/false);

    const fs::path vehicles = root / "assets" / "vehicles";
    fs::create_directories(vehicles);
    util::Json manifest{{"vehicles", util::Json::object()}};
    const auto made = trafficgen::templates();
    for (const trafficgen::Template& t : made) {
      manifest["vehicles"][t.name] = t.record;
      util::npz_save(vehicles / (t.name + ".npz"), t.arrays);
    }
    util::atomic_write(vehicles / "manifest.json", util::dumps(manifest, 1) + "\n", /*durable=*/false);

    if (map.has_parent_path()) fs::create_directories(map.parent_path());
    util::png_save(map, trafficgen::district_map(district));
    std::printf("qorvale-trafficgen: %zu lanes, %zu signals, %zu templates under %s; map at %s\n",
                district["lanes"].size(), district["signals"].size(), made.size(), root.string().c_str(),
                map.string().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorvale-trafficgen: %s\n", e.what());
    return 1;
  }
  return 0;
}
