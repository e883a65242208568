#pragma once
// Multisample counts: what the driver offers for a buffer's colour, and the nearest of them to
// a count asked for, so that a count the driver lacks costs the picture some smoothing rather
// than the buffer.
#include <vector>

namespace engine {

// The counts the driver offers for multisampled colour storage, RGBA16F (`float_color`) or
// RGBA8, ascending and never above its maximum; empty when it offers none. Needs a current
// context.
std::vector<int> offered_sample_counts(bool float_color);

// The offered count nearest to `requested`, the smaller of two as near; 0 (no multisampling)
// for a request of 0 or less, or when none is offered.
int nearest_sample_count(long long requested, const std::vector<int>& offered);

}  // namespace engine
