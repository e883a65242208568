/*
 * Lists the multisample counts the driver can store for a colour format and picks the one closest
 * to a request; the list from the first function is the input of the second.
 */
#include "engine/gfx/sample_counts.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdlib>

namespace engine {

std::vector<int> offered_sample_counts(bool float_color) {
  GLint max_samples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
  std::vector<int> counts;
  const GLenum format = float_color ? GL_RGBA16F : GL_RGBA8;
  if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_internalformat_query")) {
    GLint n = 0;
    // The number of counts is asked first, to size the array for the second query.
    glGetInternalformativ(GL_RENDERBUFFER, format, GL_NUM_SAMPLE_COUNTS, 1, &n);
    if (n > 0) {
      std::vector<GLint> listed(static_cast<std::size_t>(n));
      glGetInternalformativ(GL_RENDERBUFFER, format, GL_SAMPLES, n, listed.data());
      for (GLint c : listed)
        if (c > 0 && c <= max_samples) counts.push_back(c);
    }
  } else {
    // Without the query every count up to the maximum is taken (the driver rounds it up).
    for (int c = 1; c <= max_samples; ++c) counts.push_back(c);
  }
  // The query lists counts from highest to lowest, and unique removes only adjacent repeats.
  std::sort(counts.begin(), counts.end());
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return counts;
}

int nearest_sample_count(long long requested, const std::vector<int>& offered) {
  if (requested <= 0 || offered.empty()) return 0;
  int best = offered.front();
  for (int c : offered) {
    // For a request of 6 from 2, 4 and 8, both 4 and 8 are 2 away and 4 wins.
    const long long d = std::llabs(requested - c), best_d = std::llabs(requested - best);
    if (d < best_d || (d == best_d && c < best)) best = c;
  }
  return best;
}

}  // namespace engine
