/*
 * Nearly every verb here passes a lambda to one shared wrapper, which turns a thrown PlanError
 * into a result value, so refusal and success reach the caller along the same return path. The
 * datasheet verb stands apart: it builds its result directly and adds its own status key. Nothing
 * is kept between calls.
 */
#include "game/buildapi/verbs.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/sitetools.h"

namespace qorvale::verbs {

namespace {

// The number of site candidates both front ends ask for.
constexpr std::int64_t SITE_COUNT = 5;
constexpr std::int64_t SKIRT_WIDTH = 6;

// Runs fn before returning, so the lambdas below may capture their arguments by reference.
template <class Fn>
PlanJson refusing(Fn&& fn) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const PlanError& e) {
    return rejected(e.what());
  }
}

}  // namespace

PlanJson survey(const World& world, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                std::optional<std::int64_t> datum) {
  // Qualified, because the bare name would also find this function. The grid_max argument keeps
  // its default of 32.
  return refusing([&] { return qorvale::survey(world, x, y, w, h, datum); });
}

PlanJson find_site(const World& world, std::int64_t w, std::int64_t h, std::int64_t near_x,
                   std::int64_t near_y, std::int64_t radius) {
  return refusing([&] { return find_build_site(world, w, h, near_x, near_y, radius, SITE_COUNT); });
}

PlanJson prepare(BuildAPI& api, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                 std::optional<std::int64_t> z, const std::string& edge, const std::string& water) {
  // The save argument is left at its default, true.
  return refusing([&] { return prepare_site(api, x, y, w, h, z, edge, water, SKIRT_WIDTH); });
}

PlanJson dry_run(BuildAPI& api, const PlanJson& plan) {
  return refusing([&] { return api.dry_run(plan); });
}

PlanJson apply(BuildAPI& api, const PlanJson& plan) {
  return refusing([&] { return api.apply(plan); });
}

PlanJson undo(BuildAPI& api, std::string_view job) {
  return refusing([&] { return api.undo(job); });
}

PlanJson jobs(const BuildAPI& api) {
  return refusing([&] { return PlanJson{{"jobs", api.jobs()}}; });
}

PlanJson datasheet(const TileSource& tiles) {
  PlanJson sheet = build_datasheet(tiles);
  sheet["status"] = "ok";
  return sheet;
}

}  // namespace qorvale::verbs
