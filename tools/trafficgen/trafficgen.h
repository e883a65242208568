#pragma once

// The shipped traffic data, made by code: the district of the "melbourne" world (lanes,
// links, signals, street furniture) with a top-down map of it, and the vehicle, signal-head and
// furniture templates with their manifest. Nothing is random, so a rerun writes the same bytes.

#include <filesystem>
#include <string>
#include <vector>

#include "util/image.h"
#include "util/json.h"
#include "util/npz.h"

namespace trafficgen {

util::Json district();
// Lanes as lines, signals, furniture and the window, north up.
util::Image district_map(const util::Json& district);

struct Template {
  std::string name;
  util::Json record;  // the manifest entry
  util::Npz arrays;
};
std::vector<Template> templates();

}  // namespace trafficgen
