#include <iostream>

#include "game/buildapi/cli.h"
#include "game/world/config.h"
#include "util/alloc.h"

int main(int argc, char** argv) {
  util::tune_allocator();
  qorvale::load_config();
  return qorvale::run_buildapi(argc, argv, std::cout, std::cerr);
}
