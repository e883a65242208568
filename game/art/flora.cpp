/*
 * Builds the mesh flora set: it reads each folder's manifest, checks every type entry, loads the
 * templates it names and bakes them into ready models keyed by block id. Data passes from a stored
 * template (RawTemplate) through the type's settings (TypeSpec) to a FloraModel with four
 * pre-turned copies, so picking a variant later needs only a hash and no geometry work. Errors
 * stay local: a bad manifest costs its folder, a bad type its entry and a bad template its model,
 * each with a log line. One set is made on first use and then shared by all callers.
 */
#include "game/art/flora.h"

#include <cctype>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "game/world/config.h"
#include "game/world/config_flora.h"
#include "util/console.h"
#include "util/crc32.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/npz.h"

namespace fs = std::filesystem;

namespace qorvale {

namespace {

using Vec3 = std::array<float, 3>;

// The order matters: a block id present in both folders ends up with the entry from the later one.
constexpr const char* FOLDERS[] = {"flora", "streetlights"};

// A template file that exists but cannot be used; the message says why.
struct BadTemplate : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arrays of one template file as stored, before the type's scale.
struct RawTemplate {
  // The three lists run in parallel, one row per vertex; read_template rejects a file whose counts
  // differ.
  std::vector<Vec3> verts, normals, rgb;
  std::vector<std::uint32_t> indices;
  // Stays absent when the file has no such array, which is different from an array of all-false
  // flags.
  std::optional<std::vector<bool>> emis;
};

// Model names become file names, so only plain stems reach the file system.
// A template name: a file stem under templates/, of a sensible length.
bool plain_stem(const std::string& name) { return name.size() <= 128 && util::is_plain_stem(name); }

// Reads one n x 3 array as float triples. Without `n` the array sets the vertex count itself, as
// for the positions; with it the row count must match, so later code can index the arrays side by
// side.
std::vector<Vec3> rows3(const util::Npz& npz, const char* name, std::optional<std::size_t> n) {
  const util::Array& a = npz.at(name);
  if (a.dtype() == util::DType::U) throw BadTemplate(std::string(name) + " is text");
  if (a.shape().size() != 2 || a.shape()[1] != 3) throw BadTemplate(std::string(name) + " is not n x 3");
  if (n && a.shape()[0] != *n)
    throw BadTemplate(std::string(name) + " has " + std::to_string(a.shape()[0]) + " rows for " +
                      std::to_string(*n) + " vertices");
  // The values come as one flat row-major list, so value 7 belongs to row 7 / 3 = 2, column 7 % 3
  // = 1.
  const std::vector<double> v = a.to_doubles();
  std::vector<Vec3> out(v.size() / 3);
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) throw BadTemplate(std::string(name) + " holds a non-finite value");
    out[i / 3][i % 3] = float(v[i]);
  }
  return out;
}

// Either returns a template whose arrays agree in length and whose indices are in range, or
// throws; the constructor catches that and drops just this model.
RawTemplate read_template(const fs::path& path) {
  const util::Npz npz = util::npz_load(path);
  RawTemplate t;
  t.verts = rows3(npz, "verts", std::nullopt);
  const std::size_t n = t.verts.size();
  if (n == 0) throw BadTemplate("no vertices");
  t.normals = rows3(npz, "normals", n);
  t.rgb = rows3(npz, "rgb", n);

  const util::Array& idx = npz.at("indices");
  if (idx.dtype() == util::DType::U || idx.dtype() == util::DType::b1)
    throw BadTemplate("indices are not integers");
  // A flat list and an n x 3 table hold the corners in the same order, so 12 indices are accepted
  // as shape (12) or (4, 3) and give the same four triangles.
  const bool flat = idx.shape().size() == 1, rows = idx.shape().size() == 2 && idx.shape()[1] == 3;
  if (!(flat || rows) || idx.size() == 0 || idx.size() % 3 != 0)
    throw BadTemplate("indices are not a list of triangles");
  for (const double v : idx.to_doubles()) {
    // The condition is stated positively and then negated so that NaN fails too. With 8 vertices,
    // 7 passes while 8, -1 and 2.5 are rejected; the cast to unsigned below depends on that.
    if (!(v >= 0 && v < double(n) && v == std::floor(v)))
      throw BadTemplate("index " + util::float_repr(v) + " outside " + std::to_string(n) + " vertices");
    t.indices.push_back(std::uint32_t(v));
  }

  if (const util::Array* e = npz.find("emis")) {
    if (e->dtype() == util::DType::U || e->shape().size() != 1 || e->size() != n)
      throw BadTemplate("emis is not one flag per vertex");
    std::vector<bool> flags;
    flags.reserve(n);
    for (const double v : e->to_doubles()) flags.push_back(v != 0.0);
    t.emis = std::move(flags);
  }
  return t;
}

// Swapping and negating coordinates avoids the rounding of a sine and cosine, so turned vertices
// stay exact: (2, 1, z) becomes (-1, 2, z) for k = 1. The mask also accepts k outside 0 to 3.
Vec3 quarter_turn(const Vec3& p, int k) {
  switch (k & 3) {
    case 1:
      return {-p[1], p[0], p[2]};
    case 2:
      return {-p[0], -p[1], p[2]};
    case 3:
      return {p[1], -p[0], p[2]};
    default:
      return p;
  }
}

// The negated comparison sends NaN lengths to the fallback as well as vectors too short to divide
// by.
Vec3 unit(const Vec3& v, const Vec3& fallback) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 1e-6f)) return fallback;
  return {v[0] / len, v[1] / len, v[2] / len};
}

// +x flattened into the surface; +y where the surface faces along x.
Vec3 surface_tangent(const Vec3& n) {
  // This is the x axis minus its part along n, which is perpendicular to n only if n has unit
  // length. Its squared length is 1 - n[0]^2, so the test below switches to the y axis once |n[0]|
  // passes about 0.995; for n = (1, 0, 0) the result is (0, 1, 0).
  Vec3 t{1.0f - n[0] * n[0], -n[0] * n[1], -n[0] * n[2]};
  if (t[0] * t[0] + t[1] * t[1] + t[2] * t[2] < 0.01f) t = {-n[1] * n[0], 1.0f - n[1] * n[1], -n[1] * n[2]};
  return unit(t, {1.0f, 0.0f, 0.0f});
}

// Applies the type's scale to the positions once, then stores all four quarter-turns, trading
// memory for no rotation work when a model is used.
FloraModel make_model(const std::string& name, const RawTemplate& raw, float scale) {
  FloraModel m;
  m.name = name;
  m.rgb = raw.rgb;
  m.indices = raw.indices;
  m.emis = raw.emis;
  FloraYaw base;
  for (std::size_t i = 0; i < raw.verts.size(); ++i) {
    const Vec3& p = raw.verts[i];
    base.positions.push_back({p[0] * scale, p[1] * scale, p[2] * scale});
    const Vec3 n = unit(raw.normals[i], {0.0f, 0.0f, 1.0f});
    base.normals.push_back(raw.normals[i]);
    base.tangents.push_back(surface_tangent(n));
  }
  // Each yaw is turned from the unturned base, not from the previous yaw; positions, normals and
  // tangents take the same turn and so keep their relation to each other.
  for (int k = 0; k < 4; ++k) {
    FloraYaw& y = m.yaws[k];
    for (std::size_t i = 0; i < base.positions.size(); ++i) {
      y.positions.push_back(quarter_turn(base.positions[i], k));
      y.normals.push_back(quarter_turn(base.normals[i], k));
      y.tangents.push_back(quarter_turn(base.tangents[i], k));
    }
  }
  return m;
}

// The settings of one manifest entry, with the defaults that apply when a key is missing.
struct TypeSpec {
  std::vector<std::string> models;
  float scale = 1.0f;
  std::array<float, 2> jitter{1.0f, 1.0f};
  std::optional<int> yaw;
};

// Empty when the entry is usable, else why not.
std::string read_type(const nlohmann::ordered_json& e, TypeSpec& spec) {
  // Fills `spec` as it goes, so after a non-empty result it may be half written and must be thrown
  // away.
  if (!e.is_object()) return "entry is not an object";
  const auto models = e.find("models");
  if (models == e.end() || !models->is_array()) return "models is not a list";
  for (const auto& m : *models) {
    if (!m.is_string()) return "a model name is not text";
    spec.models.push_back(m.get<std::string>());
  }
  if (const auto s = e.find("scale"); s != e.end()) {
    if (!s->is_number() || !(s->get<double>() > 0)) return "scale is not a positive number";
    spec.scale = s->get<float>();
    // A value can be finite as a double yet too large for a float, such as 1e60, so it is checked
    // again after the conversion.
    if (!std::isfinite(spec.scale)) return "scale is not a positive number";
  }
  if (const auto j = e.find("jitter"); j != e.end()) {
    if (!j->is_array() || j->size() != 2 || !(*j)[0].is_number() || !(*j)[1].is_number())
      return "jitter is not two numbers";
    spec.jitter = {(*j)[0].get<float>(), (*j)[1].get<float>()};
    // A scale of zero or below would flatten or turn the model inside out.
    if (!(spec.jitter[0] > 0 && spec.jitter[1] > 0 && std::isfinite(spec.jitter[0]) &&
          std::isfinite(spec.jitter[1])))
      return "jitter is not two positive numbers";
  }
  // An explicit null means the same as a missing key: the hash picks the turn.
  if (const auto y = e.find("yaw"); y != e.end() && !y->is_null()) {
    if (!y->is_number_integer() || y->get<long long>() < 0 || y->get<long long>() > 3)
      return "yaw is not 0 to 3";
    spec.yaw = int(y->get<long long>());
  }
  return {};
}

}  // namespace

// Keeps `by_bid` and `mask` in step by writing both together at the end of a type; find()
// dereferences the map entry on the strength of the mask alone.
FloraSet::FloraSet(const fs::path& assets, const FloraLog& log_fn) : mask(MAX_ID, false) {
  const FloraLog log = log_fn ? log_fn : [](const std::string& line) { util::say(line); };
  bool any_manifest = false;
  for (const char* folder : FOLDERS) {
    const fs::path dir = assets / folder;
    const fs::path manifest_path = dir / "manifest.json";
    std::error_code ec;
    if (!fs::is_regular_file(manifest_path, ec)) continue;
    // Set before parsing, so a manifest that is present but unreadable gets its own message and
    // not the "no manifest" one.
    any_manifest = true;

    nlohmann::ordered_json types;
    try {
      const util::Json manifest = util::loads(util::read_text(manifest_path));
      const auto it = manifest.is_object() ? manifest.find("types") : manifest.end();
      if (it == manifest.end() || !it->is_object()) throw std::runtime_error("no \"types\" object");
      types = *it;
    } catch (const std::exception& e) {
      log("[flora] unreadable manifest " + util::path_text(manifest_path) + " (" + e.what() + ") — skipped");
      continue;
    }

    // A failed load is stored as an empty value, so a broken template used by several types is
    // read and reported once per folder.
    std::map<std::string, std::optional<RawTemplate>> loaded;  // a model file is read once per folder
    for (const auto& [tname, entry] : types.items()) {
      const Block* b = block_by_name(tname);
      // Names that match no block, and blocks that are neither plant nor tree, are passed over
      // without a message.
      if (!b || !(b->plant || b->tree)) continue;
      TypeSpec spec;
      if (const std::string why = read_type(entry, spec); !why.empty()) {
        log("[flora] bad type " + tname + " in " + util::path_text(manifest_path) + " (" + why +
            ") — skipped");
        continue;
      }
      FloraEntry out;
      out.jitter = spec.jitter;
      out.yaw = spec.yaw;
      for (const std::string& model : spec.models) {
        // Checked before the name is joined into a path, since it comes straight from the
        // manifest.
        if (!plain_stem(model)) {
          log("[flora] bad template name \"" + model + "\" (" + tname + ") — skipped");
          continue;
        }
        const fs::path path = dir / "templates" / (model + ".npz");
        auto cached = loaded.find(model);
        if (cached == loaded.end()) {
          std::optional<RawTemplate> raw;
          if (!fs::is_regular_file(path, ec)) {
            log("[flora] missing template " + model + " (" + tname + ") — skipped");
          } else {
            try {
              raw = read_template(path);
            } catch (const std::exception& e) {
              log("[flora] bad template " + util::path_text(path) + " (" + tname + ": " + e.what() +
                  ") — skipped");
            }
          }
          cached = loaded.emplace(model, std::move(raw)).first;
        }
        // The cache holds unscaled data, so two types can share a template at different scales.
        if (cached->second) out.models.push_back(make_model(model, *cached->second, spec.scale));
      }
      // An entry without models would make flora_variant take a remainder by zero, so the type is
      // left out.
      if (out.models.empty()) continue;
      by_bid[b->bid] = std::move(out);
      mask[b->bid] = true;
    }
  }
  if (!any_manifest)
    log("[flora] no manifest — mesh flora disabled (run qorvale-floragen to build the templates under " +
        util::path_text(assets) + ")");
}

FloraSet::FloraSet() : FloraSet(ASSETS) {}

// The bytes are laid out by shifting, so the hash does not depend on the machine's byte order. The
// unsigned cast gives negative cells a defined pattern: -1 becomes four 0xFF bytes.
std::uint32_t cell_hash(int x, int y, int z, int bid) {
  std::uint8_t bytes[16];
  const int values[4] = {x, y, z, bid};
  for (int i = 0; i < 4; ++i) {
    const auto u = static_cast<std::uint32_t>(values[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = std::uint8_t(u >> (8 * b));
  }
  return util::crc32(std::span<const std::uint8_t>(bytes, 16));
}

// Uses bits 16 to 23 as a fraction of the range: with lo 0.9 and hi 1.1, a byte of 51 is 51 / 255
// = 0.2 of the way, giving 0.94.
float hash_scale(std::uint32_t hash, float lo, float hi) {
  return lo + float((hash >> 16) & 255u) / 255.0f * (hi - lo);
}

// Needs at least one model. For hash 0x00330201 and three models, the remainder picks model 0, the
// bits from 8 up give yaw 2 and byte 0x33 sets the scale; a fixed yaw replaces only the turn.
FloraVariant flora_variant(const FloraEntry& entry, std::uint32_t hash) {
  return {hash % entry.models.size(), entry.yaw ? *entry.yaw : int((hash >> 8) % 4),
          hash_scale(hash, entry.jitter[0], entry.jitter[1])};
}

// The style is tested first, so sprite style never triggers the disk read.
std::shared_ptr<const FloraSet> load_flora() {
  if (FLORA_STYLE.load() != FloraStyle::mesh) return nullptr;
  return shipped_flora();
}

std::shared_ptr<const FloraSet> shipped_flora() {
  static std::mutex guard;
  static std::shared_ptr<const FloraSet> shipped;
  // Held during the load too, so threads that arrive together wait and then receive the same set.
  const std::lock_guard lock(guard);
  if (!shipped) shipped = std::make_shared<const FloraSet>();
  return shipped;
}

}  // namespace qorvale
