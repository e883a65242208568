#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/events.h"
#include "engine/core/tasks.h"

namespace engine {

class ButtonThrower;
class GamepadDevices;
class Input;
class MainOutput;
class MouseWatcher;
class SoundManager;

// The application base: opens the main output and the sound manager from the
// configuration pages and runs frames. One frame = poll input and dispatch its events, run
// the tasks in sort order, update the sounds, render the outputs, present.
class App {
 public:
  // Opens the window (or the offscreen output); throws std::runtime_error when no GL
  // context can be had.
  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Clock& clock() { return _clock; }
  TaskManager& task_mgr() { return _tasks; }
  Messenger& messenger() { return _messenger; }
  MainOutput& win() { return *_output; }
  Input& input() { return *_input; }
  // The gamepads; empty when the game-controller subsystem could not start.
  GamepadDevices& devices() { return *_devices; }
  // Empty offscreen, where there is no window to throw buttons.
  const std::vector<ButtonThrower*>& button_throwers() const;
  MouseWatcher* mouse_watcher();  // null offscreen
  SoundManager& sfx_manager() { return *_sfx_manager; }
  // Puts another sound manager in place (tests record calls through their own); the one it
  // replaces shuts down.
  void set_sfx_manager(std::unique_ptr<SoundManager> manager);

  void accept(EventOwner& owner, const std::string& event, Messenger::Handler handler);
  void accept(EventOwner& owner, const std::string& event, Messenger::PlainHandler handler);

  void step();  // one frame
  void run();   // frames until `user_exit`
  // Renders every output once without running tasks.
  void render_frame();

  // The exit hook runs once, on the first `user_exit` (closing the window included); the
  // main loop then ends after the current frame.
  void set_exit_hook(std::function<void()> hook) { _exit_hook = std::move(hook); }
  void user_exit();
  bool exit_requested() const { return _exit_requested; }

 private:
  void poll_input();

  struct SdlEvents {
    SdlEvents();
    ~SdlEvents();
  };
  SdlEvents _sdl;  // outlives the output and the input
  std::unique_ptr<MainOutput> _output;
  Clock _clock;
  Messenger _messenger;
  TaskManager _tasks{_clock};
  std::unique_ptr<Input> _input;
  std::unique_ptr<GamepadDevices> _devices;
  std::unique_ptr<SoundManager> _sfx_manager;
  std::function<void()> _exit_hook;
  bool _exit_requested = false;
};

}  // namespace engine
