/*
 * Brings up the output, input, gamepads and sounds in that order and drives them frame by frame. A
 * step ticks the clock before anything else, hands SDL events to the gamepads and then the input,
 * and drains queued releases with the GL context current just before drawing. Closing the window
 * only sets a flag, which run() looks at between frames, so the frame under way is completed.
 */
#include "engine/app/app.h"

#include <SDL.h>

#include <stdexcept>

#include "engine/audio/sound.h"
#include "engine/core/config_pages.h"
#include "engine/core/threads.h"
#include "engine/gfx/output.h"
#include "engine/input/gamepad.h"
#include "engine/input/input.h"

namespace engine {

App::SdlEvents::SdlEvents() {
  if (SDL_Init(SDL_INIT_EVENTS) != 0) {
    throw std::runtime_error(std::string("could not start SDL: ") + SDL_GetError());
  }
  start_gamepads();  // without it the device list stays empty
}

App::SdlEvents::~SdlEvents() { SDL_Quit(); }

App::App() {
  set_main_thread();
  _output = std::make_unique<MainOutput>(config_pages());
  _input = std::make_unique<Input>(_messenger, _output->is_window(), _output->sdl_window());
  _input->set_window_size(_output->width(), _output->height());
  _devices = std::make_unique<GamepadDevices>();
  _sfx_manager = make_sound_manager(config_pages());
}

App::~App() {
  // These go while the output still exists, because what they release may be queued; the drain
  // below then runs with the context current, before the output itself is destroyed.
  _sfx_manager.reset();
  _input.reset();
  _devices.reset();
  _output->make_current();
  drain_releases();
}

const std::vector<ButtonThrower*>& App::button_throwers() const { return _input->button_throwers(); }

MouseWatcher* App::mouse_watcher() { return _input->mouse_watcher(); }

void App::set_sfx_manager(std::unique_ptr<SoundManager> manager) {
  // A null manager is ignored, so sfx_manager() keeps an object to refer to.
  if (manager) _sfx_manager = std::move(manager);
}

void App::accept(EventOwner& owner, const std::string& event, Messenger::Handler handler) {
  _messenger.accept(owner, event, std::move(handler));
}

void App::accept(EventOwner& owner, const std::string& event, Messenger::PlainHandler handler) {
  _messenger.accept(owner, event, std::move(handler));
}

void App::poll_input() {
  _input->begin_frame();
  _input->poll_frame([this](const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
      user_exit();
      return;
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      // No return here, unlike for a quit: the gamepads and the input see the size change as well.
      _output->resize();
    }
    _devices->handle(event);
    _input->handle(event);
  });
}

void App::step() {
  _clock.tick();
  poll_input();
  _tasks.run_frame();
  _sfx_manager->update();
  render_frame();
}

void App::run() {
  while (!_exit_requested) step();
}

void App::render_frame() {
  _output->make_current();
  drain_releases();
  _output->render_frame();
}

void App::user_exit() {
  if (_exit_requested) return;
  // Set before the hook runs, so a hook that calls user_exit() again returns at once instead of
  // recursing.
  _exit_requested = true;
  if (_exit_hook) _exit_hook();
}

}  // namespace engine
