/*
 * Builds the tables behind a settings panel: tunable rows, one-shot actions and named presets,
 * with the lookups that work on them. Each row pairs its allowed values with an applier, which
 * calls a function held in KnobSystems, writes a shared setting directly, or does nothing when the
 * value only matters at launch. Values travel as JSON values, so the helpers at the top decide how
 * they convert and when two count as the same option. value_of finds a row's present value and
 * apply_all feeds it to that row's applier. The tables are built on first use and then stay in
 * place, so pointers from the find functions remain good while the program runs.
 */
#include "game/ui/knobs.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>
#include <system_error>

#include "game/world/config.h"
#include "game/world/config_film.h"
#include "game/world/config_render.h"
#include "game/world/settings.h"
#include "util/console.h"
#include "util/process.h"

namespace qorvale {
namespace fs = std::filesystem;

namespace {

using Options = std::vector<std::pair<KnobValue, std::string>>;

// Python's truth of a settings value: the ocean row and every on/off row take it this way.
bool truth(const KnobValue& v) {
  // Each JSON type has its own test of emptiness. The text "false" counts as true because it is
  // not empty, while null matches no branch and ends up false.
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

// A whole number from a number or a boolean, truncated toward zero as int() does.
int whole(const KnobValue& v) {
  // JSON keeps booleans apart from numbers, so true and false need their own branch to become 1
  // and 0.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return static_cast<int>(v.get<long long>());
  if (v.is_number()) {
    const double d = v.get<double>();
    // NaN and infinity have no integer form, and casting them to int is undefined, so they are
    // refused before the cast. A finite 10.9 becomes 10 and -10.9 becomes -10.
    if (!std::isfinite(d)) throw std::invalid_argument("not a whole number: " + v.dump());
    return static_cast<int>(std::trunc(d));
  }
  // Text, null, arrays and objects end here. Inside apply_all the exception costs only the row
  // being applied.
  throw std::invalid_argument("not a number: " + v.dump());
}

// Keeps the fraction, unlike whole. A setting stored as the integer 70 arrives as 70.0, so the
// distance row accepts either form.
double real(const KnobValue& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  throw std::invalid_argument("not a number: " + v.dump());
}

// Does no conversion: a number is refused, not turned into its digits.
std::string text(const KnobValue& v) {
  if (!v.is_string()) throw std::invalid_argument("not a text: " + v.dump());
  return v.get<std::string>();
}

// A numeric view of a value, exact for integers: 64-bit integers beyond 2^53 stay apart.
struct Numeric {
  // The kind says which one of the three fields below holds the value; the other two stay zero and
  // mean nothing.
  enum class Kind { none, sint, uint, real } kind = Kind::none;
  long long s = 0;
  unsigned long long u = 0;
  double d = 0.0;
};

// Booleans become 1 and 0, which makes true equal to 1 in every later comparison.
Numeric numeric(const KnobValue& v) {
  Numeric n;
  if (v.is_boolean()) {
    n.kind = Numeric::Kind::sint;
    n.s = v.get<bool>() ? 1 : 0;
  } else if (v.is_number_unsigned()) {
    // This test has to come before the general integer one, which also accepts unsigned values.
    // Read as signed, a number above 2^63 - 1 would turn negative.
    n.kind = Numeric::Kind::uint;
    n.u = v.get<unsigned long long>();
  } else if (v.is_number_integer()) {
    n.kind = Numeric::Kind::sint;
    n.s = v.get<long long>();
  } else if (v.is_number_float()) {
    n.kind = Numeric::Kind::real;
    n.d = v.get<double>();
  }
  // Text, null, arrays and objects leave the kind at none, which tells values_equal to compare
  // some other way.
  return n;
}

// Exact: a float equals an integer only when it is that very whole number, so 2^53 + 1 and
// its rounded float stay apart.
bool integer_equals(const Numeric& i, double f) {
  // Turns away fractions, and NaN too, since NaN is not equal to itself. Infinity passes this line
  // and is stopped by the range checks below.
  if (!(f == std::trunc(f))) return false;
  // The range is checked before the cast because converting an out-of-range float to an integer is
  // undefined. The upper bound is 2^64 and is excluded, as the largest unsigned value is one less.
  if (i.kind == Numeric::Kind::uint)
    return f >= 0.0 && f < 18446744073709551616.0 && static_cast<unsigned long long>(f) == i.u;
  // The lower bound -2^63 is a valid signed value and is included; 2^63 is not. With i at
  // 9007199254740993 and f at 9007199254740992.0, the cast gives ...992 and the two differ,
  // whereas converting i to double would have made them equal.
  return f >= -9223372036854775808.0 && f < 9223372036854775808.0 && static_cast<long long>(f) == i.s;
}

bool numeric_equal(const Numeric& a, const Numeric& b) {
  using K = Numeric::Kind;
  if (a.kind == K::real && b.kind == K::real) return a.d == b.d;
  // The integer side goes first and the float second, so the arguments swap depending on which
  // side is real.
  if (a.kind == K::real) return integer_equals(b, a.d);
  if (b.kind == K::real) return integer_equals(a, b.d);
  if (a.kind == b.kind) return a.kind == K::uint ? a.u == b.u : a.s == b.s;
  // One side is signed and the other unsigned from here on, so sort them out before comparing.
  const Numeric& u = a.kind == K::uint ? a : b;
  const Numeric& s = a.kind == K::uint ? b : a;
  // The sign test must come first: cast to unsigned, -1 would become 2^64 - 1 and could match a
  // huge value.
  return s.s >= 0 && static_cast<unsigned long long>(s.s) == u.u;
}

// The appliers. Each reaches its system through the operation table and does nothing while
// that system is absent.
template <class Op, class... Args>
void call(const Op& op, Args&&... args) {
  if (op) op(std::forward<Args>(args)...);
}

// Leaves the live and boot flags untouched; rows that need one set it on k.back() right after
// being added.
Knob knob(std::string name, std::string label, Options options, KnobValue fallback,
          std::function<void(const KnobSystems&, const KnobValue&)> apply, std::string hint) {
  Knob k;
  k.name = std::move(name);
  k.label = std::move(label);
  k.options = std::move(options);
  k.default_value = std::move(fallback);
  k.apply = std::move(apply);
  k.hint = std::move(hint);
  return k;
}

// Every row made here defaults to true. The value passes through truth, so a stored 0 or 1 works
// as well as a boolean.
Knob on_off(std::string name, std::string label, std::function<void(const KnobSystems&, bool)> apply,
            std::string hint) {
  return knob(
      std::move(name), std::move(label), ON_OFF(), true,
      [apply = std::move(apply)](const KnobSystems& app, const KnobValue& v) { apply(app, truth(v)); },
      std::move(hint));
}

// The order of the rows here is also the order in which apply_all applies them.
std::vector<Knob> make_knobs() {
  std::vector<Knob> k;
  Options distances;
  for (int d : {6, 8, 10, 12, 14, 16}) distances.emplace_back(d, fmt::format("{} chunks", d));
  k.push_back(knob(
      "view_distance", "view distance", distances, 10,
      [](const KnobSystems& app, const KnobValue& v) { call(app.set_view_distance, whole(v)); },
      "THE lever — bigger than everything else combined. Melbourne dusk floors: 16=12.5ms  14=10.1  "
      "12=8.2  10=6.6  8=5.8."));
  // A live row is skipped by apply_all, and value_of asks the running system for its value instead
  // of reading the stored settings.
  k.back().live = true;
  k.push_back(knob(
      "chunk_attach", "chunk attach / frame", {{2, "2 (smoothest)"}, {4, "4"}, {6, "6 (default)"}, {8, "8"}},
      6, [](const KnobSystems&, const KnobValue& v) { ATTACH_PER_FRAME = whole(v); },
      "GeomNodes built on the main thread per frame, ~1ms each. Lower = smaller streaming spikes, slower "
      "fill-in."));
  k.push_back(knob(
      "flora", "flora detail", {{"mesh", "3-D models"}, {"sprite", "pixel art"}}, "mesh",
      [](const KnobSystems& app, const KnobValue& v) {
        const std::string style = text(v);
        // Checked before the choice below, which would otherwise take any unknown text for sprite.
        if (style != "mesh" && style != "sprite")
          throw std::invalid_argument("unknown flora style: " + style);
        call(app.set_flora_style, style == "mesh" ? FloraStyle::mesh : FloraStyle::sprite);
      },
      "Sprite mode drops the stamped plant/tree geometry. At noise in the CBD — try it in forest. Ctrl+V is "
      "the hotkey."));
  // Live for the same reason as the view distance: value_of takes the style from FLORA_STYLE.
  k.back().live = true;
  k.push_back(on_off(
      "shadows", "sun shadows", [](const KnobSystems& app, bool on) { call(app.set_shadows, on); },
      "-1.7ms off, but it is also most of the dusk look — try the distance row first and cut this last."));
  k.push_back(knob(
      "shadow_soft", "shadow softness", {{3, "soft 3x3"}, {1, "hard 1-tap"}}, 3,
      [](const KnobSystems& app, const KnobValue& v) { call(app.set_shadow_filter_size, whole(v)); },
      "3x3 PCF averages 9 hardware taps. Measured at noise here — keep it soft unless the box is much "
      "slower than this one."));
  // The options are doubles, but a stored integer 70 still matches 70.0, because values_equal
  // compares the numbers and not their types.
  k.push_back(knob(
      "shadow_dist", "shadow distance", {{110.0, "110 m"}, {70.0, "70 m"}, {45.0, "45 m"}}, 110.0,
      [](const KnobSystems&, const KnobValue& v) { SHADOW_EXTENT_RADIUS = real(v); },
      "Biggest lighting knob: -2.0ms at 45 m, and it SHARPENS them (same 4096 map over less ground). "
      "Distant shadows vanish."));
  k.push_back(on_off(
      "block_lights", "block lights", [](const KnobSystems& app, bool on) { call(app.set_block_lights, on); },
      "-0.6ms. Torch/glowstone/lantern PointLights; off unbinds them entirely, so placed torches stop "
      "lighting."));
  k.push_back(on_off(
      "animals", "animals", [](const KnobSystems& app, bool on) { call(app.set_animals, on); },
      "-1.1ms, AND the main source of frame-time variance in a take (Actors load mid-shot). Herds are "
      "kept, hidden + un-ticked."));
  k.push_back(knob(
      "traffic", "traffic (cars)", {{0, "OFF"}, {20, "20 cars"}, {30, "30 (default)"}, {40, "40 cars"}}, 30,
      [](const KnobSystems& app, const KnobValue& v) { call(app.set_traffic_budget, whole(v)); },
      "City streets only (needs a district traffic asset). Instanced cars on a vectorised car-following "
      "model — measured at noise. OFF hides the layer; the cars stay."));
  k.push_back(on_off(
      "weather_fx", "weather effects", [](const KnobSystems& app, bool on) { call(app.set_weather_fx, on); },
      "Precipitation quads only. Cloud cover, storm light and the audio beds keep running — the sky is "
      "unchanged."));
  k.push_back(on_off(
      "horizon_ring", "horizon ring", [](const KnobSystems& app, bool on) { call(app.set_horizon_ring, on); },
      "Far-field terrain beyond the chunk stream. Measured FREE (at noise) — off just loses you the distant "
      "massifs."));
  k.push_back(on_off(
      "ocean", "ocean surface", [](const KnobSystems& app, bool on) { call(app.set_ocean_visible, on); },
      "The sea-level water plane. Off means the sea is not drawn at all — inland shots only."));
  k.push_back(on_off(
      "bloom", "bloom", [](const KnobSystems& app, bool on) { call(app.set_bloom, on); },
      "Five-level blur chain on the whole frame. -0.5ms — one of the cheapest looks in the game, keep it."));
  // Spelled out instead of using on_off, which would make it default to true. OFF is also listed
  // first, so index_of gives OFF for an unlisted value.
  k.push_back(knob(
      "ssao", "ambient occlusion", {{false, "OFF"}, {true, "ON"}}, false,
      [](const KnobSystems& app, const KnobValue& v) { call(app.set_ssao, truth(v)); },
      "Screen-space AO — OFF by default (the terrain already carries baked AO in vertex colour). Adds "
      "contact shading, costs fill."));
  k.push_back(on_off(
      "lens_flare", "lens flare", [](const KnobSystems& app, bool on) { call(app.set_lens_flare, on); },
      "The occluding sun flare. L is the hotkey."));
  k.push_back(knob(
      "msaa", "anti-aliasing", {{4, "4x (next launch)"}, {2, "2x (next launch)"}, {0, "off (next launch)"}},
      4, [](const KnobSystems&, const KnobValue&) {},
      "Multisampling is fixed when the window is created — this row takes effect on the NEXT launch."));
  // The applier is empty, so there is nothing to run for this row. The flag makes apply_all pass
  // over it, while value_of still reports the stored choice.
  k.back().boot = true;
  k.push_back(knob(
      "vsync", "vertical sync", {{true, "ON (next launch)"}, {false, "OFF (next launch)"}}, true,
      [](const KnobSystems&, const KnobValue&) {},
      "ON paces frames to the display and is usually SMOOTHER for capture; OFF uncaps and shows the true "
      "headroom."));
  k.back().boot = true;
  k.push_back(knob(
      "capture_fps", "capture frame rate", {{60, "60 fps"}, {30, "30 fps"}}, 60,
      [](const KnobSystems&, const KnobValue& v) { CAPTURE_FPS = whole(v); },
      "F9/F8 output rate. 30 conforms cleanly from ~35 fps up — the single best fix if takes still judder "
      "at 60."));
  k.push_back(on_off(
      "door_markers", "door markers", [](const KnobSystems& app, bool on) { call(app.set_door_markers, on); },
      "Green diamond over doors that open into real interiors (marked by their builds). OFF hides every "
      "marker."));
  k.push_back(on_off(
      "minimap", "minimap", [](const KnobSystems& app, bool on) { call(app.set_minimap, on); },
      "North-up street map, bottom left (worlds with map data — Melbourne). N toggles, Shift+N zooms in, "
      "Alt+N big map."));
  // The applier hands the text on without checking it against the options. In apply_all that is
  // covered by value_of, which swaps an unlisted stored value for the default.
  k.push_back(knob(
      "minimap_size", "map size", {{"normal", "NORMAL"}, {"large", "LARGE"}}, "normal",
      [](const KnobSystems& app, const KnobValue& v) { call(app.set_minimap_size, text(v)); },
      "LARGE doubles the widget AND the ground it shows — more map, not magnification. Alt+N is the "
      "hotkey."));
  // This row and the next two share one system function and differ only in the layer key they
  // pass, so the key must match what that function expects.
  k.push_back(on_off(
      "minimap_doors", "map: door markers",
      [](const KnobSystems& app, bool on) { call(app.set_minimap_layer, "doors", on); },
      "Green diamonds on the map for marked working doors — the street-level twin of the 3-D diamonds above "
      "them."));
  k.push_back(on_off(
      "minimap_lifts", "map: lift lobbies",
      [](const KnobSystems& app, bool on) { call(app.set_minimap_layer, "lifts", on); },
      "Gold squares where a registered lift button waits — apartment lobbies and their floors."));
  k.push_back(on_off(
      "minimap_home", "map: home beacon",
      [](const KnobSystems& app, bool on) { call(app.set_minimap_layer, "home", on); },
      "Teal dot on your home beacon; off the map edge it becomes a chevron pointing home — a compass from "
      "anywhere."));
  k.push_back(on_off(
      "interiors", "interiors", [](const KnobSystems& app, bool on) { call(app.set_interiors, on); },
      "Furnished rooms behind real doors (buildings with room registries). OFF empties every room "
      "instantly."));
  return k;
}

std::optional<std::string> teleport_spawn(const KnobSystems& app) {
  // Death is checked before anything is moved. If no player_dead function is set, the player
  // counts as alive.
  if (app.player_dead && app.player_dead()) return "already respawning";
  // Throws where the knob appliers would quietly skip a missing system, since the player asked for
  // this directly and needs an answer.
  if (!app.teleport_to_spawn) throw std::runtime_error("no player to move");
  return app.teleport_to_spawn() ? "returning to the home beacon"
                                 : "no home beacon — returning to the world spawn";
}

}  // namespace

// An unlisted value gives 0, the same as the first option. For view_distance, 10 gives 2 but 11
// gives 0, so call valid first where the difference matters.
std::size_t Knob::index_of(const KnobValue& value) const {
  for (std::size_t i = 0; i < options.size(); ++i)
    if (values_equal(options[i].first, value)) return i;
  return 0;
}

// Uses the same comparison as index_of: for view_distance 10.0 passes and the text "10" does not.
// For shadow_soft, true passes as 1.
bool Knob::valid(const KnobValue& value) const {
  for (const auto& [v, shown] : options)
    if (values_equal(v, value)) return true;
  return false;
}

// Numbers and booleans compare by value, text by content. Mixed pairs such as 1 and "1" are
// unequal, and so are null, arrays and objects, even against themselves.
bool values_equal(const KnobValue& a, const KnobValue& b) {
  const Numeric x = numeric(a), y = numeric(b);
  if (x.kind != Numeric::Kind::none && y.kind != Numeric::Kind::none) return numeric_equal(x, y);
  if (a.is_string() && b.is_string())
    return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
  return false;
}

// ON comes first, so index_of shows ON for an unlisted value.
const std::vector<std::pair<KnobValue, std::string>>& ON_OFF() {
  static const Options options = {{true, "ON"}, {false, "OFF"}};
  return options;
}

// find_knob hands out pointers into this vector, so it must not be resized or reordered once
// built.
const std::vector<Knob>& KNOBS() {
  static const std::vector<Knob> knobs = make_knobs();
  return knobs;
}

const std::vector<Action>& ACTIONS() {
  static const std::vector<Action> actions = {
      {"teleport_spawn", "stuck? go to spawn", "TELEPORT", teleport_spawn,
       "teleports to this map's home beacon (the world spawn if it has none) — use it when the world has "
       "trapped you"},
      {"vellomar", "edit your film", "VELLOMAR",
       [](const KnobSystems&) -> std::optional<std::string> {
         // The returned text, whether success or refusal, becomes the action's message. A failed
         // start throws through here to whoever ran the action.
         return open_film_editor(FROZEN, ROOT, CAPTURES);
       },
       "opens the Vellomar editor over captures/ — cull takes, lay music, export the movie (F8+Enter shoots "
       "the takes)"},
  };
  return actions;
}

const std::vector<Preset>& PRESETS() {
  // Columns: shadows, shadow_soft, shadow_dist, block_lights, animals, weather_fx, horizon_ring,
  // ocean, bloom, ssao, lens_flare, chunk_attach, then the rows only some presets name.
  const auto preset = [](std::string label, int soft, double dist, bool lights, bool animals, bool weather,
                         bool ring, bool bloom, bool ssao, bool flare, int attach,
                         std::optional<int> capture_fps, int view, std::optional<std::string> flora) {
    // Shadows and ocean are written as true for every preset, so they are not parameters. Each
    // value given below must be among its row's options to pass valid; nothing here checks that.
    Preset p;
    p.label = std::move(label);
    p.values = {{"shadows", true},        {"shadow_soft", soft}, {"shadow_dist", dist},
                {"block_lights", lights}, {"animals", animals},  {"weather_fx", weather},
                {"horizon_ring", ring},   {"ocean", true},       {"bloom", bloom},
                {"ssao", ssao},           {"lens_flare", flare}, {"chunk_attach", attach}};
    // Only SMOOTH CAPTURE gives a rate, 30. The others carry no capture_fps entry at all, which is
    // different from carrying the default of 60.
    if (capture_fps) p.values.emplace_back("capture_fps", *capture_fps);
    p.values.emplace_back("view_distance", view);
    // Present only in PERFORMANCE, as "sprite".
    if (flora) p.values.emplace_back("flora", *flora);
    return p;
  };
  static const std::vector<Preset> presets = {
      preset("QUALITY", 3, 110.0, true, true, true, true, true, true, true, 6, std::nullopt, 12,
             std::nullopt),
      preset("BALANCED", 3, 110.0, true, true, true, true, true, false, true, 6, std::nullopt, 10,
             std::nullopt),
      preset("PERFORMANCE", 1, 45.0, false, true, false, false, false, false, false, 4, std::nullopt, 8,
             "sprite"),
      preset("SMOOTH CAPTURE", 3, 110.0, true, false, false, true, true, false, true, 2, 30, 12,
             std::nullopt),
  };
  return presets;
}

// The result points into the static table, so callers must not free it. An unknown name gives
// nullptr.
const Knob* find_knob(const std::string& name) {
  for (const Knob& k : KNOBS())
    if (k.name == name) return &k;
  return nullptr;
}

const Action* find_action(const std::string& name) {
  for (const Action& a : ACTIONS())
    if (a.name == name) return &a;
  return nullptr;
}

// Presets have no separate name, so changing a label in the table also changes the key it is found
// by.
const Preset* find_preset(const std::string& label) {
  for (const Preset& p : PRESETS())
    if (p.label == label) return &p;
  return nullptr;
}

KnobValue value_of(const KnobSystems& app, const Knob& knob) {
  // Comes from the running system, not the stored settings; with no such function set, the default
  // stands in.
  if (knob.name == "view_distance")
    return app.view_distance ? KnobValue(app.view_distance()) : knob.default_value;
  if (knob.name == "flora") return std::string(flora_style_name(FLORA_STYLE.load()));
  const auto it = SETTINGS.find(knob.name);
  // A missing or unlisted stored value gives the default: a stored traffic of 25 is not an option,
  // so the row reads as 30.
  if (it == SETTINGS.end() || !knob.valid(*it)) return knob.default_value;
  return *it;
}

void apply_all(const KnobSystems& app) {
  for (const Knob& k : KNOBS()) {
    // For live rows value_of reads back what is already in force, so applying it would change
    // nothing; boot rows have empty appliers.
    if (k.live || k.boot) continue;
    // The try sits inside the loop so that one row that throws is reported and the rows after it
    // are still applied.
    try {
      k.apply(app, value_of(app, k));
    } catch (const std::exception& e) {
      util::say(fmt::format("[perf] could not apply {}: {}", k.name, e.what()));
    }
  }
}

fs::path film_editor_program(const fs::path& root) { return root / "tools" / "vellomar" / "vellomar"; }

// Expected obstacles come back as text to show the player; only a failure to start the program
// throws.
std::string open_film_editor(bool installed, const fs::path& root, const fs::path& captures) {
  const fs::path program = film_editor_program(root);
  std::error_code ec;
  // The installed flag is tested first, so the disk is not touched when it is set. Passing ec
  // makes a file system error count as no file instead of throwing.
  if (installed || !fs::is_regular_file(program, ec)) return "Vellomar ships with the dev tree, not the exe";
  if (!util::find_program("ffmpeg")) return "Vellomar needs ffmpeg on the search path";
  std::string error;
  // The editor gets the captures folder as its only argument. On failure the reason is written to
  // error, which becomes the exception's message.
  if (!util::spawn_detached({program.string(), captures.string()}, root, &error))
    throw std::runtime_error(error);
  return "Vellomar opening — it loads your newest film folder";
}

}  // namespace qorvale
