#pragma once
// The offline Build API command line: parses one run's arguments, performs the subcommand on
// a closed world under its save lock and prints one JSON object. Returns the exit status:
// 0 for an "ok" (or status-less) result, 1 for any other result or a failure, 2 for a
// usage error.
#include <iosfwd>

namespace qorvale {

int run_buildapi(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace qorvale
