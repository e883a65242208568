#pragma once

#include <functional>
#include <glm/glm.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/gfx/texture.h"
#include "engine/scene/node_path.h"
#include "engine/text/text_node.h"

namespace engine {

class Gui;
struct WidgetData;

// The frame colour by state; one colour stands for all four.
struct StateColors {
  glm::vec4 normal, pressed, rollover, disabled;
  StateColors(const glm::vec4& all = {0.8f, 0.8f, 0.8f, 1.0f})  // NOLINT: one colour converts
      : normal(all), pressed(all), rollover(all), disabled(all) {}
  StateColors(const glm::vec4& normal_colour, const glm::vec4& pressed_colour,
              const glm::vec4& rollover_colour, const glm::vec4& disabled_colour)
      : normal(normal_colour),
        pressed(pressed_colour),
        rollover(rollover_colour),
        disabled(disabled_colour) {}
};

// A widget's text, in the widget's own units.
struct WidgetText {
  std::string text = {};
  float scale = 0.05f;
  glm::vec4 color{0.0f, 0.0f, 0.0f, 1.0f};
  std::optional<glm::vec4> shadow = {};  // shadow colour
  TextNode::Align align = TextNode::Align::center;
  glm::vec2 pos{0.0f};  // x, z of the first line's baseline
};

// A widget's picture: a card from −scale to +scale around pos.
struct WidgetImage {
  std::shared_ptr<Texture> texture = {};
  std::string path = {};  // loaded when no texture is given
  float scale = 1.0f;
  glm::vec2 pos{0.0f};
  std::optional<Texture::Filter> mag_filter = {};
};

enum class Relief { none, flat };
enum class WidgetState { normal, disabled };

struct WidgetOptions {
  std::string name = {};  // the kind's name when empty
  glm::vec2 pos{0.0f};    // x, z in the parent
  float scale = 1.0f;
  std::optional<glm::vec4> frame = {};  // left, right, bottom, top
  Relief relief = Relief::flat;
  StateColors colors = {};
  std::optional<WidgetText> text = {};
  std::optional<WidgetImage> image = {};
  WidgetState state = WidgetState::normal;
  std::string bin = {};  // none: the parent's; children inherit it
  int sort = 0;
  bool active = false;  // a frame that takes the pointer (buttons always do)
};

// A 2-D widget: a flat card over its frame, an optional picture and an optional text, drawn
// in that order and below its child widgets. It is made under a 2-D node of the Gui's
// `render2d` (`Frame(gui, aspect2d, options)`) or under another widget (`Frame(parent,
// options)`); making one throws std::invalid_argument naming it for a frame, position or
// scale that is not finite. A handle: copies name the same widget, which lives while its node
// does; `destroy` removes it with its children. A destroyed widget reads as empty and its
// setters do nothing. Alpha below 1 blends.
class Widget {
 public:
  Widget() = default;

  bool is_empty() const;
  explicit operator bool() const { return !is_empty(); }
  bool operator==(const Widget& other) const { return _data == other._data; }
  const std::string& name() const;
  // The root: position, scale and bin live here; child nodes go under it.
  NodePath node() const;
  // The text's node (made empty when there was no text yet): scale and position live on its
  // parent.
  NodePath text_node();

  // These throw std::invalid_argument naming the widget (old value kept) when not finite.
  void set_frame(const glm::vec4& frame);
  void set_pos(float x, float z);
  void set_scale(float scale);
  std::optional<glm::vec4> frame() const;

  void set_frame_color(const StateColors& colors);
  void set_text(std::string text);
  std::string text() const;
  void set_text_color(const glm::vec4& color);
  void set_image(const WidgetImage& image);
  void clear_image();
  void set_state(WidgetState state);
  WidgetState state() const;
  void set_bin(const std::string& bin, int sort);
  // Whether the widget has a region that takes the pointer (a label never does).
  void set_active(bool active);
  bool is_active() const;

  void show();
  void hide();
  bool is_hidden() const;
  void destroy();

 protected:
  enum class Kind { frame, label, button };
  Widget(Gui& gui, const NodePath& parent, WidgetOptions options, Kind kind);
  Widget(const Widget& parent, WidgetOptions options, Kind kind);
  void set_command_fn(std::function<void()> command);

 private:
  friend class Gui;
  friend void bind(const Widget& widget, std::string_view event, std::function<void()> handler);
  explicit Widget(std::shared_ptr<WidgetData> data) : _data(std::move(data)) {}
  WidgetData* live() const;
  std::shared_ptr<WidgetData> _data;
};

// A panel; with `active` set it takes the pointer, so clicks never fall through it.
class Frame : public Widget {
 public:
  Frame() = default;
  Frame(Gui& gui, const NodePath& parent, WidgetOptions options = {})
      : Widget(gui, parent, std::move(options), Kind::frame) {}
  Frame(const Widget& parent, WidgetOptions options) : Widget(parent, std::move(options), Kind::frame) {}
};

// Text or a picture with no card, that never takes the pointer: a click goes to what lies
// beneath it.
class Label : public Widget {
 public:
  Label() = default;
  Label(Gui& gui, const NodePath& parent, WidgetOptions options = {})
      : Widget(gui, parent, std::move(options), Kind::label) {}
  Label(const Widget& parent, WidgetOptions options) : Widget(parent, std::move(options), Kind::label) {}
};

// A widget that runs its command on a release over it after a press on it, while its state
// is normal. Its frame shows the rollover colour under the pointer and the pressed colour
// while pressed.
class Button : public Widget {
 public:
  Button() = default;
  Button(Gui& gui, const NodePath& parent, WidgetOptions options = {})
      : Widget(gui, parent, std::move(options), Kind::button) {}
  Button(const Widget& parent, WidgetOptions options) : Widget(parent, std::move(options), Kind::button) {}

  // The command with its arguments bound now; they live as long as the command.
  template <class F, class... Args>
  void set_command(F&& f, Args&&... args) {
    set_command_fn(std::bind_front(std::forward<F>(f), std::forward<Args>(args)...));
  }
};

// Binds "press", "release", "enter" or "exit" of a widget; a second bind of the same event
// replaces the first, and an empty handler unbinds. Throws std::invalid_argument for any
// other event name. A handler may destroy its own widget: it and what it holds live until it
// returns, and no later event reaches the destroyed widget. A handler that throws is
// reported on one line and the frame goes on.
void bind(const Widget& widget, std::string_view event, std::function<void()> handler);

}  // namespace engine
