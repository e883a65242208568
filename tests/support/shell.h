#pragma once
// Runs a shell command for tests that drive outside programs (xdotool, xclip).
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// The command's standard output; `input`, when given, is written to its standard input
// instead and the result is empty.
inline std::string run_command(const std::string& command, const std::string& input = {}) {
  std::string out;
  if (!input.empty()) {
    FILE* p = popen(command.c_str(), "w");
    if (p == nullptr) return out;
    std::fputs(input.c_str(), p);
    pclose(p);
    return out;
  }
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

// Whether `program` is on the PATH.
inline bool have_program(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace testsupport
