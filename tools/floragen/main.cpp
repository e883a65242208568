// qorvale-floragen: builds the flora templates the mesher stamps in mesh style, for the
// registry's plants and trees ("flora") and the street lamps ("streetlights"): each folder's
// manifest.json and templates/<model>.npz. Only those files are written; the sprite art
// beside them belongs to qorvale-artgen.
//   qorvale-floragen [--assets DIR]
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "game/world/blocklookup.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "tools/floragen/floragen.h"
#include "tools/toolcli.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/npz.h"

namespace fs = std::filesystem;
using namespace floragen;

namespace {

// Triangle budgets that keep forest chunks quick to mesh and draw.
constexpr std::size_t PLANT_BUDGET = 350, TREE_BUDGET = 2000, LAMP_BUDGET = 900;

// Mesh colours are kept as sRGB fractions, and this turns one channel into linear light for the
// file: 0.5 comes out near 0.214. Below the threshold the curve is a straight line. The channel is
// expected in 0 to 1.
float linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// The first three arrays hold one row per vertex in the mesh's own order, so the flat index list,
// three entries per triangle, can be copied over unchanged.
util::Npz template_of(const Mesh& m) {
  const std::size_t n = m.verts.size();
  util::Array verts(util::DType::f4, {n, 3}), normals(util::DType::f4, {n, 3}), rgb(util::DType::f4, {n, 3});
  auto pv = verts.view<float>(), nv = normals.view<float>(), cv = rgb.view<float>();
  for (std::size_t i = 0; i < n; ++i) {
    const V3 p = m.verts[i], nn = m.normals[i];
    const Colour c = m.rgb[i];
    const float pr[3] = {p.x, p.y, p.z}, nr[3] = {nn.x, nn.y, nn.z},
                cr[3] = {linear(c.r), linear(c.g), linear(c.b)};
    for (int k = 0; k < 3; ++k) pv[i * 3 + k] = pr[k], nv[i * 3 + k] = nr[k], cv[i * 3 + k] = cr[k];
  }
  util::Array indices(util::DType::u4, {m.indices.size()});
  std::copy(m.indices.begin(), m.indices.end(), indices.view<std::uint32_t>().begin());
  util::Npz npz;
  npz.add("verts", verts);
  npz.add("normals", normals);
  npz.add("rgb", rgb);
  npz.add("indices", indices);
  // The emis array is written when at least one vertex glows. A reader of the templates has to
  // accept files without it.
  bool any_glow = false;
  for (bool g : m.emis) any_glow = any_glow || g;
  if (any_glow) {
    util::Array emis(util::DType::b1, {n});
    for (std::size_t i = 0; i < n; ++i) emis.view<bool>()[i] = m.emis[i];
    npz.add("emis", emis);
  }
  return npz;
}

// Empty when the model is sound: within budget, every triangle facing the way its normals do.
std::string check(const std::string& name, const Mesh& m, std::size_t budget) {
  // A model exactly on its budget passes.
  if (m.triangles() > budget)
    return name + ": " + std::to_string(m.triangles()) + " triangles, over " + std::to_string(budget);
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const V3 a = m.verts[m.indices[t]], b = m.verts[m.indices[t + 1]], c = m.verts[m.indices[t + 2]];
    // This cross product follows the winding and is twice the triangle's area long. Slivers below
    // the threshold are let through, since their direction is mostly rounding error.
    const V3 face = cross(b - a, c - a);
    const V3 avg = m.normals[m.indices[t]] + m.normals[m.indices[t + 1]] + m.normals[m.indices[t + 2]];
    if (length(face) > 1e-9f && dot(face, avg) <= 0)
      return name + ": triangle " + std::to_string(t / 3) + " winds against its normals";
  }
  return {};
}

// Every model is checked before anything is written, so one run reports all the bad ones and
// leaves the folder as it was.
bool write_folder(const fs::path& dir, const Catalogue& cat,
                  const std::function<std::size_t(const std::string&)>& budget) {
  bool ok = true;
  for (const auto& [name, mesh] : cat.models)
    if (const std::string why = check(name, mesh, budget(name)); !why.empty()) {
      std::fprintf(stderr, "qorvale-floragen: %s\n", why.c_str());
      ok = false;
    }
  if (!ok) return false;
  fs::create_directories(dir / "templates");
  for (const auto& [name, mesh] : cat.models)
    util::npz_save(dir / "templates" / (name + ".npz"), template_of(mesh));
  util::Json types = util::Json::object();
  for (const auto& [block, e] : cat.types) {
    util::Json entry = util::Json::object();
    entry["models"] = e.models;
    entry["scale"] = 1.0;
    auto tidy = [](float x) { return std::round(double(x) * 1e4) / 1e4; };  // 0.9, not 0.8999999761581421
    entry["jitter"] = {tidy(e.jitter[0]), tidy(e.jitter[1])};
    // A negative yaw, as the lantern, globe and cluster lamps have, becomes null. The facing lamps
    // write their index, 0 to 3.
    entry["yaw"] = e.yaw < 0 ? util::Json(nullptr) : util::Json(e.yaw);
    types[block] = entry;
  }
  util::Json manifest = util::Json::object();
  manifest["types"] = types;
  // The manifest goes last: if saving a template throws, the previous manifest is still in place.
  util::atomic_write(dir / "manifest.json", util::dumps(manifest, 1) + "\n");
  std::size_t tris = 0;
  for (const auto& [name, mesh] : cat.models) tris += mesh.triangles();
  std::printf("qorvale-floragen: %zu types, %zu models, %zu triangles under %s\n", cat.types.size(),
              cat.models.size(), tris, util::path_text(dir).c_str());
  return true;
}

}  // namespace

// Both catalogues are built in memory and their names checked before the disk is touched. The two
// folders are then written one after the other, so a failure among the lamps comes after the flora
// has been saved.
int main(int argc, char** argv) {
  fs::path assets = qorvale::ASSETS;
  CLI::App cli{"Builds the plant, tree and street-lamp models that the mesher stamps in mesh style.",
               "qorvale-floragen"};
  toolcli::add_path(cli, "--assets", assets, "DIR",
                    "the assets folder to write into (default: the shipped one)");
  // A value from parse ends the run with that exit code; an empty result means carry on.
  if (const auto status = toolcli::parse(cli, argc, argv)) return *status;

  Catalogue flora, lamps;
  build_plants(flora);
  build_trees(flora);
  build_lamps(lamps);

  // Every type must be a plant or tree of the registry, or the game would pass it over.
  bool ok = true;
  // The loop goes on after a miss, so one run lists all the unknown names.
  for (const Catalogue* cat : {&flora, &lamps})
    for (const auto& [block, e] : cat->types) {
      const qorvale::Block* b = qorvale::block_by_name(block);
      if (!b || !(b->plant || b->tree)) {
        std::fprintf(stderr, "qorvale-floragen: %s is not a plant or tree of the registry\n", block.c_str());
        ok = false;
      }
    }
  if (!ok) return 1;

  auto flora_budget = [&](const std::string& model) {
    // Models are named block, underscore, number, so cutting at the last underscore gives the
    // block back: "tall_grass_2" becomes "tall_grass". A name with no underscore is kept whole.
    const std::string block = model.substr(0, model.rfind('_'));
    const qorvale::Block* b = qorvale::block_by_name(block);
    // A name the registry does not know falls back to the smaller plant budget.
    return b && b->tree ? TREE_BUDGET : PLANT_BUDGET;
  };
  try {
    if (!write_folder(assets / "flora", flora, flora_budget)) return 1;
    // Lamp models carry no number suffix and share one budget, so the name is ignored here.
    if (!write_folder(assets / "streetlights", lamps, [](const std::string&) { return LAMP_BUDGET; }))
      return 1;
  } catch (const std::exception& e) {
    // Exceptions thrown while checking, creating folders or saving end up here as one message and
    // exit code 1.
    std::fprintf(stderr, "qorvale-floragen: %s\n", e.what());
    return 1;
  }
  return 0;
}
