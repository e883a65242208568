/*
 * Works out a character's pose from its clips and deforms meshes with it on the CPU. prepare_pose
 * decides whether the clock frame or a changed control calls for a new pose; compute_pose then
 * samples and blends the clips into joint transforms and slider weights and chains the joints into
 * the matrix palette. cpu_posed returns a deformed copy of a mesh made from the latest palette and
 * sliders, so the pose must be brought up to date before it is called. The two halves meet in
 * _pose_serial, which rises with each computed pose and tells a cached copy that it is out of
 * date.
 */
#include "engine/model/character.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/clock.h"

namespace engine {

namespace {

// Sliders whose weight is this small leave the mesh as it is.
constexpr float MORPH_EPSILON = 1e-4f;

// Adds one weighted transform to a running sum. The first call overwrites `acc`, so what the last
// pose left there does not matter. Quaternions are summed by component and come out shorter than
// unit length, so the caller normalises them at the end.
void accumulate(Transform& acc, const Transform& t, float w, bool first) {
  glm::quat q = t.quat;
  // q and -q are the same rotation, yet equal halves of the two would sum to zero.
  if (!first && glm::dot(acc.quat, q) < 0.0f) q = -q;  // blend on the near hemisphere
  if (first) {
    acc.pos = t.pos * w;
    acc.quat = q * w;
    acc.scale = t.scale * w;
  } else {
    acc.pos += t.pos * w;
    acc.quat =
        glm::quat(acc.quat.w + q.w * w, acc.quat.x + q.x * w, acc.quat.y + q.y * w, acc.quat.z + q.z * w);
    acc.scale += t.scale * w;
  }
}

}  // namespace

// Sliders are recognised by their position columns, so one with only a normal column is not
// listed.
std::vector<std::string> morph_slider_names(const VertexData& data) {
  std::vector<std::string> out;
  for (const auto& array : data.format()->arrays())
    for (const auto& c : array.columns())
      if (std::string_view(c.name).starts_with(MORPH_VERTEX_PREFIX))
        out.push_back(c.name.substr(MORPH_VERTEX_PREFIX.size()));
  return out;
}

int PartBundle::find_joint(std::string_view n) const {
  for (size_t i = 0; i < joints.size(); ++i)
    if (joints[i].name == n) return static_cast<int>(i);
  return -1;
}

int PartBundle::find_slider(std::string_view n) const {
  for (size_t i = 0; i < sliders.size(); ++i)
    if (sliders[i].name == n) return static_cast<int>(i);
  return -1;
}

// Decoded rest rows of one animated vertex data and the copy they are posed into.
struct Character::PosedGeom {
  // Together the key of a cache entry: a geom that is given other vertex data gets a new entry.
  const Geom* source = nullptr;
  const VertexData* source_data = nullptr;
  std::shared_ptr<VertexData> data;
  std::shared_ptr<Geom> geom;
  uint64_t pose_serial = 0;
  size_t rows = 0;
  // Rest values, filled once; skin reads them for each pose and writes to the out_ arrays instead.
  std::vector<float> pos, nrm, tan;  // 3, 3 and 4 a row
  std::vector<uint16_t> index;       // 4 a row, empty when not skinned
  std::vector<float> weight;
  struct Morph {
    int slider;
    std::vector<float> dpos, dnrm;
  };
  std::vector<Morph> morphs;
  std::optional<VertexFormat::Found> vertex, normal, tangent;
  std::vector<float> out_pos, out_nrm, out_tan;
};

// Makes one control per clip in the same order, so a control's index is also its clip's. The first
// compute_pose fills the matrices and sliders before anyone asks for them, and resetting
// _pose_count leaves it out of the count.
Character::Character(std::shared_ptr<const PartBundle> bundle,
                     std::vector<std::shared_ptr<const AnimClip>> clips)
    : _bundle(std::move(bundle)), _clips(std::move(clips)) {
  for (const auto& c : _clips) _controls.push_back(AnimControl{c});
  compute_pose(0.0);
  _pose_count = 0;
}

Character::~Character() = default;

// The copy shares the bundle and clips but gets controls of its own; what is playing, the blend
// setting and the clock are not carried over.
std::unique_ptr<NodePayload> Character::clone() const { return std::make_unique<Character>(_bundle, _clips); }

double Character::now() const { return _clock ? _clock->frame_time() : 0.0; }

int Character::find_control(std::string_view clip) const {
  for (size_t i = 0; i < _controls.size(); ++i)
    if (_controls[i].clip->name == clip) return static_cast<int>(i);
  return -1;
}

void Character::set_blend(bool on) {
  if (_blend == on) return;
  _blend = on;
  controls_changed();
}

// Besides returning the time, this ends a clip played once: when it has run out, `playing` is
// cleared and the end is stored in frozen_at.
float Character::control_time(AnimControl& c, double at) const {
  if (!c.playing) return c.frozen_at;
  const float dur = c.clip->duration;
  // With start_at 0.5, start_time 10 and rate 2, at clock time 11 this gives 0.5 + 1 * 2 = 2.5.
  const double t = c.start_at + (at - c.start_time) * c.rate;
  if (c.looping) {
    // fmod by zero would give NaN.
    if (dur <= 0.0f) return 0.0f;
    double w = std::fmod(t, static_cast<double>(dur));
    // fmod keeps the sign of t, as happens when a clip loops backwards: with a duration of 2, t =
    // -0.5 gives -0.5 and wraps to 1.5.
    if (w < 0.0) w += dur;
    return static_cast<float>(w);
  }
  // Which end counts depends on the direction; a rate of 0 is treated as forwards.
  if ((c.rate >= 0.0f && t >= dur) || (c.rate < 0.0f && t <= 0.0)) {
    c.playing = false;
    c.frozen_at = c.rate >= 0.0f ? dur : 0.0f;
    return c.frozen_at;
  }
  return static_cast<float>(t);
}

void Character::prepare_pose() {
  const int64_t frame = _clock ? _clock->frame_count() : 0;
  // Several calls in one frame cost one pose. Without a clock the frame number stays 0, so only a
  // changed generation gets past this line once a pose has been recorded.
  if (_generation == _posed_generation && frame == _posed_frame) return;
  bool playing = false;
  for (const auto& c : _controls) playing = playing || (c.active && c.playing);
  // Recorded before the exit for frozen poses, so further calls in this frame leave at the first
  // test.
  _posed_frame = frame;
  // A frozen pose that nothing changed stays as it is.
  if (!playing && _generation == _posed_generation) return;
  _posed_generation = _generation;
  compute_pose(now());
}

// Computes without asking whether it is needed, but records the frame and generation so that a
// prepare_pose later in the same frame does not repeat the work.
void Character::pose_now() {
  _posed_frame = _clock ? _clock->frame_count() : 0;
  _posed_generation = _generation;
  compute_pose(now());
}

void Character::compute_pose(double at) {
  const PartBundle& b = *_bundle;
  const size_t nj = b.joints.size();
  ++_pose_count;
  ++_pose_serial;

  // The scratch vectors are members so that their storage is reused from pose to pose.
  std::vector<int>& sources = _scratch_sources;
  sources.clear();
  if (_blend) {
    // Clips without effect are left out, so `total` is above zero whenever there is a source to
    // divide by it.
    for (size_t i = 0; i < _controls.size(); ++i)
      if (_controls[i].active && _controls[i].effect > 0.0f) sources.push_back(static_cast<int>(i));
  } else if (_current >= 0 && _current < static_cast<int>(_controls.size()) && _controls[_current].active) {
    sources.push_back(_current);
  }
  float total = 0.0f;
  for (int i : sources) total += _blend ? _controls[i].effect : 1.0f;

  _locals.resize(nj);
  _sliders.resize(b.sliders.size());
  std::vector<Transform>& one = _scratch_pose;
  std::vector<float>& one_sliders = _scratch_sliders;
  std::vector<float>& weights = _scratch_weights;
  one.resize(nj);
  one_sliders.resize(b.sliders.size());
  bool first = true;
  for (int i : sources) {
    AnimControl& c = _controls[i];
    const float t = control_time(c, at);
    // Each clip starts from the rest pose, since it may have no track for some joints; otherwise
    // values of the clip sampled before it would leak in.
    for (size_t j = 0; j < nj; ++j) one[j] = b.joints[j].rest;
    for (size_t s = 0; s < b.sliders.size(); ++s) one_sliders[s] = b.sliders[s].rest;
    for (const auto& jt : c.clip->joints) {
      Transform& x = one[jt.joint];
      float v[4];
      if (jt.translation.sample(t, v)) x.pos = {v[0], v[1], v[2]};
      // The samples are in w, x, y, z order. Interpolated keys need not be of unit length, and a
      // shorter quaternion would count for less in the blend.
      if (jt.rotation.sample(t, v)) x.quat = glm::normalize(glm::quat(v[0], v[1], v[2], v[3]));
      if (jt.scale.sample(t, v)) x.scale = {v[0], v[1], v[2]};
    }
    for (const auto& st : c.clip->sliders) {
      // One track drives a group of sliders, sampled together; without a sample the whole group
      // keeps its rest weights.
      weights.resize(st.sliders.size());
      if (!st.weights.sample(t, weights.data())) continue;
      for (size_t k = 0; k < st.sliders.size(); ++k) one_sliders[st.sliders[k]] = weights[k];
    }
    // Effects of 1 and 3 give weights of 0.25 and 0.75. Without blending the single source gets 1.
    const float w = (_blend ? c.effect : 1.0f) / total;
    for (size_t j = 0; j < nj; ++j) accumulate(_locals[j], one[j], w, first);
    for (size_t s = 0; s < _sliders.size(); ++s)
      _sliders[s] = (first ? 0.0f : _sliders[s]) + one_sliders[s] * w;
    first = false;
  }
  // Still `first` means that no clip contributed, so the rest pose stands.
  if (first) {
    for (size_t j = 0; j < nj; ++j) _locals[j] = b.joints[j].rest;
    for (size_t s = 0; s < _sliders.size(); ++s) _sliders[s] = b.sliders[s].rest;
  } else {
    // The blended sum is not of unit length: equal halves of two rotations 90 degrees apart come
    // to about 0.92.
    for (auto& x : _locals) x.quat = glm::normalize(x.quat);
  }

  _models.resize(nj);
  for (size_t j = 0; j < nj; ++j) {
    const CharacterJoint& joint = b.joints[j];
    const glm::mat4 local = joint.offset * _locals[j].matrix();
    // Reads the parent's matrix from this same pass, so joints must be ordered with parents before
    // their children. A negative parent marks a root.
    _models[j] = joint.parent >= 0 ? _models[joint.parent] * local : local;
  }
  // The palette has its own order and size: palette_joints maps a row to its joint, and
  // inverse_binds runs parallel to it. The inverse bind takes a vertex into the joint's space, and
  // the joint's matrix then carries it to the current pose.
  _palette.resize(b.palette_joints.size());
  for (size_t i = 0; i < _palette.size(); ++i)
    _palette[i] = _models[b.palette_joints[i]] * b.inverse_binds[i];
}

// Returns null for a mesh with nothing to deform, without bytes in memory or without positions.
// Otherwise the geom belongs to this character's cache and is rewritten in place when a later call
// finds a newer pose, so a caller that needs an older pose must copy it.
Geom* Character::cpu_posed(const Geom& geom) {
  const VertexData* src = geom.vertex_data().get();
  PosedGeom* p = nullptr;
  for (auto& e : _posed)
    if (e->source == &geom && e->source_data == src) p = e.get();
  if (!p) {
    const VertexFormat& f = *src->format();
    const bool skinned = f.has_column(TRANSFORM_INDEX_COLUMN) && f.has_column(TRANSFORM_WEIGHT_COLUMN);
    std::vector<std::string> morph_names = morph_slider_names(*src);
    if ((!skinned && morph_names.empty()) || !src->has_ram() || !f.has_column("vertex")) return nullptr;
    auto e = std::make_unique<PosedGeom>();
    e->source = &geom;
    e->source_data = src;
    e->rows = src->num_rows();
    // The copy takes over the format and all bytes, so columns that posing does not touch keep the
    // source's values.
    e->data = std::make_shared<VertexData>(src->name(), src->format());
    e->data->set_num_rows(e->rows);
    for (size_t a = 0; a < f.arrays().size(); ++a)
      e->data->set_array_bytes(static_cast<int>(a), src->array_bytes(a));
    e->data->keep_ram = true;
    e->geom = std::make_shared<Geom>(e->data, geom.primitive_type());
    if (geom.index_type() == IndexType::u16) e->geom->set_indices(geom.indices16());
    if (geom.index_type() == IndexType::u32) e->geom->set_indices(geom.indices32());
    e->vertex = f.find("vertex");
    e->normal = f.find("normal");
    e->tangent = f.find("tangent");
    const size_t n = e->rows;
    e->pos.resize(3 * n);
    if (e->normal) e->nrm.resize(3 * n);
    if (e->tangent) e->tan.resize(4 * n);
    if (skinned) {
      e->index.resize(4 * n);
      e->weight.resize(4 * n);
    }
    for (const std::string& name : morph_names) {
      const int s = _bundle->find_slider(name);
      // A morph that the bundle has no slider for is left out, which also keeps m.slider a valid
      // index in skin.
      if (s < 0) continue;
      PosedGeom::Morph m{s, std::vector<float>(3 * n), {}};
      const std::string ncol = std::string(MORPH_NORMAL_PREFIX) + name;
      const bool has_normal = e->normal && f.has_column(ncol);
      if (has_normal) m.dnrm.resize(3 * n);
      const std::string vcol = std::string(MORPH_VERTEX_PREFIX) + name;
      for (size_t r = 0; r < n; ++r) {
        const glm::vec4 d = src->get_value(vcol, r).value_or(glm::vec4(0.0f));
        std::copy_n(&d[0], 3, &m.dpos[3 * r]);
        if (has_normal) {
          const glm::vec4 dn = src->get_value(ncol, r).value_or(glm::vec4(0.0f));
          std::copy_n(&dn[0], 3, &m.dnrm[3 * r]);
        }
      }
      e->morphs.push_back(std::move(m));
    }
    for (size_t r = 0; r < n; ++r) {
      const glm::vec4 v = src->get_value("vertex", r).value_or(glm::vec4(0.0f));
      std::copy_n(&v[0], 3, &e->pos[3 * r]);
      if (e->normal) {
        const glm::vec4 nv = src->get_value("normal", r).value_or(glm::vec4(0.0f));
        std::copy_n(&nv[0], 3, &e->nrm[3 * r]);
      }
      if (e->tangent) {
        const glm::vec4 t = src->get_value("tangent", r).value_or(glm::vec4(0.0f));
        std::copy_n(&t[0], 4, &e->tan[4 * r]);
      }
      if (skinned) {
        const glm::vec4 i = src->get_value(TRANSFORM_INDEX_COLUMN, r).value_or(glm::vec4(0.0f));
        const glm::vec4 w = src->get_value(TRANSFORM_WEIGHT_COLUMN, r).value_or(glm::vec4(0.0f));
        for (int k = 0; k < 4; ++k) {
          // The column is read as floats, so negatives are raised to 0 before the unsigned cast;
          // skin limits the upper end.
          e->index[4 * r + k] = static_cast<uint16_t>(std::max(0.0f, i[k]));
          e->weight[4 * r + k] = w[k];
        }
      }
    }
    p = e.get();
    _posed.push_back(std::move(e));
  }
  // The mesh is skinned at most once per pose, however often it is asked for.
  if (p->pose_serial != _pose_serial) {
    skin(*p);
    p->pose_serial = _pose_serial;
  }
  return p->geom.get();
}

void Character::skin(PosedGeom& p) {
  const size_t n = p.rows;
  // Starts again from the rest values; adding to the previous output would pile the slider offsets
  // up pose after pose.
  p.out_pos.assign(p.pos.begin(), p.pos.end());
  p.out_nrm.assign(p.nrm.begin(), p.nrm.end());
  p.out_tan.assign(p.tan.begin(), p.tan.end());
  // Sliders first, as glTF applies morph targets before skinning.
  for (const auto& m : p.morphs) {
    const float w = _sliders[m.slider];
    // The absolute value is tested because negative weights count too.
    if (std::abs(w) <= MORPH_EPSILON) continue;
    for (size_t i = 0; i < 3 * n; ++i) p.out_pos[i] += w * m.dpos[i];
    if (!m.dnrm.empty())
      for (size_t i = 0; i < 3 * n; ++i) p.out_nrm[i] += w * m.dnrm[i];
  }
  if (!p.index.empty()) {
    const size_t rows = _palette.size();
    for (size_t r = 0; r < n; ++r) {
      const uint16_t* idx = &p.index[4 * r];
      const float* w = &p.weight[4 * r];
      const float total = w[0] + w[1] + w[2] + w[3];
      // Written as a negation so that a NaN total is caught as well. Such a row keeps its place
      // after the sliders, without skinning.
      if (!(total > 0.0f) || rows == 0) continue;
      // The blended matrix, as the vertex shader forms it (columns 0..3, affine).
      float m[12] = {};
      for (int k = 0; k < 4; ++k) {
        if (w[k] == 0.0f) continue;
        // An index past the palette uses its last row instead of reading beyond the end.
        const glm::mat4& j = _palette[std::min<size_t>(idx[k], rows - 1)];
        // Weights need not sum to 1: 0.5 and 0.25 become 2/3 and 1/3.
        const float wk = w[k] / total;
        for (int c = 0; c < 4; ++c)
          for (int e = 0; e < 3; ++e) m[c * 3 + e] += wk * j[c][e];
      }
      float* v = &p.out_pos[3 * r];
      // Copied out first, since v is overwritten while all three are still needed.
      const float x = v[0], y = v[1], z = v[2];
      v[0] = m[0] * x + m[3] * y + m[6] * z + m[9];
      v[1] = m[1] * x + m[4] * y + m[7] * z + m[10];
      v[2] = m[2] * x + m[5] * y + m[8] * z + m[11];
      if (!p.out_nrm.empty()) {
        float* nv = &p.out_nrm[3 * r];
        const float a = nv[0], b = nv[1], c = nv[2];
        // Normals are directions, so the translation in m[9] to m[11] is left out.
        nv[0] = m[0] * a + m[3] * b + m[6] * c;
        nv[1] = m[1] * a + m[4] * b + m[7] * c;
        nv[2] = m[2] * a + m[5] * b + m[8] * c;
      }
      if (!p.out_tan.empty()) {
        float* tv = &p.out_tan[4 * r];
        const float a = tv[0], b = tv[1], c = tv[2];
        // Tangents turn the same way, and their fourth component stays as it was.
        tv[0] = m[0] * a + m[3] * b + m[6] * c;
        tv[1] = m[1] * a + m[4] * b + m[7] * c;
        tv[2] = m[2] * a + m[5] * b + m[8] * c;
      }
    }
  }
  // Into the copy's rows: the vertex shader normalises normals, so they are written as blended.
  const auto write = [&](const std::optional<VertexFormat::Found>& col, const std::vector<float>& values,
                         int width) {
    // Columns of another numeric type are skipped and keep the bytes copied from the source.
    if (!col || values.empty() || col->column->type != NumericType::float32) return;
    const int array = col->array;
    const size_t stride = static_cast<size_t>(p.data->format()->arrays()[array].stride());
    // A narrower column takes only the components it has room for; the extra ones of a wider
    // column are left alone.
    const int comps = std::min(col->column->components, width);
    std::byte* base = p.data->array_bytes(array).data() + col->column->offset;
    // Steps by the array's full stride, so columns interleaved with this one are not touched.
    for (size_t r = 0; r < n; ++r)
      std::memcpy(base + r * stride, &values[static_cast<size_t>(width) * r], sizeof(float) * comps);
  };
  write(p.vertex, p.out_pos, 3);
  write(p.normal, p.out_nrm, 3);
  write(p.tangent, p.out_tan, 4);
}

}  // namespace engine
