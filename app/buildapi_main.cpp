#include <iostream>

#include "game/buildapi/cli.h"
#include "game/world/config.h"
#include "util/alloc.h"
#include "util/console.h"

int main(int argc, char** argv) {
  // Standard output carries the one JSON answer; log lines from start-up on go to stderr.
  util::set_console_sink(util::say_to_stderr);
  util::tune_allocator();
  qorvale::load_config();
  return qorvale::run_buildapi(argc, argv, std::cout, std::cerr);
}
