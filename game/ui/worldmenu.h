#pragma once
// One screen serves as the boot menu and as the pause menu: the saved worlds with CONTINUE on
// top, NEW WORLD (a name, a seed and a world type), a factory reset gated by retyping the
// world's name and, paused, QUIT GAME. It hands the choice to the application 0.05 s later so
// that its loading line shows first. As the pause menu its key events carry the "pause-"
// prefix that the application puts on every button thrower. Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/events.h"
#include "engine/gui/widget.h"
#include "engine/scene/node_path.h"
#include "game/ui/worldlist.h"
#include "game/world/config.h"

namespace engine {
class Gui;
class TaskManager;
}  // namespace engine

namespace qorvale {

class TextField;

// What the menu needs of the application object.
struct WorldMenuPeers {
  engine::Gui* gui = nullptr;
  engine::NodePath aspect2d;
  engine::TaskManager* tasks = nullptr;
  engine::Messenger* messenger = nullptr;
  std::filesystem::path saves = SAVES;
  // The keystroke half of the key reroute: sets the event on every thrower and returns the
  // events they had; the second gives those back.
  std::function<std::vector<std::string>(const std::string& event)> reroute_keystrokes;
  std::function<void(const std::vector<std::string>& remembered)> give_back_keystrokes;
  // False when another live process holds the save; otherwise the world is back and started.
  std::function<bool(const std::string& name, std::optional<long long> seed)> menu_reset;
  std::function<void()> user_exit;
  std::function<bool()> apiserver;                       // the live Build API is attached
  std::function<void()> toggle_credits;                  // empty while the application has no credits
  std::function<std::optional<long long>()> world_seed;  // the open world's
  // Called by `destroy`: the application drops its reference to the menu.
  std::function<void()> closed;
};

// (name, new, seed, archetype) → false when another live process holds the save.
using WorldLaunch = std::function<bool(const std::string& name, bool new_world, std::optional<long long> seed,
                                       std::optional<std::string> archetype)>;

class WorldMenu {
 public:
  // `pause_of` (the open world) and `resume` are given only for the pause menu.
  WorldMenu(WorldMenuPeers app, WorldLaunch launch, std::optional<std::string> pause_of = std::nullopt,
            std::function<void()> resume = {});
  ~WorldMenu();
  WorldMenu(const WorldMenu&) = delete;
  WorldMenu& operator=(const WorldMenu&) = delete;

  // The picked world type, by which a new world is created.
  std::string archetype_name() const;
  void destroy();

  struct Entry {
    std::string kind;  // "continue", "world", "new" or "quit"
    int world = -1;    // index into `worlds` for a world row
  };

  WorldMenuPeers app;
  WorldLaunch launch;
  std::optional<std::string> pause_of;
  std::function<void()> resume;
  std::string prefix;
  std::vector<WorldRecord> worlds;
  std::vector<Entry> entries;
  int sel = 0;
  int scroll = 0;
  std::string mode = "list";  // "list", "name" or "reset"
  std::unique_ptr<TextField> field, seed_field, reset_field;
  int type_pick = 0;
  TextField* active = nullptr;
  std::string reset_target;
  std::optional<long long> reset_seed;
  std::vector<std::string> remembered_keystrokes;

  engine::Frame screen, panel, name_form, reset_form;
  engine::Label title, status, hint, loading, type_text, blurb, reset_heading, reset_description;
  engine::Button type_button;
  std::vector<engine::Widget> rows;

 private:
  void bind_keys();
  void draw_rows();
  engine::Button row(std::size_t entry, float height, const std::string& label, const std::string& details);
  void move(int d);
  void enter();
  void back();
  void do_resume();
  bool blocked();
  void set_status(const std::string& text);
  void set_hint();
  void typing(bool on);
  void blur_fields();
  void to_list();
  void open_name_form();
  void build_name_form();
  void draw_type();
  void next_type();
  void create();
  void go(const std::string& name, bool new_world, std::optional<long long> seed,
          std::optional<std::string> archetype);
  void show_loading(const std::string& text);
  void refused(const std::string& name);
  void open_reset();
  void build_reset_form();
  void confirm_reset();
  void typed(const engine::EventArgs& args);
  void edit_key(const std::string& name);
  void tab();
  void teardown();

  engine::EventOwner _keys;
  bool _typing = false;
  bool _gone = false;
  std::string _pending_task;  // the deferred launch or reset, while scheduled
};

}  // namespace qorvale
