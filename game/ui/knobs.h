#pragma once
// The game's tunable settings as one table of knobs (a named row with its allowed values and
// an applier that pushes a value onto the system it drives), the actions (rows that do one
// thing and store nothing) and the four presets. A knob's name is its key in the settings
// file. Main thread only.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "game/world/config_flora.h"

namespace qorvale {

using KnobValue = nlohmann::ordered_json;

// The running game as the knobs see it: one operation per driven system. An operation left
// empty stands for an absent system, and its row then does nothing.
struct KnobSystems {
  std::function<int()> view_distance;  // the chunk manager's current one
  std::function<void(int)> set_view_distance;
  std::function<void(FloraStyle)> set_flora_style;
  std::function<void(bool)> set_shadows;
  std::function<void(int)> set_shadow_filter_size;
  std::function<void(bool)> set_block_lights;
  std::function<void(bool)> set_animals;
  std::function<void(int)> set_traffic_budget;
  std::function<void(bool)> set_weather_fx;
  std::function<void(bool)> set_horizon_ring;
  std::function<void(bool)> set_ocean_visible;  // only while the world has a sea surface
  std::function<void(bool)> set_bloom;
  std::function<void(bool)> set_ssao;
  std::function<void(bool)> set_lens_flare;
  std::function<void(bool)> set_door_markers;
  std::function<void(bool)> set_minimap;
  std::function<void(const std::string&)> set_minimap_size;
  std::function<void(const std::string& layer, bool on)> set_minimap_layer;
  std::function<void(bool)> set_interiors;
  // The player, for the emergency teleport.
  std::function<bool()> player_dead;
  std::function<bool()> teleport_to_spawn;  // true when it used the home beacon
};

struct Knob {
  std::string name;
  std::string label;
  std::vector<std::pair<KnobValue, std::string>> options;  // value, button text
  KnobValue default_value;
  std::function<void(const KnobSystems&, const KnobValue&)> apply;
  std::string hint;
  bool live = false;  // read from the running game, never stored
  bool boot = false;  // takes effect at the next launch; its applier does nothing

  // The position of the first option equal to `value`; 0 when none is.
  std::size_t index_of(const KnobValue& value) const;
  bool valid(const KnobValue& value) const;
};

struct Action {
  std::string name;
  std::string label;
  std::string button;
  // The line to show on the HUD, or nothing.
  std::function<std::optional<std::string>(const KnobSystems&)> run;
  std::string hint;
};

struct Preset {
  std::string label;
  std::vector<std::pair<std::string, KnobValue>> values;  // in the order they apply
};

const std::vector<std::pair<KnobValue, std::string>>& ON_OFF();
const std::vector<Knob>& KNOBS();
const std::vector<Action>& ACTIONS();
const std::vector<Preset>& PRESETS();
// Null when no row has that name.
const Knob* find_knob(const std::string& name);
const Action* find_action(const std::string& name);
const Preset* find_preset(const std::string& label);

// Settings values compare by value: numbers and booleans numerically (110 equals 110.0, true
// equals 1 and false 0.0), strings by equality; anything else is never equal.
bool values_equal(const KnobValue& a, const KnobValue& b);

// A knob's current value: live rows ask the running game; the others take the stored value
// from SETTINGS, or the default when it is absent or not one of the row's options.
KnobValue value_of(const KnobSystems& app, const Knob& knob);

// Pushes every row that is neither live nor boot-time onto the systems, in table order. An
// applier that fails prints "[perf] could not apply {name}: {e}" and the push goes on.
void apply_all(const KnobSystems& app);

// The film editor lives outside the game, in the source tree only, as
// `<root>/tools/vellomar/vellomar`. It is started detached, with the program root as its
// working folder and the captures folder as its one argument, and needs ffmpeg on the search
// path. Returns the line for the HUD; throws std::runtime_error when it cannot be started.
std::string open_film_editor(bool installed, const std::filesystem::path& root,
                             const std::filesystem::path& captures);
std::filesystem::path film_editor_program(const std::filesystem::path& root);

}  // namespace qorvale
