/*
 * Takes a typed name and a grabbed frame to a PNG on disk without overwriting an existing picture.
 * `capture` holds the frame in `_image`, builds the dialog on first use and diverts keys and mouse
 * to it. From there `save` or `hide` ends the dialog, and both go through `close`, which drops the
 * frame and returns the input. `visible` and `_field` together decide whether the key handlers
 * act, since these are bound at construction, before the dialog exists. The file helpers at the
 * top hold no state.
 */
#include "game/film/screencap.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "engine/gui/gui.h"
#include "game/ui/textfield.h"
#include "util/fs.h"
#include "util/localtime.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace qorvale {

namespace {

bool refused_by_windows(char32_t c) {
  return c < 0x20 || c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'/' || c == U'\\' ||
         c == U'|' || c == U'?' || c == U'*';
}

// Every run of characters that `pick` accepts becomes one "_".
template <class Pick>
std::u32string collapse(const std::u32string& s, Pick pick) {
  std::u32string out;
  bool in_run = false;
  for (char32_t c : s) {
    if (pick(c)) {
      if (!in_run) out.push_back(U'_');
      in_run = true;
    } else {
      out.push_back(c);
      in_run = false;
    }
  }
  return out;
}

// Changes only A to Z, so the length stays the same and comparisons do not depend on a locale.
std::u32string lower_ascii(std::u32string s) {
  for (char32_t& c : s)
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  return s;
}

// Compares the whole stem: "COM1" matches, while "com0", "com10" and "console" do not.
bool device_name(const std::u32string& s) {
  const std::u32string l = lower_ascii(s);
  if (l == U"con" || l == U"prn" || l == U"aux" || l == U"nul") return true;
  return l.size() == 4 && (l.starts_with(U"com") || l.starts_with(U"lpt")) && l[3] >= U'1' && l[3] <= U'9';
}

}  // namespace

std::string sanitize(std::string_view name, const std::filesystem::path& directory) {
  std::u32string s = util::utf8_decode_lossy(name);
  const auto trim = [](std::u32string& t, auto strip) {
    while (!t.empty() && strip(t.front())) t.erase(t.begin());
    while (!t.empty() && strip(t.back())) t.pop_back();
  };
  trim(s, util::is_white_space);
  // Runs after the white space is trimmed, so "tower.PNG " also becomes "tower". Only one
  // extension goes: "a.png.png" keeps "a.png".
  if (s.size() >= 4 && lower_ascii(s.substr(s.size() - 4)) == U".png") s.resize(s.size() - 4);
  // Each pass joins runs of its own kind only: "a<>b" gives "a_b", but "a: b" becomes "a_ b" and
  // then "a__b".
  s = collapse(s, refused_by_windows);
  s = collapse(s, util::is_white_space);
  trim(s, [](char32_t c) { return c == U'.' || c == U' ' || c == U'_'; });
  // Must follow the trim, which can lay bare a device name ("_con." becomes "con") and would strip
  // the "_" added here.
  if (device_name(s)) s.insert(s.begin(), U'_');

  // 255 is the limit of one path component and 259 of a whole path; the separator, ".png"
  // and a collision suffix such as "_2" need 1, 4 and 5 of them.
  const auto dir_length = static_cast<long long>(util::utf8_decode_lossy(util::path_text(directory)).size());
  // A 200-character directory leaves 259 - 200 - 1 = 58, less 9, so 49 for the stem; a short one
  // gives 255 - 9 = 246. From 249 characters on, the cap is 0 or below and the stem comes out
  // empty.
  const long long cap = std::min(255LL, 259LL - dir_length - 1) - 4 - 5;
  if (static_cast<long long>(s.size()) > std::max(cap, 0LL))
    s.resize(static_cast<std::size_t>(std::max(cap, 0LL)));

  std::string out;
  for (char32_t c : s) util::utf8_append(out, c);
  return out;
}

std::string save_unique_png(const std::filesystem::path& folder, const std::string& stem,
                            const std::vector<std::uint8_t>& png) {
  // An existing folder is no error; a failure throws a filesystem_error, which is a system_error
  // too.
  std::filesystem::create_directories(folder);
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? stem + ".png" : fmt::format("{}_{}.png", stem, n);
    const std::filesystem::path path = folder / name;
    // "x": the name is created here or not at all, never an existing picture overwritten.
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (f == nullptr) {
      // Only a taken name moves on to the next number. Any other failure, such as a denied folder,
      // would recur for each name and keep the loop running forever.
      if (errno == EEXIST) continue;
      throw std::system_error(errno, std::generic_category(), util::path_text(path));
    }
    const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    // Closed even after a short write, and checked because buffered bytes may fail only when they
    // are flushed here.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
      // A partial file would hold the name and look like a picture. The error code keeps a failed
      // removal from replacing the write error thrown below.
      std::error_code ec;
      std::filesystem::remove(path, ec);
      throw std::system_error(EIO, std::generic_category(), util::path_text(path));
    }
    return name;
  }
}

namespace {

const glm::vec4 WHITE_95{1.0f, 1.0f, 1.0f, 0.95f};

engine::Label label(const engine::Widget& parent, const std::string& name, const std::string& text,
                    glm::vec2 pos, float scale, const glm::vec4& colour) {
  engine::WidgetOptions o;
  o.name = name;
  o.pos = pos;
  engine::WidgetText t;
  t.text = text;
  t.scale = scale;
  t.color = colour;
  t.align = engine::TextNode::Align::center;
  o.text = t;
  return engine::Label(parent, o);
}

// Both buttons share one row and size, so the caller picks only the text, which doubles as the
// widget's name, and `x`.
engine::Button button(const engine::Widget& parent, const std::string& text, float x) {
  engine::WidgetOptions o;
  o.name = text;
  o.pos = {x, -0.15f};
  o.frame = glm::vec4(-0.18f, 0.18f, -0.035f, 0.075f);
  o.relief = engine::Relief::flat;
  o.colors = engine::StateColors({0.1f, 0.15f, 0.22f, 0.0f}, {0.3f, 0.5f, 0.7f, 0.55f},
                                 {0.18f, 0.3f, 0.44f, 0.55f}, {0.1f, 0.15f, 0.22f, 0.0f});
  engine::WidgetText t;
  t.text = text;
  t.scale = 0.05f;
  t.color = WHITE_95;
  o.text = t;
  return engine::Button(parent, o);
}

}  // namespace

ScreencapTool::ScreencapTool(ScreencapPeers peers) : _peers(std::move(peers)) {
  if (_peers.messenger) bind_keys();
}

ScreencapTool::~ScreencapTool() {
  // The handlers capture `this`, so they must be gone before the object is.
  if (_peers.messenger) _peers.messenger->ignore_all(_events);
}

void ScreencapTool::flash(const std::string& text) const {
  if (_peers.flash) _peers.flash(text);
}

// Bound through the tool's own owner, so a destroyed tool hears nothing; the next world's
// tool binds its own.
void ScreencapTool::bind_keys() {
  engine::Messenger& m = *_peers.messenger;
  // The same prefix that `capture` sets and `close` clears; the two strings must stay equal or the
  // dialog hears no keys.
  const std::string p = "screencap-";
  m.accept(_events, p + "escape", [this] { hide(); });
  m.accept(_events, p + "enter", [this] { save(); });
  // Two plain keys plus four movement keys with and without shift make ten, each bound again for
  // "-repeat", so 20 bindings.
  std::vector<std::string> editing = {"backspace", "delete"};
  for (const char* k : {"arrow_left", "arrow_right", "home", "end"}) {
    editing.emplace_back(k);
    editing.push_back(std::string("shift-") + k);
  }
  for (const std::string& k : editing) {
    const auto press = [this, k] {
      if (open()) _field->press(k);
    };
    m.accept(_events, p + k, press);
    m.accept(_events, p + k + "-repeat", press);
  }
  for (const char* k : {"control-a", "control-v"})
    m.accept(_events, p + k, [this, k = std::string(k)] {
      if (open()) _field->press(k);
    });
  m.accept(_events, p + "control-c", [this] { copy(); });
  m.accept(_events, p + "control-x", [this] { cut(); });
  const auto typed = [this](const engine::EventArgs& args) {
    if (!open() || args.empty()) return;
    if (const auto* ch = std::get_if<std::string>(&args.front())) _field->keystroke(*ch);
  };
  // Heard under the plain and the prefixed name, so typing arrives whichever of the two is sent.
  m.accept(_events, "fieldkey", typed);
  m.accept(_events, p + "fieldkey", typed);
}

// Runs once, at the first successful capture; later captures reuse the widgets. The frame comes
// first because the labels, field and buttons hang from it.
void ScreencapTool::build() {
  engine::WidgetOptions o;
  o.name = "screencap";
  o.frame = glm::vec4(-0.85f, 0.85f, -0.34f, 0.34f);
  o.colors = engine::StateColors(glm::vec4(0.05f, 0.08f, 0.12f, 0.88f));
  o.bin = "gui-popup";
  o.sort = 70;
  _frame = engine::Frame(*_peers.gui, _peers.aspect2d, o);
  _frame.hide();
  label(_frame, "title", "SAVE SCREENCAP", {0.0f, 0.22f}, 0.06f, WHITE_95);
  _field =
      std::make_unique<TextField>(*_peers.gui, *_peers.tasks, _frame.node(), glm::vec2(-0.78f, 0.04f), 1.56f);
  _save_button = button(_frame, "Save", -0.25f);
  _save_button.set_command([this] { save(); });
  _cancel_button = button(_frame, "Cancel", 0.25f);
  _cancel_button.set_command([this] { hide(); });
  label(_frame, "hint",
        "Enter saves screencaps/<name>.png        empty name = timestamp\n"
        "drag / Ctrl+A select    Ctrl+C copy name    Ctrl+V paste    Esc cancel",
        {0.0f, -0.245f}, 0.037f, {1.0f, 1.0f, 1.0f, 0.55f});
}

void ScreencapTool::capture() {
  // A second capture while the dialog is open would replace the held picture and the remembered
  // keystroke routing.
  if (visible) return;
  if (_peers.close_picker) _peers.close_picker();
  // Copied before the dialog draws, so the picture never shows it.
  std::optional<util::Image> frame = _peers.grab ? _peers.grab() : std::nullopt;
  // Leaves before any input is diverted, so a failed grab has nothing to undo.
  if (!frame || frame->empty()) {
    flash("screencap failed (no framebuffer)");
    return;
  }
  _image = std::move(frame);
  if (!_field) build();
  visible = true;
  _field->set_text("");
  _frame.show();
  _field->focus();
  // Whatever the reroute returns is kept for `close` to hand back; without that callback the list
  // is empty.
  _remembered =
      _peers.reroute_keystrokes ? _peers.reroute_keystrokes("fieldkey") : std::vector<std::string>{};
  if (_peers.set_key_prefix) _peers.set_key_prefix("screencap-");
  if (_peers.release_buttons) _peers.release_buttons();
  if (_peers.lock_input) _peers.lock_input(true);
  if (_peers.release_mouse) _peers.release_mouse();
}

void ScreencapTool::save() {
  if (!open() || !_image) return;
  std::string stem = sanitize(_field->get_text(), _peers.folder);
  if (stem.empty()) stem = _peers.stamp ? _peers.stamp() : "cap_" + util::local_time_text("%Y%m%d_%H%M%S");
  // Covers encoding, folder and file errors alike. The dialog closes after a failure too, and the
  // picture goes with it.
  try {
    const std::string file = save_unique_png(_peers.folder, stem, util::png_write(*_image));
    flash("saved screencaps/" + file);
  } catch (const std::exception&) {
    flash("screencap write FAILED");
  }
  close();
}

// Serves Escape and Cancel. The check keeps the discard message from showing when no dialog is up.
void ScreencapTool::hide() {
  if (!visible) return;
  flash("screencap discarded");
  close();
}

void ScreencapTool::copy() {
  if (!open()) return;
  flash(_field->copy() ? "name copied" : "clipboard unavailable");
}

void ScreencapTool::cut() {
  if (!open()) return;
  // Silent when the field reports no cut, unlike `copy`, which flashes either way.
  if (_field->cut()) flash("selection cut");
}

// The game takes its pointer back, so the first click after the dialog works the world.
void ScreencapTool::close() {
  _image.reset();
  // Cleared before the callbacks run, so `open` is already false if one of them leads back into a
  // key handler.
  visible = false;
  if (_field) _field->blur();
  if (_peers.set_key_prefix) _peers.set_key_prefix("");
  if (_peers.give_back_keystrokes) _peers.give_back_keystrokes(_remembered);
  _remembered.clear();
  if (_frame) _frame.hide();
  if (_peers.lock_input) _peers.lock_input(false);
  if (_peers.capture_mouse) _peers.capture_mouse();
}

// An open dialog is closed first, while its field still exists to be blurred and the input can be
// returned. The field then goes before the frame whose node it was built under.
void ScreencapTool::destroy() {
  if (visible) close();
  if (_field) _field->destroy();
  _field.reset();
  _frame.destroy();
  if (_peers.messenger) _peers.messenger->ignore_all(_events);
  if (_peers.capture_mouse) _peers.capture_mouse();
}

}  // namespace qorvale
