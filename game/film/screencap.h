#pragma once
// Named screenshots: C copies the frame at once and asks for a name to save it under in the
// screencaps folder. File names that the player types (these and the world menu's new-world
// names) pass through one cleaner, `sanitize`.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/events.h"
#include "engine/gui/widget.h"
#include "engine/scene/node_path.h"
#include "util/image.h"

namespace engine {
class Gui;
class TaskManager;
}  // namespace engine

namespace qorvale {

class TextField;

// A safe Windows file-name stem for a file in `directory` (without an extension; room is kept
// for ".png" and a "_2" style suffix); may be empty. Characters Windows refuses become "_",
// white space becomes "_", dots, blanks and underscores are stripped from both ends, a device
// name (con, nul, com1, ...) gets a leading "_", and the stem is cut so that the whole path
// stays within Windows' classic 259-character limit.
std::string sanitize(std::string_view name, const std::filesystem::path& directory);

// Writes `png` as "<stem>.png" in `folder`, or "<stem>_2.png", "<stem>_3.png"... when taken.
// Each name is created exclusively, so two saves never overwrite each other. Returns the file
// name written; throws std::system_error when the folder or the file cannot be written.
std::string save_unique_png(const std::filesystem::path& folder, const std::string& stem,
                            const std::vector<std::uint8_t>& png);

// What the dialog needs of the game. Every callback may be empty.
struct ScreencapPeers {
  engine::Gui* gui = nullptr;
  engine::TaskManager* tasks = nullptr;
  engine::NodePath aspect2d;
  engine::Messenger* messenger = nullptr;
  std::filesystem::path folder;                      // screencaps
  std::function<std::optional<util::Image>()> grab;  // the window's current frame
  std::function<std::string()> stamp;                // local time "cap_%Y%m%d_%H%M%S"
  std::function<void(const std::string& prefix)> set_key_prefix;
  std::function<std::vector<std::string>(const std::string& event)> reroute_keystrokes;
  std::function<void(const std::vector<std::string>& remembered)> give_back_keystrokes;
  std::function<void()> close_picker;  // when it is open
  std::function<void(const std::string&)> flash;
  std::function<void()> release_buttons;        // the interaction's left and right buttons
  std::function<void(bool locked)> lock_input;  // the player's input_locked
  std::function<void()> release_mouse;
  std::function<void()> capture_mouse;
};

class ScreencapTool {
 public:
  explicit ScreencapTool(ScreencapPeers peers);
  ~ScreencapTool();
  ScreencapTool(const ScreencapTool&) = delete;
  ScreencapTool& operator=(const ScreencapTool&) = delete;

  bool visible = false;

  void capture();
  void hide();
  void destroy();
  // Enter and the Save button.
  void save();
  void copy();
  void cut();

  TextField* field() const { return _field.get(); }
  const engine::Frame& frame() const { return _frame; }
  engine::Button save_button() const { return _save_button; }
  engine::Button cancel_button() const { return _cancel_button; }

 private:
  void build();
  void close();
  void bind_keys();
  void flash(const std::string& text) const;
  bool open() const { return visible && _field != nullptr; }

  ScreencapPeers _peers;
  std::optional<util::Image> _image;
  std::vector<std::string> _remembered;
  engine::Frame _frame;
  engine::Button _save_button, _cancel_button;
  std::unique_ptr<TextField> _field;
  engine::EventOwner _events;
};

}  // namespace qorvale
