/*
 * Keeps a stored patch of ground, a rectangle with an apron round it, and answers per-column
 * questions about it. The constructor settles the geometry and checks that the flat arrays fit it,
 * because the queries index them with no size checks of their own. Loading goes from archive
 * members through type, shape and range checks to narrowed arrays, and ends in that same
 * constructor. The queries change nothing in the object.
 */
#include "game/worldgen/terrainclaim.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>

#include "util/npz.h"
#include "util/pymath.h"

namespace qorvale {

namespace {
std::string shape_text(std::int64_t a, std::int64_t b) {
  return "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
}
}  // namespace

TerrainClaim::TerrainClaim(std::string name_, std::int64_t x0_, std::int64_t y0_, std::int64_t w_,
                           std::int64_t h_, std::int64_t apron_, std::array<std::int64_t, 2> shape,
                           std::vector<std::int32_t> heights_, std::vector<BiomeId> biome_,
                           std::vector<std::uint8_t> river_, std::int64_t world_h_, std::string provenance_,
                           std::optional<std::array<std::int32_t, 3>> dress_, std::vector<BlockId> surface_)
    : name(std::move(name_)),
      x0(x0_),
      y0(y0_),
      w(w_),
      h(h_),
      apron(apron_),
      world_h(world_h_),
      provenance(std::move(provenance_)),
      dress(dress_),
      heights(std::move(heights_)),
      biome(std::move(biome_)),
      river(std::move(river_)),
      surface(std::move(surface_)) {
  if (w < 1 || h < 1) throw std::invalid_argument("claim rect must be at least 1x1");
  // A zero apron would divide zero by zero in the blend weight.
  if (apron < 1) throw std::invalid_argument("claim apron must be >= 1");
  // The snapshot covers the apron on both sides: a 16 x 8 rectangle with apron 4 needs shape (24,
  // 16).
  if (shape[0] != nx() || shape[1] != ny())
    throw std::invalid_argument("claim '" + name + "': snapshot " + shape_text(shape[0], shape[1]) +
                                " != rect+apron " + shape_text(nx(), ny()));
  const auto cells = static_cast<std::size_t>(nx() * ny());
  // These are the members, not the parameters, which the initialisers have already moved from. An
  // empty surface is valid and means that nothing is paved.
  if (heights.size() != cells || biome.size() != cells || river.size() != cells ||
      (!surface.empty() && surface.size() != cells))
    throw std::invalid_argument("claim '" + name + "': snapshot arrays differ in size");
}

bool TerrainClaim::overlaps(std::int64_t xmin, std::int64_t xmax, std::int64_t ymin,
                            std::int64_t ymax) const {
  // The boxes miss each other only if they are apart on some axis. With x0 = 0, w = 16 and apron 4
  // the outer box spans x = -4..19, so a box starting at x = 19 still overlaps and one starting at
  // 20 does not.
  return !(xmax < bx0() || xmin > bx1() || ymax < by0() || ymin > by1());
}

double TerrainClaim::weight(std::int64_t wx, std::int64_t wy) const {
  // At most one of the two differences is positive, and inside the rectangle's span neither is, so
  // the zero gives the distance to the nearest edge.
  const auto dx = static_cast<double>(std::max({x0 - wx, wx - x1(), std::int64_t{0}}));
  const auto dy = static_cast<double>(std::max({y0 - wy, wy - y1(), std::int64_t{0}}));
  // The distance is Euclidean, so the blend is rounded at the corners: with apron 8, an offset of
  // (8, 8) is already past the end and weighs 0, while (4, 0) gives t = 0.5 and weight 0.5.
  const double t = std::clamp(std::sqrt(dx * dx + dy * dy) / static_cast<double>(apron), 0.0, 1.0);
  return 1 - t * t * (3 - 2 * t);
}

ClaimSample TerrainClaim::sample(std::int64_t wx, std::int64_t wy) const {
  // A column beyond the outer box takes the values of the nearest snapshot column instead of
  // reading outside the arrays.
  const std::int64_t ix = std::clamp(wx - bx0(), std::int64_t{0}, nx() - 1);
  const std::int64_t iy = std::clamp(wy - by0(), std::int64_t{0}, ny() - 1);
  // For a 16 x 8 rectangle with apron 4, ny() is 16, so column (x0, y0) has ix = iy = 4 and lies
  // at 4 * 16 + 4 = 68.
  const auto i = static_cast<std::size_t>(ix * ny() + iy);
  return {heights[i], biome[i], river[i] / 255.0};
}

BlockId TerrainClaim::paving(std::int64_t wx, std::int64_t wy) const {
  // The rectangle test also keeps the index below in bounds, as nothing is clamped here. It hides
  // whatever ids the array holds for the apron.
  if (surface.empty() || wx < x0 || wx > x1() || wy < y0 || wy > y1()) return AIR;
  return surface[static_cast<std::size_t>((wx - bx0()) * ny() + (wy - by0()))];
}

namespace {

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

bool is_integer(util::DType t) {
  using util::DType;
  // Each type listed fits in a signed 64-bit value, so the widening in integers() loses nothing.
  return t == DType::u1 || t == DType::i1 || t == DType::u2 || t == DType::i2 || t == DType::u4 ||
         t == DType::i4 || t == DType::i8;
}

// The integers of a member of the given shape; any integer type is accepted.
std::vector<std::int64_t> integers(const util::Npz& npz, const char* name,
                                   const std::vector<std::size_t>& shape) {
  const util::Array* a = npz.find(name);
  if (!a) bad(std::string("member '") + name + "' is missing");
  if (!is_integer(a->dtype())) bad(std::string("member '") + name + "' is not integer");
  // An empty shape stands for a scalar, which yields exactly one element.
  if (a->shape() != shape) bad(std::string("member '") + name + "' has the wrong shape");
  const util::Array wide = a->astype(util::DType::i8);
  const auto v = wide.view<const std::int64_t>();
  return {v.begin(), v.end()};
}

std::string text(const util::Npz& npz, const char* name) {
  const util::Array* a = npz.find(name);
  if (!a) bad(std::string("member '") + name + "' is missing");
  if (a->dtype() != util::DType::U || !a->shape().empty())
    bad(std::string("member '") + name + "' is not a text scalar");
  return a->text(0);
}

// Accepts ASCII letters, digits, '_' and '-' only, so "hill-2" passes while "hill.2" and "a/b"
// fail. The test against 128 comes first so that the locale cannot let other bytes through
// isalnum.
bool plain_stem(const std::string& name) {
  if (name.empty()) return false;
  for (const unsigned char c : name)
    if (!(c < 128 && std::isalnum(c)) && c != '_' && c != '-') return false;
  return true;
}

}  // namespace

TerrainClaim TerrainClaim::load(const std::filesystem::path& path) {
  // A claim of the largest rectangle and apron the claim verb makes holds 3072 x 3072 columns
  // in three arrays of at most 8-byte values; an archive declaring more is refused before it is
  // inflated.
  constexpr std::size_t MAX_ARCHIVE_BYTES = std::size_t{256} << 20;
  const util::Npz npz = util::npz_load(path, MAX_ARCHIVE_BYTES);
  // Bounds that keep every derived size and coordinate far from overflow.
  constexpr std::int64_t MAX_SIDE = 1 << 20, MAX_COORD = std::int64_t{1} << 40;
  const auto rect = integers(npz, "rect", {4});
  const std::int64_t apron = integers(npz, "apron", {})[0];
  const std::int64_t world_h = integers(npz, "world_h", {})[0];
  const auto [x0, y0, w, h] = std::array{rect[0], rect[1], rect[2], rect[3]};
  // The side and apron limits must hold before the shape is computed below; they cap w + 2 * apron
  // at 3 * 2^20.
  if (w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE) bad("claim rect must be at least 1x1");
  if (apron < 1 || apron > MAX_SIDE) bad("claim apron must be >= 1");
  // Compared, not negated: the most negative 64-bit value has no magnitude of its own.
  const auto outside = [&](std::int64_t v) { return v < -MAX_COORD || v > MAX_COORD; };
  if (outside(x0) || outside(y0)) bad("claim rect lies out of range");
  if (world_h < 1 || world_h > MAX_SIDE) bad("claim world_h is out of range");
  const std::string name = text(npz, "name");
  if (!plain_stem(name)) bad("claim name is not a plain file stem");
  const std::string provenance = text(npz, "provenance");

  const std::vector<std::size_t> shape{static_cast<std::size_t>(w + 2 * apron),
                                       static_cast<std::size_t>(h + 2 * apron)};
  const util::Array* hs = npz.find("heights");
  if (!hs) bad("member 'heights' is missing");
  // Checked ahead of integers() so that the message can give both shapes. The two extents are read
  // only when there are exactly two axes.
  if (hs->shape().size() != 2 || hs->shape() != shape)
    bad("claim '" + name + "': snapshot " +
        (hs->shape().size() == 2 ? shape_text(static_cast<std::int64_t>(hs->shape()[0]),
                                              static_cast<std::int64_t>(hs->shape()[1]))
                                 : std::string("of ") + std::to_string(hs->shape().size()) + " axes") +
        " != rect+apron " + shape_text(w + 2 * apron, h + 2 * apron));
  const auto heights = integers(npz, "heights", shape);
  const auto biome = integers(npz, "biome", shape);
  const auto river = integers(npz, "river", shape);
  // Heights index chunk columns and biome ids are signed bytes; anything else is a
  // damaged or foreign file.
  std::vector<std::int32_t> h32(heights.size());
  std::vector<BiomeId> b8(biome.size());
  std::vector<std::uint8_t> r8(river.size());
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // The ranges are tested on the wide values, before the casts: a river value of 300 would
    // otherwise wrap to 44 and pass. One index serves all three arrays because they were read with
    // the same shape.
    if (heights[i] < 0 || heights[i] >= world_h) bad("claim heights out of range");
    if (biome[i] < 0 || biome[i] > 127) bad("claim biome ids out of range");
    if (river[i] < 0 || river[i] > 255) bad("claim river strength out of range");
    h32[i] = static_cast<std::int32_t>(heights[i]);
    b8[i] = static_cast<BiomeId>(biome[i]);
    r8[i] = static_cast<std::uint8_t>(river[i]);
  }
  std::optional<std::array<std::int32_t, 3>> dress;
  // The member is optional; without it dress stays empty, which differs from lines stored as
  // DRESS_OFF, the highest value accepted.
  if (npz.find("dress")) {
    const auto d = integers(npz, "dress", {3});
    for (std::int64_t v : d)
      if (v < -32768 || v > DRESS_OFF) bad("claim dress lines out of range");
    dress = std::array<std::int32_t, 3>{static_cast<std::int32_t>(d[0]), static_cast<std::int32_t>(d[1]),
                                        static_cast<std::int32_t>(d[2])};
  }
  // Paving names registry blocks; an id the registry lacks is a damaged or foreign file.
  std::vector<BlockId> surface;
  if (npz.find("surface")) {
    const auto ids = integers(npz, "surface", shape);
    surface.reserve(ids.size());
    for (std::int64_t id : ids) {
      // The range tests run before the cast to int, so a huge id cannot be cut down to a valid
      // one. Air needs no registry lookup, since it marks an unpaved column.
      if (id != AIR && (id < 0 || id >= MAX_ID || block(static_cast<int>(id)) == nullptr))
        bad("claim surface names no block");
      surface.push_back(static_cast<BlockId>(id));
    }
  }
  // The constructor's own shape and size checks hold here, since each array was read with this
  // shape; surface is either that size or empty.
  return TerrainClaim(
      name, x0, y0, w, h, apron, {static_cast<std::int64_t>(shape[0]), static_cast<std::int64_t>(shape[1])},
      std::move(h32), std::move(b8), std::move(r8), world_h, provenance, dress, std::move(surface));
}

}  // namespace qorvale
