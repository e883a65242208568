/*
 * Produces seeded gradient noise in two and three dimensions, fractal sums of it, and faster forms
 * that evaluate many heights of one column, or of four columns, together. A seed drives
 * TerrainRng, whose draws shuffle the permutation table that a Noise then reads in its const
 * methods. For columns, Fbm3Heights first works out everything that depends on height alone;
 * fbm3_heights then adds one octave at a time into the output and divides by the total amplitude
 * last. The fast paths keep the floating-point order of noise3, so a change to one has to be made
 * in the other.
 */
#include "game/worldgen/noise.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

namespace qorvale {

namespace {

constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t MIX = 0xBF58476D1CE4E5B9ull;

// The 2D gradients are 16 unit vectors at steps of 22.5 degrees. The 3D ones point at the 12 edge
// midpoints of a cube and are divided by the square root of 2 to unit length. They are rounded to
// float here and widened to double at use, so storing them as double would shift the noise values
// slightly.
struct Gradients {
  std::array<double, 16> g2x{}, g2y{};
  std::array<std::array<float, 3>, 12> g3{};
  Gradients() {
    for (int k = 0; k < 16; ++k) {
      const double a = 2.0 * std::numbers::pi * k / 16.0;
      g2x[k] = std::cos(a);
      g2y[k] = std::sin(a);
    }
    const int edges[12][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                              {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1}};
    const double s = std::sqrt(2.0);
    for (int k = 0; k < 12; ++k)
      for (int c = 0; c < 3; ++c) g3[k][c] = static_cast<float>(edges[k][c] / s);
  }
};

const Gradients& grads() {
  static const Gradients g;
  return g;
}

// Rises from 0 at t = 0 through 0.5 at t = 0.5 to 1 at t = 1. Its first and second derivatives
// vanish at both ends, which is what lets neighbouring lattice cells join without a visible
// crease.
inline double fade(double t) { return t * t * t * (t * (6.0 * t - 15.0) + 10.0); }

inline double lerp(double a, double b, double t) { return a + t * (b - a); }

// Advances s through the reference, so successive calls on one variable yield successive words.
// The unsigned arithmetic wraps by design.
std::uint64_t splitmix64(std::uint64_t& s) {
  std::uint64_t z = (s += GOLDEN);
  z = (z ^ (z >> 30)) * MIX;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// Folds the coordinates in one after another, so their order matters: (1, 2) and (2, 1) take
// different paths. An empty list returns the low half of the seed mixed with GOLDEN.
std::uint32_t hash_coords(std::int64_t seed, std::initializer_list<std::int64_t> coords) {
  std::uint64_t h = static_cast<std::uint64_t>(seed) ^ GOLDEN;
  for (std::int64_t c : coords) {
    // Just the low 32 bits of a coordinate take part. Thus -1 enters as 0xFFFFFFFF, and two
    // coordinates 2^32 apart hash alike.
    h = (h ^ (static_cast<std::uint64_t>(c) & 0xFFFFFFFFull)) * MIX;
    h ^= h >> 31;
  }
  return static_cast<std::uint32_t>(h);
}

// The 64-bit seed is spread over the 128-bit state and stream with splitmix64, so
// nearby seeds start far apart.
TerrainRng::TerrainRng(std::uint64_t seed) {
  std::uint64_t s = seed;
  // Declarators in one declaration are evaluated left to right, so a to d are the first four words
  // in a fixed order. Passing the four calls as function arguments would leave that order open and
  // could change the worlds a seed gives.
  const std::uint64_t a = splitmix64(s), b = splitmix64(s), c = splitmix64(s), d = splitmix64(s);
  const pcg_extras::pcg128_t state = (static_cast<pcg_extras::pcg128_t>(a) << 64) | b;
  const pcg_extras::pcg128_t stream = (static_cast<pcg_extras::pcg128_t>(c) << 64) | d;
  _engine = pcg64(state, stream);
}

// Draws uniformly from lo up to but not including hi. The 128-bit product of a 64-bit draw and the
// range has the offset in its high word: a draw of 2^63 with range 10 gives 5. When hi equals lo
// the result is lo, after one draw; hi must not be below lo.
std::int64_t TerrainRng::integers(std::int64_t lo, std::int64_t hi) {
  const std::uint64_t range = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  pcg_extras::pcg128_t m = static_cast<pcg_extras::pcg128_t>(next()) * range;
  std::uint64_t low = static_cast<std::uint64_t>(m);
  if (low < range) {
    // The threshold is 2^64 mod range, computed in wrapping arithmetic. For range 10 it is 6, so
    // products whose low word is 0 to 5 are redrawn to keep all ten results equally likely. The
    // test against range comes first because the threshold is smaller than the range, which spares
    // the division in most draws.
    const std::uint64_t threshold = (0 - range) % range;
    while (low < threshold) {
      m = static_cast<pcg_extras::pcg128_t>(next()) * range;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + static_cast<std::uint64_t>(m >> 64));
}

Noise::Noise(std::uint64_t seed) {
  TerrainRng rng(seed);
  std::array<std::int64_t, 256> p{};
  for (int i = 0; i < 256; ++i) p[i] = i;
  // A Fisher-Yates shuffle from the top down. The bound i + 1 lets an entry stay where it is, and
  // the number and order of draws decide the table, so altering either changes the terrain of
  // every seed.
  for (int i = 255; i > 0; --i) {
    const auto j = static_cast<int>(rng.integers(0, i + 1));
    std::swap(p[i], p[j]);
  }
  // The permutation is stored twice in a row, so an index up to 511 reads the same value as that
  // index masked to 255.
  for (int i = 0; i < 512; ++i) _perm[i] = p[i & 255];
  // Saves a modulo in the column kernels. As 256 is 21 * 12 + 4, gradients 0 to 3 occur 22 times
  // and the others 21 times.
  for (int i = 0; i < 256; ++i) _grad3[i] = static_cast<std::uint8_t>(p[i] % 12);
}

double Noise::noise2(double x, double y) const {
  const Gradients& g = grads();
  // Floor, not truncation, keeps fractions in [0, 1) for negative input: x = -0.25 lies in cell -1
  // with fraction 0.75.
  const double flx = std::floor(x), fly = std::floor(y);
  const auto i = static_cast<std::int64_t>(flx), j = static_cast<std::int64_t>(fly);
  const double fx = x - flx, fy = y - fly;
  const double u = fade(fx), v = fade(fy);
  auto corner = [&](int a, int b) {
    const int h = hash2(i + a, j + b) & 15;
    return g.g2x[h] * (fx - a) + g.g2y[h] * (fy - b);
  };
  const double c00 = corner(0, 0), c10 = corner(1, 0), c01 = corner(0, 1), c11 = corner(1, 1);
  const double bottom = lerp(c00, c10, u), top = lerp(c01, c11, u);
  // With all four gradients aimed at the cell centre the blend there is about 0.707, which this
  // factor lifts to about 1.004, so callers must allow for values just past 1. At whole-number
  // coordinates the result is 0.
  return lerp(bottom, top, v) * 1.42;
}

double Noise::noise3(double x, double y, double z) const {
  const Gradients& g = grads();
  const double flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
  const auto i = static_cast<std::int64_t>(flx), j = static_cast<std::int64_t>(fly),
             k = static_cast<std::int64_t>(flz);
  const double fx = x - flx, fy = y - fly, fz = z - flz;
  const double u = fade(fx), v = fade(fy), w = fade(fz);
  auto corner = [&](int a, int b, int c) {
    const auto& gr = g.g3[hash3(i + a, j + b, k + c) % 12];
    return static_cast<double>(gr[0]) * (fx - a) + static_cast<double>(gr[1]) * (fy - b) +
           static_cast<double>(gr[2]) * (fz - c);
  };
  // Corners are blended along x, then y, then z. Another order would be equal on paper but round
  // differently, and octave_cells follows this one.
  const double x00 = lerp(corner(0, 0, 0), corner(1, 0, 0), u);
  const double x10 = lerp(corner(0, 1, 0), corner(1, 1, 0), u);
  const double x01 = lerp(corner(0, 0, 1), corner(1, 0, 1), u);
  const double x11 = lerp(corner(0, 1, 1), corner(1, 1, 1), u);
  const double y0 = lerp(x00, x10, v), y1 = lerp(x01, x11, v);
  return lerp(y0, y1, w) * 1.15;
}

double Noise::fbm2(double x, double y, int octaves, double lac, double gain, double freq) const {
  double amp = 1.0, f = freq, sum = 0.0, norm = 0.0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * noise2(x * f, y * f);
    norm += amp;
    amp *= gain;
    f *= lac;
  }
  return sum / norm;
}

double Noise::ridged2(double x, double y, int octaves, double lac, double gain, double freq) const {
  double amp = 1.0, f = freq, sum = 0.0, norm = 0.0;
  for (int o = 0; o < octaves; ++o) {
    // Folding the noise about zero puts the crests, with value 1, where noise2 crosses zero, and
    // the low ground where its magnitude is large.
    sum += (1.0 - std::fabs(noise2(x * f, y * f))) * amp;
    norm += amp;
    amp *= gain;
    f *= lac;
  }
  return sum / norm;
}

// The plain form of what fbm3_heights computes for a whole column; there z arrives as (height +
// z_offset) * z_scale.
double Noise::fbm3(double x, double y, double z, int octaves, double lac, double gain, double freq) const {
  double amp = 1.0, f = freq, sum = 0.0, norm = 0.0;
  for (int o = 0; o < octaves; ++o) {
    sum += amp * noise3(x * f, y * f, z * f);
    norm += amp;
    amp *= gain;
    f *= lac;
  }
  return sum / norm;
}

namespace {

// Four cells at once; every lane does exactly the scalar arithmetic, in the same order.
// Vectors are passed by reference only, so no function's calling convention depends on
// whether AVX is enabled.
using Lanes = double __attribute__((vector_size(4 * sizeof(double))));
using LaneIndex = std::int64_t __attribute__((vector_size(4 * sizeof(std::int64_t))));
// Also the size of the blocks that padding and the blocks mask count in. The vector types,
// broadcast and the four-column arrays spell out the same 4 and must change with it.
constexpr std::size_t LANES = 4;

// Forced inlining puts this helper inside each kernel, so it is compiled for the instruction set
// of the function around it.
[[gnu::always_inline]] inline void broadcast(double v, Lanes& out) { out = Lanes{v, v, v, v}; }

// One octave of noise3 at cells that share the x/y lattice cell. cv and gz hold, per
// corner (index 4a + 2b + c), the x/y part of the corner's dot product and the z
// component of its gradient; fz, fz1 and w are the cells' z fraction, it less one, and its fade.
// u and v are the x/y fades: one for all lanes, or one per lane.
template <class U>
[[gnu::always_inline]] inline void octave_cells(const Lanes* cv, const Lanes* gz, const Lanes& fz,
                                                const Lanes& fz1, const Lanes& w, const U& u, const U& v,
                                                Lanes& out) {
  // The digits of a local name are a, b and c, so c100 is index 4 and c011 is index 3. Corners
  // with c = 1 lie one lattice step up and therefore use fz1.
  const Lanes c000 = cv[0] + gz[0] * fz, c100 = cv[4] + gz[4] * fz;
  const Lanes c010 = cv[2] + gz[2] * fz, c110 = cv[6] + gz[6] * fz;
  const Lanes c001 = cv[1] + gz[1] * fz1, c101 = cv[5] + gz[5] * fz1;
  const Lanes c011 = cv[3] + gz[3] * fz1, c111 = cv[7] + gz[7] * fz1;
  const Lanes x00 = c000 + u * (c100 - c000), x10 = c010 + u * (c110 - c010);
  const Lanes x01 = c001 + u * (c101 - c001), x11 = c011 + u * (c111 - c011);
  const Lanes y0 = x00 + v * (x10 - x00), y1 = x01 + v * (x11 - x01);
  out = (y0 + w * (y1 - y0)) * 1.15;
}

// 0, 1, 2, ...: the heights of the world and well above it.
const std::vector<int>& counting() {
  static const std::vector<int> heights = [] {
    std::vector<int> h(1024);
    for (int z = 0; z < 1024; ++z) h[z] = z;
    return h;
  }();
  return heights;
}

}  // namespace

// Precomputes, per octave, the z fraction, its fade and the runs of cells that share a lattice z,
// so many columns can reuse them. Octave o owns the slots from o * _padded on, where _padded is
// the count rounded up to a multiple of four: 10 heights take 12 slots. The heights are read just
// during construction, so the caller's list need not outlive it.
Fbm3Heights::Fbm3Heights(std::span<const int> zs, double z_offset, double z_scale, int octaves, double freq,
                         double lac, double gain)
    : _n(zs.size()), _padded((zs.size() + LANES - 1) / LANES * LANES), _octaves(octaves) {
  const std::size_t cells = static_cast<std::size_t>(std::max(octaves, 0)) * _padded;
  // The padding slots keep these values, so a whole-vector load at the end of an octave reads
  // initialised memory inside the array.
  _fz.assign(cells, 0.0);
  _fz1.assign(cells, -1.0);
  _w.assign(cells, 0.0);
  double amp = 1.0, f = freq;
  for (int o = 0; o < octaves; ++o) {
    _freq.push_back(f);
    _amp.push_back(amp);
    _first_run.push_back(static_cast<std::uint32_t>(_runs.size()));
    const std::size_t base = static_cast<std::size_t>(o) * _padded;
    for (std::size_t q = 0; q < _n; ++q) {
      // The grouping matches a scalar call that scales z first and multiplies by the frequency
      // inside fbm3; regrouping it could change the last bits.
      const double Z = ((static_cast<double>(zs[q]) + z_offset) * z_scale) * f, fl = std::floor(Z);
      const auto k = static_cast<std::int64_t>(fl);
      const double fz = Z - fl;
      _fz[base + q] = fz;
      _fz1[base + q] = fz - 1.0;
      _w[base + q] = fade(fz);
      // Heights 0 to 9 at f = 0.25, with no offset and scale 1, form the runs [0, 4), [4, 8) and
      // [8, 10). The q == 0 test opens a new run for every octave and also guards back() on an
      // empty list. Unsorted heights still work but split into more runs.
      if (q == 0 || _runs.back().k != k)
        _runs.push_back({k, static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(q + 1)});
      else
        _runs.back().end = static_cast<std::uint32_t>(q + 1);
    }
    _norm += amp;
    amp *= gain;
    f *= lac;
  }
  // A closing entry, so that the runs of octave o are always those from _first_run[o] up to
  // _first_run[o + 1], the last octave included.
  _first_run.push_back(static_cast<std::uint32_t>(_runs.size()));
}

Fbm3Heights Fbm3Heights::range(int z0, int z1, double z_offset, double z_scale, int octaves, double freq,
                               double lac, double gain) {
  const std::size_t n = z1 > z0 ? static_cast<std::size_t>(z1 - z0) : 0;
  // Heights within 0 to 1023 borrow the shared list instead of building one. A range such as -4 to
  // 4 falls through and lists its own eight heights.
  if (z0 >= 0 && z1 <= 1024)
    return Fbm3Heights(std::span(counting()).subspan(static_cast<std::size_t>(z0), n), z_offset, z_scale,
                       octaves, freq, lac, gain);
  std::vector<int> zs(n);
  for (std::size_t q = 0; q < n; ++q) zs[q] = z0 + static_cast<int>(q);
  return Fbm3Heights(zs, z_offset, z_scale, octaves, freq, lac, gain);
}

void Noise::fbm3_column(double x, double y, double z_offset, double z_scale, int z0, int z1, int octaves,
                        double freq, double* out, double lac, double gain) const {
  const Fbm3Heights heights = Fbm3Heights::range(z0, z1, z_offset, z_scale, octaves, freq, lac, gain);
  // The kernel writes whole blocks of four, so 10 heights touch 12 slots. The scratch buffer takes
  // the excess, and out needs room for just the heights asked for.
  std::vector<double> padded(heights.padded_size());
  fbm3_heights(x, y, heights, heights.size(), padded.data());
  std::copy_n(padded.begin(), heights.size(), out);
}

// Like fbm3_column but for any list of heights. It rebuilds the height tables on each call, so for
// many columns over the same heights it is cheaper to keep one Fbm3Heights and call fbm3_heights.
void Noise::fbm3_cells(double x, double y, double z_offset, double z_scale, std::span<const int> zs,
                       int octaves, double freq, double* out, double lac, double gain) const {
  const Fbm3Heights heights(zs, z_offset, z_scale, octaves, freq, lac, gain);
  std::vector<double> padded(heights.padded_size());
  fbm3_heights(x, y, heights, heights.size(), padded.data());
  std::copy_n(padded.begin(), heights.size(), out);
}

// Built twice, portable and AVX2, from one body; the AVX2 build is chosen on the first call
// where the processor has it. Both do the same IEEE operations, so their results are
// identical, and a test runs the portable one on an AVX2 machine to hold them to that.
#if defined(__GNUC__) && defined(__x86_64__)
#define QORVALE_NOISE_AVX2 1
#endif

namespace {
std::atomic<bool> portable_forced{false};
}  // namespace

void force_portable_noise(bool on) { portable_forced.store(on); }

bool noise_kernel_is_avx2() {
#ifdef QORVALE_NOISE_AVX2
  // The processor is asked once, while the override is read on each call so that it can be
  // switched at run time. Relaxed order is enough because the flag guards no other data.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !portable_forced.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// Writes n values, clipped to the heights available, but out must have room for n rounded up to a
// multiple of four. When blocks is given it holds one byte per group of four cells; a zero byte
// skips that group and leaves its cells at 0.
void Noise::fbm3_heights(double x, double y, const Fbm3Heights& heights, std::size_t n, double* out,
                         const std::uint8_t* blocks) const {
  n = std::min(n, heights.size());
  if (n == 0) return;
  std::fill_n(out, (n + LANES - 1) / LANES * LANES, 0.0);
  for (int o = 0; o < heights.octaves(); ++o) fbm3_octave(x, y, heights, o, n, out, blocks);
  const double norm = heights.norm();
  if (norm == 1.0) return;  // one octave: dividing by 1 changes nothing
  std::size_t q = 0;
  for (; q + LANES <= n; q += LANES) {
    Lanes sum;
    std::memcpy(&sum, out + q, sizeof sum);
    sum /= norm;
    std::memcpy(out + q, &sum, sizeof sum);
  }
  for (; q < n; ++q) out[q] /= norm;
}

// Adds one weighted octave to acc and neither clears nor normalises it. The caller starts from
// zeros, runs the octaves wanted and divides by norm() itself. The octave index must be below
// octaves(), and acc needs the same rounded-up room as in fbm3_heights.
void Noise::fbm3_octave(double x, double y, const Fbm3Heights& heights, int o, std::size_t n, double* acc,
                        const std::uint8_t* blocks) const {
  _octave(x, y, heights, o, std::min(n, heights.size()), acc, blocks);
}

void Noise::_octave(double x, double y, const Fbm3Heights& heights, int o, std::size_t n, double* acc,
                    const std::uint8_t* blocks) const {
#ifdef QORVALE_NOISE_AVX2
  if (noise_kernel_is_avx2()) return _octave_avx2(x, y, heights, o, n, acc, blocks);
#endif
  _octave_portable(x, y, heights, o, n, acc, blocks);
}

[[gnu::always_inline]] inline void Noise::_octave_body(double x, double y, const Fbm3Heights& heights, int o,
                                                       std::size_t n, double* acc,
                                                       const std::uint8_t* blocks) const {
  if (n == 0) return;
  const Gradients& g = grads();
  const double f = heights._freq[o], amp = heights._amp[o];
  const double X = x * f, Y = y * f;
  const double flx = std::floor(X), fly = std::floor(Y);
  const auto i = static_cast<std::int64_t>(flx), j = static_cast<std::int64_t>(fly);
  const double fx = X - flx, fy = Y - fly;
  const double u = fade(fx), v = fade(fy);
  // Row hashes of the four x/y corners, and the x/y part of every gradient's dot
  // product at each of them.
  std::int64_t row[2][2];
  // These 48 products do not depend on z, so they are computed once per octave and then looked up
  // by gradient number.
  double xy[2][2][12];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      // Masking with 255 also wraps negative lattice coordinates, -1 becoming 255, so the pattern
      // repeats every 256 cells. What is left to add for a full hash is the z index.
      row[a][b] = _perm[(_perm[(i + a) & 255] + (j + b)) & 255];
      for (int h = 0; h < 12; ++h)
        xy[a][b][h] = static_cast<double>(g.g3[h][0]) * (fx - a) + static_cast<double>(g.g3[h][1]) * (fy - b);
    }
  const std::size_t base = static_cast<std::size_t>(o) * heights._padded;
  const double *fz = heights._fz.data() + base, *fz1 = heights._fz1.data() + base,
               *w = heights._w.data() + base;
  for (std::uint32_t r = heights._first_run[o]; r < heights._first_run[o + 1]; ++r) {
    const Fbm3Heights::Run& run = heights._runs[r];
    // Runs are stored in cell order, so the first one starting at or past n ends the octave.
    if (run.begin >= n) break;
    const std::size_t end = std::min<std::size_t>(run.end, n);
    // Rounds down to a block boundary: the run [5, 11) visits the blocks at 4 and 8.
    const std::size_t first = run.begin / LANES * LANES;
    if (blocks) {
      // Looks ahead for a wanted block, so a run masked out entirely skips the gradient lookups
      // below.
      bool any = false;
      for (std::size_t p = first; p < end && !any; p += LANES) any = blocks[p / LANES];
      if (!any) continue;
    }
    // The corner gradients change with z only when the lattice index k does, so
    // they are looked up once per run.
    Lanes cv[8], gz[8];
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 2; ++c) {
          const int h = _grad3[(row[a][b] + run.k + c) & 255];
          const int corner = 4 * a + 2 * b + c;
          broadcast(xy[a][b][h], cv[corner]);
          broadcast(static_cast<double>(g.g3[h][2]), gz[corner]);
        }
    // Blocks of four aligned to the cell list; a block the run covers in part is
    // evaluated whole and only the run's cells of it are kept.
    for (std::size_t p = first; p < end; p += LANES) {
      if (blocks && !blocks[p / LANES]) continue;
      Lanes lfz, lfz1, lw, term;
      // Copying through memcpy loads the vector without requiring 32-byte alignment, which vector
      // storage and the caller's buffer need not have.
      std::memcpy(&lfz, fz + p, sizeof lfz);
      std::memcpy(&lfz1, fz1 + p, sizeof lfz1);
      std::memcpy(&lw, w + p, sizeof lw);
      octave_cells(cv, gz, lfz, lfz1, lw, u, v, term);
      Lanes sum;
      std::memcpy(&sum, acc + p, sizeof sum);
      const Lanes next = sum + amp * term;
      if (p >= run.begin && p + LANES <= end) {
        sum = next;
      } else {
        // Only the run's own cells take this octave's term.
        const LaneIndex q = LaneIndex{0, 1, 2, 3} + static_cast<std::int64_t>(p);
        // The comparison yields a mask per lane. For the run [5, 11), cell 4 in the first block
        // and cell 11 in the second keep their old sum; otherwise a cell on a run boundary would
        // receive this octave's term twice, once with the wrong gradients.
        sum = (q >= static_cast<std::int64_t>(run.begin) && q < static_cast<std::int64_t>(end)) ? next : sum;
      }
      std::memcpy(acc + p, &sum, sizeof sum);
    }
  }
}

// Evaluates four columns over the same heights. Results are interleaved: column l at height q goes
// to out[4 * q + l], so column 2 at height 3 is out[14]. Exactly 4 * n values are written, with n
// clipped to the heights available, and no padding is needed.
void Noise::fbm3_heights4(const double (&x)[4], const double (&y)[4], const Fbm3Heights& heights,
                          std::size_t n, double* out) const {
#ifdef QORVALE_NOISE_AVX2
  if (noise_kernel_is_avx2()) return _heights4_avx2(x, y, heights, n, out);
#endif
  _heights4_portable(x, y, heights, n, out);
}

// The lanes are the four columns: every lane does its own column's scalar arithmetic, in the
// same order, over cells that share one lattice z in all columns at once.
[[gnu::always_inline]] inline void Noise::_heights4_body(const double (&x)[4], const double (&y)[4],
                                                         const Fbm3Heights& heights, std::size_t n,
                                                         double* out) const {
  n = std::min(n, heights._n);
  if (n == 0) return;
  const Gradients& g = grads();
  std::fill_n(out, LANES * n, 0.0);
  double grad_z[12];
  for (int h = 0; h < 12; ++h) grad_z[h] = static_cast<double>(g.g3[h][2]);
  for (int o = 0; o < heights._octaves; ++o) {
    const double f = heights._freq[o], amp = heights._amp[o];
    Lanes u, v;
    std::int64_t row[LANES][2][2];
    double xy[LANES][2][2][12];
    // The columns may lie in different lattice cells, so each lane gets its own fractions, fades
    // and row hashes; only the z side is shared.
    for (std::size_t l = 0; l < LANES; ++l) {
      const double X = x[l] * f, Y = y[l] * f;
      const double flx = std::floor(X), fly = std::floor(Y);
      const auto i = static_cast<std::int64_t>(flx), j = static_cast<std::int64_t>(fly);
      const double fx = X - flx, fy = Y - fly;
      u[l] = fade(fx);
      v[l] = fade(fy);
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          row[l][a][b] = _perm[(_perm[(i + a) & 255] + (j + b)) & 255];
          for (int h = 0; h < 12; ++h)
            xy[l][a][b][h] =
                static_cast<double>(g.g3[h][0]) * (fx - a) + static_cast<double>(g.g3[h][1]) * (fy - b);
        }
    }
    const std::size_t base = static_cast<std::size_t>(o) * heights._padded;
    for (std::uint32_t r = heights._first_run[o]; r < heights._first_run[o + 1]; ++r) {
      const Fbm3Heights::Run& run = heights._runs[r];
      if (run.begin >= n) break;
      const std::size_t end = std::min<std::size_t>(run.end, n);
      // Each corner's lanes are built in registers from the four columns' gradients.
      Lanes cv[8], gz[8];
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          for (int c = 0; c < 2; ++c) {
            const int h0 = _grad3[(row[0][a][b] + run.k + c) & 255],
                      h1 = _grad3[(row[1][a][b] + run.k + c) & 255],
                      h2 = _grad3[(row[2][a][b] + run.k + c) & 255],
                      h3 = _grad3[(row[3][a][b] + run.k + c) & 255];
            cv[4 * a + 2 * b + c] = Lanes{xy[0][a][b][h0], xy[1][a][b][h1], xy[2][a][b][h2], xy[3][a][b][h3]};
            gz[4 * a + 2 * b + c] = Lanes{grad_z[h0], grad_z[h1], grad_z[h2], grad_z[h3]};
          }
      // One vector here is one height across all columns, so a run boundary never splits it and no
      // lane mask is needed.
      for (std::size_t q = run.begin; q < end; ++q) {
        Lanes lfz, lfz1, lw, term, sum;
        broadcast(heights._fz[base + q], lfz);
        broadcast(heights._fz1[base + q], lfz1);
        broadcast(heights._w[base + q], lw);
        octave_cells(cv, gz, lfz, lfz1, lw, u, v, term);
        std::memcpy(&sum, out + LANES * q, sizeof sum);
        sum += amp * term;
        std::memcpy(out + LANES * q, &sum, sizeof sum);
      }
    }
  }
  const double norm = heights._norm;
  if (norm == 1.0) return;  // one octave: dividing by 1 changes nothing
  for (std::size_t q = 0; q < n; ++q) {
    Lanes sum;
    std::memcpy(&sum, out + LANES * q, sizeof sum);
    sum /= norm;
    std::memcpy(out + LANES * q, &sum, sizeof sum);
  }
}

void Noise::_heights4_portable(const double (&x)[4], const double (&y)[4], const Fbm3Heights& heights,
                               std::size_t n, double* out) const {
  _heights4_body(x, y, heights, n, out);
}

#ifdef QORVALE_NOISE_AVX2
// Only avx2 is named, not fma: fused multiply-adds round once instead of twice and would break the
// match with the portable build.
__attribute__((target("avx2"))) void Noise::_heights4_avx2(const double (&x)[4], const double (&y)[4],
                                                           const Fbm3Heights& heights, std::size_t n,
                                                           double* out) const {
  _heights4_body(x, y, heights, n, out);
}
#endif

// The shared body is inlined here and in the AVX2 twin, so an edit to it reaches both builds.
void Noise::_octave_portable(double x, double y, const Fbm3Heights& heights, int o, std::size_t n,
                             double* acc, const std::uint8_t* blocks) const {
  _octave_body(x, y, heights, o, n, acc, blocks);
}

#ifdef QORVALE_NOISE_AVX2
__attribute__((target("avx2"))) void Noise::_octave_avx2(double x, double y, const Fbm3Heights& heights,
                                                         int o, std::size_t n, double* acc,
                                                         const std::uint8_t* blocks) const {
  _octave_body(x, y, heights, o, n, acc, blocks);
}
#endif

}  // namespace qorvale
