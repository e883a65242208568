#pragma once

namespace util {

// Keeps freed memory in the process instead of handing every large block straight back to the
// system: mesh buffers of a few hundred kilobytes are made and dropped for every chunk, and
// with the C library's defaults each one is a fresh mapping whose pages all fault in again.
// Also keeps the other threads to one heap between them, so that what one frees another reuses.
// Call once, first thing in main (or in a benchmark before it measures).
void tune_allocator();

// Hands the free memory of every heap back to the system at once: for a moment when the churn
// that the settings above keep memory for has stopped (a settled chunk ring). Any thread.
void release_free_memory();

}  // namespace util
