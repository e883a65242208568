#pragma once

// SIGTERM and SIGINT as a request to stop: the handler only raises a flag, and the main loop
// and the selftest read it between frames, then save, release the save lock and exit 0. A
// second signal of either kind ends the process at once, for a run that no longer reaches a
// frame boundary.

namespace qorvale {

// Installs the two handlers; call before the engine starts.
void install_stop_signals();
bool stop_requested();
// Raises the flag as a signal would (tests, and callers that stop the game themselves).
void request_stop();

}  // namespace qorvale
