/*
 * Passes each line to one replaceable sink, and announced lines to a kept terminal as well. One
 * mutex guards both settings and stays held while the sink runs, which keeps lines whole; a sink
 * must therefore not call back into the locking functions here.
 */
#include "util/console.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "util/fs.h"

namespace util {

namespace {

void say_to_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::mutex& sink_lock() {
  static std::mutex lock;
  return lock;
}

ConsoleSink& current_sink() {
  static ConsoleSink sink = say_to_stdout;
  return sink;
}

std::FILE*& kept_terminal() {
  static std::FILE* terminal = nullptr;
  return terminal;
}

}  // namespace

void say(std::string_view line) {
  std::lock_guard lock(sink_lock());
  current_sink()(line);
}

ConsoleSink set_console_sink(ConsoleSink sink) {
  std::lock_guard lock(sink_lock());
  // An empty sink is swapped for the default here, so the stored one can be called without a
  // check; calling an empty std::function throws.
  ConsoleSink previous = std::exchange(current_sink(), sink ? std::move(sink) : ConsoleSink(say_to_stdout));
  return previous;
}

void say_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void keep_terminal(std::FILE* terminal) {
  std::lock_guard lock(sink_lock());
  kept_terminal() = terminal;
}

void announce(std::string_view line) {
  std::lock_guard lock(sink_lock());
  current_sink()(line);
  if (std::FILE* terminal = kept_terminal()) {
    std::fwrite(line.data(), 1, line.size(), terminal);
    std::fputc('\n', terminal);
    std::fflush(terminal);
  }
}

ConsoleSink capped_file_sink(std::FILE* out, int fd, std::uintmax_t max_bytes) {
  // The stream and descriptor are captured as they are and not closed here, so both must stay open
  // while the sink is in use.
  return [out, fd, max_bytes](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
    cap_open_file(fd, max_bytes);
  };
}

}  // namespace util
