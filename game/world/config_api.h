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
// Threads that read and write the connections, each those it accepted, and answer what
// needs no request thread; a few, so that a busy machine does not hold every client up
// behind one of them.
inline constexpr std::size_t API_SERVING_THREADS = 4;
// Request threads; each runs one complete request at a time.
inline constexpr std::size_t API_WORKERS = 8;
// Complete requests waiting for a request thread; one more is answered 503 at once.
inline constexpr std::size_t API_ACCEPT_QUEUE = 16;
// Connections open at once, however slow; one more is answered 503 at once.
inline constexpr std::size_t API_MAX_CONNECTIONS = 64;
// A request's head: its bytes up to the empty line, and its header lines.
inline constexpr std::size_t API_MAX_HEAD_BYTES = 64 * 1024;
inline constexpr std::size_t API_MAX_HEADERS = 100;
// The bodies being read at once, by their declared length; one more is answered 503.
inline constexpr std::uint64_t API_MAX_BUFFERED = 4 * MAX_BODY;
// The whole request, head and body, must arrive within this of connecting, and the whole
// answer be taken within the other; a client slower than that is dropped.
inline constexpr std::chrono::milliseconds API_REQUEST_DEADLINE{10'000};
inline constexpr std::chrono::milliseconds API_ANSWER_DEADLINE{30'000};
// Plan, build, prepare and undo requests waiting behind the one that runs; one more is
// answered 503, so that a request thread is always left for the other routes.
inline constexpr int API_MAX_BUSY_WAITERS = 2;
// Screenshots waiting for the pump; fewer than the workers so other routes stay served.
inline constexpr std::size_t MAX_QUEUED_SHOTS = 4;
// The largest screenshot side, and the renderer's smallest: a side from 1 to 7 is drawn
// (and answered) as 8.
inline constexpr std::int64_t MAX_SHOT_SIDE = 4096;
inline constexpr std::int64_t MIN_SHOT_SIDE = 8;
// The documents it names lie in the game's folder; an installed copy ships them.
inline constexpr const char* API_GUIDE =
    "Builders' guide: docs/BUILDERS_GUIDE.md — routes, a curl example for each, the request rules and the "
    "plan language, with docs/examples/starter_plan.json; every block: docs/BLOCKS.md and docs/blocks.json "
    "(or /datasheet). Paths are in the game's folder.";

}  // namespace qorvale
