/*
 * Sorts the palette's blocks by category and lets a click carry one of them into the hotbar.
 * Opening goes through toggle, which builds the widgets when there are none and fills the grid for
 * the selected category; a tab click only changes that category and refills the grid. An icon
 * click runs pick, which writes the hotbar first, then tells the HUD and the held item, and closes
 * the panel last. The panel's root frame decides what exists: while it is empty, choosing a
 * category is merely remembered.
 */
#include "game/ui/blockpicker.h"

#include <algorithm>

#include "engine/gui/gui.h"
#include "game/player/interact.h"

namespace qorvale {

namespace {

const glm::vec4 PANEL_COLOR{0.05f, 0.06f, 0.09f, 0.93f};
const glm::vec4 TAB_GOLD{0.85f, 0.72f, 0.35f, 0.95f};
const glm::vec4 TAB_GOLD_TEXT{0.1f, 0.1f, 0.1f, 1.0f};
const glm::vec4 TAB_PLAIN{0.16f, 0.17f, 0.22f, 0.9f};
const glm::vec4 TAB_PLAIN_TEXT{1.0f, 1.0f, 1.0f, 0.9f};
const glm::vec4 CELL_COLOR{0.12f, 0.13f, 0.17f, 0.85f};
const glm::vec4 CELL_LABEL_COLOR{1.0f, 1.0f, 1.0f, 0.75f};
constexpr float CELL_HALF = 0.115f;
constexpr float ICON_SCALE = 0.095f;

// Works on its own copy, so the block's real name, which also forms the icon's file name, keeps
// its underscores: "oak_log" is shown as "oak log".
std::string shown_name(std::string name) {
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

}  // namespace

std::string tab_title(const std::string& display_name) {
  const auto amp = display_name.find(" & ");
  return amp == std::string::npos ? display_name : display_name.substr(0, amp);
}

// A palette name that block_by_name does not know is left out. The lists hold plain pointers, so
// the block table has to outlive the picker.
BlockPicker::BlockPicker(PickerPeers peers) : _peers(std::move(peers)) {
  for (const auto& name : PALETTE())
    if (const Block* b = block_by_name(name)) blocks[b->category].push_back(b);
}

BlockPicker::~BlockPicker() { destroy(); }

void BlockPicker::toggle(std::optional<bool> show) {
  const bool want = show.value_or(!visible);
  if (want == visible) return;
  // Set before the peers are called, so a callback that asks for this same state again returns at
  // once.
  visible = want;
  if (visible) {
    if (_peers.close_perf_overlay) _peers.close_perf_overlay();
    if (root.is_empty()) build();
    root.show();
    if (_peers.release_mouse) _peers.release_mouse();
  } else {
    root.hide();
    if (_peers.capture_mouse) _peers.capture_mouse();
  }
}

// The emptied root makes the next opening build everything anew; blocks and category stay, so it
// opens on the same tab.
void BlockPicker::destroy() {
  visible = false;
  grid.clear();
  tabs.clear();
  root.destroy();
  root = {};
}

void BlockPicker::build() {
  if (_peers.gui == nullptr) return;
  engine::WidgetOptions o;
  o.name = "block_picker";
  o.frame = glm::vec4(-1.42f, 1.42f, -0.8f, 0.86f);
  o.colors = PANEL_COLOR;
  o.bin = "gui-popup";
  o.sort = 60;
  // The panel takes the pointer, so a click between icons never reaches the world.
  o.active = true;
  root = engine::Frame(*_peers.gui, _peers.aspect2d, o);

  // A category without blocks gets no tab, and the tabs' width is worked out from those that
  // remain.
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& [key, title] : CATEGORIES())
    if (const auto it = blocks.find(key); it != blocks.end() && !it->second.empty())
      shown.emplace_back(key, title);
  const auto k = static_cast<float>(shown.size());
  // Up to 12 tabs keep the full TAB_MAX; 13 share the 2.8 of width at about 0.215 each. The inner
  // max avoids a division by zero when there are no tabs.
  const float pitch = std::min(TAB_MAX, 2.8f / std::max(k, 1.0f));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    engine::WidgetOptions t;
    t.name = "tab_" + shown[i].first;
    // Centres the row on x 0: three tabs of pitch 0.222 land at -0.222, 0 and 0.222.
    t.pos = {-(k * pitch) / 2 + pitch * (static_cast<float>(i) + 0.5f), 0.76f};
    t.frame = glm::vec4(-pitch / 2 + 0.004f, pitch / 2 - 0.004f, -0.04f, 0.062f);
    t.colors = TAB_PLAIN;
    engine::WidgetText text;
    text.text = tab_title(shown[i].second);
    text.scale = std::min(0.042f, 0.2f * pitch);
    text.color = TAB_PLAIN_TEXT;
    t.text = text;
    engine::Button tab(root, t);
    tab.set_command([this](const std::string& key) { select_category(key); }, shown[i].first);
    tabs.emplace_back(shown[i].first, tab);
  }
  fill_grid();
}

void BlockPicker::select_category(const std::string& key) {
  category = key;
  fill_grid();
}

void BlockPicker::fill_grid() {
  for (auto& w : grid) w.destroy();
  grid.clear();
  // A tab chosen before the first opening is shown when the widgets are built.
  if (root.is_empty()) return;
  for (auto& [key, tab] : tabs) {
    const bool selected = key == category;
    tab.set_frame_color(selected ? TAB_GOLD : TAB_PLAIN);
    tab.set_text_color(selected ? TAB_GOLD_TEXT : TAB_PLAIN_TEXT);
  }
  // A lookup with find, as indexing would add an empty list for an unknown key.
  const auto it = blocks.find(category);
  if (it == blocks.end()) return;
  // One page of 45: flora's last two palette blocks (pumpkin and gourd) are reached only by
  // cycling the hotbar's palette.
  const std::size_t count = std::min<std::size_t>(it->second.size(), COLS * ROWS);
  for (std::size_t i = 0; i < count; ++i) {
    const Block* b = it->second[i];
    const std::filesystem::path icon = _peers.icons_dir / (b->name + ".png");
    std::error_code ec;
    // A block without its icon leaves its cell empty; the others keep their own cells.
    if (!std::filesystem::is_regular_file(icon, ec)) continue;
    // Cell 10 is column 1 of row 1, so its centre is x -0.81, z 0.25.
    const int col = static_cast<int>(i) % COLS, row = static_cast<int>(i) / COLS;
    const float x = -1.215f + PITCH * (static_cast<float>(col) + 0.5f);
    const float z = 0.52f - PITCH * static_cast<float>(row);

    engine::WidgetOptions cell;
    cell.name = "pick_" + b->name;
    cell.pos = {x, z};
    cell.frame = glm::vec4(-CELL_HALF, CELL_HALF, -CELL_HALF, CELL_HALF);
    cell.colors = CELL_COLOR;
    engine::WidgetImage image;
    image.path = icon.string();
    image.scale = ICON_SCALE;
    image.mag_filter = engine::Texture::Filter::nearest;
    cell.image = image;
    engine::Button button(root, cell);
    button.set_command([this](BlockId bid) { pick(bid); }, b->bid);
    grid.push_back(button);

    engine::WidgetOptions label;
    label.name = "label_" + b->name;
    label.pos = {x, z - 0.148f};
    engine::WidgetText text;
    text.text = shown_name(b->name);
    text.scale = 0.028f;
    text.color = CELL_LABEL_COLOR;
    label.text = text;
    grid.push_back(engine::Label(root, label));
  }
}

void BlockPicker::pick(BlockId bid) {
  if (Interact* in = _peers.interact) {
    // The weapon box holds no block: the pick goes to the last block box.
    if (in->slot >= static_cast<int>(in->hotbar.size())) {
      // This has to come before the write below, which uses the slot as an index and would
      // otherwise reach past the hotbar's end.
      in->select_slot(in->block_slot);
    } else {
      in->_unholster();
    }
    in->hotbar[in->slot] = bid;
    if (_peers.update_hotbar) _peers.update_hotbar({in->hotbar.begin(), in->hotbar.end()});
  }
  if (_peers.flash) {
    if (const Block* b = block(bid)) _peers.flash(shown_name(b->name));
  }
  if (_peers.viewmodel) _peers.viewmodel->set_block(bid);
  toggle(false);
}

}  // namespace qorvale
