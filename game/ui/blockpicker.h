#pragma once
// The B palette: one tab per block category and a grid of block icons; a click on an icon
// puts that block into the selected hotbar slot. The pointer is free while it is open, and
// the interaction system ignores the mouse buttons meanwhile. Widgets are built on the
// first opening. Main thread only.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/gui/widget.h"
#include "engine/scene/node_path.h"
#include "game/world/blocks.h"

namespace engine {
class Gui;
}

namespace qorvale {

class HeldItemView;
class Interact;

struct PickerPeers {
  engine::Gui* gui = nullptr;
  engine::NodePath aspect2d;
  std::filesystem::path icons_dir;  // "<block name>.png"
  Interact* interact = nullptr;
  HeldItemView* viewmodel = nullptr;
  // The HUD's; empty without one.
  std::function<void(const std::vector<BlockId>&)> update_hotbar;
  std::function<void(const std::string&)> flash;
  std::function<void()> release_mouse, capture_mouse;
  // Closes the performance overlay when it is open; empty while there is none.
  std::function<void()> close_perf_overlay;
};

class BlockPicker {
 public:
  static constexpr int COLS = 9;
  static constexpr int ROWS = 5;
  static constexpr float PITCH = 0.27f;
  static constexpr float TAB_MAX = 0.222f;

  explicit BlockPicker(PickerPeers peers);
  ~BlockPicker();
  BlockPicker(const BlockPicker&) = delete;
  BlockPicker& operator=(const BlockPicker&) = delete;

  // No argument flips; asking for the state it is in does nothing.
  void toggle(std::optional<bool> show = std::nullopt);
  void destroy();
  // A click on the icon of `bid`.
  void pick(BlockId bid);
  void select_category(const std::string& key);

  bool visible = false;
  std::string category = "natural";
  // Palette blocks by category key, in palette order.
  std::map<std::string, std::vector<const Block*>> blocks;
  engine::Frame root;
  std::vector<std::pair<std::string, engine::Button>> tabs;
  std::vector<engine::Widget> grid;  // buttons and labels shown for the selected category

 private:
  void build();
  void fill_grid();

  PickerPeers _peers;
};

// A tab's title: the category's display name up to its first " & ".
std::string tab_title(const std::string& display_name);

}  // namespace qorvale
