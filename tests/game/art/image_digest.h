#pragma once
// A picture's fingerprint for the art tests: the SHA-1 of its 8-bit samples.
#include <string>

#include "util/image.h"
#include "util/sha1.h"

namespace qorvale {

inline std::string digest(const util::Image& img) { return util::sha1_hex(img.samples8()); }

}  // namespace qorvale
