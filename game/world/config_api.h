#pragma once

// The live Build API server.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qorvale {

// A request body above this is refused without being parsed.
inline constexpr std::uint64_t MAX_BODY = 33'554'432;
// How long a screenshot request waits for the game's frame loop to render it.
inline constexpr std::chrono::milliseconds SNAPSHOT_TIMEOUT{15'000};
// Request threads; each serves one connection at a time.
inline constexpr std::size_t API_WORKERS = 8;
// Accepted connections waiting for a request thread; accepting waits beyond this.
inline constexpr std::size_t API_ACCEPT_QUEUE = 16;
// Screenshots waiting for the pump; fewer than the workers so other routes stay served.
inline constexpr std::size_t MAX_QUEUED_SHOTS = 4;
// The largest screenshot side; the renderer clamps below its own minimum.
inline constexpr std::int64_t MAX_SHOT_SIDE = 4096;
// A client that stops sending or reading is dropped after this.
inline constexpr int API_IO_TIMEOUT_S = 5;
inline constexpr const char* API_GUIDE =
    "Builders' guide: docs/BUILDERS_GUIDE.md — routes, a curl example for each, and the request rules.";

}  // namespace qorvale
