#pragma once

// Points the saves folder at a fresh temporary folder for one benchmark program, and puts it
// back (removing the folder) at the end, so benchmarks never touch real saves.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "bench/log_to_stderr.h"
#include "game/world/config.h"

struct TempSaves {
  explicit TempSaves(std::string_view tag)
      : root(std::filesystem::temp_directory_path() /
             ("qorvale_bench_" + std::string(tag) + "_" + std::to_string(::getpid()))),
        saved(qorvale::SAVES) {
    std::filesystem::remove_all(root);
    qorvale::SAVES = root;
  }
  ~TempSaves() {
    qorvale::SAVES = saved;
    std::filesystem::remove_all(root);
  }
  TempSaves(const TempSaves&) = delete;
  TempSaves& operator=(const TempSaves&) = delete;
  std::filesystem::path root, saved;
};
