// WorldGen construction and its column queries: height, biome, provinces, rivers and
// the altitude dress lines.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "game/world/config.h"
#include "game/world/config_terrain.h"
#include "game/worldgen/worldgen.h"
#include "game/worldgen/worldgen_cache.h"
#include "util/pymath.h"

namespace qorvale {

namespace {

constexpr std::size_t TREE_CACHE_CHUNKS = 512;

// Order matters: a grammar's position here is its column in province_weights and in the blend of
// column_info_with, so a reordering moves terrain to other noise bands. Each name must also be
// known to province_id, whose result province_field dereferences unchecked.
struct GrammarSets {
  std::vector<std::string> classic{"alpine"};
  std::vector<std::string> provinces_v1{"lowland", "alpine", "mesa"};
};
// The static is built on first use and lives until program exit, so the pointers grammar_set hands
// out into it stay valid for a WorldGen to keep.
const GrammarSets& sets() {
  static const GrammarSets s;
  return s;
}

// Derived sampler seeds wrap in 64 bits, so any world seed (negative ones too) works.
std::uint64_t sub_seed(std::int64_t seed, int k) {
  // The cast comes before the multiply because signed overflow would be undefined. Seed -1 with k
  // 3 gives 2^64 - 4.
  return static_cast<std::uint64_t>(seed) * 7u + static_cast<std::uint64_t>(k);
}

double clip(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

std::vector<double> as_double(std::span<const std::int64_t> v) {
  std::vector<double> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<double>(v[i]);
  return out;
}

// The noise fields every grammar shares.
struct Shared {
  std::vector<double> cont, mweight, ridge, detail;
};

// x and y must have equal length. Results are indexed like the inputs, so entry i of each vector
// belongs to column i.
Shared shared_fields(const WorldGen& g, std::span<const double> x, std::span<const double> y) {
  const std::size_t n = x.size();
  Shared s{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    s.cont[i] = g.n_cont.fbm2(x[i], y[i], 5, 2.0, 0.5, 1.0 / 340);
    const double mask = g.n_mask.fbm2(x[i], y[i], 3, 2.0, 0.5, 1.0 / 620);
    // Mask noise at or below -0.18 gives no mountains, and the weight saturates near 0.376. A mask
    // of 0.1 gives 0.504, squared to about 0.254, so the squaring keeps foothills low.
    // river_field_with repeats this formula, and the two must change together or its river
    // strengths stop matching the carved beds.
    const double m = clip((mask + 0.18) * 1.8, 0.0, 1.0);
    s.mweight[i] = m * m;
    // Noise can stray a hair past its nominal range; a negative ridge would make the
    // fractional powers below NaN.
    s.ridge[i] = clip(g.n_mount.ridged2(x[i], y[i], 4, 2.0, 0.5, 1.0 / 210), 0.0, 1.0);
    // Detail reuses the ridge sampler, so the 999 offset reads it at another place and keeps the
    // small bumps from lining up with the ridges.
    s.detail[i] = g.n_mount.fbm2(x[i] + 999, y[i] - 999, 3, 2.0, 0.5, 1.0 / 36);
  }
  return s;
}

double grammar_height(std::string_view grammar, const Shared& s, std::size_t i) {
  const double cont = s.cont[i], detail = s.detail[i];
  if (grammar == "alpine")
    return (SEA_LEVEL + 2 + 26 * cont) + std::pow(s.ridge[i], 2.4) * MOUNTAIN_AMP * s.mweight[i] +
           3.5 * detail;
  // The slope is gentler above zero than below, yet both sides meet at cont 0, so there is no
  // step. With no detail, cont 0.5 gives SEA_LEVEL + 7 and cont -0.5 gives SEA_LEVEL - 4.
  if (grammar == "lowland") return SEA_LEVEL + 3 + cont * (cont >= 0 ? 8.0 : 14.0) + 0.7 * detail;
  // Any name other than the two tested above lands here, so a new grammar needs its own branch or
  // it silently takes the mesa shape. Detail is added after the floor, which leaves small bumps on
  // the terraces.
  const double raw = SEA_LEVEL + 6 + 14 * cont + std::pow(s.ridge[i], 1.8) * 46 * s.mweight[i];
  return std::floor(raw / MESA_STEP) * MESA_STEP + 0.9 * detail;
}

// River channel strength rt per column, from the mask weight.
std::vector<double> river_strength(const WorldGen& g, std::span<const double> x, std::span<const double> y,
                                   std::span<const double> mweight) {
  std::vector<double> rt(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double rv = g.n_river.fbm2(x[i], y[i], 3, 2.0, 0.5, 1.0 / 900);
    // Rivers follow the zero crossings of the noise, and rw is the half-width in noise units: 0.05
    // in flat land, 0.03 in full mountains. For rv 0.02 the strength is 0.6 in the first case and
    // about 0.33 in the second. As mweight stays within 0 to 1, the divisor cannot reach zero.
    const double rw = 0.05 - 0.02 * mweight[i];
    rt[i] = clip(1.0 - std::fabs(rv) / rw, 0.0, 1.0);
  }
  return rt;
}

}  // namespace

std::optional<ProvinceId> province_id(std::string_view name) {
  if (name == "lowland") return PROVINCE_LOWLAND;
  if (name == "alpine") return PROVINCE_ALPINE;
  if (name == "mesa") return PROVINCE_MESA;
  return std::nullopt;
}

const std::vector<std::string>* grammar_set(std::string_view name) {
  if (name == "classic") return &sets().classic;
  if (name == "provinces_v1") return &sets().provinces_v1;
  return nullptr;
}

// An explicit grammar overrides the archetype's own. _grammar reads _arch and _grammars reads
// _grammar, and members initialise in declaration order, so the class must declare these three in
// that sequence.
WorldGen::WorldGen(std::int64_t seed, std::optional<std::string_view> archetype,
                   std::optional<std::string_view> grammar)
    : n_cont(sub_seed(seed, 1)),
      n_mount(sub_seed(seed, 2)),
      n_mask(sub_seed(seed, 3)),
      n_temp(sub_seed(seed, 4)),
      n_humid(sub_seed(seed, 5)),
      n_cave(sub_seed(seed, 6)),
      n_tun1(sub_seed(seed, 7)),
      n_tun2(sub_seed(seed, 8)),
      n_ore(sub_seed(seed, 9)),
      n_strata(sub_seed(seed, 10)),
      n_river(sub_seed(seed, 11)),
      n_prov(sub_seed(seed, 12)),
      _seed(seed),
      _arch(&get(archetype)),
      _grammar(grammar ? std::string(*grammar) : _arch->grammar),
      _grammars(grammar_set(_grammar)),
      _claims(std::make_shared<const ClaimList>()),
      _voxel_cache(std::make_unique<ChunkMemo<std::vector<VoxelTree>>>(TREE_CACHE_CHUNKS)),
      _mesh_cache(std::make_unique<ChunkMemo<std::vector<MeshTree>>>(TREE_CACHE_CHUNKS)) {
  if (!_grammars)
    throw std::invalid_argument("unknown terrain grammar '" + _grammar +
                                "' (known: ['classic', 'provinces_v1'])");
  if (_grammars->size() > 1) {
    const auto& cuts = PROVINCE_CUTS_V1;
    // Cuts separate neighbouring grammars, so three grammars need exactly two cuts.
    // province_weights relies on this to fill each row completely without writing past it.
    if (cuts.size() + 1 != _grammars->size())
      throw std::logic_error("province cuts do not match the grammars");
    // Each cut blends over PROVINCE_EDGE on both sides. This spacing keeps the bands apart and the
    // cuts ascending, so at most two neighbouring weights are above zero at a column and none goes
    // negative.
    for (std::size_t k = 1; k < cuts.size(); ++k)
      if (!(cuts[k] - cuts[k - 1] > 2 * PROVINCE_EDGE))
        throw std::logic_error("province cuts lie closer than their blend edges");
  }
}

WorldGen::~WorldGen() = default;

void WorldGen::set_claims(ClaimList claims) {
  // The new list is published before the caches are cleared; in the opposite order, a lookup
  // between the two steps could refill a cache from the old claims.
  _claims.store(std::make_shared<const ClaimList>(std::move(claims)));
  // Claims move ground heights, and cached tree lists carry ground z.
  _voxel_cache->clear();
  _mesh_cache->clear();
}

// Returns one row of k weights per column, with column i's row starting at i * k. Each row sums to
// 1 because every step subtracts what the next one starts from. Call it only with more than one
// grammar, since the cuts fix the row width.
std::vector<double> WorldGen::province_weights(std::span<const double> x, std::span<const double> y) const {
  const std::size_t k = _grammars->size(), n = x.size();
  std::vector<double> w(n * k);
  const double e = PROVINCE_EDGE;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = n_prov.fbm2(x[i], y[i], 2, 2.0, 0.5, 1.0 / PROVINCE_SCALE);
    double prev = 1.0;
    for (std::size_t c = 0; c < PROVINCE_CUTS_V1.size(); ++c) {
      // t runs from 0 to 1 across the band around the cut, and the smoothstep flattens both ends
      // so heights blend without a crease. Exactly on the first cut, t and above are both 0.5,
      // which gives weights 0.5, 0.5 and 0.
      const double t = clip((p - (PROVINCE_CUTS_V1[c] - e)) / (2 * e), 0.0, 1.0);
      const double above = t * t * (3 - 2 * t);
      w[i * k + c] = prev - above;
      prev = above;
    }
    w[i * k + k - 1] = prev;
  }
  return w;
}

ProvinceField WorldGen::province_field(std::span<const std::int64_t> wx,
                                       std::span<const std::int64_t> wy) const {
  const std::size_t n = wx.size();
  ProvinceField f{std::vector<ProvinceId>(n), std::vector<double>(n, 1.0)};
  const std::size_t k = _grammars->size();
  if (k == 1) {
    std::fill(f.id.begin(), f.id.end(), *province_id(_grammars->front()));
    return f;
  }
  const auto x = as_double(wx), y = as_double(wy);
  const auto w = province_weights(x, y);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t best = 0;
    // The strict comparison lets the earlier grammar win a tie, so a column exactly on a cut gets
    // the lower province.
    for (std::size_t g = 1; g < k; ++g)
      if (w[i * k + g] > w[i * k + best]) best = g;
    f.id[i] = *province_id((*_grammars)[best]);
    f.weight[i] = w[i * k + best];
  }
  return f;
}

// Gathers, per claim, the columns it really influences along with their weights and samples. Each
// result points into claims, so the list must outlive it. Claims that touch no column are left
// out, which lets callers read an empty result as nothing to blend.
std::vector<WorldGen::ClaimField> WorldGen::claim_fields(const ClaimList& claims,
                                                         std::span<const std::int64_t> wx,
                                                         std::span<const std::int64_t> wy) {
  std::vector<ClaimField> out;
  if (claims.empty() || wx.empty()) return out;
  const auto [xmin, xmax] = std::minmax_element(wx.begin(), wx.end());
  const auto [ymin, ymax] = std::minmax_element(wy.begin(), wy.end());
  for (const TerrainClaim& c : claims) {
    if (!c.overlaps(*xmin, *xmax, *ymin, *ymax)) continue;
    ClaimField f{&c, {}, {}, {}};
    for (std::size_t i = 0; i < wx.size(); ++i) {
      if (wx[i] < c.bx0() || wx[i] > c.bx1() || wy[i] < c.by0() || wy[i] > c.by1()) continue;
      const double w = c.weight(wx[i], wy[i]);
      // Written as a negation so that a NaN weight is dropped as well as zero and negative ones.
      if (!(w > 0)) continue;
      f.index.push_back(i);
      f.weight.push_back(w);
      f.sample.push_back(c.sample(wx[i], wy[i]));
    }
    if (!f.index.empty()) out.push_back(std::move(f));
  }
  return out;
}

std::vector<BlockId> WorldGen::paving(std::span<const std::int64_t> wx,
                                      std::span<const std::int64_t> wy) const {
  // The temporary shared_ptr lives until the call has returned, so a set_claims in the meantime
  // cannot free the list being read.
  return paving_with(*_claims.load(), wx, wy);
}

std::vector<BlockId> WorldGen::paving_with(const ClaimList& claims, std::span<const std::int64_t> wx,
                                           std::span<const std::int64_t> wy) {
  std::vector<BlockId> out(wx.size(), AIR);
  if (wx.empty()) return out;
  const auto [xmin, xmax] = std::minmax_element(wx.begin(), wx.end());
  const auto [ymin, ymax] = std::minmax_element(wy.begin(), wy.end());
  // Rectangles never overlap, so at most one claim paves a column.
  for (const TerrainClaim& c : claims) {
    // Paving is tested against x0 to x1 and y0 to y1, not the bx and by bounds used for height
    // blending.
    if (c.surface.empty() || *xmax < c.x0 || *xmin > c.x1() || *ymax < c.y0 || *ymin > c.y1()) continue;
    for (std::size_t i = 0; i < wx.size(); ++i)
      if (const BlockId b = c.paving(wx[i], wy[i]); b != AIR) out[i] = b;
  }
  return out;
}

ColumnInfo WorldGen::column_info(std::span<const std::int64_t> wx, std::span<const std::int64_t> wy,
                                 bool rivers) const {
  const std::shared_ptr<const ClaimList> claims = _claims.load();
  return column_info_with(*claims, wx, wy, rivers);
}

// The order of steps matters. Claims blend after rivers so that a full-weight claim sets its own
// height over a carved bed, temperature reads the finished height, and claim biomes come last
// because classify fills the whole biome vector.
ColumnInfo WorldGen::column_info_with(const ClaimList& claims, std::span<const std::int64_t> wx,
                                      std::span<const std::int64_t> wy, bool rivers) const {
  const std::size_t n = wx.size();
  const auto x = as_double(wx), y = as_double(wy);
  const Shared s = shared_fields(*this, x, y);
  const std::size_t k = _grammars->size();
  std::vector<double> pw;
  if (k > 1) pw = province_weights(x, y);

  ColumnInfo out{std::vector<std::int32_t>(n), std::vector<BiomeId>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    double h;
    if (k == 1) {
      h = grammar_height(_grammars->front(), s, i);
    } else {
      h = pw[i * k] * grammar_height((*_grammars)[0], s, i);
      for (std::size_t g = 1; g < k; ++g) h += pw[i * k + g] * grammar_height((*_grammars)[g], s, i);
    }
    // Clipping comes before the cast, so the value is positive and truncation rounds down: 41.9
    // becomes 41.
    out.height[i] = static_cast<std::int32_t>(clip(h, 6.0, WORLD_H - 14.0));
  }

  if (rivers) {
    const auto rt = river_strength(*this, x, y, s.mweight);
    for (std::size_t i = 0; i < n; ++i) {
      if (!(rt[i] > 0)) continue;
      // Any strength above zero cuts to SEA_LEVEL - 1 or lower, reaching SEA_LEVEL - 6 at full
      // strength. The min below means a river only lowers ground and leaves deeper sea floor
      // alone.
      const auto bed = static_cast<std::int32_t>(SEA_LEVEL - 1 - 5 * std::pow(rt[i], 1.5));
      out.height[i] = std::min(out.height[i], bed);
    }
  }

  const auto fields = claim_fields(claims, wx, wy);
  if (!fields.empty()) {
    // Blending stays in doubles through all claims and rounds once at the end, so overlapping
    // blends do not pile up rounding errors. Weight 0.75 with sample height 80 over ground 60
    // gives 75. Untouched columns hold whole numbers and come through unchanged.
    std::vector<double> hd(out.height.begin(), out.height.end());
    for (const ClaimField& f : fields)
      for (std::size_t q = 0; q < f.index.size(); ++q) {
        const double w = f.weight[q];
        hd[f.index[q]] = w * f.sample[q].height + (1 - w) * hd[f.index[q]];
      }
    for (std::size_t i = 0; i < n; ++i)
      out.height[i] = static_cast<std::int32_t>(util::round_half_even(hd[i]));
  }

  std::vector<double> temp(n), humid(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Only height above the sea cools a column: 50 blocks up takes off 0.2, while the sea floor
    // takes off nothing.
    temp[i] =
        n_temp.fbm2(x[i], y[i], 3, 2.0, 0.5, 1.0 / 640) - std::max(out.height[i] - SEA_LEVEL, 0) * 0.004;
    humid[i] = n_humid.fbm2(x[i], y[i], 3, 2.0, 0.5, 1.0 / 480);
  }
  // Gives classify a 0 or 1 mask per column, all zeros for a name outside this world's grammars.
  // It captures locals by reference, so it must not be kept beyond this call.
  const ProvinceTest province = [&](std::string_view name) {
    std::vector<std::uint8_t> in(n, 0);
    const auto id = province_id(name);
    if (!id || std::find(_grammars->begin(), _grammars->end(), name) == _grammars->end()) return in;
    const ProvinceField f = province_field(wx, wy);
    for (std::size_t i = 0; i < n; ++i) in[i] = f.id[i] == *id && f.weight[i] >= 0.5;
    return in;
  };
  out.biome = _arch->classify(out.height, temp, humid, province);

  if (!fields.empty()) {
    // Heights mix, but a biome cannot, so the strongest claim of at least 0.5 wins and a tie keeps
    // the earlier one. Weights 0.6 then 0.8 yield the second claim's biome.
    std::vector<double> best(n, 0.0);
    for (const ClaimField& f : fields)
      for (std::size_t q = 0; q < f.index.size(); ++q) {
        const std::size_t i = f.index[q];
        if (f.weight[q] >= 0.5 && f.weight[q] > best[i]) {
          out.biome[i] = f.sample[q].biome;
          best[i] = f.weight[q];
        }
      }
  }
  return out;
}

std::vector<double> WorldGen::river_field(std::span<const std::int64_t> wx,
                                          std::span<const std::int64_t> wy) const {
  return river_field_with(*_claims.load(), wx, wy);
}

// Returns channel strength from 0 to 1 before claims are mixed in, computing only the mask and
// river noise rather than the full height fields.
std::vector<double> WorldGen::river_field_with(const ClaimList& claims, std::span<const std::int64_t> wx,
                                               std::span<const std::int64_t> wy) const {
  const auto x = as_double(wx), y = as_double(wy);
  std::vector<double> mweight(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double m = clip((n_mask.fbm2(x[i], y[i], 3, 2.0, 0.5, 1.0 / 620) + 0.18) * 1.8, 0.0, 1.0);
    mweight[i] = m * m;
  }
  std::vector<double> rt = river_strength(*this, x, y, mweight);
  for (const ClaimField& f : claim_fields(claims, wx, wy))
    for (std::size_t q = 0; q < f.index.size(); ++q) {
      const double w = f.weight[q];
      rt[f.index[q]] = w * f.sample[q].river + (1 - w) * rt[f.index[q]];
    }
  return rt;
}

DressLines WorldGen::dress_lines(std::span<const std::int64_t> wx, std::span<const std::int64_t> wy) const {
  return dress_lines_with(*_claims.load(), wx, wy);
}

DressLines WorldGen::dress_lines_with(const ClaimList& claims, std::span<const std::int64_t> wx,
                                      std::span<const std::int64_t> wy) const {
  const std::size_t n = wx.size();
  DressLines d{std::vector<double>(n, SNOW_LINE), std::vector<double>(n, GLACIER_LINE),
               std::vector<double>(n, TREE_LINE)};
  // Returning early also protects the minmax calls below, whose iterators cannot be dereferenced
  // for an empty span.
  if (claims.empty() || n == 0) return d;
  const auto [xmin, xmax] = std::minmax_element(wx.begin(), wx.end());
  const auto [ymin, ymax] = std::minmax_element(wy.begin(), wy.end());
  for (const TerrainClaim& c : claims) {
    if (!c.dress || !c.overlaps(*xmin, *xmax, *ymin, *ymax)) continue;
    const auto& lines = *c.dress;
    for (std::size_t i = 0; i < n; ++i) {
      if (wx[i] < c.bx0() || wx[i] > c.bx1() || wy[i] < c.by0() || wy[i] > c.by1()) continue;
      const double w = c.weight(wx[i], wy[i]);
      // Later claims blend over the result of earlier ones, so list order counts where they
      // overlap. Weight 0.25 with a claim line of 100 over 140 gives 130, and weight 0 leaves the
      // line as it was.
      d.snow[i] = w * lines[0] + (1 - w) * d.snow[i];
      d.glacier[i] = w * lines[1] + (1 - w) * d.glacier[i];
      d.tree[i] = w * lines[2] + (1 - w) * d.tree[i];
    }
  }
  return d;
}

}  // namespace qorvale
