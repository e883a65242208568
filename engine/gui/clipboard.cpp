/*
 * Copies text between std::string and SDL's clipboard, after checking that the input has a real
 * window.
 */
#include "engine/gui/clipboard.h"

#include <SDL.h>

#include "engine/input/input.h"

namespace engine {

bool clipboard_set_text(const Input& input, const std::string& text) {
  if (!input.is_real_window()) return false;
  return SDL_SetClipboardText(text.c_str()) == 0;
}

std::string clipboard_get_text(const Input& input) {
  if (!input.is_real_window() || SDL_HasClipboardText() != SDL_TRUE) return {};
  char* raw = SDL_GetClipboardText();
  std::string text = raw != nullptr ? raw : "";
  // The buffer belongs to the caller, so it is freed once copied.
  SDL_free(raw);
  return text;
}

}  // namespace engine
