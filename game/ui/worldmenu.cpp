/*
 * Runs the world-select screen, which serves as the start menu or, when `pause_of` names the
 * running world, as the pause menu. `mode` says whether the list, the name form or the reset form
 * is in charge, and the key handlers test it before they act. `active` is the text field that
 * receives typed characters, and `typing` borrows the keystroke events from the host while a form
 * is open. Loading, creating and resetting all end in a delayed task that calls the host: success
 * destroys the menu, refusal binds the keys again and returns to the list. `teardown` releases
 * everything exactly once, whether it is reached from `destroy` or from the destructor.
 */
#include "game/ui/worldmenu.h"

#include <fmt/format.h>

#include <system_error>

#include "engine/core/tasks.h"
#include "engine/gui/gui.h"
#include "game/buildapi/factory.h"
#include "game/film/screencap.h"
#include "game/ui/textfield.h"
#include "game/world/config_ui.h"
#include "game/worldgen/archetype.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace qorvale {

namespace fs = std::filesystem;

namespace {

using Align = engine::TextNode::Align;

const glm::vec4 BACKDROP{0.05f, 0.06f, 0.09f, 1.0f};
const glm::vec4 GOLD{0.85f, 0.72f, 0.35f, 0.95f};
const glm::vec4 DIM{0.12f, 0.13f, 0.17f, 0.85f};
const glm::vec4 WHITE_97{1.0f, 1.0f, 1.0f, 0.97f};
const glm::vec4 WHITE_95{1.0f, 1.0f, 1.0f, 0.95f};
const glm::vec4 WHITE_92{1.0f, 1.0f, 1.0f, 0.92f};
const glm::vec4 WHITE_85{1.0f, 1.0f, 1.0f, 0.85f};
const glm::vec4 WHITE_55{1.0f, 1.0f, 1.0f, 0.55f};
const glm::vec4 WHITE_50{1.0f, 1.0f, 1.0f, 0.5f};
const glm::vec4 STATUS_COLOR{1.0f, 0.55f, 0.45f, 0.95f};
const glm::vec4 LABEL_SELECTED{0.08f, 0.08f, 0.08f, 1.0f};
const glm::vec4 DETAILS_SELECTED{0.15f, 0.15f, 0.12f, 0.95f};
const glm::vec4 NAME_FORM_COLOR{0.07f, 0.09f, 0.13f, 0.97f};
const glm::vec4 RESET_FORM_COLOR{0.14f, 0.07f, 0.08f, 0.97f};
const glm::vec4 TYPE_BUTTON_COLOR{0.15f, 0.19f, 0.26f, 0.95f};
const glm::vec4 RESET_HEADING_COLOR{1.0f, 0.45f, 0.38f, 0.95f};
const glm::vec4 WARNING_COLOR{1.0f, 0.6f, 0.5f, 0.9f};

// World row r stands at ROW_TOP - r * ROW_STEP, so row 2 is at 0.23.
constexpr float ROW_TOP = 0.5f;
constexpr float ROW_STEP = 0.135f;
constexpr float CONTINUE_Z = 0.66f;
// Derived from the number of world rows, so NEW WORLD and QUIT GAME move down by themselves when
// WORLD_MENU_ROWS grows. The two MORE heights are plain numbers and do not follow.
constexpr float NEW_Z = ROW_TOP - ROW_STEP * WORLD_MENU_ROWS - 0.06f;
constexpr float QUIT_Z = NEW_Z - ROW_STEP;
constexpr float MORE_ABOVE_Z = 0.585f;
constexpr float MORE_BELOW_Z = -0.395f;
const glm::vec4 FORM_SIZE{-0.85f, 0.85f, -0.44f, 0.3f};
const glm::vec2 FORM_POS{0.0f, 0.05f};

// The HUD's hotbar selection (40) and hurt tint (50) are in this bin too and would draw over
// the menu; the overlays (60) and the death screen (80) stay above it.
constexpr int MENU_SORT = 55;

const char* const HELD =
    "'{}' is held by an offline build or photo tour - let it finish (or delete its LOCK.json if dead)";
const char* const BLOCKED = "world switching is disabled while the AI Build API is attached";

engine::Label text_label(const engine::Widget& parent, const std::string& name, const std::string& text,
                         glm::vec2 pos, float scale, const glm::vec4& colour, Align align) {
  engine::WidgetOptions o;
  o.name = name;
  o.pos = pos;
  engine::WidgetText t;
  t.text = text;
  t.scale = scale;
  t.color = colour;
  t.align = align;
  o.text = t;
  return engine::Label(parent, o);
}

// Both forms take the same place and size, which works because each opens only from the list and
// `to_list` hides both.
engine::Frame form_frame(const engine::Widget& parent, const std::string& name, const glm::vec4& colour) {
  engine::WidgetOptions o;
  o.name = name;
  o.pos = FORM_POS;
  o.frame = FORM_SIZE;
  o.colors = colour;
  o.active = true;
  return engine::Frame(parent, o);
}

// White space trimmed from both ends, as the confirmation compares it.
std::string trimmed(const std::string& text) {
  std::u32string s;
  try {
    s = util::utf8_decode(text);
  } catch (const std::invalid_argument&) {
    // Text the decoder rejects is compared as it stands, without trimming.
    return text;
  }
  while (!s.empty() && util::is_white_space(s.front())) s.erase(s.begin());
  while (!s.empty() && util::is_white_space(s.back())) s.pop_back();
  std::string out;
  for (char32_t c : s) util::utf8_append(out, c);
  return out;
}

// A blurred field keeps its caret frame where it stood; with two fields on a form only the one
// typed into may show one.
void unfocus(TextField* f) {
  // Fields are built when their form first opens, so callers may pass one that does not exist yet.
  if (f == nullptr) return;
  f->blur();
  f->caret.hide();
}

}  // namespace

// `prefix` is computed from the member `pause_of`. Members are initialised in the order the class
// declares them, not in the order of this list, so `pause_of` has to be declared before `prefix`.
WorldMenu::WorldMenu(WorldMenuPeers app_, WorldLaunch launch_, std::optional<std::string> pause_of_,
                     std::function<void()> resume_)
    : app(std::move(app_)),
      launch(std::move(launch_)),
      pause_of(std::move(pause_of_)),
      resume(std::move(resume_)),
      prefix(pause_of ? "pause-" : "") {
  worlds = list_worlds(app.saves);
  // Without a running world, "continue" exists only when `worlds` is not empty; the code that uses
  // `worlds.front()` for it relies on this. With two saves, the start menu's entries are continue,
  // world 0, world 1 and new.
  if (pause_of || !worlds.empty()) entries.push_back({"continue"});
  // The number is an index into `worlds`, so `worlds` must not be reordered or refilled without
  // rebuilding `entries`.
  for (std::size_t i = 0; i < worlds.size(); ++i) entries.push_back({"world", static_cast<int>(i)});
  entries.push_back({"new"});
  if (pause_of) entries.push_back({"quit"});

  engine::WidgetOptions o;
  o.name = "worldmenu";
  o.frame = glm::vec4(-3.0f, 3.0f, -1.2f, 1.2f);
  o.colors = BACKDROP;
  o.bin = "gui-popup";
  o.sort = MENU_SORT;
  o.active = true;  // no click falls through to the game
  screen = engine::Frame(*app.gui, app.aspect2d, o);
  // The rows have a frame of their own, so hiding `panel` removes them all while the title, status
  // and hint stay visible.
  engine::WidgetOptions p;
  p.name = "worldmenu_rows";
  panel = engine::Frame(screen, p);
  title = text_label(screen, "title", "BRINDLEFRAY", {0.0f, 0.78f}, 0.11f, WHITE_97, Align::center);
  status = text_label(screen, "status", "", {0.0f, -0.74f}, 0.04f, STATUS_COLOR, Align::center);
  hint = text_label(screen, "hint", "", {0.0f, -0.86f}, 0.037f, WHITE_55, Align::center);
  set_hint();
  draw_rows();
  bind_keys();
}

// Calls `teardown` and not `destroy`, so the `closed` callback does not run when the owner deletes
// the menu.
WorldMenu::~WorldMenu() { teardown(); }

std::string WorldMenu::archetype_name() const {
  const std::vector<std::string> listed = names();
  if (listed.empty()) return std::string(DEFAULT);
  const auto n = static_cast<int>(listed.size());
  // The double remainder keeps the index in range for a negative pick too: with three names, -1
  // gives 2.
  return listed[static_cast<std::size_t>(((type_pick % n) + n) % n)];
}

// Every handler is registered under `_keys`, so a single `ignore_all` silences the menu. `refused`
// calls this again after a launch or reset has dropped the handlers.
void WorldMenu::bind_keys() {
  engine::Messenger& m = *app.messenger;
  const auto on = [&](const std::string& event, std::function<void()> fn) {
    m.accept(_keys, prefix + event, fn);
  };
  for (const char* e : {"arrow_up", "arrow_up-repeat", "wheel_up"}) on(e, [this] { move(-1); });
  for (const char* e : {"arrow_down", "arrow_down-repeat", "wheel_down"}) on(e, [this] { move(1); });
  on("enter", [this] { enter(); });
  on("escape", [this] { back(); });
  std::vector<std::string> editing = {"backspace", "delete", "control-a", "control-v"};
  for (const char* k : {"arrow_left", "arrow_right", "home", "end"}) {
    editing.emplace_back(k);
    editing.push_back(std::string("shift-") + k);
  }
  for (const std::string& k : editing) {
    on(k, [this, k] { edit_key(k); });
    // Control combinations get no repeat handler, so holding Ctrl+V pastes once.
    if (!k.starts_with("control-")) on(k + "-repeat", [this, k] { edit_key(k); });
  }
  on("tab", [this] { tab(); });
  // This event also arrives while a name is being typed; `open_reset` ignores it outside the list.
  on("r", [this] { open_reset(); });
  on("shift-f1", [this] {
    if (mode == "list" && app.toggle_credits) app.toggle_credits();
  });
  if (pause_of) {
    // In the pause menu F1 steps back from a form to the list, and from the list to the game.
    on("f1", [this] {
      if (mode != "list") {
        to_list();
      } else {
        do_resume();
      }
    });
  }
  // Keystroke events carry no prefix; the prefixed form is taken as well.
  m.accept(_keys, "menukey", [this](const engine::EventArgs& a) { typed(a); });
  if (!prefix.empty()) m.accept(_keys, prefix + "menukey", [this](const engine::EventArgs& a) { typed(a); });
}

// Draws one entry and adds it to `rows`, from which `draw_rows` removes it at the next redraw.
// `entry` is an index into `entries`, the same numbering as `sel`. A click selects the entry and
// then takes the path of the Enter key.
engine::Button WorldMenu::row(std::size_t entry, float height, const std::string& label,
                              const std::string& details) {
  const bool selected = static_cast<int>(entry) == sel;
  engine::WidgetOptions o;
  o.name = "row";
  o.pos = {0.0f, height};
  o.frame = glm::vec4(-0.8f, 0.8f, -0.05f, 0.078f);
  o.colors = selected ? GOLD : DIM;
  engine::Button b(panel, o);
  text_label(b, "row_label", label, {-0.75f, -0.012f}, 0.05f, selected ? LABEL_SELECTED : WHITE_92,
             Align::left);
  if (!details.empty())
    text_label(b, "row_details", details, {0.75f, -0.008f}, 0.031f, selected ? DETAILS_SELECTED : WHITE_55,
               Align::right);
  b.set_command([this, entry] {
    if (mode != "list") return;
    sel = static_cast<int>(entry);
    draw_rows();
    enter();
  });
  rows.push_back(b);
  return b;
}

// Rebuilds all rows from `sel` and `scroll`, so code that changes either must call this for the
// change to show.
void WorldMenu::draw_rows() {
  for (engine::Widget& w : rows) w.destroy();
  rows.clear();
  const int n = static_cast<int>(worlds.size());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const Entry& entry = entries[e];
    if (entry.kind == "world") {
      // Only worlds scroll; the other entries keep fixed heights. With `scroll` at 2, world 4 is
      // drawn in row 2 and world 1 not at all.
      const int r = entry.world - scroll;
      if (r < 0 || r >= WORLD_MENU_ROWS) continue;
      const WorldRecord& w = worlds[static_cast<std::size_t>(entry.world)];
      row(e, ROW_TOP - ROW_STEP * static_cast<float>(r), w.name, _details(w));
    } else if (entry.kind == "continue") {
      // `list_worlds` sorts newest first, so the front record is the world last saved.
      const std::string name = pause_of ? *pause_of : worlds.front().name;
      row(e, CONTINUE_Z, ">  CONTINUE  -  " + name, pause_of ? "back to game" : _details(worlds.front()));
    } else if (entry.kind == "new") {
      row(e, NEW_Z, "+  NEW WORLD", "");
    } else {
      row(e, QUIT_Z, "X  QUIT GAME", "");
    }
  }
  if (scroll > 0)
    rows.push_back(
        text_label(panel, "more_above", ". . .", {0.0f, MORE_ABOVE_Z}, 0.05f, WHITE_50, Align::center));
  // `n` counts worlds, not entries, because the dots speak only of worlds below the window.
  if (scroll + WORLD_MENU_ROWS < n)
    rows.push_back(
        text_label(panel, "more_below", ". . .", {0.0f, MORE_BELOW_Z}, 0.05f, WHITE_50, Align::center));
}

void WorldMenu::move(int d) {
  if (mode != "list" || entries.empty()) return;
  const int n = static_cast<int>(entries.size());
  // Wraps at both ends: with five entries, one step up from 0 gives (-1 + 5) % 5 = 4.
  sel = ((sel + d) % n + n) % n;
  const Entry& e = entries[static_cast<std::size_t>(sel)];
  // Scrolls just far enough to bring the selected world into the window. Selecting another kind of
  // entry leaves the window where it is.
  if (e.kind == "world") {
    if (e.world < scroll) scroll = e.world;
    if (e.world >= scroll + WORLD_MENU_ROWS) scroll = e.world - WORLD_MENU_ROWS + 1;
  }
  draw_rows();
}

// The forms are handled first, since Enter submits them whatever is selected in the list behind.
void WorldMenu::enter() {
  if (mode == "name") return create();
  if (mode == "reset") return confirm_reset();
  if (mode != "list" || sel < 0 || sel >= static_cast<int>(entries.size())) return;
  const Entry e = entries[static_cast<std::size_t>(sel)];
  if (e.kind == "continue") {
    if (pause_of) return do_resume();
    return go(worlds.front().name, false, std::nullopt, std::nullopt);
  }
  if (e.kind == "world") {
    const std::string name = worlds[static_cast<std::size_t>(e.world)].name;
    // Choosing the running world returns to it instead of loading it again. The test comes before
    // `blocked`, so going back still works while switching worlds is disabled.
    if (pause_of && name == *pause_of) return do_resume();
    if (blocked()) return;
    return go(name, false, std::nullopt, std::nullopt);
  }
  if (e.kind == "new") {
    if (blocked()) return;
    return open_name_form();
  }
  // Only "quit" is left here.
  if (app.user_exit) app.user_exit();
}

void WorldMenu::back() {
  if (mode != "list") return to_list();
  if (pause_of) return do_resume();
  if (app.user_exit) app.user_exit();
}

// The keystroke events go back to the host before `resume` runs. `destroy` reaches `typing(false)`
// again, which then does nothing.
void WorldMenu::do_resume() {
  typing(false);
  if (resume) resume();
  destroy();
}

// Applies to the pause menu alone, and a host without the `apiserver` callback counts as not
// attached. The message is already set when this returns true, so callers only have to return.
bool WorldMenu::blocked() {
  if (!pause_of || !app.apiserver || !app.apiserver()) return false;
  set_status(BLOCKED);
  return true;
}

void WorldMenu::set_status(const std::string& text) { status.set_text(text); }

// Reads `mode`, so it must be called after a mode change, not before.
void WorldMenu::set_hint() {
  if (mode == "name") {
    hint.set_text("Enter create    Tab seed    click WORLD to change type    Esc back");
  } else if (mode == "reset") {
    hint.set_text("Enter reset    Esc back");
  } else if (pause_of) {
    hint.set_text(
        "arrows select    Enter launch    R factory reset    Shift+F1 credits    F1 / Esc back to game");
  } else {
    hint.set_text("arrows select    Enter launch    R factory reset    Shift+F1 credits    Esc quit");
  }
}

void WorldMenu::typing(bool on) {
  // A second switch-on without this test would overwrite `remembered_keystrokes`, and the host
  // would not get its own list back.
  if (on == _typing) return;
  _typing = on;
  if (on) {
    remembered_keystrokes =
        app.reroute_keystrokes ? app.reroute_keystrokes("menukey") : std::vector<std::string>{};
  } else {
    if (app.give_back_keystrokes) app.give_back_keystrokes(remembered_keystrokes);
    remembered_keystrokes.clear();
  }
}

void WorldMenu::blur_fields() {
  for (TextField* f : {field.get(), seed_field.get(), reset_field.get()}) unfocus(f);
}

// The forms are hidden and kept for the next visit. Clearing the status here means a message meant
// for the list must be set after this call.
void WorldMenu::to_list() {
  mode = "list";
  typing(false);
  blur_fields();
  active = nullptr;
  name_form.hide();
  reset_form.hide();
  panel.show();
  set_status("");
  set_hint();
}

void WorldMenu::open_name_form() {
  mode = "name";
  panel.hide();
  // The form is built on the first visit and reused later. The texts are emptied each time, but
  // `type_pick` keeps the last chosen world type.
  if (name_form.is_empty()) build_name_form();
  name_form.show();
  field->set_text("");
  seed_field->set_text("");
  draw_type();
  unfocus(seed_field.get());
  active = field.get();
  field->focus();
  // `active` is set before keystrokes are rerouted, since `typed` drops characters while it is
  // null.
  typing(true);
  set_status("");
  set_hint();
}

void WorldMenu::build_name_form() {
  name_form = form_frame(screen, "name_form", NAME_FORM_COLOR);
  text_label(name_form, "heading", "NEW WORLD", {0.0f, 0.19f}, 0.06f, WHITE_95, Align::center);
  field =
      std::make_unique<TextField>(*app.gui, *app.tasks, name_form.node(), glm::vec2(-0.72f, 0.02f), 1.44f);
  text_label(name_form, "seed_label", "SEED   blank = random, words hash", {-0.72f, -0.115f}, 0.035f,
             glm::vec4(GOLD.r, GOLD.g, GOLD.b, 0.75f), Align::left);
  seed_field =
      std::make_unique<TextField>(*app.gui, *app.tasks, name_form.node(), glm::vec2(-0.72f, -0.235f), 0.7f);
  // A click on a field makes it the one typed into, and still places the caret there.
  for (TextField* f : {field.get(), seed_field.get()}) {
    engine::bind(f->root, "press", [this, f] {
      if (mode == "name" && active != f) {
        unfocus(active);
        active = f;
        f->focus();
      }
      f->on_press();
    });
  }
  engine::WidgetOptions o;
  o.name = "world_type";
  o.pos = {0.12f, -0.235f};
  o.frame = glm::vec4(-0.01f, 0.72f, -0.045f, 0.055f);
  o.colors = TYPE_BUTTON_COLOR;
  type_button = engine::Button(name_form, o);
  type_button.set_command([this] { next_type(); });
  type_text =
      text_label(type_button, "world_type_text", "", {0.355f, -0.012f}, 0.04f, WHITE_95, Align::center);
  blurb = text_label(name_form, "blurb", "", {-0.72f, -0.315f}, 0.032f, WHITE_55, Align::left);
  text_label(name_form, "footer", "Ctrl+V paste    existing name loads that world", {0.0f, -0.38f}, 0.035f,
             WHITE_55, Align::center);
}

void WorldMenu::draw_type() {
  const Archetype& a = get(archetype_name());
  std::string text = "WORLD  " + a.label;
  // The invitation to click appears only when a click would change something.
  if (names().size() > 1) text += "  (click to change)";
  type_text.set_text(text);
  blurb.set_text(a.blurb);
}

void WorldMenu::next_type() {
  const auto n = static_cast<int>(names().size());
  // The test avoids a remainder by zero; with no names listed, `archetype_name` falls back to
  // DEFAULT.
  if (n > 0) type_pick = (type_pick + 1) % n;
  draw_type();
}

void WorldMenu::create() {
  // The cleaned name is used from here on, both as the folder to look for and as the name handed
  // to `go`, so the two cannot differ.
  const std::string name = sanitize(field->get_text(), app.saves);
  if (name.empty()) return set_status("name the world first");
  std::error_code ec;
  // An existing folder means loading: the seed and world type on the form are then ignored.
  const bool is_new = !fs::is_directory(app.saves / fs::path(name), ec);
  if (pause_of && !is_new && name == *pause_of) return do_resume();
  if (is_new) return go(name, true, parse_seed(seed_field->get_text()), archetype_name());
  go(name, false, std::nullopt, std::nullopt);
}

// Shuts off input, shows the loading text and leaves the launch to a delayed task, so that the
// text can be drawn before `launch` takes over the thread. With the keys unbound, no second launch
// can be started by key during the wait.
void WorldMenu::go(const std::string& name, bool new_world, std::optional<long long> seed,
                   std::optional<std::string> archetype) {
  typing(false);
  blur_fields();
  active = nullptr;
  app.messenger->ignore_all(_keys);
  panel.hide();
  name_form.hide();
  set_status("");
  hint.set_text("");
  std::string verb = new_world ? "creating" : "loading";
  // From a running world "a", creating "b" with seed 7 reads "saving a  /  creating b (seed 7)
  // ...".
  if (pause_of) verb = "saving " + *pause_of + "  /  " + verb;
  show_loading(fmt::format("{} {}{} ...", verb, name, seed ? fmt::format(" (seed {})", *seed) : ""));
  _pending_task = "worldmenu_launch";
  // The arguments are captured by value because the task runs after this call has returned, when
  // the caller's strings may be gone.
  app.tasks->do_method_later(WORLD_MENU_DELAY, _pending_task, [this, name, new_world, seed, archetype] {
    // The task is already running, so `teardown` must not try to remove it.
    _pending_task.clear();
    if (!launch(name, new_world, seed, archetype)) {
      refused(name);
    } else {
      // `destroy` runs the `closed` callback, so nothing of the menu is touched after it.
      destroy();
    }
    return engine::TaskStatus::done;
  });
}

void WorldMenu::show_loading(const std::string& text) {
  loading.destroy();
  loading = text_label(screen, "loading", text, {0.0f, -0.02f}, 0.06f, GOLD, Align::center);
}

// Undoes what `go` and `confirm_reset` shut off. The message comes last because `to_list` clears
// the status line.
void WorldMenu::refused(const std::string& name) {
  loading.destroy();
  loading = {};
  bind_keys();
  to_list();
  // HELD is a pointer and not a compile-time format string, hence `fmt::runtime`. Its one
  // placeholder takes the world's name.
  set_status(fmt::format(fmt::runtime(HELD), name));
}

void WorldMenu::open_reset() {
  if (mode != "list" || sel < 0 || sel >= static_cast<int>(entries.size())) return;
  const Entry& e = entries[static_cast<std::size_t>(sel)];
  std::string target;
  if (e.kind == "continue") {
    target = pause_of ? *pause_of : worlds.front().name;
  } else if (e.kind == "world") {
    target = worlds[static_cast<std::size_t>(e.world)].name;
  } else {
    // New and quit have no world to reset; returning here also keeps the blocked message from
    // showing for them.
    return;
  }
  if (blocked()) return;
  const std::optional<fs::path> bundle = bundled_world(target);
  // A bundled copy takes precedence, so the recipe is looked up only without one.
  const std::optional<Recipe> recipe = bundle ? std::nullopt : recipe_for(target);
  reset_target = target;
  // The seed comes from the first source that has one: the saved record, the recipe, then, for the
  // running world alone, the host. A save without a readable seed whose recipe says 5 is reset
  // with 5. If none has one, the host receives no seed.
  reset_seed.reset();
  for (const WorldRecord& w : worlds)
    if (w.name == target) reset_seed = w.seed;
  if (!reset_seed && recipe) reset_seed = recipe->seed;
  if (!reset_seed && pause_of && target == *pause_of && app.world_seed) reset_seed = app.world_seed();

  mode = "reset";
  panel.hide();
  if (reset_form.is_empty()) build_reset_form();
  reset_form.show();
  reset_heading.set_text("FACTORY RESET  -  " + target);
  std::string description;
  if (bundle) {
    description = "the world as it SHIPPED with this build (restored from the bundle)";
  } else if (recipe) {
    description = fmt::format("terrain (seed {}) + {}", recipe->seed, describe(*recipe));
  } else {
    description = "fresh terrain, seed " + (reset_seed ? std::to_string(*reset_seed) : std::string("random"));
    // A recipe is listed under this name but `recipe_for` gave none, so the player is told that
    // only terrain comes back.
    if (RECIPES().contains(target)) description += " (factory plans unavailable - terrain only)";
  }
  reset_description.set_text(description);
  reset_field->set_text("");
  active = reset_field.get();
  reset_field->focus();
  typing(true);
  set_status("");
  set_hint();
}

// The heading and description start empty because `open_reset` fills them in for each target.
void WorldMenu::build_reset_form() {
  reset_form = form_frame(screen, "reset_form", RESET_FORM_COLOR);
  reset_heading =
      text_label(reset_form, "heading", "", {0.0f, 0.19f}, 0.06f, RESET_HEADING_COLOR, Align::center);
  reset_description =
      text_label(reset_form, "description", "", {0.0f, 0.055f}, 0.038f, WHITE_85, Align::center);
  text_label(reset_form, "warning", "ALL changes and progress on this world will be DELETED", {0.0f, -0.04f},
             0.035f, WARNING_COLOR, Align::center);
  reset_field =
      std::make_unique<TextField>(*app.gui, *app.tasks, reset_form.node(), glm::vec2(-0.72f, -0.235f), 1.44f);
  text_label(reset_form, "footer", "type the world name to confirm", {0.0f, -0.38f}, 0.035f, WHITE_55,
             Align::center);
}

void WorldMenu::confirm_reset() {
  // Blanks around the typed name are forgiven; letter case and inner spaces are not. A mismatch
  // leaves the form open with its text, so it can be corrected.
  if (trimmed(reset_field->get_text()) != reset_target)
    return set_status(fmt::format("type '{}' exactly to confirm", reset_target));
  typing(false);
  blur_fields();
  active = nullptr;
  app.messenger->ignore_all(_keys);
  reset_form.hide();
  set_status("");
  hint.set_text("");
  const std::string name = reset_target;
  std::string what = "fresh terrain";
  // Same order as in `open_reset`, so the loading text agrees with the description the player
  // confirmed.
  if (bundled_world(name)) {
    what = "restoring the shipped copy";
  } else if (const auto recipe = recipe_for(name)) {
    what = "rebuilding: " + describe(*recipe);
  }
  show_loading(fmt::format("factory reset {}  -  {} ...", name, what));
  _pending_task = "worldmenu_reset";
  // `reset_seed` is copied into the task together with the name, so both stay as confirmed.
  app.tasks->do_method_later(WORLD_MENU_DELAY, _pending_task, [this, name, seed = reset_seed] {
    _pending_task.clear();
    // A host without the `menu_reset` callback is treated like a refusal, and the menu comes back.
    if (!app.menu_reset || !app.menu_reset(name, seed)) {
      refused(name);
    } else {
      destroy();
    }
    return engine::TaskStatus::done;
  });
}

void WorldMenu::typed(const engine::EventArgs& args) {
  if ((mode != "name" && mode != "reset") || active == nullptr || args.empty()) return;
  // An event whose first argument is not a string is ignored.
  if (const auto* ch = std::get_if<std::string>(&args.front())) active->keystroke(*ch);
}

// `name` is the key captured in `bind_keys`, without "pause-", which is the form `press` takes.
void WorldMenu::edit_key(const std::string& name) {
  if ((mode == "name" || mode == "reset") && active != nullptr) active->press(name);
}

void WorldMenu::tab() {
  // The reset form has a single field, so Tab acts only on the name form.
  if (mode != "name" || active == nullptr) return;
  TextField* next = active == field.get() ? seed_field.get() : field.get();
  unfocus(active);
  active = next;
  next->focus();
}

void WorldMenu::teardown() {
  // `destroy` and the destructor both lead here; the flag makes the second call harmless.
  if (_gone) return;
  _gone = true;
  if (app.messenger != nullptr) app.messenger->ignore_all(_keys);
  // The task's function holds `this`, so it must not run after the menu is gone.
  if (!_pending_task.empty() && app.tasks != nullptr) app.tasks->remove(_pending_task);
  typing(false);
  active = nullptr;
  // The fields go before `screen`, because their nodes hang under forms that belong to it.
  field.reset();
  seed_field.reset();
  reset_field.reset();
  rows.clear();
  loading.destroy();
  screen.destroy();
}

void WorldMenu::destroy() {
  // `closed` runs at most once, and only after everything has been released.
  if (_gone) return;
  teardown();
  if (app.closed) app.closed();
}

}  // namespace qorvale
