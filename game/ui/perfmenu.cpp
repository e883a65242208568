/*
 * Builds the knob overlay from two layout tables and keeps its buttons in step with the knobs. The
 * tables name their rows as text; build() resolves the names on the first opening and hangs
 * commands on the buttons, which lead back into step(), run_action(), apply_preset() or
 * show_page(). Clicks and presets both change a knob through set_value(), which stores, applies,
 * optionally saves and then repaints the button. toggle() owns visibility and the handover of the
 * mouse, and update() expects to be called with frame times, since it also closes the overlay
 * during a take.
 */
#include "game/ui/perfmenu.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "engine/gui/gui.h"
#include "game/ui/overlay.h"
#include "util/console.h"

namespace qorvale {

namespace {

using Align = engine::TextNode::Align;
using Kind = LayoutItem::Kind;

const glm::vec4 PERF_PANEL_COLOR{0.05f, 0.06f, 0.09f, 0.94f};
const glm::vec4 FPS_COLOR{0.7f, 1.0f, 0.7f, 0.95f};
const glm::vec4 PAGE_BUTTON_COLOR{0.16f, 0.2f, 0.3f, 0.95f};
const glm::vec4 PAGE_TEXT_COLOR{0.6f, 0.85f, 1.0f, 1.0f};
const glm::vec4 PRESET_COLOR{0.2f, 0.22f, 0.3f, 0.95f};
const glm::vec4 PRESET_TEXT_COLOR{1.0f, 1.0f, 1.0f, 0.95f};
const glm::vec4 HINT_COLOR{1.0f, 0.92f, 0.72f, 0.9f};
const glm::vec4 NOTE_COLOR{1.0f, 1.0f, 1.0f, 0.35f};
const glm::vec4 LABEL_COLOR{1.0f, 1.0f, 1.0f, 0.88f};
const glm::vec4 VALUE_TEXT_COLOR{1.0f, 1.0f, 1.0f, 1.0f};
const glm::vec4 VALUE_COLOR{0.14f, 0.16f, 0.22f, 0.95f};
const glm::vec4 CHANGED_COLOR{0.36f, 0.28f, 0.1f, 0.95f};
const glm::vec4 ACTION_COLOR{0.42f, 0.24f, 0.1f, 0.95f};
// Frames are left, right, bottom, top around the widget's origin. A row button is 0.062 tall
// against build_page's row pitch of 0.068, which leaves 0.006 between neighbours.
const glm::vec4 ROW_FRAME{-0.3f, 0.3f, -0.026f, 0.036f};
const glm::vec4 TOP_BUTTON_FRAME{-0.2f, 0.2f, -0.03f, 0.042f};
const glm::vec4 PRESET_FRAME{-0.32f, 0.32f, -0.03f, 0.042f};
// Indexed by a layout item's column, which must therefore be 0 or 1. Labels start at LABEL_X,
// while buttons are centred on VALUE_X: with ROW_FRAME's half width of 0.3, column 0's buttons
// span -0.85 to -0.25 and column 1's 0.47 to 1.07.
constexpr float LABEL_X[2] = {-1.26f, 0.06f};
constexpr float VALUE_X[2] = {-0.55f, 0.77f};

LayoutItem header(std::string text) { return {Kind::header, std::move(text)}; }
// The name is looked up later, in build_page, so a misspelt one throws when the widgets are built,
// not when the table is made.
LayoutItem knob_row(std::string name) { return {Kind::knob, std::move(name)}; }
LayoutItem action_row(std::string name) { return {Kind::action, std::move(name)}; }
LayoutItem blank() { return {Kind::blank, {}}; }

// Turns a failed lookup into an exception, so callers can work with a reference.
const Knob& knob_named(const std::string& name) {
  const Knob* k = find_knob(name);
  if (k == nullptr) throw std::invalid_argument("no knob named " + name);
  return *k;
}

}  // namespace

// Order counts within a column only, because build_page numbers the rows per column. Column 1
// holds 14 entries, the last at 0.47 - 13 * 0.068 = -0.414; a fifteenth would land at -0.482 and
// run into the hint line at -0.5.
const Layout& LAYOUT() {
  static const Layout layout = {
      {0, header("WORLD & STREAMING")},
      {0, knob_row("view_distance")},
      {0, knob_row("chunk_attach")},
      {0, knob_row("flora")},
      {0, blank()},
      {0, header("LIGHTING & SHADOWS")},
      {0, knob_row("shadows")},
      {0, knob_row("shadow_soft")},
      {0, knob_row("shadow_dist")},
      {0, knob_row("block_lights")},
      {1, header("SCENE")},
      {1, knob_row("animals")},
      {1, knob_row("traffic")},
      {1, knob_row("weather_fx")},
      {1, knob_row("horizon_ring")},
      {1, knob_row("ocean")},
      {1, blank()},
      {1, header("POST & CAPTURE")},
      {1, knob_row("bloom")},
      {1, knob_row("ssao")},
      {1, knob_row("lens_flare")},
      {1, knob_row("msaa")},
      {1, knob_row("vsync")},
      {1, knob_row("capture_fps")},
  };
  return layout;
}

const Layout& OPTIONS_LAYOUT() {
  static const Layout layout = {
      {0, header("GAMEPLAY")},
      {0, knob_row("door_markers")},
      {0, knob_row("interiors")},
      {0, blank()},
      {0, header("MINIMAP")},
      {0, knob_row("minimap")},
      {0, knob_row("minimap_size")},
      {0, knob_row("minimap_doors")},
      {0, knob_row("minimap_lifts")},
      {0, knob_row("minimap_home")},
      {1, header("RESCUE")},
      {1, action_row("teleport_spawn")},
      {1, blank()},
      {1, header("FILMMAKING")},
      {1, action_row("vellomar")},
  };
  return layout;
}

// Text and colour are decided separately: index_of picks the option to show, while the raw value
// is compared with the default.
RowLook row_look(const KnobSystems& app, const Knob& knob) {
  const KnobValue value = value_of(app, knob);
  RowLook look;
  look.text = knob.options.at(knob.index_of(value)).second;
  look.changed = !values_equal(value, knob.default_value);
  return look;
}

// Uses the member, because the parameter has been moved from by the time the body runs.
PerfMenu::PerfMenu(PerfPeers peers) : _peers(std::move(peers)) { apply_all(_peers.knobs); }

PerfMenu::~PerfMenu() { destroy(); }

void PerfMenu::set_value(const std::string& name, const KnobValue& value, bool save) {
  // Looked up first, so an unknown name throws before SETTINGS is touched.
  const Knob& k = knob_named(name);
  // Stored ahead of apply, so the choice is kept, and saved, even when apply throws.
  if (!k.live) SETTINGS[name] = value;
  try {
    k.apply(_peers.knobs, value);
  } catch (const std::exception& e) {
    util::say(fmt::format("[perf] could not apply {}: {}", name, e.what()));
  }
  if (save && _peers.save) _peers.save();
  // Repaints from what value_of reports after the attempt, not from the value passed in.
  refresh(name);
}

void PerfMenu::step(const std::string& name) {
  const Knob& k = knob_named(name);
  // Wraps round at the end: with three options, index 2 gives (2 + 1) % 3 = 0.
  const std::size_t next = (k.index_of(value_of(_peers.knobs, k)) + 1) % k.options.size();
  set_value(name, k.options[next].first);
  say_hint(k.hint);
}

void PerfMenu::run_action(const std::string& name) {
  // Comes first so that the mouse is captured again before the action runs.
  toggle(false);
  const Action* action = find_action(name);
  std::optional<std::string> line;
  try {
    // Thrown inside the try, so an unknown name ends like a failing action, with a console line
    // and a flash, and does not escape to the button's command.
    if (action == nullptr) throw std::invalid_argument("no action named " + name);
    line = action->run(_peers.knobs);
  } catch (const std::exception& e) {
    util::say(fmt::format("[perf] action {} failed: {}", name, e.what()));
    line = "could not do that";
  }
  if (!line || line->empty()) return;
  if (_peers.flash) _peers.flash(*line);
  util::say(fmt::format("[perf] {}: {}", name, *line));
}

void PerfMenu::apply_preset(const std::string& label) {
  const Preset* preset = find_preset(label);
  if (preset == nullptr) throw std::invalid_argument("no preset named " + label);
  // Saving is held back here so that the whole preset costs one write of the settings file, below.
  for (const auto& [name, value] : preset->values) set_value(name, value, /*save=*/false);
  if (_peers.save) _peers.save();
  refresh_all();
  if (_peers.flash) _peers.flash("preset: " + label);
  util::say(fmt::format("[perf] preset {} applied", label));
}

void PerfMenu::toggle(std::optional<bool> show) {
  const bool want = show.value_or(!visible);
  // Keeps the peers' mouse and picker callbacks to real changes of state.
  if (want == visible) return;
  visible = want;
  if (visible) {
    if (_peers.close_picker) _peers.close_picker();
    // The root is empty before the first opening and again after destroy().
    if (root.is_empty()) build();
    // Newly built value buttons have no caption yet, and on later openings values may have changed
    // in the meantime.
    refresh_all();
    // The best frame time counts from this opening; the huge start value gives way to the first
    // frame measured.
    best_ms = 1e9;
    root.show();
    if (_peers.release_mouse) _peers.release_mouse();
  } else {
    root.hide();
    if (_peers.capture_mouse) _peers.capture_mouse();
  }
}

void PerfMenu::update(double dt) {
  if (!visible) return;
  const bool filming = _peers.recorder_state && _peers.recorder_state() != "idle";
  const bool playing = _peers.cine_playing && _peers.cine_playing();
  // Nothing of the overlay may appear in a recorded or filmed take.
  if (filming || playing) {
    // Closing through toggle() also hands the mouse back to the game.
    toggle(false);
    return;
  }
  best_ms = std::min(best_ms, dt * 1000.0);
  // Starts at zero, so the first visible update writes the line at once; after that, at 60 frames
  // a second, it changes about every 15 frames. The countdown stands still while the overlay is
  // closed.
  fps_countdown -= dt;
  if (fps_countdown <= 0.0) {
    fps_countdown = FPS_PERIOD;
    const double fps = _peers.average_frame_rate ? _peers.average_frame_rate() : 0.0;
    fps_line.set_text(fmt::format("{} fps   best {:.1f} ms", std::lround(fps), best_ms));
  }
}

void PerfMenu::show_page(const std::string& name) {
  page = name;
  for (auto& [key, frame] : pages) {
    if (key == name) {
      frame.show();
    } else {
      frame.hide();
    }
  }
  const bool perf = name == "perf";
  title.set_text(perf ? "PERFORMANCE" : "OPTIONS");
  page_button.set_text(perf ? "OPTIONS  >" : "<  PERFORMANCE");
  hint_line.set_text("");
}

// Drops the child handles before the root is destroyed. Unlike toggle(false), it does not capture
// the mouse.
void PerfMenu::destroy() {
  visible = false;
  buttons.clear();
  pages.clear();
  fps_line = {};
  hint_line = {};
  title = {};
  page_button = {};
  root.destroy();
  // An empty root makes the next opening build the widgets again.
  root = {};
}

void PerfMenu::refresh(const std::string& name) {
  const auto it = buttons.find(name);
  // Before the first opening there are no buttons, which is how set_value can be used without
  // widgets.
  if (it == buttons.end()) return;
  const RowLook look = row_look(_peers.knobs, knob_named(name));
  it->second.set_text(look.text);
  it->second.set_frame_color(look.changed ? CHANGED_COLOR : VALUE_COLOR);
}

void PerfMenu::refresh_all() {
  for (const auto& [name, b] : buttons) refresh(name);
}

void PerfMenu::say_hint(const std::string& hint) { hint_line.set_text(hint); }

engine::Label PerfMenu::text(const engine::Widget& parent, const std::string& content, glm::vec2 pos,
                             float scale, const glm::vec4& colour, Align align) {
  engine::WidgetOptions o;
  o.pos = pos;
  engine::WidgetText t;
  t.text = content;
  t.scale = scale;
  t.color = colour;
  t.shadow = PANEL_SHADOW;
  t.align = align;
  o.text = t;
  return engine::Label(parent, o);
}

engine::Button PerfMenu::button(const engine::Widget& parent, glm::vec2 pos, const glm::vec4& frame,
                                const glm::vec4& colour, const std::string& content, float scale,
                                const glm::vec4& text_colour) {
  engine::WidgetOptions o;
  o.pos = pos;
  o.frame = frame;
  o.colors = colour;
  engine::WidgetText t;
  t.text = content;
  t.scale = scale;
  t.color = text_colour;
  t.pos = {0.0f, -0.012f};
  o.text = t;
  return engine::Button(parent, o);
}

void PerfMenu::build() {
  // Without a gui the root stays empty, so a later opening tries again.
  if (_peers.gui == nullptr) return;
  engine::WidgetOptions o;
  o.name = "perfmenu";
  o.frame = glm::vec4(-1.34f, 1.34f, -0.72f, 0.8f);
  o.colors = PERF_PANEL_COLOR;
  o.bin = "gui-popup";
  o.sort = 60;
  // The panel takes the pointer, so a click between rows never reaches the world.
  o.active = true;
  root = engine::Frame(*_peers.gui, _peers.aspect2d, o);

  title = text(root, "", {0.0f, 0.725f}, 0.052f, PANEL_TITLE_COLOR, Align::center);
  text(root, "V closes", {1.26f, 0.728f}, 0.034f, PANEL_CLOSE_HINT_COLOR, Align::right);
  fps_line = text(root, "", {-1.26f, 0.728f}, 0.034f, FPS_COLOR, Align::left);
  for (const char* name : {"perf", "options"}) {
    engine::WidgetOptions f;
    f.name = std::string("page_") + name;
    pages[name] = engine::Frame(root, f);
  }
  page_button =
      button(root, {0.92f, 0.728f}, TOP_BUTTON_FRAME, PAGE_BUTTON_COLOR, "", 0.036f, PAGE_TEXT_COLOR);
  // The commands hold a bare `this`, so the widgets must not outlive the menu; the destructor
  // destroys them and copying is deleted.
  page_button.set_command([this] { show_page(page == "perf" ? "options" : "perf"); });

  // The reference survives later use of `pages`, since a std::map does not move its elements.
  const engine::Frame& perf = pages["perf"];
  for (std::size_t i = 0; i < PRESETS().size(); ++i) {
    const std::string& label = PRESETS()[i].label;
    // Centres run -1.02, -0.34, 0.34, 1.02. With a half width of 0.32, four presets fill the panel
    // from -1.34 to 1.34 with gaps of 0.04; a fifth would fall outside it.
    engine::Button b = button(perf, {-1.02f + 0.68f * static_cast<float>(i), 0.6f}, PRESET_FRAME,
                              PRESET_COLOR, label, 0.036f, PRESET_TEXT_COLOR);
    b.set_command([this](const std::string& l) { apply_preset(l); }, label);
  }
  build_page("perf", LAYOUT());
  build_page("options", OPTIONS_LAYOUT());
  hint_line = text(root, "", {0.0f, -0.5f}, 0.032f, HINT_COLOR, Align::center);
  text(perf,
       "click a value to cycle it  •  amber = changed from default  •  presets overwrite the rows they name",
       {0.0f, -0.6f}, 0.03f, PANEL_FOOTER_COLOR, Align::center);
  text(perf, "hint timings: Melbourne at dusk (hour 19), view distance 12, on the reference desktop",
       {0.0f, -0.66f}, 0.028f, NOTE_COLOR, Align::center);
  text(pages["options"], "gameplay options — machine-level, saved to settings.json like every other row",
       {0.0f, -0.6f}, 0.03f, PANEL_FOOTER_COLOR, Align::center);
  // Fills in the title and page button, both created blank, and hides the other page. `page`
  // outlives destroy(), so a rebuilt overlay returns to the same one.
  show_page(page);
}

void PerfMenu::build_page(const std::string& name, const Layout& layout) {
  const engine::Frame& frame = pages[name];
  int rows[2] = {0, 0};
  for (const auto& [column, item] : layout) {
    // Blank items advance the row count too, which is what makes the gap. Row 0 is at 0.47, row 1
    // at 0.402.
    const float z = 0.47f - 0.068f * static_cast<float>(rows[column]++);
    const float label_x = LABEL_X[column], value_x = VALUE_X[column];
    switch (item.kind) {
      case Kind::blank:
        break;
      case Kind::header:
        text(frame, item.text, {label_x, z - 0.008f}, 0.033f, PANEL_HEADER_COLOR, Align::left);
        break;
      case Kind::knob: {
        const Knob& k = knob_named(item.text);
        text(frame, k.label, {label_x, z - 0.01f}, 0.038f, LABEL_COLOR, Align::left);
        engine::Button b = button(frame, {value_x, z}, ROW_FRAME, VALUE_COLOR, "", 0.036f, VALUE_TEXT_COLOR);
        b.set_command([this](const std::string& n) { step(n); }, k.name);
        engine::bind(b, "enter", [this, hint = k.hint] { say_hint(hint); });
        // Keyed by knob name: a knob listed twice would have only its later button refreshed.
        // Action buttons stay out of the map, so refresh_all leaves their captions alone.
        buttons[k.name] = b;
        break;
      }
      case Kind::action: {
        const Action* a = find_action(item.text);
        if (a == nullptr) throw std::invalid_argument("no action named " + item.text);
        text(frame, a->label, {label_x, z - 0.01f}, 0.038f, LABEL_COLOR, Align::left);
        engine::Button b =
            button(frame, {value_x, z}, ROW_FRAME, ACTION_COLOR, a->button, 0.036f, VALUE_TEXT_COLOR);
        b.set_command([this](const std::string& n) { run_action(n); }, a->name);
        engine::bind(b, "enter", [this, hint = a->hint] { say_hint(hint); });
        break;
      }
    }
  }
}

}  // namespace qorvale
