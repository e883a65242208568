/*
 * Takes the clock's current time, breaks it down in local time and formats it; output too long for
 * the buffer gives an empty string.
 */
#include "util/localtime.h"

#include <ctime>

namespace util {

std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

std::string local_time_text(const char* format) {
  const std::tm local = local_now();
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace util
