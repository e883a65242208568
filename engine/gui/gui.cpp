#include "engine/gui/gui.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <tuple>
#include <utility>

#include "engine/gfx/texture.h"
#include "engine/gui/widget.h"
#include "engine/gui/widget_data.h"
#include "engine/scene/bins.h"
#include "util/console.h"

namespace engine {

namespace {

// A handler's failure is one line; the frame goes on.
void run(const WidgetData& w, const char* what, const WidgetData::Handler& handler) {
  try {
    (*handler)();
  } catch (const std::exception& e) {
    util::say(fmt::format("[gui] {} of {} failed: {}", what, w.name, e.what()));
  } catch (...) {
    util::say(fmt::format("[gui] {} of {} failed", what, w.name));
  }
}

void fire(const std::shared_ptr<WidgetData>& w, WidgetEvent event) {
  if (!w->alive() || w->state == WidgetState::disabled) return;
  // A copy: the handler lives until it returns, even when it destroys its widget.
  const WidgetData::Handler handler = w->handlers[static_cast<size_t>(event)];
  if (handler && *handler) run(*w, WIDGET_EVENT_NAMES[static_cast<size_t>(event)], handler);
}

// Picks an attribute the way render states compose: the child's, unless the parent's
// override is higher.
const AttribEntry* inherit(const AttribEntry* parent, const AttribEntry* own) {
  return own && (!parent || own->override >= parent->override) ? own : parent;
}

}  // namespace

Gui::Gui(Input& input, NodePath render2d) : _input(input), _render2d(std::move(render2d)) {
  _input.set_pointer_regions(this);
}

Gui::~Gui() {
  if (_input.pointer_regions() == this) _input.set_pointer_regions(nullptr);
  for (auto& [node, w] : _widgets) {
    w->gui = nullptr;
    w->forget_handlers();
  }
}

std::shared_ptr<Texture> Gui::load_image(const std::string& path) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(path, ec);
  const auto size = ec ? 0 : std::filesystem::file_size(path, ec);
  if (ec) return nullptr;
  const auto it = _images.find(path);
  if (it != _images.end() && it->second.written == written && it->second.size == size)
    return it->second.texture;
  auto texture = Texture::load(path);
  if (texture) {
    _images[path] = {written, size, texture};
  } else {
    _images.erase(path);
  }
  return texture;
}

void Gui::adopt(const std::shared_ptr<WidgetData>& widget) {
  _widgets[widget->root.node()] = widget;
  _dirty = true;
}

void Gui::prune() {
  std::erase_if(_widgets, [](const auto& entry) {
    if (entry.second->alive()) return false;
    // Handlers often hold their own widget; dropping them breaks that loop.
    entry.second->forget_handlers();
    return true;
  });
  std::erase_if(_regions, [](const Region& r) { return !r.widget->alive(); });
  if (_over && !_over->alive()) _over.reset();
  if (_pressed && !_pressed->alive()) _pressed.reset();
}

void Gui::rebuild_regions() {
  prune();
  _regions.clear();
  _dirty = false;
  if (_render2d.is_empty()) return;
  uint32_t sequence = 0;
  collect(*_render2d.node(), glm::mat4(1.0f), 0, nullptr, nullptr, sequence);
}

// Walks the 2-D scene as its camera draws it: hidden and stashed subtrees are skipped, and
// each widget's place in the draw order is its bin (from the net state, as the cull picks it)
// and then its place in the scene. A widget's own card, picture and text hold no widgets and
// are not walked.
void Gui::collect(const Node& node, const glm::mat4& parent, uint32_t hidden_bits, const AttribEntry* bin,
                  const AttribEntry* transparency, uint32_t& sequence) {
  if (node.stashed || node.hidden) return;
  const uint32_t order = sequence++;
  const auto it = _widgets.find(&node);
  const WidgetData* w = it != _widgets.end() ? it->second.get() : nullptr;
  if (!w && node.children().empty()) return;
  hidden_bits = (hidden_bits | node.hide_mask) & ~node.show_through_mask;
  const glm::mat4 m = node.transform().is_identity() ? parent : parent * node.transform().matrix();
  const RenderState& state = *node.state();
  bin = inherit(bin, state.get(AttribKind::bin));
  transparency = inherit(transparency, state.get(AttribKind::transparency));

  if (w && (ALL_CAMERAS & ~hidden_bits) != 0 && w->takes_pointer()) {
    // The card is what the region shows; its own transparency follows its colour.
    const AttribEntry* card_transparency =
        inherit(transparency, w->card.get_state()->get(AttribKind::transparency));
    BinSetting setting{"opaque", 0};
    if (bin) {
      setting = static_cast<const BinAttrib&>(*bin->attrib).value;
    } else if (card_transparency) {
      const TransparencyMode mode = static_cast<const TransparencyAttrib&>(*card_transparency->attrib).value;
      if (mode == TransparencyMode::alpha || mode == TransparencyMode::premultiplied)
        setting.name = "transparent";
    }
    const BinInfo info = bin_info(setting.name);
    const glm::vec4 f = *w->frame;
    glm::vec4 rect(1e30f, -1e30f, 1e30f, -1e30f);
    for (const glm::vec2 corner :
         {glm::vec2(f.x, f.z), glm::vec2(f.y, f.z), glm::vec2(f.x, f.w), glm::vec2(f.y, f.w)}) {
      const glm::vec4 p = m * glm::vec4(corner.x, 0.0f, corner.y, 1.0f);
      rect = {std::min(rect.x, p.x), std::max(rect.y, p.x), std::min(rect.z, p.z), std::max(rect.w, p.z)};
    }
    _regions.push_back(
        {it->second, rect, info.order, info.kind == BinOrder::by_sort ? setting.sort : 0, order});
  }
  for (const auto& child : node.children()) {
    const Node* c = child.get();
    if (w && (c == w->card.node() || c == w->image.node() || c == w->text.node())) continue;
    collect(*c, m, hidden_bits, bin, transparency, sequence);
  }
}

std::shared_ptr<WidgetData> Gui::hit() const {
  const MouseWatcher* mw = _input.mouse_watcher();
  if (mw == nullptr || !mw->has_mouse() || _input.is_pointer_captured()) return nullptr;
  const glm::vec2 p = mw->mouse();
  const Region* top = nullptr;
  auto key = [](const Region& r) { return std::tie(r.bin_order, r.bin_sort, r.sequence); };
  for (const Region& r : _regions) {
    if (p.x < r.rect.x || p.x > r.rect.y || p.y < r.rect.z || p.y > r.rect.w) continue;
    if (!r.widget->alive()) continue;
    if (top == nullptr || key(*top) < key(r)) top = &r;
  }
  return top ? top->widget : nullptr;
}

bool Gui::has_region(const WidgetData* widget) const {
  return std::any_of(_regions.begin(), _regions.end(),
                     [&](const Region& r) { return r.widget.get() == widget; });
}

void Gui::set_over(std::shared_ptr<WidgetData> widget) {
  if (widget == _over) return;
  std::shared_ptr<WidgetData> old = std::exchange(_over, widget);
  if (old) {
    old->over = false;
    old->show_state();
    fire(old, WidgetEvent::exit);
  }
  // The exit handler may have changed what is under the pointer.
  if (!widget || _over != widget || !widget->alive()) return;
  widget->over = true;
  widget->show_state();
  fire(widget, WidgetEvent::enter);
}

void Gui::update() {
  rebuild_regions();
  set_over(hit());
}

Widget Gui::under_pointer() const { return _over && _over->alive() ? Widget(_over) : Widget(); }

void Gui::pointer_moved() {
  if (_dirty) rebuild_regions();
  set_over(hit());
}

bool Gui::mouse1_pressed() {
  // A click reads the scene as it is now, whatever changed since the frame began.
  rebuild_regions();
  std::shared_ptr<WidgetData> w = hit();
  set_over(w);
  if (!w) return false;
  if (w->alive() && w->state == WidgetState::normal) {
    _pressed = w;
    w->pressed = true;
    w->show_state();
    fire(w, WidgetEvent::press);
  }
  return true;
}

void Gui::mouse1_released(bool cancelled) {
  std::shared_ptr<WidgetData> pressed = std::exchange(_pressed, nullptr);
  rebuild_regions();
  std::shared_ptr<WidgetData> under = hit();
  set_over(under);
  if (!pressed || !pressed->alive()) return;
  pressed->pressed = false;
  pressed->show_state();
  if (!has_region(pressed.get())) return;  // hidden since the press
  fire(pressed, WidgetEvent::release);
  const WidgetData::Handler command = pressed->command;
  if (!cancelled && pressed->is_button && under == pressed && pressed->alive() &&
      pressed->state == WidgetState::normal && command && *command)
    run(*pressed, "command", command);
}

}  // namespace engine
