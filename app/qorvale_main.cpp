/*
 * Tunes the allocator before start runs the game and supplies the exit status.
 */
#include "app/start.h"
#include "util/alloc.h"

int main(int argc, char** argv) {
  util::tune_allocator();
  return qorvale::start(argc, argv);
}
