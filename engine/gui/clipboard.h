#pragma once

#include <string>

namespace engine {

class Input;

// The system clipboard's text, through SDL. Only a real window has one: offscreen, where SDL
// would keep a clipboard of its own inside the process, setting fails and getting is empty.
// True when the clipboard now holds `text`.
bool clipboard_set_text(const Input& input, const std::string& text);
// The clipboard's text (UTF-8), or empty when it holds none or there is no clipboard.
std::string clipboard_get_text(const Input& input);

}  // namespace engine
