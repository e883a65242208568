#pragma once
// A chunk's columns and the one-column ring around them, RING x RING with x outer: the
// layout build_chunk queries heights in and decorate reads them back from.
#include "game/world/config.h"

namespace qorvale {

inline constexpr int RING = CHUNK + 2;

// Index in the ring of the chunk's own column (lx, ly); -1 and CHUNK reach the ring.
inline int ring_at(int lx, int ly) { return (lx + 1) * RING + (ly + 1); }

}  // namespace qorvale
