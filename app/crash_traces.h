#pragma once

// The fault handler of an installed build: when the process crashes it writes to standard
// error (the log file there) the stack of the thread that faulted, then the stack of every
// other thread of the process, each registered thread under the name it registered with.
// A crash on a chunk worker thus also shows where the main thread stood, and a crash while the
// main thread waits on a lock shows who holds it.

namespace qorvale {

// Installs the handler for the crash signals, once per process; later calls do nothing. The
// alternate signal stack it sets up serves the calling thread, so call it on the main thread.
void install_crash_traces();

}  // namespace qorvale
