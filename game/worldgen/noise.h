#pragma once
// Seeded gradient noise and the coordinate hash from which all terrain is derived.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <pcg_random.hpp>
#include <span>
#include <vector>

namespace qorvale {

// 32-bit hash of a seed and integer coordinates; the last coordinate is by
// convention a small tag that separates the streams of different features.
std::uint32_t hash_coords(std::int64_t seed, std::initializer_list<std::int64_t> coords);

template <class... C>
std::uint32_t hash_coords(std::int64_t seed, C... coords) {
  return hash_coords(seed, {static_cast<std::int64_t>(coords)...});
}

// A PCG64 stream with the draws terrain needs. The seed is taken as a 64-bit
// pattern, so negative world seeds work like any other.
class TerrainRng {
 public:
  explicit TerrainRng(std::uint64_t seed);
  std::uint64_t next() { return _engine(); }
  // Uniform in [0, 1) from the top 53 bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform integer in [lo, hi), lo < hi, without modulo bias.
  std::int64_t integers(std::int64_t lo, std::int64_t hi);

 private:
  pcg64 _engine;
};

// The part of fbm3 at a list of integer heights that depends on the heights alone: per
// octave each cell's lattice z and its fade, and the runs of cells that share one lattice
// cell. No seed or column enters it, so one serves every column and every noise that
// samples those heights.
class Fbm3Heights {
 public:
  // The cells fbm3(x, y, (zs[q] + z_offset) * z_scale, octaves, lac, gain, freq) samples.
  Fbm3Heights(std::span<const int> zs, double z_offset, double z_scale, int octaves, double freq,
              double lac = 2.0, double gain = 0.5);
  // The heights z0 <= z < z1.
  static Fbm3Heights range(int z0, int z1, double z_offset, double z_scale, int octaves, double freq,
                           double lac = 2.0, double gain = 0.5);
  std::size_t size() const { return _n; }
  // The cells rounded up to whole blocks of four: the room an output needs.
  std::size_t padded_size() const { return _padded; }
  int octaves() const { return _octaves; }
  double amp(int o) const { return _amp[static_cast<std::size_t>(o)]; }
  double norm() const { return _norm; }

 private:
  friend class Noise;
  struct Run {
    std::int64_t k;  // the lattice z of the run's cells
    std::uint32_t begin, end;
  };
  std::size_t _n = 0, _padded = 0;  // cells, and cells rounded up to whole blocks of four
  int _octaves = 0;
  std::vector<double> _freq, _amp;  // per octave
  double _norm = 0.0;
  // Per octave o at [o * _padded + q]: the lattice z fraction, it less one, and its fade.
  std::vector<double> _fz, _fz1, _w;
  std::vector<Run> _runs;
  std::vector<std::uint32_t> _first_run;  // per octave, then one past the last run
};

// |noise3| never exceeds this. Its corner weights are products of fades, non-negative and
// summing to 1, and a corner's dot product is at most the sum of the two largest
// components of the offset over sqrt(2); over the unit cube that weighted sum peaks near
// 0.733, which the output scale of 1.15 makes 0.843. The rest is margin.
inline constexpr double NOISE3_BOUND = 0.9;

class Noise {
 public:
  explicit Noise(std::uint64_t seed);

  double noise2(double x, double y) const;
  double noise3(double x, double y, double z) const;
  double fbm2(double x, double y, int octaves = 4, double lac = 2.0, double gain = 0.5,
              double freq = 1.0) const;
  double ridged2(double x, double y, int octaves = 4, double lac = 2.0, double gain = 0.5,
                 double freq = 1.0) const;
  double fbm3(double x, double y, double z, int octaves = 3, double lac = 2.0, double gain = 0.5,
              double freq = 1.0) const;

  // fbm3(x, y, (z + z_offset) * z_scale) for the integer heights z0 <= z < z1, written
  // to out[z - z0]; bit-identical to the scalar call but with the per-column lattice
  // work done once per octave instead of once per cell.
  void fbm3_column(double x, double y, double z_offset, double z_scale, int z0, int z1, int octaves,
                   double freq, double* out, double lac = 2.0, double gain = 0.5) const;
  // The same at any list of integer heights, written to out[q] for zs[q]; heights in
  // ascending order share the most lattice work.
  void fbm3_cells(double x, double y, double z_offset, double z_scale, std::span<const int> zs, int octaves,
                  double freq, double* out, double lac = 2.0, double gain = 0.5) const;
  // fbm3 at the first n cells of `heights` above (x, y), written to out[0..n); out has room
  // for n rounded up to whole blocks of four, and the cells past n hold no value. With
  // `blocks`, only the blocks of four cells q / 4 whose flag is set are evaluated; the other
  // blocks hold no value either.
  void fbm3_heights(double x, double y, const Fbm3Heights& heights, std::size_t n, double* out,
                    const std::uint8_t* blocks = nullptr) const;
  // fbm3_heights one octave at a time, for callers that can settle some cells before the
  // last octave. In exactly the same floating-point steps, fbm3_heights is: out = 0, then
  // fbm3_octave for every octave in order, then out / heights.norm() (unless that is 1).
  // Octave o adds heights.amp(o) times its noise to acc over the flagged blocks.
  void fbm3_octave(double x, double y, const Fbm3Heights& heights, int o, std::size_t n, double* acc,
                   const std::uint8_t* blocks = nullptr) const;

  // fbm3 at the first n cells of `heights` above four columns at once: out[4 q + c] is
  // column c's value at cell q, bit-identical to fbm3_heights for that column.
  void fbm3_heights4(const double (&x)[4], const double (&y)[4], const Fbm3Heights& heights, std::size_t n,
                     double* out) const;

  const std::array<std::int64_t, 512>& perm() const { return _perm; }

 private:
  int hash2(std::int64_t i, std::int64_t j) const {
    return static_cast<int>(_perm[(_perm[i & 255] + j) & 255]);
  }
  int hash3(std::int64_t i, std::int64_t j, std::int64_t k) const {
    return static_cast<int>(_perm[(_perm[(_perm[i & 255] + j) & 255] + k) & 255]);
  }

  // One octave of `fbm3_heights`, and the two builds of it.
  void _octave(double x, double y, const Fbm3Heights& heights, int o, std::size_t n, double* acc,
               const std::uint8_t* blocks) const;
  void _octave_body(double x, double y, const Fbm3Heights& heights, int o, std::size_t n, double* acc,
                    const std::uint8_t* blocks) const;
  void _octave_portable(double x, double y, const Fbm3Heights& heights, int o, std::size_t n, double* acc,
                        const std::uint8_t* blocks) const;
  void _octave_avx2(double x, double y, const Fbm3Heights& heights, int o, std::size_t n, double* acc,
                    const std::uint8_t* blocks) const;

  // The body of `fbm3_heights4` and its two builds.
  void _heights4_body(const double (&x)[4], const double (&y)[4], const Fbm3Heights& heights, std::size_t n,
                      double* out) const;
  void _heights4_portable(const double (&x)[4], const double (&y)[4], const Fbm3Heights& heights,
                          std::size_t n, double* out) const;
  void _heights4_avx2(const double (&x)[4], const double (&y)[4], const Fbm3Heights& heights, std::size_t n,
                      double* out) const;

  std::array<std::int64_t, 512> _perm{};
  std::array<std::uint8_t, 256> _grad3{};  // _perm modulo 12: the 3-D gradient of a hash
};

// The column kernel runs its portable build even where the AVX2 one could (for every caller
// in the process); tests use it to compare the two builds.
void force_portable_noise(bool on);
// Whether the column kernel takes its AVX2 build now.
bool noise_kernel_is_avx2();

}  // namespace qorvale
