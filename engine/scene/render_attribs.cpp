/*
 * Builds, merges, compares and hashes the attributes a render state holds. Attributes are handed
 * out as pointers to const: a "with" or "without" method copies the object, edits the copy and
 * returns it, so an attribute can be shared between holders without one seeing another's change.
 * compose_attribs is the entry point for combining two attributes of one kind, and it hands the
 * kinds that merge part by part to their merged_over. The equals and hash methods go together:
 * whatever compares equal must hash equal, so a field added to one has to be weighed in the other.
 */
#include "engine/scene/render_attribs.h"

#include <algorithm>
#include <functional>

namespace engine {

namespace {

// Folds v into a running hash. The result depends on the order of the calls, so equal objects must
// feed their parts in the same order.
size_t mix(size_t seed, size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }
// -0.0 and 0.0 compare equal, so they must hash alike.
size_t hf(float f) { return f == 0.0f ? 0 : std::hash<float>{}(f); }

// The type held by the variant is not mixed in, so values of different types may share a hash;
// equality still tells them apart, because variants of different alternatives never compare equal.
size_t hash_input(const ShaderInput& v) {
  return std::visit(
      [](const auto& x) -> size_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, float>) {
          return hf(x);
        } else if constexpr (std::is_same_v<T, glm::vec2> || std::is_same_v<T, glm::vec3> ||
                             std::is_same_v<T, glm::vec4>) {
          size_t h = 0;
          for (int i = 0; i < T::length(); ++i) h = mix(h, hf(x[i]));
          return h;
        } else if constexpr (std::is_same_v<T, glm::mat4>) {
          size_t h = 0;
          for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) h = mix(h, hf(x[c][r]));
          return h;
        } else {
          // Arrays and textures hash by address, as shared_ptr equality does. Writing an element
          // of a shared array therefore leaves the attribute's hash unchanged.
          return std::hash<const void*>{}(x.get());
        }
      },
      v);
}

// Stages with the same sort value keep the order they came in, which in a merge puts the loser's
// entries before the newly added ones. Stages must not be null here.
template <class Entry>
void sort_by_stage(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.stage->sort() < b.stage->sort(); });
}

}  // namespace

size_t hash_value(bool v) { return v ? 1 : 2; }
size_t hash_value(int v) { return std::hash<int>{}(v); }
size_t hash_value(float v) { return std::hash<float>{}(v); }
size_t hash_value(TransparencyMode v) { return static_cast<size_t>(v) + 11; }
size_t hash_value(CullFaceMode v) { return static_cast<size_t>(v) + 21; }
size_t hash_value(const AlphaTest& v) { return mix(static_cast<size_t>(v.mode), hf(v.reference)); }
size_t hash_value(const Blend& v) {
  return mix(mix(v.enabled, static_cast<size_t>(v.src)), static_cast<size_t>(v.dst));
}
size_t hash_value(const glm::vec4& v) {
  size_t h = 0;
  for (int i = 0; i < 4; ++i) h = mix(h, hf(v[i]));
  return h;
}
size_t hash_value(const FlatColor& v) { return mix(static_cast<size_t>(v.type), hash_value(v.color)); }
// The name is left out, so materials that differ only in name collide. That is allowed, since
// equality compares the name as well.
size_t hash_value(const Material& v) {
  return mix(mix(mix(hash_value(v.base_color), hf(v.roughness)), hf(v.metallic)), hash_value(v.emission));
}
size_t hash_value(const BinSetting& v) { return mix(std::hash<std::string>{}(v.name), hash_value(v.sort)); }

// The winner must not be null, and both attributes must be of the same kind because the casts are
// unchecked. A null loser means there is nothing to combine with.
AttribPtr compose_attribs(const AttribPtr& winner, const AttribPtr& loser, bool winner_is_child) {
  if (!loser) return winner;
  switch (winner->kind()) {
    case AttribKind::shader:
      return static_cast<const ShaderAttrib&>(*winner).merged_over(static_cast<const ShaderAttrib&>(*loser));
    case AttribKind::texture:
      return static_cast<const TextureAttrib&>(*winner).merged_over(
          static_cast<const TextureAttrib&>(*loser));
    case AttribKind::tex_transform:
      return static_cast<const TexTransformAttrib&>(*winner).merged_over(
          static_cast<const TexTransformAttrib&>(*loser));
    case AttribKind::color_scale:
      // When the winner is the ancestor's attribute, it stands alone and the child's scale is
      // dropped. When the child wins, the scales multiply by component: 0.5 under a parent's 0.5
      // gives 0.25.
      if (!winner_is_child) return winner;
      return ColorScaleAttrib::make(static_cast<const ColorScaleAttrib&>(*winner).value *
                                    static_cast<const ColorScaleAttrib&>(*loser).value);
    case AttribKind::light:
      // Light merging is one-way, child over parent, so an ancestor that wins keeps its own light
      // sets and ignores the child's.
      if (!winner_is_child) return winner;
      return static_cast<const LightAttrib&>(*winner).merged_over(static_cast<const LightAttrib&>(*loser));
    default:
      return winner;
  }
}

// --- shader attribute ---

std::shared_ptr<const ShaderAttrib> ShaderAttrib::make_empty() {
  // One shared instance, built on first use; the builders copy it before they change anything.
  static const auto empty = std::make_shared<const ShaderAttrib>();
  return empty;
}

std::shared_ptr<const ShaderAttrib> ShaderAttrib::make(std::shared_ptr<Shader> shader) {
  return make_empty()->with_shader(std::move(shader));
}

std::shared_ptr<const ShaderAttrib> ShaderAttrib::make_off() { return make_empty()->with_shader_off(); }

// A null shader means "inherit", the same result as without_shader, and not "off". Inputs and
// flags are kept either way.
std::shared_ptr<const ShaderAttrib> ShaderAttrib::with_shader(std::shared_ptr<Shader> shader) const {
  auto a = std::make_shared<ShaderAttrib>(*this);
  // Read before the move on the next line, which leaves the parameter null.
  a->_choice = shader ? Choice::shader : Choice::inherit;
  a->_shader = std::move(shader);
  return a;
}

std::shared_ptr<const ShaderAttrib> ShaderAttrib::with_shader_off() const {
  auto a = std::make_shared<ShaderAttrib>(*this);
  a->_choice = Choice::off;
  a->_shader.reset();
  return a;
}

std::shared_ptr<const ShaderAttrib> ShaderAttrib::without_shader() const {
  auto a = std::make_shared<ShaderAttrib>(*this);
  a->_choice = Choice::inherit;
  a->_shader.reset();
  return a;
}

std::shared_ptr<const ShaderAttrib> ShaderAttrib::with_input(const std::string& name,
                                                             ShaderInput value) const {
  auto a = std::make_shared<ShaderAttrib>(*this);
  a->_inputs[name] = std::move(value);
  return a;
}

std::shared_ptr<const ShaderAttrib> ShaderAttrib::without_input(const std::string& name) const {
  auto a = std::make_shared<ShaderAttrib>(*this);
  a->_inputs.erase(name);
  return a;
}

// The mask records which flags this attribute decides, the values what it decides. Setting a flag
// to false still sets its mask bit, so it overrides an inherited true.
std::shared_ptr<const ShaderAttrib> ShaderAttrib::with_flag(uint32_t flag, bool value) const {
  auto a = std::make_shared<ShaderAttrib>(*this);
  a->_flag_mask |= flag;
  a->_flag_values = value ? (a->_flag_values | flag) : (a->_flag_values & ~flag);
  return a;
}

// Clears the value bit along with the mask bit. Value bits outside the mask stay zero, so equal
// settings compare and hash alike.
std::shared_ptr<const ShaderAttrib> ShaderAttrib::without_flag(uint32_t flag) const {
  auto a = std::make_shared<ShaderAttrib>(*this);
  a->_flag_mask &= ~flag;
  a->_flag_values &= ~flag;
  return a;
}

const ShaderInput* ShaderAttrib::find_input(const std::string& name) const {
  const auto it = _inputs.find(name);
  return it == _inputs.end() ? nullptr : &it->second;
}

// Starts from a copy of the loser and lays the winner's parts over it. Inputs are replaced by
// name, and those only the loser has survive.
std::shared_ptr<const ShaderAttrib> ShaderAttrib::merged_over(const ShaderAttrib& loser) const {
  if (loser.is_empty()) return std::make_shared<ShaderAttrib>(*this);
  auto a = std::make_shared<ShaderAttrib>(loser);
  // An undecided winner leaves the loser's shader, or its "off", in place.
  if (_choice != Choice::inherit) {
    a->_choice = _choice;
    a->_shader = _shader;
  }
  for (const auto& [name, value] : _inputs) a->_inputs[name] = value;
  // Takes the winner's bit where its mask is set and the loser's elsewhere. With loser mask 11 and
  // values 01, and winner mask 10 and values 10, the result is values 11 and mask 11.
  a->_flag_values = (loser._flag_values & ~_flag_mask) | (_flag_values & _flag_mask);
  a->_flag_mask = loser._flag_mask | _flag_mask;
  return a;
}

bool ShaderAttrib::equals(const RenderAttrib& other) const {
  const auto& o = static_cast<const ShaderAttrib&>(other);
  return _choice == o._choice && _shader == o._shader && _inputs == o._inputs && _flag_mask == o._flag_mask &&
         _flag_values == o._flag_values;
}

size_t ShaderAttrib::hash() const {
  size_t h = mix(static_cast<size_t>(_choice), std::hash<const void*>{}(_shader.get()));
  // The map iterates in name order, so the order in which inputs were added does not affect the
  // hash.
  for (const auto& [name, value] : _inputs)
    h = mix(mix(h, std::hash<std::string>{}(name)), hash_input(value));
  return mix(mix(h, _flag_mask), _flag_values);
}

// --- texture attribute ---

std::shared_ptr<const TextureAttrib> TextureAttrib::make(std::vector<Entry> entries) {
  auto a = std::make_shared<TextureAttrib>();
  a->_entries = std::move(entries);
  sort_by_stage(a->_entries);
  return a;
}

// Sets the texture for one stage, replacing an existing entry so that the stage is not listed
// twice. Stages match by address, not by name or mode.
std::shared_ptr<const TextureAttrib> TextureAttrib::with(std::shared_ptr<TextureStage> stage,
                                                         std::shared_ptr<Texture> texture) const {
  std::vector<Entry> entries = _entries;
  const auto it =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.stage == stage; });
  if (it != entries.end()) {
    it->texture = std::move(texture);
  } else {
    entries.push_back({std::move(stage), std::move(texture)});
  }
  return make(std::move(entries));
}

// A winner's entry with a null texture also replaces the loser's, which hides the inherited
// texture on that stage.
std::shared_ptr<const TextureAttrib> TextureAttrib::merged_over(const TextureAttrib& loser) const {
  std::vector<Entry> entries = loser._entries;
  for (const Entry& e : _entries) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.stage == e.stage; });
    if (it != entries.end()) {
      it->texture = e.texture;
    } else {
      entries.push_back(e);
    }
  }
  return make(std::move(entries));
}

// Null means either that the stage has no entry or that its entry holds no texture.
std::shared_ptr<Texture> TextureAttrib::find(const TextureStage& stage) const {
  for (const Entry& e : _entries)
    if (e.stage.get() == &stage) return e.texture;
  return nullptr;
}

const TextureAttrib::Entry* TextureAttrib::find_mode(TextureStage::Mode mode) const {
  for (const Entry& e : _entries)
    if (e.stage->mode() == mode && e.texture) return &e;
  return nullptr;
}

// Entries compare in order, with stage and texture by address; two textures with the same contents
// still count as different.
bool TextureAttrib::equals(const RenderAttrib& other) const {
  return _entries == static_cast<const TextureAttrib&>(other)._entries;
}

size_t TextureAttrib::hash() const {
  size_t h = 31;
  for (const Entry& e : _entries)
    h = mix(mix(h, std::hash<const void*>{}(e.stage.get())), std::hash<const void*>{}(e.texture.get()));
  return h;
}

// --- texture transform attribute ---

std::shared_ptr<const TexTransformAttrib> TexTransformAttrib::make(std::vector<Entry> entries) {
  auto a = std::make_shared<TexTransformAttrib>();
  a->_entries = std::move(entries);
  sort_by_stage(a->_entries);
  return a;
}

std::shared_ptr<const TexTransformAttrib> TexTransformAttrib::with_offset(std::shared_ptr<TextureStage> stage,
                                                                          glm::vec2 offset) const {
  std::vector<Entry> entries = _entries;
  const auto it =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.stage == stage; });
  if (it != entries.end()) {
    it->offset = offset;
  } else {
    // A new entry gets scale 1, so setting only an offset leaves the size of the coordinates as it
    // was.
    entries.push_back({std::move(stage), offset, glm::vec2(1.0f)});
  }
  return make(std::move(entries));
}

std::shared_ptr<const TexTransformAttrib> TexTransformAttrib::with_scale(std::shared_ptr<TextureStage> stage,
                                                                         glm::vec2 scale) const {
  std::vector<Entry> entries = _entries;
  const auto it =
      std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.stage == stage; });
  if (it != entries.end()) {
    it->scale = scale;
  } else {
    entries.push_back({std::move(stage), glm::vec2(0.0f), scale});
  }
  return make(std::move(entries));
}

// The winner's entry replaces the loser's whole, offset and scale together. With a parent scale of
// 2 and a child that set only an offset of 0.5, the result is offset 0.5 and scale 1.
std::shared_ptr<const TexTransformAttrib> TexTransformAttrib::merged_over(
    const TexTransformAttrib& loser) const {
  std::vector<Entry> entries = loser._entries;
  for (const Entry& e : _entries) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& x) { return x.stage == e.stage; });
    if (it != entries.end()) {
      *it = e;
    } else {
      entries.push_back(e);
    }
  }
  return make(std::move(entries));
}

// The pointer leads into this attribute's own storage, so it is valid only while the attribute
// lives. Null means the stage has no entry.
const TexTransformAttrib::Entry* TexTransformAttrib::find(const TextureStage& stage) const {
  for (const Entry& e : _entries)
    if (e.stage.get() == &stage) return &e;
  return nullptr;
}

bool TexTransformAttrib::equals(const RenderAttrib& other) const {
  return _entries == static_cast<const TexTransformAttrib&>(other)._entries;
}

size_t TexTransformAttrib::hash() const {
  size_t h = 41;
  for (const Entry& e : _entries) {
    h = mix(h, std::hash<const void*>{}(e.stage.get()));
    h = mix(mix(h, hf(e.offset.x)), hf(e.offset.y));
    h = mix(mix(h, hf(e.scale.x)), hf(e.scale.y));
  }
  return h;
}

// --- light attribute ---

namespace {

// Keeps two parallel vectors in step: keys[i] is the address of the node that lights[i] refers to.
// The keys allow searching and comparing without locking weak pointers. A light already listed is
// not added again.
void insert_light(std::vector<std::weak_ptr<Node>>& lights, std::vector<const Node*>& keys,
                  const std::shared_ptr<Node>& light) {
  const auto it = std::lower_bound(keys.begin(), keys.end(), light.get());
  if (it != keys.end() && *it == light.get()) return;
  // The index is taken first because inserting into keys invalidates the iterator.
  const auto at = it - keys.begin();
  keys.insert(it, light.get());
  lights.insert(lights.begin() + at, light);
}

void erase_light(std::vector<std::weak_ptr<Node>>& lights, std::vector<const Node*>& keys,
                 const Node* light) {
  const auto it = std::lower_bound(keys.begin(), keys.end(), light);
  if (it == keys.end() || *it != light) return;
  // Erased before the key, while the iterator that gives the index is still valid.
  lights.erase(lights.begin() + (it - keys.begin()));
  keys.erase(it);
}

bool holds(const std::vector<const Node*>& keys, const Node* light) {
  return std::binary_search(keys.begin(), keys.end(), light);
}

}  // namespace

std::shared_ptr<const LightAttrib> LightAttrib::make_empty() {
  static const auto empty = std::make_shared<const LightAttrib>();
  return empty;
}

std::shared_ptr<const LightAttrib> LightAttrib::make_all_off() {
  auto a = std::make_shared<LightAttrib>();
  a->_all_off = true;
  return a;
}

// Removing the light from the off set first keeps the two sets disjoint. An all-off flag is kept,
// so an all-off attribute can still turn on lights of its own.
std::shared_ptr<const LightAttrib> LightAttrib::with_on(const std::shared_ptr<Node>& light) const {
  auto a = std::make_shared<LightAttrib>(*this);
  erase_light(a->_off, a->_off_keys, light.get());
  insert_light(a->_on, a->_on_keys, light);
  return a;
}

std::shared_ptr<const LightAttrib> LightAttrib::with_off(const std::shared_ptr<Node>& light) const {
  auto a = std::make_shared<LightAttrib>(*this);
  erase_light(a->_on, a->_on_keys, light.get());
  insert_light(a->_off, a->_off_keys, light);
  return a;
}

// Returns the light to undecided, so the inherited setting applies again. A light in neither set
// changes nothing.
std::shared_ptr<const LightAttrib> LightAttrib::without(const Node* light) const {
  auto a = std::make_shared<LightAttrib>(*this);
  erase_light(a->_on, a->_on_keys, light);
  erase_light(a->_off, a->_off_keys, light);
  return a;
}

// For example, a parent with A and B on, under a child with B off and C on, gives A and C on and B
// off.
std::shared_ptr<const LightAttrib> LightAttrib::merged_over(const LightAttrib& parent) const {
  // All-off cuts inheritance: nothing of the parent's is taken, and only the lights turned on here
  // remain.
  if (_all_off) return std::make_shared<LightAttrib>(*this);
  auto a = std::make_shared<LightAttrib>(parent);
  for (size_t i = 0; i < _off.size(); ++i) {
    // The stored address is enough to remove a light even when its node is gone; only a node still
    // alive is then added to the other set.
    erase_light(a->_on, a->_on_keys, _off_keys[i]);
    if (auto l = _off[i].lock()) insert_light(a->_off, a->_off_keys, l);
  }
  for (size_t i = 0; i < _on.size(); ++i) {
    erase_light(a->_off, a->_off_keys, _on_keys[i]);
    if (auto l = _on[i].lock()) insert_light(a->_on, a->_on_keys, l);
  }
  return a;
}

std::vector<std::shared_ptr<Node>> LightAttrib::on_lights() const {
  std::vector<std::shared_ptr<Node>> out;
  out.reserve(_on.size());
  for (const auto& w : _on)
    if (auto l = w.lock()) out.push_back(std::move(l));
  return out;
}

// Appends without clearing. The temporary strong reference ends with each step, so the raw
// pointers hold only while something else keeps the nodes alive.
void LightAttrib::append_on_lights(std::vector<Node*>& out) const {
  for (const auto& w : _on)
    if (auto l = w.lock()) out.push_back(l.get());
}

bool LightAttrib::has_on(const Node* light) const { return holds(_on_keys, light); }
bool LightAttrib::has_off(const Node* light) const { return holds(_off_keys, light); }

// Compares keys rather than the weak pointers, which have no equality operator.
bool LightAttrib::equals(const RenderAttrib& other) const {
  const auto& o = static_cast<const LightAttrib&>(other);
  return _all_off == o._all_off && _on_keys == o._on_keys && _off_keys == o._off_keys;
}

size_t LightAttrib::hash() const {
  size_t h = _all_off ? 7 : 3;
  for (const Node* n : _on_keys) h = mix(h, std::hash<const void*>{}(n));
  // Separates the two lists, so that a light in the on set does not hash like the same light in
  // the off set.
  h = mix(h, 99);
  for (const Node* n : _off_keys) h = mix(h, std::hash<const void*>{}(n));
  return h;
}

// --- stages ---

const std::shared_ptr<TextureStage>& TextureStage::default_stage() {
  // Attributes match stages by address, so callers that leave the stage out must all get this one
  // object.
  static const auto stage = TextureStage::make("default");
  return stage;
}

// Modes that share a name here feed the same shader sampler, such as normal and normal_height.
const char* sampler_name_for(TextureStage::Mode mode) {
  switch (mode) {
    case TextureStage::Mode::modulate:
      return "p3d_TextureModulate";
    case TextureStage::Mode::emission:
      return "p3d_TextureEmission";
    case TextureStage::Mode::normal:
    case TextureStage::Mode::normal_height:
      return "p3d_TextureNormal";
    case TextureStage::Mode::selector:
    case TextureStage::Mode::occlusion_metallic_roughness:
      return "p3d_TextureSelector";
  }
  // Reached only by a mode without a case above, which is then treated like modulate.
  return "p3d_TextureModulate";
}

}  // namespace engine
