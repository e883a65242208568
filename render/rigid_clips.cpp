/*
 * Turns glTF animations of plain, unskinned nodes into named clips and plays them on scene nodes
 * found by name. A loaded file's clips go into a mutex-guarded cache and are shared as const
 * objects while the file's time and size stay the same. A clip groups channels by node name and
 * transform path, and each channel flattens its keys into a track that is sampled by time. A
 * player holds its own clip, records the nodes' rest transforms when it is made, and from then on
 * writes sampled values to them.
 */
#include "render/rigid_clips.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>

#include "engine/model/accessor.h"
#include "engine/model/model.h"
#include "engine/scene/transform.h"
#include "render/gltf_compat.h"
#include "util/fs.h"

namespace qorlume {

namespace fs = std::filesystem;
using util::Json;

namespace {

// The names are glTF's. Whatever is not one of the two tested here, an unknown spelling included,
// plays as linear.
engine::anim::Interpolation interpolation_of(const std::string& name) {
  if (name == "STEP") return engine::anim::Interpolation::step;
  if (name == "CUBICSPLINE") return engine::anim::Interpolation::cubic_spline;
  return engine::anim::Interpolation::linear;
}

bool is_transform_path(const std::string& path) {
  return path == "translation" || path == "rotation" || path == "scale";
}

}  // namespace

// --- channels and clips ---

RigidChannel::RigidChannel(std::string path, std::vector<float> times, std::vector<std::vector<float>> values,
                           std::string interpolation)
    : _path(std::move(path)), _values(std::move(values)), _interpolation(std::move(interpolation)) {
  if (times.size() != _values.size())
    throw std::invalid_argument("RigidChannel: " + std::to_string(times.size()) + " key times but " +
                                std::to_string(_values.size()) + " values");
  _track.interpolation = interpolation_of(_interpolation);
  // A cubic spline key carries three groups, in glTF's order in-tangent, value, out-tangent, so a
  // translation key has 9 numbers and the track a width of 3. A channel without keys assumes width
  // 3.
  const size_t groups = _track.interpolation == engine::anim::Interpolation::cubic_spline ? 3 : 1;
  const size_t entry = _values.empty() ? 3 * groups : _values.front().size();
  if (entry == 0 || entry % groups != 0)
    throw std::invalid_argument("RigidChannel: a key value of " + std::to_string(entry) + " numbers");
  _track.width = static_cast<int>(entry / groups);
  _track.rotation = _path == "rotation";
  _track.times = std::move(times);
  _track.values.reserve(_values.size() * entry);
  // The first key sets the length for all of them: rows are laid end to end, so one of another
  // length would shift every key after it.
  for (const auto& v : _values) {
    if (v.size() != entry) throw std::invalid_argument("RigidChannel: key values of different widths");
    _track.values.insert(_track.values.end(), v.begin(), v.end());
  }
}

// No value means a channel without keys, and apply() then leaves that component alone. Otherwise
// the result has the track's width, so a spline channel returns 3 or 4 numbers for a transform,
// not its tangents.
std::optional<std::vector<float>> RigidChannel::value_at(float t) const {
  if (_track.empty()) return std::nullopt;
  std::vector<float> out(static_cast<size_t>(_track.width));
  _track.sample(t, out.data());
  return out;
}

RigidClip::RigidClip(std::string name, bool relative) : _name(std::move(name)), _relative(relative) {}

// Null covers both an unknown node and a known node without this path. add_channel keeps one entry
// per node name, so the first match is final.
const RigidChannel* RigidClip::channel(const std::string& node_name, const std::string& path) const {
  for (const auto& [name, by_path] : _channels) {
    if (name != node_name) continue;
    const auto it = by_path.find(path);
    return it == by_path.end() ? nullptr : &it->second;
  }
  return nullptr;
}

// The latest end time of all channels, or 0 for a clip without any. seek() scales by it, so
// shorter channels are also sampled past their last key.
float RigidClip::duration() const {
  float d = 0.0f;
  for (const auto& [name, by_path] : _channels)
    for (const auto& [path, ch] : by_path) d = std::max(d, ch.end_time());
  return d;
}

// Sorted by name, while the channel list itself stays in the order in which nodes were added.
std::vector<std::string> RigidClip::target_names() const {
  std::vector<std::string> out;
  for (const auto& [name, by_path] : _channels) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

RigidChannel& RigidClip::add_channel(const std::string& node_name, const std::string& path,
                                     std::vector<float> times, std::vector<std::vector<float>> values,
                                     const std::string& interpolation) {
  // Built before the list is touched, so invalid key data throws and leaves the clip as it was.
  RigidChannel ch(path, std::move(times), std::move(values), interpolation);
  auto it =
      std::find_if(_channels.begin(), _channels.end(), [&](const auto& e) { return e.first == node_name; });
  if (it == _channels.end()) {
    _channels.emplace_back(node_name, std::map<std::string, RigidChannel>{});
    it = std::prev(_channels.end());
  }
  // A second channel for the same node and path replaces the first.
  it->second.insert_or_assign(path, std::move(ch));
  return it->second.at(path);
}

RigidClip RigidClip::from_delta(std::string name, const std::string& node_name, float duration,
                                const RigidDelta& delta) {
  RigidClip clip(std::move(name), true);
  clip.add_delta(node_name, duration, delta);
  return clip;
}

// Each given part becomes two keys, from no change to the full change: zero offset, identity
// quaternion, factor one. They make sense only combined with a rest transform, as apply() does for
// relative clips, so other clips are refused.
RigidClip& RigidClip::add_delta(const std::string& node_name, float duration, const RigidDelta& delta) {
  if (!_relative) throw std::invalid_argument("add_delta needs a relative clip (RigidClip.from_delta)");
  // Keeps the two key times apart: a duration of 0 or less gives keys at 0 and 0.000001.
  const float d = std::max(duration, 0.000001f);
  const std::vector<float> times{0.0f, d};
  if (delta.pos)
    add_channel(node_name, "translation", times, {{0, 0, 0}, {delta.pos->x, delta.pos->y, delta.pos->z}});
  // When both are given, quat wins over hpr. The numbers are stored w first, the order in which
  // apply() reads them.
  if (delta.quat || delta.hpr) {
    const glm::quat q = delta.quat ? *delta.quat : engine::quat_from_hpr(*delta.hpr);
    add_channel(node_name, "rotation", times, {{1, 0, 0, 0}, {q.w, q.x, q.y, q.z}});
  }
  if (delta.scale_end) {
    const glm::vec3 s = *delta.scale_end;
    add_channel(node_name, "scale", times, {{1, 1, 1}, {s.x, s.y, s.z}});
  }
  return *this;
}

// --- reading glTF ---

namespace {

// Guards an index that comes from the file, so a broken reference ends in an error naming the item
// instead of a read past the array.
const Json& item_of(const Json& doc, const char* key, size_t index, const char* what) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_array() || index >= it->size() || !(*it)[index].is_object())
    throw std::invalid_argument(std::string(what) + " " + std::to_string(index) + " does not exist");
  return (*it)[index];
}

// Accepts non-negative JSON integers only, so 2.0 and -1 fail like a missing key. The sign is
// tested on a signed read, because -1 taken as size_t would become a huge index.
size_t index_at(const Json& obj, const char* key, const char* who) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer() || it->get<long long>() < 0)
    throw std::invalid_argument(std::string(who) + " has no valid \"" + key + "\"");
  return it->get<size_t>();
}

// An accessor as floats, `components` a element.
std::vector<float> read_accessor(gltf_compat::BufferReader& reader, const Json& doc, size_t index,
                                 int& components) {
  const Json& a = item_of(doc, "accessors", index, "accessor");
  const auto type = a.find("type");
  // A missing or non-text type gives 0 components, which the parser's width check then rejects for
  // a sampler output.
  components =
      type != a.end() && type->is_string() ? engine::gltf::type_components(type->get<std::string>()) : 0;
  const auto norm = a.find("normalized");
  const bool normalized = norm != a.end() && norm->is_boolean() && norm->get<bool>();
  const int ct = a.value("componentType", 0);
  return engine::gltf::decode_floats(reader.dense_base(a), ct, normalized);
}

// glTF's Y-up space to the engine's Z-up one, component by component.
std::vector<float> converted(const std::string& path, const float* v) {
  // Translation (1, 2, 3) becomes (1, -3, 2). A quaternion's x, y and z follow the same map, and
  // glTF's trailing w moves to the front. Scale swaps y and z without a sign, since a factor has
  // no direction.
  if (path == "translation") return {v[0], -v[2], v[1]};
  if (path == "rotation") return {v[3], v[0], -v[2], v[1]};
  return {v[0], v[2], v[1]};
}

}  // namespace

// The document goes to the densify step as modifiable, so callers should not expect it back
// unchanged. A malformed transform channel throws and abandons the whole parse, while a channel
// that is not for a rigid node is merely skipped.
RigidClips parse_rigid_clips(Json& gltf_data, std::optional<fs::path> filedir, bool axis_conversion) {
  gltf_compat::densify_sparse_accessors(gltf_data, filedir);
  gltf_compat::BufferReader reader(gltf_data, filedir);
  // Nodes used as joints by some skin; their channels drive a skeleton and are left out below.
  std::set<size_t> joints;
  if (const auto skins = gltf_data.find("skins"); skins != gltf_data.end() && skins->is_array())
    for (const Json& skin : *skins)
      if (const auto j = skin.find("joints"); j != skin.end() && j->is_array())
        for (const Json& n : *j)
          if (n.is_number_integer()) joints.insert(n.get<size_t>());
  RigidClips out;
  const auto anims = gltf_data.find("animations");
  if (anims == gltf_data.end() || !anims->is_array()) return out;
  for (size_t ai = 0; ai < anims->size(); ++ai) {
    const Json& anim = (*anims)[ai];
    if (!anim.is_object()) continue;
    const auto name_it = anim.find("name");
    // An unnamed animation is named after its index in the file, so the third one is "anim2".
    RigidClip clip(name_it != anim.end() && name_it->is_string() ? name_it->get<std::string>()
                                                                 : "anim" + std::to_string(ai));
    const auto channels = anim.find("channels");
    if (channels == anim.end() || !channels->is_array()) continue;
    for (const Json& ch : *channels) {
      const auto target = ch.find("target");
      if (target == ch.end() || !target->is_object() || !target->contains("node")) continue;
      const size_t node = index_at(*target, "node", "animation channel target");
      const std::string path = target->value("path", "");
      // Tested before the sampler is looked up, so a morph or joint channel with bad sampler data
      // causes no error.
      if (path == "weights" || joints.contains(node) || !is_transform_path(path)) continue;
      const auto samplers = anim.find("samplers");
      const size_t si = index_at(ch, "sampler", "animation channel");
      if (samplers == anim.end() || !samplers->is_array() || si >= samplers->size())
        throw std::invalid_argument("animation " + std::to_string(ai) +
                                    " names a sampler that does not exist");
      const Json& sampler = (*samplers)[si];
      int in_comps = 0, out_comps = 0;
      const std::vector<float> times =
          read_accessor(reader, gltf_data, index_at(sampler, "input", "sampler"), in_comps);
      const std::vector<float> flat =
          read_accessor(reader, gltf_data, index_at(sampler, "output", "sampler"), out_comps);
      const std::string interpolation = sampler.value("interpolation", "LINEAR");
      const int width = path == "rotation" ? 4 : 3;
      if (out_comps != width)
        throw std::invalid_argument("animation " + std::to_string(ai) + ": a " + path + " output of " +
                                    std::to_string(out_comps) + " components");
      // A spline output holds three elements per key: 5 rotation keys need 15 elements, which is
      // 60 floats. The equality test also keeps the pointer arithmetic below inside flat.
      const size_t groups = interpolation == "CUBICSPLINE" ? 3 : 1;
      const size_t elements = flat.size() / static_cast<size_t>(width);
      if (elements != times.size() * groups)
        throw std::invalid_argument("animation " + std::to_string(ai) + ": " + std::to_string(times.size()) +
                                    " key times for " + std::to_string(elements) + " output elements");
      std::vector<std::vector<float>> values(times.size());
      for (size_t k = 0; k < times.size(); ++k)
        for (size_t g = 0; g < groups; ++g) {
          // In a spline rotation, group 2 of key 1 starts at float (1 * 3 + 2) * 4 = 20. Tangents
          // can go through the same conversion as values because it only reorders and negates
          // components.
          const float* v = flat.data() + (k * groups + g) * static_cast<size_t>(width);
          // Without conversion the file's numbers are kept as they are.
          const std::vector<float> e =
              axis_conversion ? converted(path, v) : std::vector<float>(v, v + width);
          values[k].insert(values[k].end(), e.begin(), e.end());
        }
      // From here on the node is known by name alone, since that is what the player searches the
      // scene for. An unnamed node 7 becomes "node7".
      const Json& n = item_of(gltf_data, "nodes", node, "node");
      const auto nn = n.find("name");
      const std::string node_name =
          nn != n.end() && nn->is_string() ? nn->get<std::string>() : "node" + std::to_string(node);
      clip.add_channel(node_name, path, times, std::move(values), interpolation);
    }
    // An animation left without channels yields no clip, and a later one of the same name replaces
    // the earlier.
    if (!clip.channels().empty()) out.insert_or_assign(clip.name(), std::move(clip));
  }
  return out;
}

namespace {

// Reads the low byte first whatever the host's byte order. The caller must make sure that four
// bytes exist from at onwards.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}

// The content decides the format, not the file extension: a leading "glTF" means the binary
// container, and other content is parsed as JSON text. JSON library errors are rethrown as
// invalid_argument with the file's name.
Json read_gltf_json(const std::vector<uint8_t>& bytes, const std::string& shown) {
  try {
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
      std::optional<Json> doc;
      std::optional<std::vector<uint8_t>> bin;
      // The walk stops where a chunk's header or data would run past the end of the file.
      for (size_t at = 12; at + 8 <= bytes.size();) {
        // Chunks follow a 12-byte file header, each with 8 bytes of length and type. The loop
        // condition guarantees those 8 bytes, so the subtraction in the length test cannot wrap
        // around.
        const size_t length = le32(bytes, at);
        const uint32_t type = le32(bytes, at + 4);
        if (length > bytes.size() - at - 8) break;
        const auto* data = bytes.data() + at + 8;
        // The first JSON chunk and the first binary chunk count; others are stepped over. A chunk
        // at 12 with 20 bytes of data puts the next one at 40.
        if (type == 0x4E4F534Au && !doc) {
          doc = Json::parse(data, data + length);
        } else if (type == 0x004E4942u && !bin) {
          bin.emplace(data, data + length);
        }
        at += 8 + length;
      }
      if (!doc) throw std::invalid_argument("load_rigid_clips: no JSON chunk in " + shown);
      // The first buffer without a uri stands for the binary chunk and receives a marker uri plus
      // the bytes. The loop must stop there, because bin has been moved from.
      if (bin && doc->is_object())
        if (auto buffers = doc->find("buffers"); buffers != doc->end() && buffers->is_array())
          for (Json& b : *buffers)
            if (b.is_object() && !b.contains("uri")) {
              b["uri"] = gltf_compat::GLB_BIN;
              b[gltf_compat::GLB_BIN] = Json::binary(std::move(*bin));
              break;
            }
      return std::move(*doc);
    }
    return Json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::exception& e) {
    throw std::invalid_argument("load_rigid_clips: cannot parse " + shown + ": " + e.what());
  }
}

// The time and size decide together whether clips still matches the file on disk.
struct CacheEntry {
  int64_t mtime_ns = 0;
  uintmax_t size = 0;
  std::shared_ptr<const RigidClips> clips;
};

// As function-local statics, the mutex and the map below exist by their first use, even during
// static initialisation. Hold the mutex for any access to the map.
std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, CacheEntry>& cache() {
  static std::map<std::string, CacheEntry> c;
  return c;
}

// Names are gathered from the node up to the root and joined in reverse, giving text such as
// "root/car/wheel" for an error message.
std::string node_path_text(const engine::NodePath& np) {
  std::vector<std::string> names;
  for (engine::NodePath n = np; !n.is_empty(); n = n.get_parent()) names.push_back(n.get_name());
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) out += (out.empty() ? "" : "/") + *it;
  return out;
}

// A ModelRoot without a source path counts as none, so the upward search in get_model_clips goes
// on past it.
const engine::ModelRoot* model_root_of(const engine::NodePath& np) {
  const auto* root = np.is_empty() ? nullptr : np.node()->payload_as<engine::ModelRoot>();
  return root && !root->fullpath().empty() ? root : nullptr;
}

// Searches depth first below np, not np itself. It stops at the first ModelRoot even when its path
// is empty, which is why the caller tests the path again.
const engine::ModelRoot* first_root_below(const engine::NodePath& np) {
  for (const engine::NodePath& c : np.get_children()) {
    if (c.node()->payload_as<engine::ModelRoot>()) return c.node()->payload_as<engine::ModelRoot>();
    if (const auto* r = first_root_below(c)) return r;
  }
  return nullptr;
}

}  // namespace

// File system and read errors leave as invalid_argument with the path in the text. The result is
// shared and const: a reload makes a new object, and callers holding the old one keep it alive.
std::shared_ptr<const RigidClips> load_rigid_clips(const fs::path& path, bool axis_conversion) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  const std::string shown = util::path_text(ec ? path : full);
  const auto fail = [&](const std::error_code& why) {
    throw std::invalid_argument("load_rigid_clips: cannot read " + shown + ": " + why.message());
  };
  if (ec) fail(ec);
  // Taken before the bytes are read. If the file is rewritten in between, the entry carries the
  // old stamp and a later call notices the difference.
  const auto mtime = fs::last_write_time(full, ec);
  if (ec) fail(ec);
  const auto size = fs::file_size(full, ec);
  if (ec) fail(ec);
  const int64_t stamp =
      std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
  const std::string key = full.string();
  {
    std::lock_guard lock(cache_mutex());
    if (const auto it = cache().find(key);
        it != cache().end() && it->second.mtime_ns == stamp && it->second.size == size)
      return it->second.clips;
  }
  // Reading and parsing run without the lock, so a slow file does not hold up other callers. Two
  // threads may parse the same file at once, and the later store wins.
  std::vector<uint8_t> bytes;
  try {
    bytes = util::read_file(full);
  } catch (const std::exception& e) {
    throw std::invalid_argument("load_rigid_clips: cannot read " + shown + ": " + e.what());
  }
  Json doc = read_gltf_json(bytes, shown);
  auto clips =
      std::make_shared<const RigidClips>(parse_rigid_clips(doc, full.parent_path(), axis_conversion));
  std::lock_guard lock(cache_mutex());
  cache()[key] = {stamp, size, clips};
  return clips;
}

std::shared_ptr<const RigidClips> get_model_clips(const engine::NodePath& model_np,
                                                  std::optional<fs::path> path, bool axis_conversion) {
  if (path) return load_rigid_clips(*path, axis_conversion);
  const engine::ModelRoot* root = nullptr;
  // The nearest ModelRoot with a path, at the node or above it, wins. The nodes below are tried
  // only when there is none.
  for (engine::NodePath n = model_np; !root && !n.is_empty(); n = n.get_parent()) root = model_root_of(n);
  if (!root && !model_np.is_empty()) {
    const auto* below = first_root_below(model_np);
    if (below && !below->fullpath().empty()) root = below;
  }
  if (!root)
    throw std::invalid_argument("get_model_clips: no ModelRoot with a recorded source path under/above " +
                                node_path_text(model_np) + "; pass path= explicitly");
  return load_rigid_clips(fs::path(root->fullpath()), axis_conversion);
}

// --- the player ---

namespace {

// The first node met in pre-order becomes the target for its name. Further nodes of that name are
// not animated, and the name is noted once in duplicates.
void walk(const engine::NodePath& np, const std::set<std::string>& wanted,
          std::map<std::string, engine::NodePath>& found, std::vector<std::string>& duplicates) {
  const std::string& name = np.get_name();
  if (wanted.contains(name)) {
    if (!found.contains(name)) {
      found.emplace(name, np);
    } else if (std::find(duplicates.begin(), duplicates.end(), name) == duplicates.end()) {
      duplicates.push_back(name);
    }
  }
  for (const engine::NodePath& c : np.get_children()) walk(c, wanted, found, duplicates);
}

// A value with fewer than three numbers reads as zeros instead of running past its end.
glm::vec3 vec3_of(const std::vector<float>& v) {
  return v.size() >= 3 ? glm::vec3(v[0], v[1], v[2]) : glm::vec3(0.0f);
}

}  // namespace

RigidClipPlayer::RigidClipPlayer(RigidClip clip, const engine::NodePath& model_np)
    : _clip(std::move(clip)), _model(model_np) {
  // The rest pose is the transform each node has at this moment, so make the player before posing
  // the model. Names without a node go to _missing and are not played; with an empty model that is
  // all of them.
  std::set<std::string> wanted;
  for (const auto& [name, by_path] : _clip.channels()) wanted.insert(name);
  if (!_model.is_empty()) walk(_model, wanted, _targets, _duplicates);
  for (const auto& [name, by_path] : _clip.channels()) {
    const auto it = _targets.find(name);
    if (it == _targets.end()) {
      _missing.push_back(name);
      continue;
    }
    _rest.emplace_back(name, Rest{it->second, it->second.get_transform()});
  }
}

// The argument is a fraction of the clip: 0.25 in a 2-second clip means apply(0.5). Values outside
// 0 to 1 are clamped to the ends.
void RigidClipPlayer::seek(float u) { apply(std::clamp(u, 0.0f, 1.0f) * _clip.duration()); }

void RigidClipPlayer::apply(float t) {
  // Relative values combine with the stored rest transform, not the current one, so repeated calls
  // do not pile up: rest x 5 with an offset of 2 gives 7 each time.
  const bool relative = _clip.relative();
  for (const auto& [name, rest] : _rest) {
    if (rest.np.is_empty()) continue;
    // Starting from the current transform leaves components without a channel as other code last
    // set them.
    engine::Transform xf = rest.np.get_transform();
    if (const RigidChannel* ch = _clip.channel(name, "translation"))
      if (const auto v = ch->value_at(t)) xf.pos = relative ? rest.transform.pos + vec3_of(*v) : vec3_of(*v);
    if (const RigidChannel* ch = _clip.channel(name, "rotation"))
      if (const auto v = ch->value_at(t); v && v->size() >= 4) {
        const glm::quat q((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
        // The delta turns in the node's own frame: it applies before the rest rotation.
        xf.quat = relative ? rest.transform.quat * q : q;
      }
    if (const RigidChannel* ch = _clip.channel(name, "scale"))
      if (const auto v = ch->value_at(t))
        xf.scale = relative ? rest.transform.scale * vec3_of(*v) : vec3_of(*v);
    rest.np.set_transform(xf);
  }
}

// Restores the whole saved transform, including components the clip has no channel for, so changes
// made to them by other code are undone too.
void RigidClipPlayer::reset() {
  for (const auto& [name, rest] : _rest)
    if (!rest.np.is_empty()) rest.np.set_transform(rest.transform);
}

}  // namespace qorlume
