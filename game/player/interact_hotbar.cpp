// The hotbar, palette cycling, pick-block, the holster and the pointer buttons of Interact.

#include <algorithm>
#include <string>

#include "engine/core/events.h"
#include "game/player/highlight.h"
#include "game/player/interact.h"
#include "game/player/player.h"
#include "game/world/config.h"
#include "game/world/config_player.h"

namespace qorvale {

namespace {

// Wraps negative values too, where `%` alone keeps the sign: -1 with n = 10 gives 9. `n` must be
// positive.
int floor_mod(int a, int n) { return ((a % n) + n) % n; }

}  // namespace

// The handlers capture `this`, so they are registered under `_events`, which `cleanup` drops. Keys
// 1 to 9 map to boxes 0 to 8.
void Interact::bind_events() {
  if (app.selftest || app.messenger == nullptr) return;
  _events = std::make_unique<engine::EventOwner>();
  auto& m = *app.messenger;
  auto& owner = *_events;
  // A press with Shift or Control held arrives only in its prefixed form, and a running or
  // crouching player must still mine and place; the plain release always arrives.
  for (const char* prefix : {"", "shift-", "control-"}) {
    m.accept(owner, std::string(prefix) + "mouse1", [this] { _on_lmb(true); });
    m.accept(owner, std::string(prefix) + "mouse3", [this] { _on_rmb(true); });
  }
  m.accept(owner, "mouse1-up", [this] { _on_lmb(false); });
  m.accept(owner, "mouse3-up", [this] { _on_rmb(false); });
  m.accept(owner, "mouse2", [this] { pick_block(); });
  for (int i = 0; i < 9; ++i) m.accept(owner, std::to_string(i + 1), [this, i] { select_slot(i); });
  m.accept(owner, "0", [this] { select_weapon_slot(); });
  m.accept(owner, "z", [this] { toggle_holster(); });
  m.accept(owner, "wheel_up", [this] { scroll_slot(-1); });
  m.accept(owner, "wheel_down", [this] { scroll_slot(1); });
  m.accept(owner, "[", [this] { cycle_palette(-1); });
  m.accept(owner, "]", [this] { cycle_palette(1); });
}

// Null unless a weapon is out, so for callers a non-null result means weapon mode. Code that needs
// the peer itself tests `app.weapons`.
InteractWeapons* Interact::_weapons() const {
  return app.weapons != nullptr && app.weapons->drawn() ? app.weapons : nullptr;
}

void Interact::play_tick() const {
  if (app.play) app.play("ui/tick", 0.4, {0.98, 1.02});
}

// Puts a drawn weapon away and moves `slot` and `block_slot` together. Choosing the current box
// again still refreshes the display and ends the holster, but makes no tick.
void Interact::select_slot(int i) {
  if (i < 0 || i >= int(hotbar.size())) return;
  if (InteractWeapons* w = _weapons()) w->select("blocks");
  _unholster();
  const bool changed = slot != i;
  slot = block_slot = i;
  if (app.set_slot) app.set_slot(i);
  if (app.viewmodel) app.viewmodel->set_block(hotbar[i]);
  if (changed) play_tick();
}

// Leaves `block_slot` alone, so the last block box can be restored when the weapon is put away.
void Interact::select_weapon_slot() {
  if (app.weapons == nullptr || player.frozen || dead()) return;
  _unholster();
  const bool changed = slot != WEAPON_SLOT;
  slot = WEAPON_SLOT;
  if (app.set_slot) app.set_slot(WEAPON_SLOT);
  app.weapons->select(app.weapons->selected());
  if (changed) play_tick();
}

void Interact::scroll_slot(int d) {
  int next = floor_mod(slot + d, WEAPON_SLOT + 1);
  if (next == WEAPON_SLOT) {
    // Without a weapon to draw the wheel passes the weapon box, as it does while frozen or
    // dead, instead of sticking on it.
    if (app.weapons != nullptr && !player.frozen && !dead()) {
      select_weapon_slot();
      return;
    }
    // One more step in the same direction leaves the weapon box: down wraps to box 0, up goes to
    // the box before it.
    next = floor_mod(next + d, WEAPON_SLOT + 1);
  }
  select_slot(next);
}

// In weapon mode this cycles weapons. Otherwise it replaces the block in the current box with its
// neighbour among palette blocks of the same category, in palette order.
void Interact::cycle_palette(int d) {
  if (InteractWeapons* w = _weapons(); w != nullptr || slot == WEAPON_SLOT) {
    _unholster();
    if (w != nullptr) w->cycle(d);
    return;
  }
  _unholster();
  const BlockId held = hotbar[slot];
  const Block* held_rec = block(held);
  std::vector<BlockId> candidates;
  for (const auto& name : PALETTE()) {
    const Block* b = block_by_name(name);
    if (b != nullptr && held_rec != nullptr && b->category == held_rec->category)
      candidates.push_back(b->bid);
  }
  // An unknown held block, or a category the palette lacks, falls back to the whole palette.
  if (candidates.empty())
    for (const auto& name : PALETTE())
      if (const Block* b = block_by_name(name)) candidates.push_back(b->bid);
  if (candidates.empty()) return;
  const auto found = std::find(candidates.begin(), candidates.end(), held);
  const int at = found == candidates.end() ? 0 : int(found - candidates.begin());
  // Wraps at both ends: with three candidates and the held one at 0, d = -1 gives index 2.
  const BlockId next = candidates[floor_mod(at + d, int(candidates.size()))];
  hotbar[slot] = next;
  if (app.update_hotbar) app.update_hotbar({hotbar.begin(), hotbar.end()});
  if (app.flash) {
    std::string name = block(next)->name;
    std::replace(name.begin(), name.end(), '_', ' ');
    app.flash(name);
  }
  if (app.viewmodel) app.viewmodel->set_block(next);
}

void Interact::pick_block() {
  // `update` keeps `target` empty while a weapon is out, so the pick casts its own ray. A miss
  // leaves the weapon in hand.
  if (InteractWeapons* w = _weapons()) {
    if (!app.camera_ray) return;
    const auto [origin, forward] = app.camera_ray();
    const auto hit = raycast(world, origin, forward, REACH, true);
    if (!hit) return;
    w->select("blocks");
    select_slot(block_slot);
    target = hit->cell;
    target_face = hit->face;
  }
  _unholster();
  // The weapon box holds no block: pick into the last block box.
  if (slot == WEAPON_SLOT) select_slot(block_slot);
  if (!target) return;
  const int bid = world.block_at((*target)[0], (*target)[1], (*target)[2]);
  if (bid == AIR) return;
  // A block already in the hotbar only moves the selection, so picking makes no duplicate;
  // otherwise it overwrites the current box.
  const auto found = std::find(hotbar.begin(), hotbar.end(), BlockId(bid));
  if (found != hotbar.end()) {
    select_slot(int(found - hotbar.begin()));
  } else {
    hotbar[slot] = BlockId(bid);
    if (app.update_hotbar) app.update_hotbar({hotbar.begin(), hotbar.end()});
  }
  if (app.viewmodel) app.viewmodel->set_block(hotbar[slot]);
}

void Interact::toggle_holster() {
  if (_overlay_open() || player.frozen || dead()) return;
  holstered = !holstered;
  _apply_holster();
  if (holstered && app.flash) app.flash("holstered — Z to draw");
}

void Interact::_unholster() {
  if (!holstered) return;
  holstered = false;
  _apply_holster();
}

// Holstering lets go of the left button and the trigger, so neither carries on after drawing
// again. `_rmb` is kept because the right button still works gates and bells while holstered.
void Interact::_apply_holster() {
  if (holstered) {
    _lmb = false;
    if (_fire_held && app.weapons) app.weapons->set_trigger(false);
    _fire_held = false;
    clear_mining();
    if (highlight) highlight->hide();
  }
  if (app.weapons) app.weapons->set_holstered(holstered);
  if (app.viewmodel) app.viewmodel->set_holstered(holstered);
}

bool Interact::_overlay_open() const { return app.overlay_open && app.overlay_open(); }

void Interact::_on_lmb(bool down) {
  if (_overlay_open()) return;
  // The press that captures the mouse does nothing else, so clicking back into the game does not
  // mine.
  if (down && !player.mouse_captured) {
    player.capture_mouse();
    return;
  }
  // The weapon takes the button and `_lmb` is dropped, so the press cannot turn into mining once
  // the weapon is put away.
  if (InteractWeapons* w = _weapons(); w != nullptr && !holstered) {
    _lmb = false;
    _fire_held = down;
    w->set_trigger(down);
    return;
  }
  _fire_held = false;
  _lmb = down;
  // Letting go forfeits the progress; a block must be mined in one hold.
  if (!down) clear_mining();
  if (down && !holstered) swing();
}

void Interact::_on_rmb(bool down) {
  if (_overlay_open()) return;
  if (down && !player.mouse_captured) {
    player.capture_mouse();
    return;
  }
  if (_weapons() != nullptr && !holstered) {
    _rmb = false;
    return;
  }
  // Release lowers only `_rmb`; the latch set below stays until `update` reads it. Zeroing the
  // cooldown lets quick clicks place faster than the held repeat.
  _rmb = down;
  if (down) {
    _rmb_pressed = true;
    _place_cooldown = 0.0;
  }
}

}  // namespace qorvale
