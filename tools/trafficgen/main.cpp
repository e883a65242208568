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
#include "tools/trafficgen/trafficgen.h"
#include "util/fs.h"

namespace fs = std::filesystem;

namespace {

int usage(const std::string& why) {
  std::fprintf(stderr, "qorvale-trafficgen: %s\nusage: qorvale-trafficgen [--root DIR] [--map FILE.png]\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root = qorvale::ROOT;
  std::error_code ec;
  fs::path map = fs::read_symlink("/proc/self/exe", ec).parent_path() / "traffic_district_map.png";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--root" || arg == "--map") && i + 1 < argc) {
      (arg == "--root" ? root : map) = argv[++i];
    } else {
      return usage("unknown argument " + arg);
    }
  }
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
