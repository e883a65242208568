/*
 * Simulates rain or snow with a fixed pool of upright quads around the camera, and synthesizes
 * thunder into a WAV file. Each drop's state lies in parallel arrays under one index; update()
 * adjusts the number of active drops, moves them, respawns those that landed or strayed, then
 * rebuilds and uploads the whole vertex buffer. The thunder code shares none of that state:
 * thunder_samples() shapes seeded noise into samples and _synth_thunder() puts a header before
 * them and writes the file.
 */
#include "game/env/precip.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "engine/scene/geom.h"
#include "engine/scene/render_attribs.h"
#include "util/fs.h"

namespace qorvale {

namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;
// Inactive drops keep their place in the vertex buffer and are parked at this height, so the index
// buffer never has to change.
constexpr float HIDDEN_Z = -1000.0f;
// Drops whose column is not resident fall this far below the camera.
constexpr float FALL_BELOW_CAM = 14.0f;

// One interleaved point + colour array, shared by every effect of the process.
const std::shared_ptr<const engine::VertexFormat>& precip_format() {
  static const auto format = engine::VertexFormat::make(
      {engine::VertexArrayFormat()
           .add_column("vertex", 3, engine::NumericType::float32, engine::ColumnContents::point)
           .add_column("color", 4, engine::NumericType::float32, engine::ColumnContents::color)});
  return format;
}

}  // namespace

PrecipFX::PrecipFX(PrecipPeers app, TerrainRng& rng, int pool_size)
    : pool(pool_size), _app(std::move(app)), _rng(rng) {
  position.assign(std::size_t(pool) * 3, 0.0f);
  speed.assign(pool, 0.0f);
  kill_height.assign(pool, 0.0f);
  active.assign(pool, 0);
  sway_offset.resize(pool);
  // A random phase per drop keeps snowflakes from swaying in step.
  for (float& o : sway_offset) o = float(_rng.uniform() * TWO_PI);
  _verts.assign(std::size_t(pool) * 4 * FLOATS_PER_VERTEX, 0.0f);

  vdata = std::make_shared<engine::VertexData>("precip", precip_format());
  vdata->usage = engine::UsageHint::dynamic_draw;
  vdata->keep_ram = true;
  vdata->set_num_rows(std::size_t(pool) * 4);
  auto geom = std::make_shared<engine::Geom>(vdata);
  std::vector<std::uint32_t> indices;
  indices.reserve(std::size_t(pool) * 6);
  for (std::uint32_t i = 0; i < std::uint32_t(pool); ++i) {
    // Quad i owns vertices 4i to 4i + 3 as two triangles; quad 1 uses 4, 5, 6 and 4, 6, 7.
    const std::uint32_t b = 4 * i;
    indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
  }
  // With 65536 vertices the highest index is 65535, the last that fits 16 bits.
  if (pool * 4 <= 65536) {
    geom->set_indices(std::vector<std::uint16_t>(indices.begin(), indices.end()));
  } else {
    geom->set_indices(std::move(indices));
  }
  auto gnode = std::make_unique<engine::GeomNode>();
  gnode->add_geom(std::move(geom));
  node = _app.scene_root.attach_new_node(std::move(gnode), "precip");
  // The vertices follow the camera, so bounds computed once would go stale and the node could be
  // culled wrongly.
  node.set_bounds_infinite();
  node.set_final(true);
  node.set_light_off(1);
  node.set_shader_off(1);
  node.set_transparency(engine::TransparencyMode::alpha);
  node.set_depth_write(false);
  node.set_two_sided(true);
  if (_app.exclude_from_shadows) _app.exclude_from_shadows(node);
  node.hide();
}

PrecipFX::~PrecipFX() { cleanup(); }

void PrecipFX::cleanup() {
  if (!node.is_empty()) node.remove_node();
}

int PrecipFX::active_count() const { return int(std::count(active.begin(), active.end(), std::uint8_t(1))); }

void PrecipFX::_deactivate_all() { std::fill(active.begin(), active.end(), std::uint8_t(0)); }

// Places the given drops in a ring around the camera, 3 to 11 units above it. Drops that would
// start under a roof become inactive, and update() tries again on a later frame if too few are
// alive.
void PrecipFX::_spawn(std::span<const int> indices, const glm::vec3& cam) {
  const std::size_t n = indices.size();
  std::vector<double> angle(n), radius(n), offset(n);
  for (double& a : angle) a = _rng.uniform() * TWO_PI;
  // The square root spreads drops evenly over the ring's area instead of crowding the middle; 0.04
  // puts the inner edge at 0.2 of the radius.
  for (double& r : radius) r = std::sqrt(0.04 + 0.96 * _rng.uniform()) * WEATHER_FX_RADIUS;
  for (double& o : offset) o = 3.0 + 8.0 * _rng.uniform();
  for (std::size_t k = 0; k < n; ++k) {
    const int i = indices[k];
    const double x = cam.x + std::cos(angle[k]) * radius[k];
    const double y = cam.y + std::sin(angle[k]) * radius[k];
    const double z = cam.z + offset[k];
    const std::optional<int> top =
        _app.highest_solid ? _app.highest_solid(int(std::floor(x)), int(std::floor(y))) : std::nullopt;
    if (top && *top > z) {
      // Under a roof: no drop here this time.
      active[i] = 0;
      position[3 * i + 2] = HIDDEN_Z;
      continue;
    }
    active[i] = 1;
    position[3 * i] = float(x);
    position[3 * i + 1] = float(y);
    position[3 * i + 2] = float(z);
    // A drop ends one above the highest solid cell, but never more than 14 below the camera: with
    // the camera at 50 and a top of 20 it ends at 36, not 21.
    const float ground = top ? float(*top + 1) : cam.z - FALL_BELOW_CAM;
    kill_height[i] = std::max(ground, cam.z - FALL_BELOW_CAM);
    speed[i] = float(snow ? 1.6 + 1.4 * _rng.uniform() : 19.0 + 7.0 * _rng.uniform());
  }
}

void PrecipFX::update(double dt, double intensity, bool want_snow, const glm::vec3& cam, double cam_heading) {
  // Drops are cleared once, on the frame that hides the node, so the next shower builds up from an
  // empty pool.
  if (intensity <= 0.01) {
    if (!node.is_hidden()) {
      node.hide();
      _deactivate_all();
    }
    return;
  }
  if (node.is_hidden()) node.show();
  // Active drops carry fall speeds drawn for the other kind, so they are all dropped and the pool
  // refills.
  if (want_snow != snow) {
    snow = want_snow;
    _deactivate_all();
  }
  time += dt;

  const double strength = std::min(intensity, 1.0);
  const int want = int(pool * strength);
  const int alive = active_count();
  _scratch.clear();
  if (alive < want) {
    // At most 12 drops start per frame, so reaching 300 from none takes at least 25 frames and the
    // shower thickens gradually.
    const int take = std::min({want - alive, 12, pool - alive});
    for (int i = 0; i < pool && int(_scratch.size()) < take; ++i)
      if (!active[i]) _scratch.push_back(i);
    _spawn(_scratch, cam);
  } else if (alive > want + 20) {
    // The margin of 20 keeps small swings in intensity from removing drops: with 100 wanted, 115
    // stay, but 125 are cut to 100.
    int drop = alive - want;
    for (int i = 0; i < pool && drop > 0; ++i)
      if (active[i]) {
        active[i] = 0;
        --drop;
      }
  }

  const float fdt = float(dt);
  for (int i = 0; i < pool; ++i)
    if (active[i]) position[3 * i + 2] -= speed[i] * fdt;
  if (snow) {
    for (int i = 0; i < pool; ++i) {
      if (!active[i]) continue;
      // This is a drift speed, at most 0.55 units per second in x and 0.4 in y; the differing
      // rates keep the path from being a straight line.
      position[3 * i] += float(std::sin(time * 1.7 + sway_offset[i]) * 0.55 * dt);
      position[3 * i + 1] += float(std::cos(time * 1.3 + sway_offset[i]) * 0.4 * dt);
    }
  }

  _scratch.clear();
  for (int i = 0; i < pool; ++i)
    if (active[i] && position[3 * i + 2] < kill_height[i]) _scratch.push_back(i);
  _spawn(_scratch, cam);
  _scratch.clear();
  // Drops left behind by a moving camera are brought back. The reach exceeds the spawn radius, so
  // a drop just respawned by the pass above is not taken again.
  const float reach = float(1.6 * WEATHER_FX_RADIUS);
  for (int i = 0; i < pool; ++i)
    if (active[i] &&
        (std::abs(position[3 * i] - cam.x) > reach || std::abs(position[3 * i + 1] - cam.y) > reach))
      _scratch.push_back(i);
  _spawn(_scratch, cam);

  _build_quads(strength, cam_heading);
  vdata->set_array_bytes(0, std::as_bytes(std::span<const float>(_verts)));
}

// Writes four vertices for each slot, active or not, so the buffer keeps its size and order.
void PrecipFX::_build_quads(double strength, double cam_heading) {
  const double h = cam_heading * std::numbers::pi / 180.0;
  const float half = snow ? 0.055f : 0.016f;
  const float height = snow ? 0.055f : 0.62f;
  const float colour[4] = {snow ? 0.95f : 0.62f, snow ? 0.96f : 0.72f, snow ? 1.0f : 0.85f,
                           float((snow ? 0.65 : 0.36) * strength)};
  // This half-width vector turns with the camera's heading: along x at 0 degrees, along y at 90.
  // Pitch is ignored and the quads stay upright.
  const float wx = float(std::cos(h)) * half, wy = float(std::sin(h)) * half;
  float* out = _verts.data();
  for (int i = 0; i < pool; ++i) {
    float px = 0.0f, py = 0.0f, pz = HIDDEN_Z;
    if (active[i]) {
      px = position[3 * i];
      py = position[3 * i + 1];
      pz = position[3 * i + 2];
    }
    const float corners[4][3] = {{px - wx, py - wy, pz},
                                 {px + wx, py + wy, pz},
                                 {px + wx, py + wy, pz + height},
                                 {px - wx, py - wy, pz + height}};
    for (const auto& c : corners) {
      // The order has to match precip_format(): three position floats, then four colour floats.
      std::memcpy(out, c, sizeof c);
      std::memcpy(out + 3, colour, sizeof colour);
      out += FLOATS_PER_VERTEX;
    }
  }
}

namespace {

// Standard normal values by the Box-Muller transform, two per pair of uniform draws, so the
// stream is ours alone and the same on every standard library.
std::vector<double> normals(TerrainRng& rng, std::size_t n) {
  std::vector<double> out(n);
  for (std::size_t k = 0; k < n; k += 2) {
    const double u1 = 1.0 - rng.uniform();  // in (0, 1]: the logarithm stays finite
    const double u2 = rng.uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    out[k] = r * std::cos(TWO_PI * u2);
    // An odd count drops the last sine but still uses both draws, so five values take six.
    if (k + 1 < n) out[k + 1] = r * std::sin(TWO_PI * u2);
  }
  return out;
}

// Low-passes `x` in place: each real-FFT bin of frequency f is divided by 1 + (f / corner)^power.
// The complex transform serves any length (the real one needs an even count).
void low_pass(std::vector<double>& x, int sr, double corner, double power) {
  const int n = int(x.size());
  std::vector<kiss_fft_cpx> a(n), b(n);
  for (int k = 0; k < n; ++k) a[k] = {float(x[k]), 0.0f};
  kiss_fft_cfg forward = kiss_fft_alloc(n, 0, nullptr, nullptr);
  kiss_fft_cfg inverse = kiss_fft_alloc(n, 1, nullptr, nullptr);
  kiss_fft(forward, a.data(), b.data());
  for (int k = 0; k < n; ++k) {
    // Bins past the middle mirror the real-FFT bin of frequency (n - k) / n × rate.
    const int bin = std::min(k, n - k);
    // For n = 8 and a rate of 8000, k = 2 and k = 6 both give 2000 Hz. Equal gains on mirrored
    // bins keep the result real, which is why only the real part is read back.
    const double f = double(bin) * sr / n;
    // The gain is 1 at frequency zero and 0.5 at the corner whatever the power; a higher power
    // only steepens the fall beyond it.
    const float g = float(1.0 / (1.0 + std::pow(f / corner, power)));
    b[k].r *= g;
    b[k].i *= g;
  }
  kiss_fft(inverse, b.data(), a.data());
  kiss_fft_free(forward);
  kiss_fft_free(inverse);
  for (int k = 0; k < n; ++k) x[k] = double(a[k].r) / n;  // the inverse is unscaled
}

double peak(const std::vector<double>& x) {
  double m = 0.0;
  for (const double v : x) m = std::max(m, std::abs(v));
  return m;
}

// Bytes go out lowest first whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

}  // namespace

// The same seed, duration and rate give the same samples. The draws run rumble, crack, then decay,
// so reordering them would change the sound of each seed.
std::vector<std::int16_t> thunder_samples(std::uint64_t seed, double dur, int sr) {
  TerrainRng rng(seed);
  const auto n = std::size_t(dur * sr);
  if (n == 0) return {};
  std::vector<double> rumble = normals(rng, n);
  low_pass(rumble, sr, 95.0, 2.2);
  std::vector<double> crack = normals(rng, n);
  low_pass(crack, sr, 900.0, 2.0);
  const double k = 1.1 + 0.6 * rng.uniform();

  // The tiny addend avoids dividing by zero when a signal is silent.
  const double rumble_scale = 1.0 / (peak(rumble) + 1e-9);
  const double crack_scale = 0.28 / (peak(crack) + 1e-9);
  std::vector<double> mix(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / sr;
    // The rumble swells from zero, reaching about 0.92 of its decay curve after 0.1 s, while the
    // crack starts at full strength and has fallen to about 0.25 by then.
    const double env = std::exp(-k * t) * (1.0 - std::exp(-25.0 * t));
    mix[i] = rumble[i] * rumble_scale * env + crack[i] * crack_scale * std::exp(-14.0 * t);
  }
  // The loudest sample lands just under 28835, so the cast to 16 bits cannot overflow.
  const double scale = 0.88 * 32767.0 / (peak(mix) + 1e-9);
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::int16_t(mix[i] * scale);  // the fraction dropped
  return out;
}

void _synth_thunder(const std::filesystem::path& path, std::uint64_t seed, double dur, int sr) {
  const std::vector<std::int16_t> samples = thunder_samples(seed, dur, sr);
  const auto data_bytes = std::uint32_t(samples.size() * 2);
  std::vector<std::uint8_t> wav;
  wav.reserve(44 + data_bytes);
  for (const char c : std::string("RIFF")) wav.push_back(std::uint8_t(c));
  // This size leaves out the first 8 bytes: 1000 samples make 2000 data bytes, 2036 here and a
  // file of 2044.
  put_u32(wav, 36 + data_bytes);
  for (const char c : std::string("WAVEfmt ")) wav.push_back(std::uint8_t(c));
  put_u32(wav, 16);
  put_u16(wav, 1);  // PCM
  put_u16(wav, 1);  // mono
  put_u32(wav, std::uint32_t(sr));
  // Byte rate, block size and bit depth all follow from 16-bit mono, so a change to one needs the
  // others changed too.
  put_u32(wav, std::uint32_t(sr) * 2);
  put_u16(wav, 2);
  put_u16(wav, 16);
  for (const char c : std::string("data")) wav.push_back(std::uint8_t(c));
  put_u32(wav, data_bytes);
  for (const std::int16_t s : samples) put_u16(wav, std::uint16_t(s));
  // Written whole or not at all: a torn file would never be synthesized again.
  util::atomic_write(path, wav);
}

}  // namespace qorvale
