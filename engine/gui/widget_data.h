#pragma once

// What a widget handle points at; shared by the widgets and the Gui, not part of the API.

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "engine/gui/widget.h"

namespace engine {

enum class WidgetEvent { press, release, enter, exit };
inline constexpr std::array<const char*, 4> WIDGET_EVENT_NAMES = {"press", "release", "enter", "exit"};

struct WidgetData {
  using Handler = std::shared_ptr<const std::function<void()>>;

  Gui* gui = nullptr;  // cleared when the Gui goes first
  std::string name;
  bool is_button = false;
  bool is_label = false;
  // The root and its first three children, in drawing order.
  NodePath root;
  NodePath card;   // the flat card over the frame; stashed while there is none
  NodePath image;  // holds the picture's card
  NodePath text;   // holds the TextNode, made with the first text
  std::optional<glm::vec4> frame;
  Relief relief = Relief::flat;
  StateColors colors;
  // The card's state for each colour, made when the colours change, so that pointer moves
  // only swap states.
  std::array<RenderState::Ptr, 4> looks;
  WidgetState state = WidgetState::normal;
  bool active = false;
  // Pointer state, for the frame colour.
  bool over = false;
  bool pressed = false;
  // Held by pointer, so a running handler survives its widget's destruction.
  std::array<Handler, 4> handlers;
  Handler command;

  bool alive() const { return !root.is_empty(); }
  bool takes_pointer() const { return active && frame.has_value(); }
  void set_colors(const StateColors& c);
  void show_state() const;
  // The text node, made on first use with the Gui's default font.
  TextNode& text_node();
  NodePath text_path() const { return text.get_num_children() > 0 ? text.get_child(0) : NodePath(); }
  void forget_handlers() {
    handlers = {};
    command.reset();
  }
};

}  // namespace engine
