#pragma once

// The game's log lines (world store, claims, archetypes) go to stderr in a benchmark program,
// so that its own report (JSON with --benchmark_format=json) is the only thing on stdout.

#include "util/console.h"

inline const bool BENCH_LOG_TO_STDERR = (util::set_console_sink(util::say_to_stderr), true);
