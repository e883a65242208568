#pragma once
// The process's resident memory now, from /proc/self/status (VmRSS), in MiB; 0 where the
// file or the line is missing.
#include <fstream>
#include <sstream>
#include <string>

inline double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    double kb = 0.0;
    fields >> kb;
    return kb / 1024.0;
  }
  return 0.0;
}
