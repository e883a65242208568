#pragma once
// Collects the console lines written while it lives, in place of the program's sink.
#include <mutex>
#include <string>
#include <vector>

#include "util/console.h"

namespace testsupport {

class ConsoleCapture {
 public:
  ConsoleCapture()
      : _previous(util::set_console_sink([this](std::string_view line) {
          std::lock_guard lock(_lock);
          _lines.emplace_back(line);
        })) {}
  ~ConsoleCapture() { util::set_console_sink(std::move(_previous)); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(_lock);
    return _lines;
  }
  // Every line, each followed by a line break, as the default sink would have printed them.
  std::string text() const {
    std::string out;
    for (const std::string& line : lines()) out += line + "\n";
    return out;
  }
  // How many lines contain `part`.
  int count(const std::string& part) const {
    int n = 0;
    for (const std::string& line : lines()) n += line.find(part) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex _lock;
  std::vector<std::string> _lines;
  util::ConsoleSink _previous;
};

}  // namespace testsupport
