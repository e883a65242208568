/*
 * Implements a single-line text field in three layers: clipboard and UTF-8 helpers, an editing
 * model that counts in code points, and the widget that draws the model. Input changes the model
 * first; edits then go through edited(), which measures the text again, while pure caret moves go
 * straight to redraw(). Both end in fit_window(), which picks the stretch of text that fits and
 * holds the caret. The prefix widths must match the model's text whenever redraw() or a mouse
 * lookup uses them. Dragging and blinking run in a per-frame task that exists between focus() and
 * blur().
 */
#include "game/ui/textfield.h"

#include <algorithm>
#include <cmath>

#include "engine/gui/clipboard.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/text/font.h"
#include "engine/text/text_node.h"
#include "util/utf8.h"

#ifdef _WIN32
#define NOMINMAX
#include <windows.h>

#include <chrono>
#include <cstring>
#include <thread>
#endif

namespace qorvale {

namespace {

// The caret shows for 0.66 s and hides for 0.44 s of each period.
constexpr double BLINK_PERIOD = 1.1;
constexpr double BLINK_ON = 0.66;
constexpr glm::vec4 SELECTION_COLOR{0.25f, 0.45f, 0.8f, 0.55f};

// Covers the C0 range, DEL and the C1 range, so tabs and line breaks count as controls too.
bool is_control(char32_t c) { return c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F); }

// Text from outside (the clipboard, typed characters) is taken whole: a byte that is not
// UTF-8 becomes U+FFFD instead of failing the paste.
template <class Keep>
std::u32string decode(std::string_view text, Keep keep) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::optional<char32_t> c = util::utf8_next(text, i);
    if (!c) {
      // Skips a single byte, so each undecodable one yields its own U+FFFD: the bytes 61 FF 62
      // become "a", U+FFFD, "b". These replacements do not pass through `keep`.
      ++i;
      out.push_back(U'\uFFFD');
    } else if (keep(*c)) {
      out.push_back(*c);
    }
  }
  return out;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) util::utf8_append(out, c);
  return out;
}

#ifdef _WIN32
constexpr UINT CF_UNICODETEXT_FORMAT = 13;  // CF_UNICODETEXT
constexpr UINT GMEM_MOVEABLE_FLAG = 2;      // GMEM_MOVEABLE

// Another program may hold the clipboard for a moment: three tries, 10 ms apart.
bool open_clipboard() {
  // Sleeps on the calling thread, about 30 ms in all when every try fails. After a true result the
  // caller must call CloseClipboard.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (OpenClipboard(nullptr)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool win32_copy(std::string_view text) {
  if (!open_clipboard()) return false;
  bool ok = false;
  EmptyClipboard();
  std::u16string wide = util::utf16_encode(decode(text, [](char32_t) { return true; }));
  // The format is read up to a terminating zero, so the zero is counted in the size: "abc" takes 4
  // units, 8 bytes.
  wide.push_back(u'\0');
  const SIZE_T bytes = wide.size() * sizeof(char16_t);
  if (HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE_FLAG, bytes)) {
    if (void* dst = GlobalLock(handle)) {
      std::memcpy(dst, wide.data(), bytes);
      GlobalUnlock(handle);
      // On success the clipboard owns the memory.
      ok = SetClipboardData(CF_UNICODETEXT_FORMAT, handle) != nullptr;
      if (!ok) GlobalFree(handle);
    } else {
      GlobalFree(handle);
    }
  }
  CloseClipboard();
  return ok;
}

std::string win32_paste() {
  // This test needs no open clipboard, so content other than text returns without waiting.
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT_FORMAT)) return {};
  if (!open_clipboard()) return {};
  std::u16string wide;
  if (HANDLE handle = GetClipboardData(CF_UNICODETEXT_FORMAT)) {
    if (const auto* src = static_cast<const char16_t*>(GlobalLock(handle))) {
      // Copied before the clipboard is closed, because the handle belongs to the clipboard; for
      // the same reason it is unlocked but not freed.
      wide = src;
      GlobalUnlock(handle);
    }
  }
  CloseClipboard();
  return utf8(util::utf16_decode(wide));
}
#endif

}  // namespace

bool clipboard_copy([[maybe_unused]] const engine::Input& input, std::string_view text) {
  // Returning early leaves the present clipboard content in place.
  if (text.empty()) return false;
#ifdef _WIN32
  return win32_copy(text);
#else
  return engine::clipboard_set_text(input, std::string(text));
#endif
}

std::string clipboard_paste([[maybe_unused]] const engine::Input& input) {
#ifdef _WIN32
  return win32_paste();
#else
  return engine::clipboard_get_text(input);
#endif
}

std::u32string field_chars(std::string_view text) {
  return decode(text, [](char32_t c) { return !is_control(c); });
}

// The caret starts at the end. It reads the member `text` after the move, so `text` must be
// declared ahead of `caret`.
FieldModel::FieldModel(std::u32string initial) : text(std::move(initial)), caret(text.size()) {}

std::optional<std::pair<std::size_t, std::size_t>> FieldModel::selection() const {
  // An anchor on the caret counts as no selection, which is the state after a click without a
  // drag. Otherwise the pair is put in order, end excluded: anchor 5 and caret 2 give (2, 5).
  if (!anchor || *anchor == caret) return std::nullopt;
  return std::make_pair(std::min(*anchor, caret), std::max(*anchor, caret));
}

std::u32string FieldModel::selected_text() const {
  const auto sel = selection();
  return sel ? text.substr(sel->first, sel->second - sel->first) : std::u32string();
}

void FieldModel::select_all() {
  anchor = 0;
  caret = text.size();
}

bool FieldModel::delete_selection() {
  const auto sel = selection();
  // Cleared even when nothing is selected. A leftover anchor equal to the caret would otherwise
  // turn the next typed character into a selection.
  anchor.reset();
  if (!sel) return false;
  text.erase(sel->first, sel->second - sel->first);
  caret = sel->first;
  return true;
}

void FieldModel::insert(std::u32string_view s) {
  // Has to come first, since it moves the caret to where the selection began.
  delete_selection();
  text.insert(caret, s);
  caret += s.size();
}

void FieldModel::backspace() {
  // A selection is removed on its own, without the character before it.
  if (delete_selection()) return;
  if (caret > 0) {
    text.erase(caret - 1, 1);
    --caret;
  }
}

void FieldModel::del() {
  if (delete_selection()) return;
  if (caret < text.size()) text.erase(caret, 1);
}

void FieldModel::place(long long i, bool select) {
  // Clamped while still signed, so a step left from 0 arrives as -1 and becomes 0 instead of
  // wrapping to a huge index.
  const auto at = static_cast<std::size_t>(std::clamp(i, 0LL, static_cast<long long>(text.size())));
  if (select) {
    // Set before the caret moves and kept by later selecting moves, so the selection grows from
    // where it began.
    if (!anchor) anchor = caret;
  } else {
    anchor.reset();
  }
  caret = at;
}

void FieldModel::move(long long d, bool select) {
  if (const auto sel = selection(); sel && !select) {
    // Without shift a selection collapses to the edge in the direction of travel, with no further
    // step: from (2, 5), left gives 2 and right gives 5.
    caret = d < 0 ? sel->first : sel->second;
    anchor.reset();
    return;
  }
  place(static_cast<long long>(caret) + d, select);
}

// prefix[i] is the width of the first i characters, so it needs at least one entry, and `caret`
// may not exceed the length. With ten characters of width 1, 4 units, w0 = 0 and caret 6, w0 rises
// to 2 and the window is (2, 6).
FieldWindow fit_window(std::span<const double> prefix, std::size_t w0, std::size_t caret, double units) {
  const std::size_t length = prefix.size() - 1;
  const auto width = [&](std::size_t a, std::size_t b) { return prefix[b] - prefix[a]; };
  // Starting from the old left edge keeps the text still until the caret would leave the window.
  w0 = std::min(w0, caret);
  while (width(w0, caret) > units) ++w0;
  // Grows to the right first, then to the left, so that text deleted near the end does not leave
  // free room while characters are hidden on the left.
  std::size_t w1 = caret;
  while (w1 < length && width(w0, w1 + 1) <= units) ++w1;
  while (w0 > 0 && width(w0 - 1, w1) <= units) --w0;
  return {w0, w1};
}

// Finds the character boundary nearest to tx, measured from the window's left edge in prefix
// units. With widths of 1 and w0 = 2, tx = 1.4 gives 3. A tie keeps the lower index, and a tx
// outside the window gives its nearer end.
std::size_t index_at(std::span<const double> prefix, FieldWindow window, double tx) {
  std::size_t best = window.w0;
  double best_distance = std::abs(tx);
  for (std::size_t i = window.w0 + 1; i <= window.w1; ++i) {
    const double distance = std::abs(prefix[i] - prefix[window.w0] - tx);
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

TextField::TextField(engine::Gui& gui, engine::TaskManager& tasks, const engine::NodePath& parent,
                     glm::vec2 pos, float width_, float scale_, glm::vec4 frame_color, glm::vec4 text_fg)
    : scale(scale_), width(width_), _gui(gui), _tasks(tasks) {
  engine::WidgetOptions o;
  o.name = "textfield";
  o.pos = pos;
  o.frame = glm::vec4(-0.015f, width + 0.015f, -0.45f * scale, 1.05f * scale);
  o.colors = frame_color;
  o.active = true;
  root = engine::Frame(gui, parent, o);
  engine::bind(root, "press", [this] { on_press(); });

  engine::WidgetOptions h;
  h.name = "field_selection";
  h.frame = glm::vec4(0.0f, 0.0f, -0.3f * scale, 0.95f * scale);
  h.colors = SELECTION_COLOR;
  highlight = engine::Frame(root, h);
  highlight.hide();

  display = engine::make_text(root.node(), "field_text");
  display.set_scale(scale);
  engine::text_of(display)->set_text_color(text_fg);

  engine::WidgetOptions c;
  c.name = "field_caret";
  c.frame = glm::vec4(-0.0025f, 0.0025f, -0.25f * scale, 0.9f * scale);
  c.colors = glm::vec4(text_fg.r, text_fg.g, text_fg.b, 0.9f);
  caret = engine::Frame(root, c);

  // Stays hidden; edited() takes its font to measure characters. It gets the same font as the
  // display, or caret and highlight would drift from the drawn text.
  measure = engine::make_text(root.node(), "field_measure");
  measure.hide();
  if (const auto& font = gui.default_font()) {
    engine::text_of(display)->set_font(font);
    engine::text_of(measure)->set_font(font);
  }
  // edited() has not run yet, so this works on _prefix as the class initialises it.
  redraw();
}

TextField::~TextField() { destroy(); }

std::string TextField::get_text() const { return utf8(_model.text); }

void TextField::set_text(std::string_view text) {
  _model = FieldModel(field_chars(text));
  // Forgets the old scroll position, which belonged to the previous text.
  _window = {};
  edited();
}

void TextField::focus() {
  // Guards against adding the task twice when focus() is repeated.
  if (!_focused) {
    _focused = true;
    _tasks.add("textfield_tick", 0, [this](engine::Task& task) { return tick(task); });
  }
  redraw();
}

void TextField::blur() {
  if (_focused) _tasks.remove("textfield_tick");
  _focused = false;
  _drag = false;
}

void TextField::destroy() {
  // Removes the task first, because it holds `this`.
  blur();
  root.destroy();
}

void TextField::keystroke(std::string_view ch) {
  const std::u32string chars = field_chars(ch);
  // Returns before insert(), which would delete the selection even for an empty string.
  if (chars.empty()) return;
  _model.insert(chars);
  edited();
}

void TextField::press(std::string_view name) {
  if (name == "control-a") {
    _model.select_all();
    redraw();
    return;
  }
  if (name == "control-v") {
    paste();
    return;
  }
  const bool select = name.starts_with("shift-");
  // Removes the six characters of "shift-", so shifted names share the branches below; for
  // backspace and delete the shift makes no difference.
  if (select) name.remove_prefix(6);
  const auto length = static_cast<long long>(_model.text.size());
  if (name == "backspace") {
    _model.backspace();
    edited();
  } else if (name == "delete") {
    _model.del();
    edited();
  } else if (name == "arrow_left") {
    _model.move(-1, select);
    redraw();
  } else if (name == "arrow_right") {
    _model.move(1, select);
    redraw();
  } else if (name == "home") {
    _model.place(0, select);
    redraw();
  } else if (name == "end") {
    _model.place(length, select);
    redraw();
  }
}

std::optional<std::string> TextField::copy() {
  // With nothing selected the whole text is copied, whereas cut() does nothing then.
  const std::string text = utf8(_model.selection() ? _model.selected_text() : _model.text);
  if (text.empty() || !clipboard_copy(_gui.input(), text)) return std::nullopt;
  return text;
}

std::optional<std::string> TextField::cut() {
  if (!_model.selection()) return std::nullopt;
  const std::string text = utf8(_model.selected_text());
  // Deletes only after the clipboard has taken the text, so a failed copy loses nothing.
  if (!clipboard_copy(_gui.input(), text)) return std::nullopt;
  _model.delete_selection();
  edited();
  return text;
}

void TextField::paste() {
  const std::u32string chars = field_chars(clipboard_paste(_gui.input()));
  if (chars.empty()) return;
  _model.insert(chars);
  edited();
}

void TextField::edited() {
  const std::size_t length = _model.text.size();
  // One entry more than there are characters: advances of 0.5, 0.6 and 0.5 give 0, 0.5, 1.1, 1.6.
  // Without a font all widths are 0.
  _prefix.resize(length + 1);
  _prefix[0] = 0.0;
  const auto& font = engine::text_of(measure)->get_font();
  double sum = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    if (font) sum += font->advance(_model.text[i]);
    _prefix[i + 1] = sum;
  }
  redraw();
}

void TextField::redraw() {
  if (root.is_empty()) return;
  // Prefix widths are unscaled, so the field's width is divided by the scale: 0.6 at scale 0.04
  // holds 15 units.
  const double units = static_cast<double>(width) / scale;
  _window = fit_window(_prefix, _window.w0, _model.caret, units);
  const std::size_t w0 = _window.w0, w1 = _window.w1;
  engine::text_of(display)->set_text(utf8(std::u32string_view(_model.text).substr(w0, w1 - w0)));
  caret.set_pos(static_cast<float>(span_width(w0, _model.caret)) * scale, 0.0f);
  const auto sel = _model.selection();
  // The highlight is cut to the visible part: with window (2, 6) and selection (0, 4) it covers
  // characters 2 and 3.
  if (sel && sel->second > w0 && sel->first < w1) {
    const auto x0 = static_cast<float>(span_width(w0, std::max(sel->first, w0))) * scale;
    const auto x1 = static_cast<float>(span_width(w0, std::min(sel->second, w1))) * scale;
    highlight.set_frame({x0, x1, -0.3f * scale, 0.95f * scale});
    highlight.show();
  } else {
    highlight.hide();
  }
}

std::optional<float> TextField::mouse_local_x() const {
  const engine::MouseWatcher* watcher = _gui.input().mouse_watcher();
  if (watcher == nullptr || !watcher->has_mouse() || root.is_empty()) return std::nullopt;
  const glm::vec2 m = watcher->mouse();
  // In the root's space x = 0 is the left edge of the text, as index_at expects once the scale is
  // divided out.
  return root.node().get_relative_point(_gui.render2d(), {m.x, 0.0f, m.y}).x;
}

void TextField::on_press() {
  if (const auto x = mouse_local_x()) {
    // A shift-click extends the selection from the present caret, a plain click drops it.
    const bool shift = _gui.input().is_button_down("shift");
    _model.place(static_cast<long long>(index_at(_prefix, _window, *x / scale)), shift);
  }
  _drag = true;
  redraw();
}

engine::TaskStatus TextField::tick(engine::Task& task) {
  if (_drag) {
    const engine::MouseWatcher* watcher = _gui.input().mouse_watcher();
    // Polls the button, so a release away from the field ends the drag as well.
    if (watcher == nullptr || !watcher->is_button_down("mouse1")) {
      _drag = false;
    } else if (const auto x = mouse_local_x()) {
      const std::size_t length = _model.text.size();
      std::size_t to = index_at(_prefix, _window, *x / scale);
      // Held beyond an end, the window scrolls one character per frame.
      if (*x < 0.0f && _window.w0 > 0) {
        // Putting the caret one character outside makes fit_window follow it: from window (2, 6)
        // in ten characters of width 1, index 7 gives (3, 7) on the right and index 1 gives (1, 5)
        // on the left.
        to = _window.w0 - 1;
      } else if (*x > width && _window.w1 < length) {
        to = _window.w1 + 1;
      }
      _model.place(static_cast<long long>(to), true);
      redraw();
    }
  }
  // The caret stays lit during a drag so that its position can be followed.
  if (_drag || std::fmod(task.time(), BLINK_PERIOD) < BLINK_ON) {
    caret.show();
  } else {
    caret.hide();
  }
  return engine::TaskStatus::cont;
}

}  // namespace qorvale
