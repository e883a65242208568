#pragma once
// The V overlay: the knobs on two pages, "PERFORMANCE" and "OPTIONS", with a live frame-rate
// line. A click on a row's value steps it, applies it at once and saves it; the performance
// page offers the presets, the options page the gameplay rows and the two actions. One per
// world: building it pushes every stored setting onto the systems, and its widgets are made
// on the first opening only. Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/gui/widget.h"
#include "engine/scene/node_path.h"
#include "game/ui/knobs.h"
#include "game/world/settings.h"

namespace engine {
class Gui;
}

namespace qorvale {

struct PerfPeers {
  engine::Gui* gui = nullptr;
  engine::NodePath aspect2d;
  KnobSystems knobs;
  // Each may be empty: the overlay then leaves that peer alone.
  std::function<void(const std::string&)> flash;
  std::function<void()> release_mouse, capture_mouse;
  std::function<void()> close_picker;          // closes the block picker when it is open
  std::function<double()> average_frame_rate;  // the engine clock's
  // The recorder's state and whether a cinematic move plays; empty while they do not exist.
  std::function<std::string()> recorder_state;
  std::function<bool()> cine_playing;
  // Writes the settings file.
  std::function<bool()> save = [] { return save_settings(); };
};

// One entry of a page's layout: a header text, a knob or action name, or a blank row.
struct LayoutItem {
  enum class Kind { header, knob, action, blank };
  Kind kind;
  std::string text;
};
using Layout = std::vector<std::pair<int, LayoutItem>>;  // column, item
const Layout& LAYOUT();
const Layout& OPTIONS_LAYOUT();

// What a knob's value button shows: the current option's text, amber when the value differs
// from the default (a live value outside the options shows the first option, amber).
struct RowLook {
  std::string text;
  bool changed = false;
};
RowLook row_look(const KnobSystems& app, const Knob& knob);

class PerfMenu {
 public:
  // Pushes every stored setting onto the systems; builds no widget.
  explicit PerfMenu(PerfPeers peers);
  ~PerfMenu();
  PerfMenu(const PerfMenu&) = delete;
  PerfMenu& operator=(const PerfMenu&) = delete;

  // The one way a knob changes: stored (unless live), applied, saved with `save`, and its
  // button refreshed when the widgets exist. Works before the first opening too. Throws
  // std::invalid_argument for a name that is no knob.
  void set_value(const std::string& name, const KnobValue& value, bool save = true);
  // A click on a value button: the next option, saved, and the row's hint shown.
  void step(const std::string& name);
  // Closes the overlay, then runs the action and shows its line.
  void run_action(const std::string& name);
  void apply_preset(const std::string& label);
  // No argument flips; asking for the state it is in does nothing.
  void toggle(std::optional<bool> show = std::nullopt);
  void update(double dt);
  void show_page(const std::string& name);
  void destroy();

  bool visible = false;
  std::string page = "perf";  // or "options"
  engine::Frame root;
  std::map<std::string, engine::Frame> pages;
  std::map<std::string, engine::Button> buttons;  // value buttons by knob name
  engine::Label fps_line, hint_line, title;
  engine::Button page_button;
  double fps_countdown = 0.0;
  double best_ms = 1e9;

 private:
  void build();
  void build_page(const std::string& name, const Layout& layout);
  void refresh(const std::string& name);
  void refresh_all();
  engine::Label text(const engine::Widget& parent, const std::string& text, glm::vec2 pos, float scale,
                     const glm::vec4& colour, engine::TextNode::Align align);
  engine::Button button(const engine::Widget& parent, glm::vec2 pos, const glm::vec4& frame,
                        const glm::vec4& colour, const std::string& text, float scale,
                        const glm::vec4& text_colour);
  void say_hint(const std::string& hint);

  PerfPeers _peers;
};

}  // namespace qorvale
