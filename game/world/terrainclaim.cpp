/*
 * Checks a terrain snapshot of heights, biomes and river values on construction, then answers
 * lookups on it. `overlaps` is a box test, `weight` tells how strongly the snapshot counts at a
 * column, and `sample` returns the values stored there. The lookups rely on the sizes the
 * constructor has checked.
 */
#include "game/world/terrainclaim.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "util/pymath.h"

namespace qorvale {

namespace {
std::string shape_text(std::int64_t a, std::int64_t b) {
    return "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
}
}  // namespace

TerrainClaim::TerrainClaim(std::string name_, std::int64_t x0_, std::int64_t y0_,
                           std::int64_t w_, std::int64_t h_, std::int64_t apron_,
                           std::array<std::int64_t, 2> shape, std::vector<std::int32_t> heights_,
                           std::vector<BiomeId> biome_, std::vector<std::uint8_t> river_,
                           std::int64_t world_h_, std::string provenance_,
                           std::optional<std::array<std::int32_t, 3>> dress_)
    : name(std::move(name_)), x0(x0_), y0(y0_), w(w_), h(h_), apron(apron_), world_h(world_h_),
      provenance(std::move(provenance_)), dress(dress_), heights(std::move(heights_)),
      biome(std::move(biome_)), river(std::move(river_)) {
    if (w < 1 || h < 1) throw std::invalid_argument("claim rect must be at least 1x1");
    // A zero apron would divide zero by zero in the blend weight.
    if (apron < 1) throw std::invalid_argument("claim apron must be >= 1");
    if (shape[0] != nx() || shape[1] != ny())
        throw std::invalid_argument("claim '" + name + "': snapshot " +
                                    shape_text(shape[0], shape[1]) + " != rect+apron " +
                                    shape_text(nx(), ny()));
    // `sample` reads all three arrays with one index, so each must hold exactly this many entries.
    const auto cells = static_cast<std::size_t>(nx() * ny());
    if (heights.size() != cells || biome.size() != cells || river.size() != cells)
        throw std::invalid_argument("claim '" + name + "': snapshot arrays differ in size");
}

bool TerrainClaim::overlaps(std::int64_t xmin, std::int64_t xmax, std::int64_t ymin,
                            std::int64_t ymax) const {
    // Both ranges are inclusive: a box whose xmax equals bx0() already overlaps.
    return !(xmax < bx0() || xmin > bx1() || ymax < by0() || ymin > by1());
}

double TerrainClaim::weight(std::int64_t wx, std::int64_t wy) const {
    const auto dx = static_cast<double>(std::max({x0 - wx, wx - x1(), std::int64_t{0}}));
    const auto dy = static_cast<double>(std::max({y0 - wy, wy - y1(), std::int64_t{0}}));
    const double t =
        std::clamp(std::sqrt(dx * dx + dy * dy) / static_cast<double>(apron), 0.0, 1.0);
    // An inverted smoothstep: 1 inside the rectangle, 0 from one apron away, and level at both
    // ends so the blend leaves no crease. With an apron of 8, two cells out gives t = 0.25 and a
    // weight of 0.84375.
    return 1 - t * t * (3 - 2 * t);
}

ClaimSample TerrainClaim::sample(std::int64_t wx, std::int64_t wy) const {
    const std::int64_t ix = std::clamp(wx - bx0(), std::int64_t{0}, nx() - 1);
    const std::int64_t iy = std::clamp(wy - by0(), std::int64_t{0}, ny() - 1);
    // y runs fastest: with ny() = 10, cell (2, 3) is entry 23. The clamps above give a column
    // outside the snapshot its nearest edge cell.
    const auto i = static_cast<std::size_t>(ix * ny() + iy);
    return {heights[i], biome[i], river[i] / 255.0};
}

}  // namespace qorvale
