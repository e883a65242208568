#pragma once
// The HUD over the 3-D view: crosshair, hotbar with icons and the weapon box, hearts, the
// weapon and message lines, clock, fps and score, the debug panel, the help card, the hurt
// and fluid tints, the death screen and the loading screen.

#include <array>
#include <filesystem>
#include <functional>
#include <glm/glm.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/scene/node_path.h"

namespace engine {
class Clock;
}

namespace qorvale {

class DayNight;

extern const char* const HELP_TEXT;

class Hud {
 public:
  static constexpr float CELL = 0.16f;
  static constexpr float RIGHT_X = 1.68f;  // clock, fps and score lines (right-aligned)
  static constexpr float LEFT_X = -1.72f;  // debug panel (left-aligned)

  // `aspect2d` and `render2d` are the engine's 2-D layers; `clock` gives the frame rate;
  // `icons_dir` holds "<block name>.png", `weapon_icons_dir` "<weapon key>.png".
  Hud(const engine::NodePath& aspect2d, const engine::NodePath& render2d, const engine::Clock& clock,
      std::filesystem::path icons_dir, std::filesystem::path weapon_icons_dir,
      const std::string& first_weapon = "pistol");
  ~Hud();
  Hud(const Hud&) = delete;
  Hud& operator=(const Hud&) = delete;

  void loading_done();
  void set_loading(const std::string& msg);
  void update_hotbar(std::span<const int> hotbar_ids);
  void set_slot(int i);
  void set_weapon_slot(const std::string& key);
  void set_health(double hp, double max_hp = 20.0);
  void hurt_flash();
  void set_weapon(const std::optional<std::string>& text);
  void set_score(int saved, int lost);
  void death_show(const std::string& msg, float alpha, const std::string& stats = "");
  void death_hide();
  void set_hidden(bool hidden);
  void flash(const std::string& msg);
  // Keeps the message line clear of a rectangle of the 2-D layer (left, right, bottom, top),
  // the minimap's frame; none gives it the whole width again.
  void keep_clear_of(const std::optional<glm::vec4>& box);
  void toggle_help();
  void toggle_debug();
  void toggle_fps();
  // While an overlay (picker, settings, credits) is open over the middle of the view, the
  // debug panel, which would run under its edge, gives way to it.
  void set_covered(bool covered);
  // "water", "lava", or anything else (none) to hide the tint.
  void set_fluid_tint(std::string_view mode);
  void update(double dt, const DayNight& daynight, const std::function<std::string()>& stats_fn);
  // Removes every element; safe to call twice.
  void destroy();

  int slot = 0;
  bool fps_visible = true;
  bool debug_visible = false;
  bool help_visible = false;

  engine::NodePath crosshair, hotbar, weapon_box, sel, weapon_line;
  std::array<engine::NodePath, 9> slots;
  std::array<engine::NodePath, 10> hearts;
  std::vector<engine::NodePath> icons;  // one per placed hotbar icon
  engine::NodePath weapon_icon;
  engine::NodePath hurt_tint, death_bg, death_text, death_stats, flash_line;
  engine::NodePath clock_line, fps_line, score_line, debug_panel, help_card;
  engine::NodePath tint, loading_bg, loading_text;

 private:
  void _fit_to_aspect();
  void _place_flash();

  engine::NodePath _aspect2d;
  const engine::Clock& _clock;
  std::filesystem::path _icons_dir;
  std::filesystem::path _weapon_icons_dir;
  std::optional<std::string> _weapon_key;
  bool _hidden = false;
  bool _covered = false;
  double _flash_t = 0.0;
  std::string _flash_msg;  // as given; the line shows it wrapped to the room it has
  std::optional<glm::vec4> _clear_of;
  double _hurt_t = 0.0;
  double _fps_t = 0.0;
  std::optional<int> _health_key;
  std::optional<std::pair<int, int>> _score;
  float _fitted_aspect = 0.0f;
};

}  // namespace qorvale
