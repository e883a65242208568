/*
 * Builds each widget as a small scene subtree, a root with card, image and text children, and
 * edits it in place. A Widget is a handle on shared WidgetData; setters go through live(), so on a
 * widget whose node is gone they mostly do nothing. Changes that can move or reorder what the
 * pointer hits also call the Gui's changed(), which has the regions rebuilt before they are next
 * used. The card's look is one of four prepared render states, chosen by show_state().
 */
#include "engine/gui/widget.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "engine/gui/gui.h"
#include "engine/gui/widget_data.h"
#include "engine/scene/card_maker.h"
#include "engine/text/font.h"
#include "util/console.h"

namespace engine {

namespace {

bool finite(float v) { return std::isfinite(v); }
bool finite(const glm::vec2& v) { return finite(v.x) && finite(v.y); }
bool finite(const glm::vec4& v) { return finite(v.x) && finite(v.y) && finite(v.z) && finite(v.w); }

// Callers run this before they store or move anything, so a NaN or infinity throws and leaves the
// widget as it was.
template <class V>
void require_finite(const std::string& widget, const char* what, const V& value) {
  if (!finite(value)) throw std::invalid_argument(fmt::format("widget {}: {} is not finite", widget, what));
}

void check_options(const std::string& name, const WidgetOptions& o) {
  require_finite(name, "position", o.pos);
  require_finite(name, "scale", o.scale);
  if (o.frame) require_finite(name, "frame", *o.frame);
  if (o.text) {
    require_finite(name, "text position", o.text->pos);
    require_finite(name, "text scale", o.text->scale);
  }
  if (o.image) {
    require_finite(name, "image position", o.image->pos);
    require_finite(name, "image scale", o.image->scale);
  }
}

// The card's geometry spans 0..1; the frame is its position and size, so a frame changes in
// place without new geometry.
void place_card(const WidgetData& w) {
  // The frame is kept even when the card is stashed, so a widget without relief can still report
  // one.
  if (!w.frame || w.relief == Relief::none) {
    w.card.stash();
    return;
  }
  const glm::vec4 f = *w.frame;
  // A frame of (-2, 3, -1, 1), in the order x0, x1, z0, z1, puts the card at (-2, 0, -1) with
  // scale (5, 1, 2).
  w.card.set_pos(f.x, 0.0f, f.z);
  w.card.set_scale(f.y - f.x, 1.0f, f.w - f.z);
  w.card.unstash();
}

void apply_text(WidgetData& w, const WidgetText& t) {
  TextNode& node = w.text_node();
  node.set_align(t.align);
  node.set_text_color(t.color);
  if (t.shadow) node.set_shadow_color(*t.shadow);
  node.set_text(t.text);
  // Placement goes on the parent of the text node, so later text changes leave it alone.
  w.text.set_pos(t.pos.x, 0.0f, t.pos.y);
  w.text.set_scale(t.scale);
}

void apply_image(const WidgetData& w, const WidgetImage& image) {
  // Old pictures go first, so a failed load, or an image with neither texture nor path, leaves the
  // widget without one.
  for (const NodePath& old : w.image.get_children()) old.remove_node();
  std::shared_ptr<Texture> tex = image.texture;
  if (!tex && !image.path.empty()) {
    if (w.gui) tex = w.gui->load_image(image.path);
    if (!tex) util::say(fmt::format("[gui] cannot load image {}", image.path));
  }
  if (!tex) return;
  // The filter is a setting of the texture, not of this card, so it holds wherever the same
  // texture is shown.
  if (image.mag_filter) tex->mag_filter = *image.mag_filter;
  CardMaker cm("picture");
  // The picture spans -1..1, so its scale is half its size: 0.5 makes it 1 unit wide, centred on
  // its position.
  cm.set_frame(-1.0f, 1.0f, -1.0f, 1.0f);
  NodePath card = cm.generate();
  card.reparent_to(w.image);
  card.set_texture(std::move(tex));
  card.set_transparency(TransparencyMode::alpha);
  card.set_shader_off();
  card.set_pos(image.pos.x, 0.0f, image.pos.y);
  card.set_scale(image.scale);
}

const char* kind_name(bool button, bool label) { return button ? "button" : label ? "label" : "frame"; }

}  // namespace

// Makes the text node on first need and returns the existing one afterwards.
TextNode& WidgetData::text_node() {
  if (NodePath np = text_path()) return *text_of(np);
  auto node = std::make_unique<TextNode>(gui ? gui->default_font() : nullptr);
  // The reference is taken before ownership moves into the scene; the object itself stays where it
  // is.
  TextNode& made = *node;
  text.attach_new_node(std::move(node), "text");
  return made;
}

// Only prepares the states; the card keeps its current look until show_state() runs.
void WidgetData::set_colors(const StateColors& c) {
  colors = c;
  auto look = [](const glm::vec4& colour) {
    RenderState::Ptr s =
        RenderState::make(ShaderAttrib::make_off())->with(ColorAttrib::make({ColorType::flat, colour}));
    // An opaque card keeps the parent's transparency, so a fading panel fades it too.
    return colour.a < 1.0f ? s->with(TransparencyAttrib::make(TransparencyMode::alpha)) : s;
  };
  // This order is the index that show_state() uses: normal 0, pressed 1, rollover 2, disabled 3.
  looks = {look(c.normal), look(c.pressed), look(c.rollover), look(c.disabled)};
}

void WidgetData::show_state() const {
  if (!alive()) return;
  // Disabled wins over everything. A button held down with the pointer dragged off it shows the
  // normal look, and the pressed one again when the pointer returns.
  const size_t look = state == WidgetState::disabled ? 3 : pressed && over ? 1 : over ? 2 : 0;
  card.set_state(looks[look]);
}

Widget::Widget(const Widget& parent, WidgetOptions options, Kind kind) {
  const WidgetData* p = parent.live();
  if (p == nullptr || p->gui == nullptr) {
    throw std::invalid_argument(fmt::format("widget {}: the parent widget is gone", options.name));
  }
  *this = Widget(*p->gui, p->root, std::move(options), kind);
}

Widget::Widget(Gui& gui, const NodePath& parent, WidgetOptions options, Kind kind) {
  const bool button = kind == Kind::button;
  const bool label = kind == Kind::label;
  const std::string name = options.name.empty() ? kind_name(button, label) : options.name;
  // Checked before any node is attached, so bad options leave nothing behind in the scene.
  check_options(name, options);

  auto w = std::make_shared<WidgetData>();
  w->gui = &gui;
  w->name = name;
  w->is_button = button;
  w->is_label = label;
  w->frame = options.frame;
  w->relief = label ? Relief::none : options.relief;
  w->set_colors(options.colors);
  w->state = options.state;
  // Buttons start active, labels do not, and a plain frame does only when its options ask for it.
  w->active = button || (kind == Kind::frame && options.active);

  w->root = parent.attach_new_node(name);
  w->root.set_pos(options.pos.x, 0.0f, options.pos.y);
  w->root.set_scale(options.scale);
  // Without a bin name the sort is ignored and the widget follows the bin it inherits.
  if (!options.bin.empty()) w->root.set_bin(options.bin, options.sort);
  CardMaker cm("frame");
  cm.set_frame(0.0f, 1.0f, 0.0f, 1.0f);
  w->card = cm.generate();
  w->card.reparent_to(w->root);
  w->image = w->root.attach_new_node("image");
  w->text = w->root.attach_new_node("text");

  place_card(*w);
  w->show_state();
  if (options.text) apply_text(*w, *options.text);
  if (options.image) apply_image(*w, *options.image);
  // The Gui files the widget under its root node and shares ownership, so it lives on when this
  // handle is dropped.
  gui.adopt(w);
  _data = std::move(w);
}

WidgetData* Widget::live() const { return _data && _data->alive() ? _data.get() : nullptr; }

bool Widget::is_empty() const { return live() == nullptr; }

const std::string& Widget::name() const {
  // Gives an empty handle something lasting to return a reference to.
  static const std::string none;
  return _data ? _data->name : none;
}

NodePath Widget::node() const { return live() ? _data->root : NodePath(); }

NodePath Widget::text_node() {
  WidgetData* w = live();
  if (!w) return {};
  // Called for its side effect: the path below then has a node to find.
  w->text_node();
  return w->text_path();
}

void Widget::set_frame(const glm::vec4& frame) {
  WidgetData* w = live();
  if (!w) return;
  require_finite(w->name, "frame", frame);
  w->frame = frame;
  place_card(*w);
  if (w->gui) w->gui->changed();
}

void Widget::set_pos(float x, float z) {
  WidgetData* w = live();
  if (!w) return;
  require_finite(w->name, "position", glm::vec2(x, z));
  w->root.set_pos(x, 0.0f, z);
  if (w->gui) w->gui->changed();
}

void Widget::set_scale(float scale) {
  WidgetData* w = live();
  if (!w) return;
  require_finite(w->name, "scale", scale);
  w->root.set_scale(scale);
  if (w->gui) w->gui->changed();
}

std::optional<glm::vec4> Widget::frame() const { return live() ? _data->frame : std::nullopt; }

void Widget::set_frame_color(const StateColors& colors) {
  if (WidgetData* w = live()) {
    w->set_colors(colors);
    w->show_state();
  }
}

void Widget::set_text(std::string text) {
  WidgetData* w = live();
  // Empty text clears an existing node but does not create one just to hold nothing.
  if (w && (!text.empty() || w->text_path())) w->text_node().set_text(std::move(text));
}

std::string Widget::text() const {
  const TextNode* t = live() ? text_of(_data->text_path()) : nullptr;
  return t ? t->get_text() : std::string();
}

void Widget::set_text_color(const glm::vec4& color) {
  if (WidgetData* w = live()) w->text_node().set_text_color(color);
}

void Widget::set_image(const WidgetImage& image) {
  WidgetData* w = live();
  if (!w) return;
  require_finite(w->name, "image position", image.pos);
  require_finite(w->name, "image scale", image.scale);
  apply_image(*w, image);
}

void Widget::clear_image() {
  if (WidgetData* w = live())
    for (const NodePath& old : w->image.get_children()) old.remove_node();
}

void Widget::set_state(WidgetState state) {
  if (WidgetData* w = live()) {
    w->state = state;
    w->show_state();
  }
}

// A destroyed widget still reports its last state; only an empty handle falls back to normal.
WidgetState Widget::state() const { return _data ? _data->state : WidgetState::normal; }

void Widget::set_bin(const std::string& bin, int sort) {
  WidgetData* w = live();
  if (!w) return;
  w->root.set_bin(bin, sort);
  if (w->gui) w->gui->changed();
}

void Widget::set_active(bool active) {
  WidgetData* w = live();
  // Labels ignore the call, so they stay inactive.
  if (!w || w->is_label) return;
  w->active = active;
  if (w->gui) w->gui->changed();
}

bool Widget::is_active() const { return live() && _data->active; }

void Widget::show() {
  WidgetData* w = live();
  if (!w) return;
  w->root.show();
  if (w->gui) w->gui->changed();
}

void Widget::hide() {
  WidgetData* w = live();
  if (!w) return;
  w->root.hide();
  if (w->gui) w->gui->changed();
}

// A widget that is gone counts as hidden.
bool Widget::is_hidden() const { return !live() || _data->root.is_hidden(); }

void Widget::destroy() {
  WidgetData* w = live();
  if (!w) return;
  // The node must go first, because prune() drops only widgets that are no longer alive. It also
  // releases their handlers and clears them as hovered or pressed, without firing exit.
  w->root.remove_node();
  if (w->gui) w->gui->prune();
}

void Widget::set_command_fn(std::function<void()> command) {
  if (!_data) return;
  // An empty function removes the command. Shared ownership lets the Gui hold a running command
  // even if it is replaced meanwhile.
  _data->command = command ? std::make_shared<const std::function<void()>>(std::move(command)) : nullptr;
}

void bind(const Widget& widget, std::string_view event, std::function<void()> handler) {
  size_t i = 0;
  while (i < WIDGET_EVENT_NAMES.size() && event != WIDGET_EVENT_NAMES[i]) ++i;
  // The name is checked before the widget, so an unknown event throws even on a dead one.
  if (i == WIDGET_EVENT_NAMES.size()) {
    throw std::invalid_argument(fmt::format("widget {}: no event \"{}\" to bind", widget.name(), event));
  }
  WidgetData* w = widget.live();
  if (!w) return;
  // There is one handler per event: a new one replaces the old, and an empty function unbinds it.
  w->handlers[i] = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
}

}  // namespace engine
