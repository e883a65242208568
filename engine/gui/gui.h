#pragma once

#include <filesystem>
#include <glm/glm.hpp>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/input/input.h"
#include "engine/scene/node_path.h"

namespace engine {

class Font;
class Texture;
class Widget;
struct WidgetData;

// The widget layer of the window: finds the topmost widget under the pointer and hands it
// its press, release, enter and exit. A widget that takes the pointer has a region, its
// frame mapped to `render2d`; of several under the pointer the one drawn last is on top.
// Regions come from the scene as it stands: they are rebuilt once per frame (`update`),
// before a left-button press or release, and on a pointer move after a widget changed.
// While the pointer is captured for mouse look nothing is under it. Main thread only.
class Gui : private PointerRegions {
 public:
  Gui(Input& input, NodePath render2d);
  ~Gui() override;
  Gui(const Gui&) = delete;
  Gui& operator=(const Gui&) = delete;

  const NodePath& render2d() const { return _render2d; }
  Input& input() const { return _input; }

  // The font of widget texts made from now on; the engine's default font when none is set.
  void set_default_font(std::shared_ptr<Font> font) { _font = std::move(font); }
  const std::shared_ptr<Font>& default_font() const { return _font; }

  // Once per frame: widgets that moved, appeared or went away under a still pointer get
  // their enter and exit.
  void update();
  // The widget under the pointer after the last hit test (empty for none).
  Widget under_pointer() const;

  // A picture file's texture for widgets, loaded once while the file stays as it was (icon
  // grids are rebuilt on every tab switch); null when it cannot be read.
  std::shared_ptr<Texture> load_image(const std::string& path);

 private:
  friend class Widget;
  struct Region {
    std::shared_ptr<WidgetData> widget;
    glm::vec4 rect;  // x0, x1, z0, z1 in render2d
    int bin_order;
    int bin_sort;
    uint32_t sequence;  // scene order
  };

  void pointer_moved() override;
  bool mouse1_pressed() override;
  void mouse1_released(bool cancelled) override;

  void adopt(const std::shared_ptr<WidgetData>& widget);
  void changed() { _dirty = true; }
  // Drops widgets whose nodes were removed; nothing reaches them from then on.
  void prune();
  void rebuild_regions();
  void collect(const Node& node, const glm::mat4& parent, uint32_t hidden_bits, const AttribEntry* bin,
               const AttribEntry* transparency, uint32_t& sequence);
  std::shared_ptr<WidgetData> hit() const;
  bool has_region(const WidgetData* widget) const;
  void set_over(std::shared_ptr<WidgetData> widget);

  Input& _input;
  NodePath _render2d;
  std::shared_ptr<Font> _font;
  // Every live widget by its root node; a widget lives while its node does, held or not.
  std::unordered_map<const Node*, std::shared_ptr<WidgetData>> _widgets;
  std::vector<Region> _regions;
  bool _dirty = true;
  struct CachedImage {
    std::filesystem::file_time_type written;
    std::uintmax_t size;
    std::shared_ptr<Texture> texture;
  };
  std::unordered_map<std::string, CachedImage> _images;
  std::shared_ptr<WidgetData> _over;
  std::shared_ptr<WidgetData> _pressed;
};

}  // namespace engine
