#pragma once
// The console: every log line of the programs goes through one sink, so a program can send
// its lines elsewhere (the Build API keeps stdout for its JSON answer) and tests can read
// them without capturing the process's streams.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace util {

using ConsoleSink = std::function<void(std::string_view line)>;

// Writes one line (the sink adds the line break). Safe from any thread; lines never interleave.
void say(std::string_view line);

// Replaces the sink and returns the previous one; an empty sink restores the default,
// standard output flushed after every line.
ConsoleSink set_console_sink(ConsoleSink sink);

// Standard error as a sink, for programs whose standard output carries data.
void say_to_stderr(std::string_view line);

// The terminal a program was started from, kept when its console goes to a log file instead;
// empty forgets it. The program keeps the stream open for as long as it runs.
void keep_terminal(std::FILE* terminal);
// A line the user needs to see wherever they look: to the console, and to the kept terminal too.
void announce(std::string_view line);
// A sink for a console sent to a file opened for appending: each line goes to `out`, flushed,
// and then the file is kept under `max_bytes` through util::cap_open_file on `fd` (a
// descriptor of that file opened for reading and writing without O_APPEND), so that it
// keeps its newest whole lines however long the program runs. Text written to the file
// other than through say() is capped with the next line said.
ConsoleSink capped_file_sink(std::FILE* out, int fd, std::uintmax_t max_bytes);

}  // namespace util
