#pragma once
// The Build API verbs that the offline command line and the live server both offer, one
// function each over typed arguments. A refused plan comes back as the rejected result
// {"status": "rejected", "violations": [message]}; every other failure propagates. Callers
// add only what their own front end adds (a status key, a live-holder warning).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/buildapi/datasheet.h"
#include "game/buildapi/plan.h"

namespace qorvale {

class BuildAPI;
class World;

namespace verbs {

using qorvale::rejected;

PlanJson survey(const World& world, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                std::optional<std::int64_t> datum);
// Five candidates, best first.
PlanJson find_site(const World& world, std::int64_t w, std::int64_t h, std::int64_t near_x,
                   std::int64_t near_y, std::int64_t radius);
PlanJson prepare(BuildAPI& api, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                 std::optional<std::int64_t> z, const std::string& edge, const std::string& water);
PlanJson dry_run(BuildAPI& api, const PlanJson& plan);
// Applies and saves.
PlanJson apply(BuildAPI& api, const PlanJson& plan);
PlanJson undo(BuildAPI& api, std::string_view job);
// {"jobs": [manifests, oldest first]}.
PlanJson jobs(const BuildAPI& api);
// The whole block datasheet, built afresh over `tiles`.
PlanJson datasheet(const TileSource& tiles);

}  // namespace verbs
}  // namespace qorvale
