/*
 * Draws everything that lies over the world during play: hotbar, hearts, text lines, tints, and
 * the loading and death screens. The constructor creates all nodes once; the setters then change
 * text, colour or visibility, and several remember their last value to skip needless work. The
 * per-frame update refits the lines to the window, runs the timers of the message and the hurt
 * tint, and rewrites the clock, frame rate and debug text. Visibility of the optional panels
 * follows from their own flags combined with the hidden and covered states. After destroy the node
 * handles are empty, which the helpers and setters check for.
 */
#include "game/ui/hud.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/core/clock.h"
#include "engine/gfx/texture.h"
#include "engine/scene/card_maker.h"
#include "engine/text/font.h"
#include "engine/text/text_node.h"
#include "game/env/daynight.h"
#include "game/ui/overlay.h"
#include "game/world/blocks.h"
#include "game/world/config.h"
#include "game/world/config_player.h"
#include "util/pymath.h"

namespace qorvale {

// The three escapes spell one UTF-8 long dash. A hex escape swallows every hex digit after it, so
// the space that follows each is needed: a letter from a to f directly behind it would become part
// of the escape.
const char* const HELP_TEXT =
    "Brindlefray \xe2\x80\x94 controls\n"
    "WASD move   mouse look   Space jump   Shift sprint   Ctrl sneak\n"
    "LMB mine (hold)   RMB place   MMB pick block\n"
    "0 weapon slot ([ ] pistol/gatling/launcher/NUKE)   R reload   LMB fire\n"
    "Z holster / draw (empty hands: no tools, doors still open)\n"
    "Ctrl+N nuke destruction level (1x / 2x / 4x crater)\n"
    "Treat (slot 8): RMB feeds a friendly \xe2\x80\x94 it follows you home\n"
    "Banner (slot 9): place to claim a sanctuary; lead friends inside\n"
    "1-9 0 / wheel hotbar    B block picker    [ ] cycle within category\n"
    "F fly mode (Space/Ctrl up/down, + - speed, Ctrl+F directional)\n"
    "T skip 1 hour (Shift+T back)   Ctrl+T / Alt+T time speed   P pause\n"
    "F7 weather override (auto/clear/overcast/rain/storm)   L lens flare\n"
    "V performance menu (view distance, shadows, animals, lights...)\n"
    "Ctrl+V flora style (3-D models / pixel art)    M music on/off\n"
    "N minimap  Shift+N zoom in  Alt+N big map (worlds with map data)\n"
    "F2 screenshot    C named screencap (Ctrl+C quick)    PgUp/PgDn view\n"
    "F9 record video + sound (tone = rolling, REC in title bar; tone again\n"
    "= saved. mp4 in captures/, needs ffmpeg on PATH)\n"
    "F8 cine cam: K key, Del undo, G play, Shift+G film, O orbit,\n"
    "Enter = run shots/<world>.txt shot script\n"
    "F1 world menu (continue / switch map / quit)   Shift+F1 credits\n"
    "Shift+H taller / Alt+H shorter (character height, per map; cm in F3)\n"
    "Alt+F fps   F3 debug   F6 save   H this help   Esc mouse (click back)\n"
    "Gamepad: sticks move/look, A jump, B crouch, RT mine, LT place,\n"
    "X pick, Y fly, LB/RB hotbar, dpad palette, Start help";

namespace {

using engine::NodePath;
using engine::TextNode;

constexpr float HOTBAR_Z = -0.9f;
// Lies to the right of the numbered slots, whose row starts at x -0.72. The box, its icon and the
// selection mark share this x so that they stay on top of each other.
constexpr float WEAPON_BOX_X = 0.72f + Hud::CELL * 0.85f;
constexpr double HURT_TIME = 0.35;
constexpr double FLASH_TIME = 2.0;
// How far a line stays inside the window's edge when a narrow window would cut it off.
constexpr float EDGE_MARGIN = 0.02f;
// The message line: its last line's baseline and its size, when nothing is in its way.
constexpr float FLASH_Z = -0.72f;
constexpr float FLASH_SCALE = 0.055f;
// The room kept between the message and the minimap; it also holds the letters' shadow and
// the few glyphs that reach past their advance.
constexpr float FLASH_GAP = 0.02f;
// Beside the minimap the message may take this many lines; one that needs more goes above it.
constexpr int FLASH_SIDE_LINES = 3;

const glm::vec4 HEART_FULL{0.92f, 0.15f, 0.18f, 0.95f};
const glm::vec4 HEART_HALF{0.92f, 0.15f, 0.18f, 0.5f};
const glm::vec4 HEART_EMPTY{0.1f, 0.1f, 0.13f, 0.5f};

struct TextLook {
  TextNode::Align align = TextNode::Align::center;
  glm::vec4 colour{1.0f};
  std::optional<glm::vec4> shadow;
};

// The shadow colour is set only when the look carries one; the loading text has none.
NodePath text(const NodePath& parent, const std::string& name, const std::string& content, float x, float z,
              float scale, const TextLook& look) {
  NodePath np = engine::make_text(parent, name, content);
  TextNode* t = engine::text_of(np);
  t->set_align(look.align);
  t->set_text_color(look.colour);
  if (look.shadow) t->set_shadow_color(*look.shadow);
  np.set_pos(x, 0.0f, z);
  np.set_scale(scale);
  return np;
}

// The card is centred on its own origin, so x and z give its middle and a later rotation turns it
// in place, as the hearts need.
NodePath square(const NodePath& parent, const std::string& name, float half, float x, float z,
                const glm::vec4& colour) {
  engine::CardMaker cm(name);
  cm.set_frame(-half, half, -half, half);
  cm.set_color(colour);
  NodePath np = cm.generate();
  np.reparent_to(parent);
  np.set_pos(x, 0.0f, z);
  np.set_transparency(engine::TransparencyMode::alpha);
  return np;
}

NodePath window_card(const NodePath& render2d, const std::string& name) {
  engine::CardMaker cm(name);
  cm.set_frame(-2.0f, 2.0f, -1.0f, 1.0f);
  NodePath np = cm.generate();
  np.reparent_to(render2d);
  return np;
}

// An image card of half-size `scale`, or nothing when the file is missing or unreadable.
NodePath image(const NodePath& parent, const std::filesystem::path& path, float x, float z, float scale) {
  // With an error code the check does not throw: a path that cannot be examined counts as missing,
  // and the caller gets an empty node.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  auto tex = engine::Texture::load(path.string());
  if (!tex) return {};
  // Keeps the pixels of small icons hard-edged when they are enlarged.
  tex->mag_filter = engine::Texture::Filter::nearest;
  engine::CardMaker cm(path.stem().string());
  cm.set_frame(-1.0f, 1.0f, -1.0f, 1.0f);
  NodePath np = cm.generate();
  np.reparent_to(parent);
  np.set_texture(tex);
  np.set_transparency(engine::TransparencyMode::alpha);
  np.set_pos(x, 0.0f, z);
  np.set_scale(scale);
  return np;
}

// Does nothing when there is no text node behind the handle, so the setters need no check of their
// own.
void set_text(const NodePath& np, const std::string& s) {
  if (TextNode* t = engine::text_of(np)) t->set_text(s);
}

void show_if(const NodePath& np, bool on) {
  if (np.is_empty()) return;
  if (on)
    np.show();
  else
    np.hide();
}

// Resets the handle after removing the node, so later emptiness checks hold and a second call does
// nothing.
void remove(NodePath& np) {
  if (!np.is_empty()) np.remove_node();
  np = NodePath();
}

}  // namespace

Hud::Hud(const NodePath& aspect2d, const NodePath& render2d, const engine::Clock& clock,
         std::filesystem::path icons_dir, std::filesystem::path weapon_icons_dir,
         const std::string& first_weapon)
    : _aspect2d(aspect2d),
      _clock(clock),
      _icons_dir(std::move(icons_dir)),
      _weapon_icons_dir(std::move(weapon_icons_dir)) {
  crosshair = text(aspect2d, "crosshair", "+", 0.0f, -0.008f, 0.08f,
                   {TextNode::Align::center, {1, 1, 1, 0.75f}, glm::vec4(0, 0, 0, 0.4f)});

  // Parent of the slots, the weapon box, the selection mark, the hearts and the icons, so hiding
  // or removing this one node takes them all along.
  hotbar = aspect2d.attach_new_node("hotbar");
  for (int i = 0; i < 9; ++i)
    slots[i] = square(hotbar, "slot", CELL / 2 - 0.004f, -0.72f + CELL * (i + 0.5f), HOTBAR_Z,
                      {0.08f, 0.08f, 0.1f, 0.55f});
  weapon_box =
      square(hotbar, "weapon_box", CELL / 2 - 0.004f, WEAPON_BOX_X, HOTBAR_Z, {0.1f, 0.08f, 0.08f, 0.55f});
  // Its half-size is 0.01 larger than a slot's, so the mark shows as a rim around the selected
  // one.
  sel = square(hotbar, "sel", CELL / 2 + 0.006f, -0.72f + CELL * 0.5f, HOTBAR_Z, {1, 1, 1, 0.35f});
  sel.set_bin("gui-popup", 40);
  for (int i = 0; i < 10; ++i) {
    hearts[i] = square(hotbar, "heart", 0.021f, -0.72f + 0.028f + 0.052f * i, -0.795f, glm::vec4(1.0f));
    // Turned by 45 degrees, each small square becomes a diamond.
    hearts[i].set_r(45.0f);
  }

  weapon_line = text(aspect2d, "weapon_line", "", 0.72f, -0.815f, 0.05f,
                     {TextNode::Align::right, {1, 0.85f, 0.5f, 0.95f}, glm::vec4(0, 0, 0, 0.7f)});

  hurt_tint = window_card(render2d, "hurt_tint");
  hurt_tint.set_transparency(engine::TransparencyMode::alpha);
  // The sort numbers set the layers within this bin: hurt tint at 50, death backdrop at 80, death
  // texts at 90. Keep the texts above their backdrop when changing them.
  hurt_tint.set_bin("gui-popup", 50);
  hurt_tint.hide();
  death_bg = window_card(render2d, "death_bg");
  death_bg.set_transparency(engine::TransparencyMode::alpha);
  death_bg.set_bin("gui-popup", 80);
  death_bg.hide();
  death_text = text(aspect2d, "death_text", "", 0.0f, 0.06f, 0.115f,
                    {TextNode::Align::center, {1, 0.28f, 0.22f, 1}, glm::vec4(0, 0, 0, 0.9f)});
  death_text.set_bin("gui-popup", 90);
  death_text.hide();
  death_stats = text(aspect2d, "death_stats", "", 0.0f, -0.1f, 0.055f,
                     {TextNode::Align::center, {1, 0.9f, 0.75f, 1}, glm::vec4(0, 0, 0, 0.9f)});
  death_stats.set_bin("gui-popup", 90);
  death_stats.hide();

  flash_line = text(aspect2d, "flash_line", "", 0.0f, FLASH_Z, FLASH_SCALE,
                    {TextNode::Align::center, {1, 1, 1, 1}, glm::vec4(0, 0, 0, 0.7f)});
  const TextLook corner{TextNode::Align::right, {1, 1, 1, 0.8f}, glm::vec4(0, 0, 0, 0.6f)};
  clock_line = text(aspect2d, "clock", "", RIGHT_X, 0.93f, 0.045f, corner);
  fps_line = text(aspect2d, "fps", "", RIGHT_X, 0.87f, 0.045f, corner);
  score_line = text(aspect2d, "score", "", RIGHT_X, 0.81f, 0.045f,
                    {TextNode::Align::right, {1, 0.85f, 0.5f, 0.9f}, glm::vec4(0, 0, 0, 0.6f)});
  debug_panel = text(aspect2d, "debug", "", LEFT_X, 0.92f, 0.042f,
                     {TextNode::Align::left, {0.9f, 1.0f, 0.9f, 0.95f}, glm::vec4(0, 0, 0, 0.8f)});
  debug_panel.hide();
  help_card = text(aspect2d, "help", HELP_TEXT, 0.0f, 0.55f, 0.05f,
                   {TextNode::Align::center, {1, 1, 1, 0.95f}, glm::vec4(0, 0, 0, 0.8f)});
  engine::text_of(help_card)->set_card_color({0, 0, 0, 0.55f});
  help_card.hide();

  tint = window_card(render2d, "tint");
  tint.set_transparency(engine::TransparencyMode::alpha);
  tint.hide();
  // Opaque, so it draws before every translucent element and text, which stay over it.
  loading_bg = window_card(render2d, "loading_bg");
  loading_bg.set_color({0.05f, 0.06f, 0.09f, 1.0f});
  loading_text = text(aspect2d, "loading_text", "Brindlefray\ngenerating world...", 0.0f, 0.1f, 0.09f,
                      {TextNode::Align::center, {1, 1, 1, 1}, std::nullopt});

  // These come last because they work on nodes made above: the weapon icon hangs under hotbar, the
  // health colours the hearts, and the fit moves the corner lines.
  set_weapon_slot(first_weapon);
  set_health(20.0);
  _fit_to_aspect();
}

Hud::~Hud() { destroy(); }

void Hud::_fit_to_aspect() {
  if (_aspect2d.is_empty()) return;
  // The parent's x scale is the inverse of the window's aspect: 0.5625 gives about 1.78. A scale
  // of zero or less is treated as a square window.
  const float sx = _aspect2d.get_scale().x;
  const float aspect = sx > 0.0f ? 1.0f / sx : 1.0f;
  // Called every frame, so an unchanged window ends here. The same scale gives the same quotient,
  // which makes the exact comparison enough.
  if (aspect == _fitted_aspect) return;
  _fitted_aspect = aspect;
  // The fixed x places these lines for wide windows; a narrower one would cut them off.
  const float right = std::min(RIGHT_X, aspect - EDGE_MARGIN);
  const float left = std::max(LEFT_X, -aspect + EDGE_MARGIN);
  for (NodePath* np : {&clock_line, &fps_line, &score_line})
    if (!np->is_empty()) np->set_x(right);
  if (!debug_panel.is_empty()) debug_panel.set_x(left);
  _place_flash();
}

// Lays the message out from the text kept in _flash_msg, not from the node, whose text may already
// hold line breaks from an earlier fit. It runs again when the message, the window's aspect or the
// box to avoid changes.
void Hud::_place_flash() {
  TextNode* t = engine::text_of(flash_line);
  if (!t || _flash_msg.empty()) return;
  const float aspect = _fitted_aspect > 0.0f ? _fitted_aspect : 1.0f;
  const float ascender = t->get_font() ? t->get_font()->ascender() : 0.8f;
  struct Layout {
    std::string text;
    float x, z, scale;
    int lines;
    glm::vec4 extent;  // left, right, bottom, top
  };
  // The message wrapped to fit between `lo` and `hi`, its last baseline at `last`: centred
  // when that fits, else moved just far enough, and smaller only when a word is too wide.
  const auto fit = [&](float lo, float hi, float last) {
    Layout out;
    const float room = hi - lo;
    // The wrap width is measured in text units, so the room is divided by the scale: 1.1 of room
    // at 0.055 gives 20 units.
    out.text = t->wrapped(_flash_msg, room / FLASH_SCALE);
    const float width = t->calc_width(out.text);
    // Shrinks only when the wrapped text is still too wide: a width of 40 units in 1.1 of room
    // gives a scale of 0.0275.
    out.scale = width * FLASH_SCALE > room ? room / width : FLASH_SCALE;
    out.lines = static_cast<int>(std::count(out.text.begin(), out.text.end(), '\n')) + 1;
    const float half = width * out.scale / 2.0f;
    // Between -1.2 and 0.3 a message of half-width 0.5 cannot stay centred; its middle moves to
    // -0.2 and its right edge meets 0.3.
    out.x = std::max(lo + half, std::min(0.0f, hi - half));
    // The node sits on the first baseline and the lines run down from it, so extra lines push it
    // up: three at full size start at -0.61 for a last baseline of -0.72.
    out.z = last + static_cast<float>(out.lines - 1) * out.scale;
    out.extent = {out.x - half, out.x + half, last - (1.0f - ascender) * out.scale,
                  out.z + ascender * out.scale};
    return out;
  };
  const float left = -aspect + EDGE_MARGIN, right = aspect - EDGE_MARGIN;
  Layout chosen = fit(left, right, FLASH_Z);
  if (_clear_of) {
    // The box is in the order left, right, bottom, top, the same as the extent, and grows by the
    // gap on every side.
    const glm::vec4 keep{_clear_of->x - FLASH_GAP, _clear_of->y + FLASH_GAP, _clear_of->z - FLASH_GAP,
                         _clear_of->w + FLASH_GAP};
    const glm::vec4& e = chosen.extent;
    // Strict comparisons: a message that merely touches the widened box stays where it is.
    if (e.x < keep.y && e.y > keep.x && e.z < keep.w && e.w > keep.z) {
      // Beside the box on its wider side, when the message fits there at full size in a few
      // lines; else across the window just above it.
      const float room_left = keep.x - left, room_right = right - keep.y;
      std::optional<Layout> beside;
      // Equal room goes to the right side. When neither side has room, no fit is tried and the
      // message goes above.
      if (std::max(room_left, room_right) > 0.0f)
        beside = room_right >= room_left ? fit(keep.y, right, FLASH_Z) : fit(left, keep.x, FLASH_Z);
      // The comparison of scales is exact because fit returns the constant itself unless it had to
      // shrink. The fallback raises the last baseline by the depth below it, 0.011 for an ascender
      // of 0.8, so the letters' lower edge rests on the widened box.
      if (beside && beside->scale == FLASH_SCALE && beside->lines <= FLASH_SIDE_LINES)
        chosen = *beside;
      else
        chosen = fit(left, right, keep.w + (1.0f - ascender) * FLASH_SCALE);
    }
  }
  t->set_text(chosen.text);
  flash_line.set_pos(chosen.x, 0.0f, chosen.z);
  flash_line.set_scale(chosen.scale);
}

void Hud::loading_done() {
  show_if(loading_bg, false);
  show_if(loading_text, false);
}

void Hud::set_loading(const std::string& msg) { set_text(loading_text, msg); }

void Hud::update_hotbar(std::span<const int> hotbar_ids) {
  // The old icons go before the check for the hotbar, so every call starts from an empty list, and
  // fewer ids leave no stale pictures.
  for (auto& icon : icons) remove(icon);
  icons.clear();
  if (hotbar.is_empty()) return;
  const float n = static_cast<float>(hotbar_ids.size());
  for (size_t i = 0; i < hotbar_ids.size(); ++i) {
    const Block* b = block(hotbar_ids[i]);
    // An unknown id leaves its slot without an icon; the position comes from the index, so the
    // later icons do not move up.
    if (!b) continue;
    // Centres the row for the number of ids given. The icons match the slots as long as half the
    // row's width is the 0.72 at which the slots begin.
    const float x = -(n * CELL) / 2.0f + CELL * (static_cast<float>(i) + 0.5f);
    NodePath icon = image(hotbar, _icons_dir / (b->name + ".png"), x, HOTBAR_Z, CELL / 2 - 0.018f);
    if (!icon.is_empty()) icons.push_back(icon);
  }
}

void Hud::set_slot(int i) {
  slot = i;
  if (sel.is_empty()) return;
  sel.set_x(i == WEAPON_SLOT ? WEAPON_BOX_X : -0.72f + CELL * (static_cast<float>(i) + 0.5f));
}

void Hud::set_weapon_slot(const std::string& key) {
  // An unset key differs from every string, so the first call always goes through. The key is
  // stored before the picture is looked for, so a missing file is not tried again until the weapon
  // changes.
  if (_weapon_key && *_weapon_key == key) return;
  _weapon_key = key;
  remove(weapon_icon);
  if (hotbar.is_empty()) return;
  weapon_icon = image(hotbar, _weapon_icons_dir / (key + ".png"), WEAPON_BOX_X, HOTBAR_Z, CELL / 2 - 0.01f);
}

void Hud::set_health(double hp, double /*max_hp*/) {
  // Half points to the nearest half; the hearts are redrawn only when this changes.
  const int key = static_cast<int>(std::trunc(hp * 2.0 + 0.5));
  if (_health_key == key) return;
  _health_key = key;
  for (int i = 0; i < 10; ++i) {
    if (hearts[i].is_empty()) continue;
    // Each heart stands for two points. At 7 the first three are full, the fourth needs 8 and
    // shows half because 7 reaches its 7, and the rest are empty.
    const double need = 2.0 * (i + 1);
    hearts[i].set_color(hp >= need ? HEART_FULL : hp >= need - 1.0 ? HEART_HALF : HEART_EMPTY);
  }
}

// Only starts the timer again; the tint itself appears and fades in update.
void Hud::hurt_flash() { _hurt_t = HURT_TIME; }

void Hud::set_weapon(const std::optional<std::string>& t) { set_text(weapon_line, t.value_or("")); }

// Both counts at zero give an empty line, so the score appears with the first friend saved or
// lost.
void Hud::set_score(int saved, int lost) {
  const std::pair<int, int> pair{saved, lost};
  if (_score == pair) return;
  _score = pair;
  set_text(score_line, saved || lost ? fmt::format("saved {}   lost {}", saved, lost) : "");
}

// May be called repeatedly with a changing alpha to fade the screen. The backdrop reaches 0.94 at
// most for an alpha of 1, while the texts become fully opaque.
void Hud::death_show(const std::string& msg, float alpha, const std::string& stats) {
  if (!death_bg.is_empty()) {
    death_bg.set_color({0.03f, 0.0f, 0.0f, 0.94f * alpha});
    death_bg.show();
  }
  for (auto [np, s] : {std::pair{&death_text, &msg}, std::pair{&death_stats, &stats}}) {
    if (np->is_empty()) continue;
    set_text(*np, *s);
    np->set_color_scale({1, 1, 1, alpha});
    np->show();
  }
}

void Hud::death_hide() {
  show_if(death_bg, false);
  show_if(death_text, false);
  show_if(death_stats, false);
}

// The optional lines return only if their own flag is still on, so hiding and showing the HUD does
// not open a panel the player had closed. The tints and the death and loading screens are not
// touched.
void Hud::set_hidden(bool hidden) {
  _hidden = hidden;
  for (const NodePath* np : {&crosshair, &hotbar, &weapon_line, &flash_line, &clock_line, &score_line})
    show_if(*np, !hidden);
  show_if(fps_line, !hidden && fps_visible);
  show_if(debug_panel, !hidden && debug_visible && !_covered);
  show_if(help_card, !hidden && help_visible);
}

void Hud::flash(const std::string& msg) {
  _flash_msg = msg;
  // Needed for an empty message, which _place_flash ignores: without this line the old text would
  // stay on screen.
  set_text(flash_line, msg);
  _place_flash();
  _flash_t = FLASH_TIME;
}

void Hud::keep_clear_of(const std::optional<glm::vec4>& box) {
  if (box == _clear_of) return;
  _clear_of = box;
  _place_flash();
}

void Hud::toggle_help() {
  help_visible = !help_visible;
  show_if(help_card, help_visible);
}

void Hud::toggle_debug() {
  debug_visible = !debug_visible;
  show_if(debug_panel, debug_visible && !_covered);
}

// Covering leaves debug_visible alone, so the panel comes back by itself once uncovered, unless
// the HUD is hidden.
void Hud::set_covered(bool covered) {
  if (covered == _covered) return;
  _covered = covered;
  show_if(debug_panel, debug_visible && !_hidden && !_covered);
}

void Hud::toggle_fps() {
  fps_visible = !fps_visible;
  show_if(fps_line, fps_visible);
}

// Any mode other than these two, an empty one included, clears the tint.
void Hud::set_fluid_tint(std::string_view mode) {
  if (tint.is_empty()) return;
  if (mode == "water") {
    tint.set_color({0.1f, 0.22f, 0.55f, 0.35f});
    tint.show();
  } else if (mode == "lava") {
    tint.set_color({0.75f, 0.22f, 0.05f, 0.55f});
    tint.show();
  } else {
    tint.hide();
  }
}

void Hud::update(double dt, const DayNight& daynight, const std::function<std::string()>& stats_fn) {
  // Comes first, so a message still showing is laid out for the current window before its timer
  // runs.
  _fit_to_aspect();
  if (_flash_t > 0.0) {
    _flash_t -= dt;
    if (_flash_t <= 0.0) {
      // The kept message is cleared along with the line; otherwise the next change of the window
      // or the box would lay it out again.
      _flash_msg.clear();
      set_text(flash_line, "");
    }
  }
  if (_hurt_t > 0.0) {
    _hurt_t -= dt;
    if (_hurt_t <= 0.0) {
      show_if(hurt_tint, false);
    } else if (!hurt_tint.is_empty()) {
      // Fades in a straight line from 0.45: with 0.175 of the 0.35 seconds left the alpha is
      // 0.225.
      hurt_tint.set_color({0.75f, 0.04f, 0.04f, static_cast<float>(_hurt_t / HURT_TIME * 0.45)});
      hurt_tint.show();
    }
  }

  const double h = dial_hour(daynight.hour);
  const int hh = static_cast<int>(h);
  // Minutes are cut, not rounded, so 13.75 shows 13:45 and the last moment of an hour stays at 59.
  const int mm = static_cast<int>((h - std::floor(h)) * 60.0);
  // The day counter starts at 0, while the player reads it from 1.
  set_text(clock_line,
           fmt::format("day {}  {:02d}:{:02d}  {}", daynight.day + 1, hh, mm, daynight.scale_label()));

  if (fps_visible) {
    // The timer runs only while the line is visible, and the text changes once per period so that
    // the number stays readable.
    _fps_t -= dt;
    if (_fps_t <= 0.0) {
      _fps_t = FPS_PERIOD;
      set_text(fps_line, fmt::format("{} fps", util::round_half_even(_clock.average_frame_rate())));
    }
  }
  // The statistics are gathered only while the debug panel is switched on. They are refreshed even
  // when it is covered, so its text is current when it returns.
  if (debug_visible && stats_fn) set_text(debug_panel, stats_fn());
}

// The icons go before hotbar, their parent. The slots, hearts, weapon box and selection mark leave
// with hotbar, so only their handles are reset. A second call, such as the destructor's, finds
// empty handles and does nothing.
void Hud::destroy() {
  for (auto& icon : icons) remove(icon);
  icons.clear();
  remove(weapon_icon);
  for (NodePath* np :
       {&crosshair, &weapon_line, &death_text, &death_stats, &flash_line, &clock_line, &fps_line, &score_line,
        &debug_panel, &help_card, &loading_text, &hurt_tint, &death_bg, &tint, &loading_bg, &hotbar})
    remove(*np);
  for (auto& s : slots) s = NodePath();
  for (auto& h : hearts) h = NodePath();
  weapon_box = NodePath();
  sel = NodePath();
}

}  // namespace qorvale
