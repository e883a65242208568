#include "game/buildapi/cli.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/claims.h"
#include "game/buildapi/datasheet.h"
#include "game/buildapi/registries.h"
#include "game/buildapi/sitetools.h"
#include "game/world/config.h"
#include "game/world/config_terrain.h"
#include "game/world/savelock.h"
#include "game/world/world.h"
#include "util/fs.h"
#include "util/json.h"

namespace qorvale {

namespace {

// Comma-separated integers, exactly `n` of them.
std::optional<std::vector<std::int64_t>> integers(const std::string& text, std::size_t n) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (out.size() != n) return std::nullopt;
  return out;
}

CLI::Validator ints_validator(std::size_t n, std::string shape) {
  return CLI::Validator(
      [n, shape](std::string& value) -> std::string {
        return integers(value, n) ? std::string() : "expected " + shape + " (integers), got '" + value + "'";
      },
      shape);
}

// A malformed cell is a failure of the run, not a usage error.
PlanJson cell_arg(const std::string& text, const char* option) {
  auto v = integers(text, 3);
  if (!v) throw std::runtime_error(fmt::format("{} must be x,y,z integers, got '{}'", option, text));
  return PlanJson::array({(*v)[0], (*v)[1], (*v)[2]});
}

PlanJson read_json_file(const std::string& path) { return util::loads(util::read_text(path)); }

PlanJson error_result(std::string message) {
  return PlanJson{{"status", "error"}, {"violations", PlanJson::array({std::move(message)})}};
}

struct Args {
  std::string world = "world";
  std::optional<std::int64_t> seed;
  std::string rect, size, near = "0,0";
  std::optional<std::int64_t> datum, z, apron, snow, glacier, tree;
  std::optional<double> heading;
  std::int64_t radius = 192;
  std::string edge = "skirt", water = "refuse", name, label, button, dest, cell, plan, building, anchor, out,
              tag, shot_size = "1280x720", job;
  bool name_given = false, no_rivers = false, no_alpine = false, dry_run = false, remove = false;
  double settle = 4.0;
  std::vector<std::string> plans;
};

int print(std::ostream& out, const PlanJson& result) {
  out << util::dumps(result, 1) << "\n";
  const auto status = result.find("status");
  return status == result.end() || *status == "ok" ? 0 : 1;
}

PlanJson run_world_verb(const std::string& verb, const Args& a, World& world) {
  BuildAPI api(world);
  if (verb == "survey") {
    auto r = *integers(a.rect, 4);
    return survey(world, r[0], r[1], r[2], r[3], a.datum);
  }
  if (verb == "find-site") {
    auto s = *integers(a.size, 2), n = *integers(a.near, 2);
    return find_build_site(world, s[0], s[1], n[0], n[1], a.radius, 5);
  }
  if (verb == "prepare") {
    auto r = *integers(a.rect, 4);
    return prepare_site(api, r[0], r[1], r[2], r[3], a.z, a.edge, a.water, 6);
  }
  if (verb == "claim") {
    auto r = *integers(a.rect, 4);
    std::optional<PlanJson> dress;
    if (a.no_alpine || a.snow || a.glacier || a.tree) {
      auto line = [&](const std::optional<std::int64_t>& given, int configured) -> std::int64_t {
        return given ? *given : a.no_alpine ? DRESS_OFF : configured;
      };
      dress =
          PlanJson::array({line(a.snow, SNOW_LINE), line(a.glacier, GLACIER_LINE), line(a.tree, TREE_LINE)});
    }
    return claim_terrain(world, r[0], r[1], r[2], r[3], a.apron.value_or(CLAIM_APRON),
                         a.name_given ? std::optional<std::string>(a.name) : std::nullopt, !a.no_rivers, {},
                         true, dress ? &*dress : nullptr);
  }
  if (verb == "build") {
    const PlanJson plan = read_json_file(a.plan);
    return a.dry_run ? api.dry_run(plan) : api.apply(plan);
  }
  if (verb == "sequence") {
    PlanJson plans = PlanJson::array();
    for (const std::string& p : a.plans) plans.push_back(read_json_file(p));
    return api.sequence_dry_run(plans);
  }
  if (verb == "undo") return api.undo(a.job);
  if (verb == "register-lift") {
    return register_lift(world, cell_arg(a.button, "--button"), cell_arg(a.dest, "--dest"), a.label,
                         a.heading);
  }
  if (verb == "mark-door") return mark_door(world, cell_arg(a.cell, "--cell"), a.label, a.remove);
  if (verb == "jobs") return PlanJson{{"jobs", api.jobs()}};
  throw std::logic_error("unknown subcommand " + verb);
}

}  // namespace

int run_buildapi(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Args a;
  CLI::App cli{
      "Brindlefray offline Build API (JSON out). Run with the game CLOSED — the live game holds chunks in "
      "memory and would overwrite edits."};
  cli.add_option("--world", a.world, "world name (the save folder under the saves folder)")
      ->capture_default_str();
  cli.add_option("--seed", a.seed,
                 "seed for the world store: used even for an existing world, and written into the meta by a "
                 "command that saves");
  cli.require_subcommand(1);
  const auto rect = ints_validator(4, "x,y,w,h");

  auto* survey_cmd =
      cli.add_subcommand("survey", "summarize a rectangle: stats, relative heights, character map");
  survey_cmd->add_option("--rect", a.rect, "x,y,w,h")->required()->check(rect);
  survey_cmd->add_option("--datum", a.datum, "datum level (default: median height)");

  auto* find = cli.add_subcommand("find-site", "flat, dry anchors for a footprint (worldgen prediction)");
  find->add_option("--size", a.size, "w,h")->required()->check(ints_validator(2, "w,h"));
  find->add_option("--near", a.near, "x,y")->capture_default_str()->check(ints_validator(2, "x,y"));
  find->add_option("--radius", a.radius, "search radius")->capture_default_str();

  auto* prepare = cli.add_subcommand("prepare", "level a pad as an undo job");
  prepare->add_option("--rect", a.rect, "x,y,w,h")->required()->check(rect);
  prepare->add_option("--z", a.z, "foundation level (default: median height)");
  prepare->add_option("--edge", a.edge, "skirt or none")->capture_default_str();
  prepare->add_option("--water", a.water, "refuse or fill")->capture_default_str();

  auto* claim = cli.add_subcommand("claim", "bake and install a terrain claim");
  claim->add_option("--rect", a.rect, "x,y,w,h")->required()->check(rect);
  claim->add_option("--apron", a.apron, fmt::format("blend margin (default {})", CLAIM_APRON));
  claim->add_option("--name", a.name, "claim name (default claim_<x>_<y>)")->each([&](const std::string&) {
    a.name_given = true;
  });
  claim->add_flag("--no-rivers", a.no_rivers,
                  "bake with the river carve skipped — retro-rescue of a save that predates rivers");
  claim->add_option("--snow-line", a.snow, "claim-scoped snow line (sea-relative; 32767 = never)");
  claim->add_option("--glacier-line", a.glacier, "claim-scoped glacier line (sea-relative; 32767 = never)");
  claim->add_option("--tree-line", a.tree, "claim-scoped tree line (sea-relative; 32767 = never)");
  claim->add_flag("--no-alpine", a.no_alpine,
                  "shorthand: disable snow/glacier/tree altitude bands inside the claim");

  auto* build = cli.add_subcommand("build", "dry-run or apply a plan");
  build->add_option("plan", a.plan, "plan JSON file")->required();
  build->add_flag("--dry-run", a.dry_run, "report only; never writes");

  auto* sequence = cli.add_subcommand("sequence", "check plans as sequential applies");
  sequence
      ->add_option(
          "plans", a.plans,
          "plan JSON files in apply order — validated as simulated sequential applies (in memory; never "
          "writes)")
      ->required();

  auto* shoot = cli.add_subcommand("shoot", "headless photo tour");
  shoot
      ->add_option(
          "vantages", a.plan,
          "JSON: [{pos, look_at, hour?, name?}, ...] (or {\"vantages\": [...]}) — headless photo tour, "
          "exits WITHOUT saving")
      ->required();
  shoot->add_option("--size", a.shot_size, "picture size WxH")->capture_default_str();
  shoot->add_option("--out", a.out, "output dir (default screenshots/)");
  shoot->add_option("--tag", a.tag, "filename prefix (default: world name)");
  shoot->add_option("--settle", a.settle, "seconds chunk streaming must hold still before shooting")
      ->capture_default_str();

  auto* undo = cli.add_subcommand("undo", "restore the chunks of an undo job");
  undo->add_option("job", a.job, "job name")->required();

  auto* lift = cli.add_subcommand("register-lift", "register a lift destination");
  lift->add_option("--button", a.button, "x,y,z of a placed lift_button")->required();
  lift->add_option("--dest", a.dest, "x,y,z the rider arrives in (an AIR cell — feet land here)")->required();
  lift->add_option("--label", a.label, "label")->capture_default_str();
  lift->add_option("--heading", a.heading, "arrival heading in degrees (face the rider out of the lift)");

  auto* door = cli.add_subcommand("mark-door", "mark a working door");
  door->add_option("--cell", a.cell,
                   "x,y,z of a placed door BASE half — floats the working-entry diamond above its frame")
      ->required();
  door->add_option("--label", a.label, "label")->capture_default_str();
  door->add_flag("--remove", a.remove, "unmark the cell instead");

  auto* furnish_install = cli.add_subcommand("furnish-install", "install furnished rooms");
  furnish_install
      ->add_option(
          "--plan", a.plan,
          "the build's committed room-registry file; installs it into the save's interiors/ registry")
      ->required();
  auto* furnish_remove = cli.add_subcommand("furnish-remove", "remove furnished rooms");
  furnish_remove->add_option("--building", a.building, "building key (min-corner \"x,y,z\")")->required();
  furnish_remove->add_option("--anchor", a.anchor,
                             "x,y,z of one room record; omit to remove the whole building entry");

  cli.add_subcommand("jobs", "list the undo jobs");
  cli.add_subcommand("datasheet", "write the block datasheet documents into docs/");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e, out, err);
  } catch (const CLI::CallForAllHelp& e) {
    return cli.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    cli.exit(e, out, err);
    return 2;
  }
  const std::string verb = cli.get_subcommands().front()->get_name();

  if (verb == "datasheet") {
    try {
      write_datasheet(DOCS());
    } catch (const std::exception& e) {
      err << e.what() << "\n";
      return 1;
    }
    out << util::dumps(PlanJson{{"status", "ok"},
                                {"wrote", {"docs/blocks.json", "docs/blocks_brief.json", "docs/BLOCKS.md"}}})
        << "\n";
    return 0;
  }
  if (verb == "shoot" || verb == "furnish-install" || verb == "furnish-remove")
    return print(
        out, error_result(fmt::format("'{}' is not available in this build of the offline Build API", verb)));

  const bool mutating = verb == "prepare" || verb == "claim" || (verb == "build" && !a.dry_run) ||
                        verb == "undo" || verb == "register-lift" || verb == "mark-door";
  Lock lock;
  PlanJson result;
  try {
    check_world_name(a.world);
    const std::filesystem::path dir = save_dir(a.world);
    std::optional<PlanJson> holder;
    if (mutating) {
      try {
        lock = acquire(dir, "buildapi");
      } catch (const SaveLocked& e) {
        return print(out, PlanJson{{"status", "rejected"}, {"violations", PlanJson::array({e.what()})}});
      }
    } else {
      holder = peek(dir);
    }
    World world(a.world, a.seed);
    try {
      result = run_world_verb(verb, a, world);
    } catch (const PlanError& e) {
      result = PlanJson{{"status", "rejected"}, {"violations", PlanJson::array({e.what()})}};
    }
    if (holder) {
      auto field = [&](const char* key) {
        const auto it = holder->find(key);
        if (it == holder->end() || it->is_null()) return std::string("?");
        return it->is_string() ? it->get<std::string>() : it->dump();
      };
      if (!result.contains("warnings") || !result["warnings"].is_array())
        result["warnings"] = PlanJson::array();
      result["warnings"].push_back(fmt::format(
          "world '{}' is OPEN in a live {} (pid {}) — on-disk chunks may be stale; close it before applying "
          "builds",
          a.world, field("source"), field("pid")));
    }
  } catch (const std::exception& e) {
    lock.release();
    err << e.what() << "\n";
    return 1;
  }
  lock.release();
  return print(out, result);
}

}  // namespace qorvale
