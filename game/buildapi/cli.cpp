/*
 * Runs one Build API command from a command line and prints one JSON object as its answer. Parsing
 * fills a single Args structure shared by the subcommands; the chosen verb then runs against an
 * opened world, except that the datasheet and the photo tour take their own routes earlier. Verbs
 * that write hold the save's lock from before the world opens until after it closes, while the
 * others only look at who holds it. Refusals come back as a "rejected" answer and failures as an
 * "error" answer. The exit code follows the status: 0 for ok, 1 for a refusal or failed run, 2 for
 * bad usage.
 */
#include "game/buildapi/cli.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/claims.h"
#include "game/buildapi/datasheet.h"
#include "game/buildapi/factory.h"
#include "game/buildapi/furnish.h"
#include "game/buildapi/phototour.h"
#include "game/buildapi/registries.h"
#include "game/buildapi/verbs.h"
#include "game/world/config.h"
#include "game/world/config_terrain.h"
#include "game/world/savelock.h"
#include "game/world/world.h"
#include "game/world/world_files.h"
#include "util/cli.h"
#include "util/console.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/utf8.h"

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
    // The number must use up the whole part, so "1,,2", "1,2,", "1, 2" and "+1" are all refused;
    // from_chars accepts neither spaces nor a plus sign. A value too large for 64 bits sets ec.
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    out.push_back(v);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (out.size() != n) return std::nullopt;
  return out;
}

// Every number of the command line lies within the world's coordinate range, so nothing a
// verb computes from them can overflow.
bool in_range(std::int64_t v) { return v >= -WORLD_XY_LIMIT && v <= WORLD_XY_LIMIT; }

// Malformed text, a wrong count and a number out of range all give the same empty result, so
// callers describe the full expectation in their message.
std::optional<std::vector<std::int64_t>> bounded_integers(const std::string& text, std::size_t n) {
  auto v = integers(text, n);
  if (!v || !std::all_of(v->begin(), v->end(), in_range)) return std::nullopt;
  return v;
}

std::string range_text() { return fmt::format("integers within [-{0}, {0}]", WORLD_XY_LIMIT); }

// An empty string tells CLI11 that the value is accepted; other text is the error message. n and
// shape are captured by value because the validator outlives this call.
CLI::Validator ints_validator(std::size_t n, std::string shape) {
  return CLI::Validator(
      [n, shape](std::string& value) -> std::string {
        return bounded_integers(value, n)
                   ? std::string()
                   : "expected " + shape + " (" + range_text() + "), got '" + value + "'";
      },
      shape);
}

CLI::Validator bounded_validator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // Comparing end with the end of the text refuses trailing characters, such as the "x" in
        // "12x".
        if (ec != std::errc() || end != value.data() + value.size() || !in_range(v))
          return "expected one of the " + range_text() + ", got '" + value + "'";
        return {};
      },
      "INT");
}

CLI::Validator finite_validator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        double v = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // from_chars parses "inf" and "nan" as doubles, so finiteness needs its own test; a NaN
        // would slip through the size comparison, which is false for it.
        if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(v) ||
            std::fabs(v) > double(WORLD_XY_LIMIT))
          return fmt::format("expected a finite number within [-{0}, {0}], got '{1}'", WORLD_XY_LIMIT, value);
        return {};
      },
      "NUMBER");
}

// A malformed cell is a failure of the run, not a usage error.
PlanJson cell_arg(const std::string& text, const char* option) {
  // Used for options that have no validator of their own, so their format is first checked here,
  // when the verb runs and the world is already open.
  auto v = bounded_integers(text, 3);
  if (!v) throw std::runtime_error(fmt::format("{} must be x,y,z {}, got '{}'", option, range_text(), text));
  return PlanJson::array({(*v)[0], (*v)[1], (*v)[2]});
}

// A plan or room file: a regular file (a FIFO would block the run) of JSON, named when it fails.
PlanJson read_json_file(const std::string& path) {
  std::string text;
  // Reading and parsing are caught separately so that the message tells an unreadable file from
  // one that is not JSON.
  try {
    text = util::read_text(path);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("cannot read plan file '{}': {}", path, e.what()));
  }
  try {
    return util::loads(text);
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("plan file '{}' is not JSON: {}", path, e.what()));
  }
}

// utf8_next moves i past each valid character and returns false at the first invalid one. Empty
// text counts as valid.
bool is_text(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (!util::utf8_next(s, i)) return false;
  return true;
}

// Invalid UTF-8 inside an answer (a name echoed from a damaged file) would make it unwritable;
// such bytes print as U+FFFD instead.
void make_text(PlanJson& value) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    if (is_text(s)) return;
    std::string fixed;
    for (std::size_t i = 0; i < s.size();) {
      // The start is remembered because utf8_next may move i. After a failure the scan resumes one
      // byte past that start, so a byte 0xFF between "a" and "b" becomes one U+FFFD and the "b"
      // survives.
      const std::size_t at = i;
      if (util::utf8_next(s, i)) {
        fixed.append(s, at, i - at);
      } else {
        fixed += "\xEF\xBF\xBD";
        i = at + 1;
      }
    }
    value = fixed;
  } else if (value.is_structured()) {
    // Iterating a JSON object yields its values, so nested strings are repaired while object keys
    // stay as they are.
    for (auto& item : value) make_text(item);
  }
}

PlanJson error_result(std::string message) {
  return PlanJson{{"status", "error"}, {"violations", PlanJson::array({std::move(message)})}};
}

// One set of fields serves all subcommands, and some are shared: plan holds the plan file of
// build, the vantage file of shoot and the room file of furnish-install. The optional fields keep
// "not given" apart from any real value, so the verb can apply its own default.
struct Args {
  std::string world = "world";
  std::optional<std::int64_t> seed;
  std::string rect, size, near = "0,0";
  std::optional<std::int64_t> datum, z, apron, snow, glacier, tree;
  std::optional<double> heading;
  std::int64_t radius = 192;
  std::string edge = "skirt", water = "refuse", name, label, button, dest, cell, plan, building, anchor, out,
              tag, shot_size = "1280x720", job;
  // name_given separates an explicit empty --name, which the claim check refuses, from a missing
  // one, which gets a default name.
  bool name_given = false, no_rivers = false, no_alpine = false, dry_run = false, remove = false;
  double settle = 4.0;
  std::vector<std::string> plans;
};

// Writes the answer and derives the exit code from it: 0 when the status is "ok" or there is none,
// otherwise 1. The result is taken by value because repairing its text changes it.
int print(std::ostream& out, PlanJson result) {
  make_text(result);
  std::string text;
  try {
    text = util::dumps(result, 1);
  } catch (const std::exception& e) {
    text = util::dumps(error_result(std::string("the answer could not be written as JSON: ") + e.what()), 1);
    // The exit code below is read from result, so it must carry the error status too; otherwise an
    // answer that could not be written might still exit with 0.
    result = PlanJson{{"status", "error"}};
  }
  out << text << "\n" << std::flush;
  const auto status = result.find("status");
  return status == result.end() || *status == "ok" ? 0 : 1;
}

// A failure of the run: described on the error stream, and still one object on stdout.
int fail(std::ostream& out, std::ostream& err, const std::string& what, int code = 1) {
  std::string line = what;
  // Line breaks become spaces so that the failure takes up one line on the error stream; the JSON
  // answer keeps the original text.
  for (char& c : line)
    if (c == '\n') c = ' ';
  err << line << "\n" << std::flush;
  PlanJson result = error_result(what);
  // The exit code of print is dropped on purpose: the caller's code counts, 2 for a usage error
  // and 1 otherwise.
  print(out, result);
  return code;
}

// These names must match the add_subcommand calls in run. A subcommand missing here would be
// reported as unknown whenever its own arguments fail to parse.
const std::vector<std::string>& subcommand_names() {
  static const std::vector<std::string> names{
      "survey", "find-site",     "prepare",   "claim",           "build",          "sequence", "shoot",
      "undo",   "register-lift", "mark-door", "furnish-install", "furnish-remove", "jobs",     "datasheet"};
  return names;
}

// Which argument a text belongs to, for a message that names it.
std::string argument_name(int argc, const char* const* argv, int i) {
  const std::string_view arg = argv[i];
  if (arg.starts_with("--")) {
    // Cuts an argument such as "--name=value" at the equals sign, so that a bad value is reported
    // under its option. Without an equals sign the whole argument is taken.
    const std::string_view option = arg.substr(0, arg.find('='));
    if (is_text(option)) return std::string(option);
  }
  // The text before it is an option without "=", so this text is taken as that option's value. The
  // option is echoed only if it is valid UTF-8 itself.
  if (i > 1 && std::string_view(argv[i - 1]).starts_with("--") &&
      std::string_view(argv[i - 1]).find('=') == std::string_view::npos && is_text(argv[i - 1]))
    return argv[i - 1];
  (void)argc;
  if (i > 1) {
    const auto& names = subcommand_names();
    if (std::find(names.begin(), names.end(), std::string_view(argv[i - 1])) != names.end())
      return fmt::format("the argument of '{}'", argv[i - 1]);
  }
  return fmt::format("argument {}", i);
}

// The first word where a subcommand belongs when it names none, else empty.
std::optional<std::string> unknown_subcommand(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // These two options stand before the subcommand and take the next word as their value, which
    // must not be mistaken for a subcommand. The form "--world=name" is a single word and falls
    // under the dash test below.
    if (arg == "--world" || arg == "--seed") {
      ++i;
      continue;
    }
    if (arg.starts_with("-")) continue;
    const auto& names = subcommand_names();
    // The first bare word decides. For "--world alps biuld" the result is "biuld"; for a known
    // name it is empty, and the parser's own message is used.
    if (std::find(names.begin(), names.end(), arg) != names.end()) return std::nullopt;
    return std::string(arg);
  }
  return std::nullopt;
}

void add_warning(PlanJson& result, std::string text) {
  // Creates the list on first use, and replaces an existing "warnings" value that is not an array.
  if (!result.contains("warnings") || !result["warnings"].is_array()) result["warnings"] = PlanJson::array();
  result["warnings"].push_back(std::move(text));
}

// A refused or failed run on a save folder that did not exist before it leaves none behind:
// what it made goes while it still holds the lock, then the lock, then the folder, which is
// empty by then unless another run has taken the save meanwhile.
void remove_new_save(Lock& lock, const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // The lock file stays until the rest is gone, so no other run can take the save while it is
    // being emptied.
    if (lock.owned() && entry.path() == lock.path()) continue;
    std::filesystem::remove_all(entry.path(), ec);
  }
  lock.release();
  // This removal is not recursive: it fails on a folder that is not empty, which protects the
  // files of a run that took the save after the release. The error is deliberately ignored.
  std::filesystem::remove(dir, ec);
}

// The photo tour holds the lock for its children and opens no world itself: they do.
int run_shoot(const Args& a, std::ostream& out, std::ostream& err) {
  // Declared outside the try block so that the handler below can release it before the failure is
  // reported.
  Lock lock;
  PlanJson result;
  try {
    check_world_name(a.world);
    // Before the lock, whose file would leave a save folder behind.
    if (auto refused = phototour::refuse_unsaved(a.world)) return print(out, *refused);
    try {
      lock = acquire(save_dir(a.world), "buildapi");
    } catch (const SaveLocked& e) {
      // A save held by someone else is a refusal, not an error, so the answer has status
      // "rejected"; the exit code is still 1.
      return print(out, PlanJson{{"status", "rejected"}, {"violations", PlanJson::array({e.what()})}});
    }
    result =
        phototour::run(a.world, a.plan, a.shot_size, a.out.empty() ? "screenshots" : a.out, a.tag, a.settle);
  } catch (const std::exception& e) {
    lock.release();
    return fail(out, err, e.what());
  }
  lock.release();
  return print(out, result);
}

// Expects parsed arguments and an open world, with the lock already held for verbs that write. A
// PlanError leaving here is turned into a "rejected" answer by run; other exceptions become
// errors.
PlanJson run_world_verb(const std::string& verb, const Args& a, World& world) {
  BuildAPI api(world);
  if (verb == "survey") {
    // The result is dereferenced untested because the option's validator has already accepted the
    // same text with the same count. The same holds for --size and --near below.
    auto r = *integers(a.rect, 4);
    return verbs::survey(world, r[0], r[1], r[2], r[3], a.datum);
  }
  if (verb == "find-site") {
    auto s = *integers(a.size, 2), n = *integers(a.near, 2);
    return verbs::find_site(world, s[0], s[1], n[0], n[1], a.radius);
  }
  if (verb == "prepare") {
    auto r = *integers(a.rect, 4);
    return verbs::prepare(api, r[0], r[1], r[2], r[3], a.z, a.edge, a.water);
  }
  if (verb == "claim") {
    auto r = *integers(a.rect, 4);
    std::optional<PlanJson> dress;
    // Any one of the four options creates a full triple, so lines that were not given still need a
    // value.
    if (a.no_alpine || a.snow || a.glacier || a.tree) {
      auto line = [&](const std::optional<std::int64_t>& given, int configured) -> std::int64_t {
        return given ? *given : a.no_alpine ? DRESS_OFF : configured;
      };
      dress =
          PlanJson::array({line(a.snow, SNOW_LINE), line(a.glacier, GLACIER_LINE), line(a.tree, TREE_LINE)});
    }
    // The dress pointer refers to the local above, which lives until the call returns. The empty
    // provenance makes the claim verb write its default text.
    return claim_terrain(world, r[0], r[1], r[2], r[3], a.apron.value_or(CLAIM_APRON),
                         a.name_given ? std::optional<std::string>(a.name) : std::nullopt, !a.no_rivers, {},
                         true, dress ? &*dress : nullptr);
  }
  if (verb == "build") {
    const PlanJson plan = read_json_file(a.plan);
    return a.dry_run ? verbs::dry_run(api, plan) : verbs::apply(api, plan);
  }
  if (verb == "sequence") {
    PlanJson plans = PlanJson::array();
    // Command line order is kept, because each plan is checked on top of the ones before it.
    for (const std::string& p : a.plans) plans.push_back(read_json_file(p));
    return api.sequence_dry_run(plans);
  }
  if (verb == "undo") return verbs::undo(api, a.job);
  if (verb == "register-lift") {
    return register_lift(world, cell_arg(a.button, "--button"), cell_arg(a.dest, "--dest"), a.label,
                         a.heading);
  }
  if (verb == "mark-door") return mark_door(world, cell_arg(a.cell, "--cell"), a.label, a.remove);
  if (verb == "furnish-install") return furnish_install(world, read_json_file(a.plan));
  if (verb == "furnish-remove") {
    // Stays empty when --anchor is missing, which means the whole building entry is removed
    // instead of one room record.
    std::optional<std::array<std::int64_t, 3>> anchor;
    if (!a.anchor.empty()) {
      const PlanJson c = cell_arg(a.anchor, "--anchor");
      anchor = {c[0].get<std::int64_t>(), c[1].get<std::int64_t>(), c[2].get<std::int64_t>()};
    }
    return furnish_remove(world, a.building, anchor);
  }
  if (verb == "jobs") return verbs::jobs(api);
  // Reached only by a subcommand that is registered in run but has no branch here; run handles
  // datasheet and shoot before it gets this far.
  throw std::logic_error("unknown subcommand " + verb);
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // Text that is not UTF-8 could never be echoed in the JSON answer; it is refused before
  // anything else, naming the argument.
  for (int i = 1; i < argc; ++i) {
    if (!is_text(argv[i])) return fail(out, err, argument_name(argc, argv, i) + " is not UTF-8 text", 2);
  }
  // The parser writes straight into these fields, and the --name callback refers to them, so the
  // structure is declared before the parser and outlives it.
  Args a;
  CLI::App cli{
      "Brindlefray offline Build API (JSON out). Run with the game CLOSED — the live game holds chunks in "
      "memory and would overwrite edits."};
  cli.add_option("--world", a.world, "world name (the save folder under the saves folder)")
      ->capture_default_str();
  cli.add_option("--seed", a.seed,
                 "seed for the world store: used even for an existing world, and written into the meta by a "
                 "command that saves");
  const auto bounded = bounded_validator();
  // Exactly one subcommand is required, which is what lets get_subcommands().front() be used after
  // parsing.
  cli.require_subcommand(1);
  const auto rect = ints_validator(4, "x,y,w,h");

  auto* survey_cmd =
      cli.add_subcommand("survey", "summarize a rectangle: stats, relative heights, character map");
  survey_cmd->add_option("--rect", a.rect, "x,y,w,h")->required()->check(rect);
  survey_cmd->add_option("--datum", a.datum, "datum level (default: median height)")->check(bounded);

  auto* find = cli.add_subcommand("find-site", "flat, dry anchors for a footprint (worldgen prediction)");
  find->add_option("--size", a.size, "w,h")->required()->check(ints_validator(2, "w,h"));
  find->add_option("--near", a.near, "x,y")->capture_default_str()->check(ints_validator(2, "x,y"));
  find->add_option("--radius", a.radius, "search radius")->capture_default_str()->check(bounded);

  auto* prepare = cli.add_subcommand("prepare", "level a pad as an undo job");
  prepare->add_option("--rect", a.rect, "x,y,w,h")->required()->check(rect);
  prepare->add_option("--z", a.z, "foundation level (default: median height)")->check(bounded);
  prepare->add_option("--edge", a.edge, "skirt or none")->capture_default_str();
  prepare->add_option("--water", a.water, "refuse or fill")->capture_default_str();

  auto* claim = cli.add_subcommand("claim", "bake and install a terrain claim");
  claim->add_option("--rect", a.rect, "x,y,w,h")->required()->check(rect);
  claim->add_option("--apron", a.apron, fmt::format("blend margin (default {})", CLAIM_APRON))
      ->check(bounded);
  // The callback runs when the option is given a value, which marks even an empty name as given.
  claim->add_option("--name", a.name, "claim name (default claim_<x>_<y>)")->each([&](const std::string&) {
    a.name_given = true;
  });
  claim->add_flag("--no-rivers", a.no_rivers,
                  "bake with the river carve skipped — retro-rescue of a save that predates rivers");
  claim->add_option("--snow-line", a.snow, "claim-scoped snow line (sea-relative; 32767 = never)")
      ->check(bounded);
  claim->add_option("--glacier-line", a.glacier, "claim-scoped glacier line (sea-relative; 32767 = never)")
      ->check(bounded);
  claim->add_option("--tree-line", a.tree, "claim-scoped tree line (sea-relative; 32767 = never)")
      ->check(bounded);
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
  lift->add_option("--heading", a.heading, "arrival heading in degrees (face the rider out of the lift)")
      ->check(finite_validator());

  auto* door = cli.add_subcommand("mark-door", "mark a working door");
  door->add_option("--cell", a.cell,
                   "x,y,z of a placed door BASE half — floats the working-entry diamond above its frame")
      ->required();
  door->add_option("--label", a.label, "label")->capture_default_str();
  door->add_flag("--remove", a.remove, "unmark the cell instead");

  auto* install_cmd = cli.add_subcommand("furnish-install", "install furnished rooms");
  install_cmd
      ->add_option(
          "--plan", a.plan,
          "the build's committed room-registry file; installs it into the save's interiors/ registry")
      ->required();
  auto* remove_cmd = cli.add_subcommand("furnish-remove", "remove furnished rooms");
  remove_cmd->add_option("--building", a.building, "building key (min-corner \"x,y,z\")")->required();
  remove_cmd->add_option("--anchor", a.anchor,
                         "x,y,z of one room record; omit to remove the whole building entry");

  cli.add_subcommand("jobs", "list the undo jobs");
  cli.add_subcommand("datasheet", "write the block datasheet documents into docs/");

  try {
    // The help exceptions derive from ParseError, so their handlers must come first; otherwise a
    // request for help would end as a usage error with exit code 2.
    util::parse_command_line(cli, argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e, out, err);
  } catch (const CLI::CallForAllHelp& e) {
    return cli.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    // A mistyped subcommand gets a message listing the valid names in place of the parser's
    // general one.
    if (const auto word = unknown_subcommand(argc, argv)) {
      std::string valid;
      for (const std::string& n : subcommand_names()) valid += (valid.empty() ? "" : ", ") + n;
      return fail(out, err, fmt::format("unknown subcommand '{}' — valid subcommands: {}", *word, valid), 2);
    }
    return fail(out, err, e.what(), 2);
  }
  const std::string verb = cli.get_subcommands().front()->get_name();

  // Handled before any world, lock or save folder is touched, since the documents are written to
  // the docs folder and need no world.
  if (verb == "datasheet") {
    try {
      write_datasheet(DOCS());
    } catch (const std::exception& e) {
      return fail(out, err, e.what());
    }
    out << util::dumps(PlanJson{{"status", "ok"},
                                {"wrote", {"docs/blocks.json", "docs/blocks_brief.json", "docs/BLOCKS.md"}}})
        << "\n";
    return 0;
  }
  // The shipped showcase worlds reach the player's saves before any verb looks for one, as they
  // do when the game starts: an installed copy's command line sees them before the game has run.
  install_bundled_worlds();
  if (verb == "shoot") return run_shoot(a, out, err);

  // This decides between taking the lock and merely looking at it. A new verb that writes to the
  // save must be added here, or it runs without the lock, skips the clearing of leftovers and
  // leaves a new folder behind when refused.
  const bool mutating = verb == "prepare" || verb == "claim" || (verb == "build" && !a.dry_run) ||
                        verb == "undo" || verb == "register-lift" || verb == "mark-door" ||
                        verb == "furnish-install" || verb == "furnish-remove";
  // The lock, the folder and made_folder live outside the try block because the handler needs them
  // to clean up after a failure.
  Lock lock;
  PlanJson result;
  std::filesystem::path dir;
  bool made_folder = false;
  try {
    check_world_name(a.world);
    dir = save_dir(a.world);
    // Taken before the lock, whose file creates the folder.
    std::error_code ec;
    const bool folder_existed = std::filesystem::exists(dir, ec);
    std::optional<PlanJson> holder;
    if (mutating) {
      try {
        lock = acquire(dir, "buildapi");
      } catch (const SaveLocked& e) {
        // Returning here skips the cleanup below, which is right: made_folder is still false and
        // the folder belongs to the holder.
        return print(out, PlanJson{{"status", "rejected"}, {"violations", PlanJson::array({e.what()})}});
      }
    } else {
      // Read-only verbs go ahead even when another process has the world open; the holder is kept
      // only for the warning added to the answer.
      holder = peek(dir);
    }
    // What a killed writer left is cleared before this run writes anything.
    if (mutating) remove_save_leftovers(dir);
    const bool world_existed = std::filesystem::exists(dir / "meta.json", ec);
    // Only a folder this run made, under its own lock, is ever removed again.
    made_folder = mutating && !folder_existed && !world_existed;
    std::int64_t seed = 0;
    {
      // The inner scope closes the world before the folder may be removed and the lock released,
      // so nothing of it is still open at that point.
      World world(a.world, a.seed);
      seed = world.seed();
      // Applies to a world without a meta file and without --seed, where nothing is saved that
      // would keep the seed. The message goes through the console sink and so stays out of the
      // JSON answer.
      if (!world_existed && !a.seed && !mutating && verb != "jobs") {
        util::say(fmt::format(
            "[buildapi] world '{}' was never saved: this run rolled seed {} and the next will roll another — "
            "pass --seed {} to describe the same world again",
            a.world, seed, seed));
      }
      try {
        result = run_world_verb(verb, a, world);
      } catch (const PlanError& e) {
        // Caught inside the scope so that a refused plan continues below and still receives the
        // warnings and the folder cleanup.
        result = PlanJson{{"status", "rejected"}, {"violations", PlanJson::array({e.what()})}};
      }
    }
    // A mistyped world name must not pass unnoticed: the answer says when the world had no
    // save folder, and when this run created it (chunks without a meta count as there).
    if (!folder_existed && !holder) {
      // Tested again after the verb has run: a meta file that exists now was made by this run,
      // while a refused or read-only verb leaves the world missing and gets the other warning.
      const bool created = std::filesystem::exists(dir / "meta.json", ec);
      add_warning(result,
                  created ? fmt::format("world '{}' did not exist: this run created it with seed {} — check "
                                        "--world if you meant another",
                                        a.world, seed)
                          : fmt::format("world '{}' does not exist (no save in {}) — check --world", a.world,
                                        util::path_text(SAVES)));
    }
    if (holder) {
      auto field = [&](const char* key) {
        // The holder's record may lack a field or have it null, which prints as "?". Values that
        // are not strings, such as a numeric pid, are written as JSON.
        const auto it = holder->find(key);
        if (it == holder->end() || it->is_null()) return std::string("?");
        return it->is_string() ? it->get<std::string>() : it->dump();
      };
      add_warning(result, fmt::format("world '{}' is OPEN in a live {} (pid {}) — on-disk chunks may be "
                                      "stale; close it before applying builds",
                                      a.world, field("source"), field("pid")));
    }
  } catch (const std::exception& e) {
    // The world has already been destroyed by unwinding here. remove_new_save needs the lock still
    // held, so it comes before the release, which also serves runs that did not create the folder.
    if (made_folder) remove_new_save(lock, dir);
    lock.release();
    return fail(out, err, e.what());
  }
  const auto status = result.find("status");
  // A refusal is not an exception, so it needs its own cleanup. An answer without a status counts
  // as success, as it does in print.
  if (made_folder && status != result.end() && *status != "ok") remove_new_save(lock, dir);
  lock.release();
  return print(out, result);
}

}  // namespace

// Wraps run so that an exception escaping it still gives a JSON answer and an exit code.
int run_buildapi(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // Every log line of the world store and the libraries goes to the error stream: standard
  // output carries the one JSON answer alone.
  struct SinkSwap {
    // set_console_sink returns the sink it replaces, which is kept here and put back by the
    // destructor on every way out. The temporary sink refers to err by reference, so it must not
    // stay installed after this call.
    util::ConsoleSink previous;
    ~SinkSwap() { util::set_console_sink(std::move(previous)); }
  } swap{util::set_console_sink([&err](std::string_view line) { err << line << "\n" << std::flush; })};
  try {
    return run(argc, argv, out, err);
  } catch (const std::exception& e) {
    return fail(out, err, e.what());
  } catch (...) {
    // An exception not derived from std::exception carries no text to pass on, so a fixed message
    // stands in for it.
    return fail(out, err, "unexpected failure");
  }
}

}  // namespace qorvale
