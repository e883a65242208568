#pragma once
// A one-line text box for the game's dialogs: the clipboard, the edit state `FieldModel`
// (no engine types, usable headless) and the widget `TextField` that draws it. The field
// never listens to the keyboard: its host forwards typed characters to `keystroke` and
// editing key names to `press`, and binds copy and cut itself. Main thread only.

#include <cstddef>
#include <glm/glm.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/tasks.h"
#include "engine/gui/widget.h"
#include "engine/scene/node_path.h"

namespace engine {
class Gui;
class Input;
}  // namespace engine

namespace qorvale {

// The system clipboard's Unicode text. Copying empty text fails without touching it; any
// refusal is false or empty, never an exception or a line.
bool clipboard_copy(const engine::Input& input, std::string_view text);
std::string clipboard_paste(const engine::Input& input);

// The code points of UTF-8 text that may enter a field: C0 and C1 control codes and DEL are
// dropped, and a byte that is not UTF-8 reads as U+FFFD.
std::u32string field_chars(std::string_view utf8);

// Positions count code points. The selection is (min(anchor, caret), max(anchor, caret)),
// present only while the anchor is set and differs from the caret.
class FieldModel {
 public:
  explicit FieldModel(std::u32string text = {});

  std::u32string text;
  std::size_t caret = 0;
  std::optional<std::size_t> anchor;

  std::optional<std::pair<std::size_t, std::size_t>> selection() const;
  std::u32string selected_text() const;
  void select_all();
  // True when there was a selection to cut out; the anchor is cleared either way.
  bool delete_selection();
  void insert(std::u32string_view s);
  void backspace();
  // The Delete key (`delete` is taken by the language).
  void del();
  void place(long long i, bool select = false);
  void move(long long d, bool select = false);
};

// The visible window [w0, w1) of a field, from `prefix` where prefix[i] is the width of the
// first i characters (so prefix has length + 1 entries).
struct FieldWindow {
  std::size_t w0 = 0, w1 = 0;
};
// Re-windows around the caret: the caret must fit, then the window fills to the right, then
// to the left, within `units`.
FieldWindow fit_window(std::span<const double> prefix, std::size_t w0, std::size_t caret, double units);
// The caret position nearest a text-unit x among the window's positions; a tie keeps the
// earlier one.
std::size_t index_at(std::span<const double> prefix, FieldWindow window, double tx);

class TextField {
 public:
  static constexpr glm::vec4 FRAME_COLOR{0.1f, 0.15f, 0.22f, 0.9f};
  static constexpr glm::vec4 TEXT_FG{1.0f, 1.0f, 1.0f, 0.95f};

  // `pos` is the left end of the text baseline in `parent`, a 2-D node under the Gui's
  // render2d; `width` is the visible box width in the parent's units.
  TextField(engine::Gui& gui, engine::TaskManager& tasks, const engine::NodePath& parent, glm::vec2 pos,
            float width, float scale = 0.05f, glm::vec4 frame_color = FRAME_COLOR,
            glm::vec4 text_fg = TEXT_FG);
  ~TextField();
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  std::string get_text() const;
  void set_text(std::string_view text);
  void focus();
  void blur();
  void destroy();
  void keystroke(std::string_view ch);
  // An editing key by its event name without the host's prefix.
  void press(std::string_view name);
  // The copied or cut text; none when there is nothing to take or the clipboard refuses.
  std::optional<std::string> copy();
  std::optional<std::string> cut();
  void paste();
  // The left-button press on the field; a host that binds the press itself passes it on here.
  void on_press();

  const FieldModel& model() const { return _model; }
  FieldWindow window() const { return _window; }
  bool focused() const { return _focused; }
  bool dragging() const { return _drag; }
  const float scale;
  const float width;
  engine::Frame root, highlight, caret;
  engine::NodePath display, measure;

 private:
  void redraw();
  void edited();
  double span_width(std::size_t a, std::size_t b) const { return _prefix[b] - _prefix[a]; }
  std::optional<float> mouse_local_x() const;
  engine::TaskStatus tick(engine::Task& task);

  engine::Gui& _gui;
  engine::TaskManager& _tasks;
  FieldModel _model;
  std::vector<double> _prefix{0.0};  // widths of the text's prefixes, rebuilt on each edit
  FieldWindow _window;
  bool _drag = false;
  bool _focused = false;
};

}  // namespace qorvale
