// The tamed animals of the animal manager: "animals.json", its records and their restoration.
// The file may come with a save someone shared, so every field is checked where it is read;
// a field of the wrong form counts as absent and never stops the game.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "game/living/animal_data.h"
#include "game/living/animals.h"
#include "game/world/config.h"
#include "game/world/world.h"
#include "util/console.h"
#include "util/fs.h"

namespace qorvale {

namespace {

namespace fs = std::filesystem;

// A coordinate of the world, so that truncating it to a cell is defined.
std::optional<double> coordinate(const util::Json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::abs(d) > double(WORLD_XY_LIMIT)) return std::nullopt;
  return d;
}

// x and y of an array of `lo` to `hi` coordinates.
std::optional<Point2> point_of(const util::Json& rec, const char* key, std::size_t lo, std::size_t hi) {
  const auto it = rec.find(key);
  if (it == rec.end() || !it->is_array() || it->size() < lo || it->size() > hi) return std::nullopt;
  for (const auto& c : *it)
    if (!coordinate(c)) return std::nullopt;
  return Point2{(*it)[0].get<double>(), (*it)[1].get<double>()};
}

std::optional<Point2> home_of(const util::Json& rec) { return point_of(rec, "home", 2, 2); }

std::optional<double> hp_of_record(const util::Json& rec) {
  const auto it = rec.find("hp");
  if (it == rec.end() || !it->is_number() || !std::isfinite(it->get<double>())) return std::nullopt;
  return it->get<double>();
}

std::optional<std::string> species_of_record(const util::Json& rec) {
  const auto it = rec.find("species");
  if (it == rec.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Whether `path` lies inside `folder`, both already resolved.
bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return p != path.end();
}

int lost_of(const util::Json& doc) {
  const auto it = doc.find("lost");
  if (it == doc.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), 0.0 + std::numeric_limits<int>::min(),
                                     0.0 + std::numeric_limits<int>::max()));
}

}  // namespace

fs::path AnimalManager::animals_json() const { return _world.dir / "animals.json"; }

int AnimalManager::saved_count() const {
  int n = 0;
  for (const auto& a : tamed_animals()) n += a->home.has_value();
  for (const auto* list : {&_tamed_pending, &_tamed_kept})
    for (const auto& rec : *list) n += home_of(rec).has_value();
  return n;
}

bool AnimalManager::save_tamed() {
  util::Json records = util::Json::array();
  for (const auto& a : tamed_animals()) {
    const fs::path rel = a->model_path.lexically_relative(_peers.assets);
    const bool outside = rel.empty() || *rel.begin() == "..";
    util::Json rec = util::Json::object();
    rec["species"] = a->species;
    rec["model"] = util::path_text(outside ? a->model_path : rel);
    rec["pos"] = {a->pos[0], a->pos[1], a->z};
    rec["hp"] = a->hp;
    rec["tamed"] = true;
    rec["home"] = a->home ? util::Json{(*a->home)[0], (*a->home)[1]} : util::Json(nullptr);
    records.push_back(std::move(rec));
  }
  for (const auto* list : {&_tamed_pending, &_tamed_kept})
    for (const auto& rec : *list) records.push_back(rec);
  util::Json doc = util::Json::object();
  doc["lost"] = lost;
  doc["animals"] = std::move(records);
  try {
    fs::create_directories(_world.dir);
    // Whole or not at all: a crash mid-write must not lose every tamed animal.
    util::atomic_write(animals_json(), util::dumps(doc, 1));
    return true;
  } catch (const std::exception& e) {
    util::say(fmt::format("[animals] could not save animals.json: {}", e.what()));
    return false;
  }
}

void AnimalManager::load_tamed() {
  std::error_code ec;
  if (!fs::exists(animals_json(), ec)) return;
  util::Json doc;
  try {
    doc = util::loads(util::read_text(animals_json()));
  } catch (const std::exception&) {
    return;  // not JSON: as if there were no file
  }
  if (!doc.is_object()) return;
  lost = lost_of(doc);
  const auto it = doc.find("animals");
  if (it == doc.end() || !it->is_array()) return;
  for (auto& rec : *it) {
    if (!rec.is_object()) continue;
    if (const auto model = _record_model(rec)) _models_ahead.want(*model);
    _tamed_pending.push_back(std::move(rec));
  }
}

std::optional<fs::path> AnimalManager::_record_model(const util::Json& rec) const {
  // Only a model of our own folder: "model" comes from the file and may name anything.
  if (const auto it = rec.find("model"); it != rec.end() && it->is_string()) {
    std::error_code ec;
    const fs::path p = _peers.assets / fs::path(it->get<std::string>());
    const fs::path folder = fs::canonical(_peers.assets / "animals", ec);
    if (!ec && p.extension() == ".glb" && fs::is_regular_file(p, ec)) {
      const fs::path real = fs::canonical(p, ec);
      if (!ec && inside(real, folder)) return p;
    }
  }
  const auto species = species_of_record(rec);
  if (!species) return std::nullopt;
  const auto files = species_files.find(*species);
  if (files == species_files.end() || files->second.empty()) return std::nullopt;
  return files->second.front();
}

bool AnimalManager::_spawn_tamed(const util::Json& rec, const Point2& ppos) {
  const auto model = _record_model(rec);
  if (!model) return true;
  Point2 xy = point_of(rec, "pos", 2, 3).value_or(ppos);
  const auto home = home_of(rec);
  auto& rng = unseeded_rng();
  if (!home) {
    // It was following the player when the world was saved.
    const double ox = rng.uniform(-2.5, 2.5), oy = rng.uniform(-2.5, 2.5);
    xy = {ppos[0] + ox, ppos[1] + oy};
  }
  const int ix = static_cast<int>(xy[0]), iy = static_cast<int>(xy[1]);
  if (!_world.get_blocks(ix >> 4, iy >> 4)) return false;
  const auto top = _world.highest_ground(ix, iy);
  if (!top) return false;
  ++_tamed_seq;
  const std::string species = species_of_record(rec).value_or("?");
  auto plan = std::make_shared<HerdPlan>(
      HerdPlan{PlanKey{true, _tamed_seq, 0}, "neutral", {species}, xy, ANIMAL_TERRITORY_RADIUS});
  auto a = Animal::build(*this, *model, {xy[0], xy[1], *top + 1.0}, rng.uniform(0.0, 360.0), plan);
  if (!a) {
    _tamed_kept.push_back(rec);
    return true;
  }
  a->tamed = true;
  a->hp = hp_of_record(rec).value_or(a->max_hp);
  a->home = home;
  if (home) plan->home = *home;
  _animals.push_back(std::move(a));
  // Its rig and textures were loaded after any herd batch: audit and flag them the same way,
  // or a restored animal draws with washed-out colours.
  _batch_open = true;
  return true;
}

}  // namespace qorvale
