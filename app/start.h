#pragma once

namespace qorvale {

// The game's process entry: parse the command line, load the settings, write the
// engine configuration, then build the application and run it. Returns the exit status.
int start(int argc, char** argv);

}  // namespace qorvale
