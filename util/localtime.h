#pragma once

// The wall clock's local time as text, for stamps in file names and reports.

#include <string>

namespace util {

// Now in local time through `std::strftime`'s `format` (at most 63 characters of output).
std::string local_time_text(const char* format = "%Y-%m-%d %H:%M:%S");

}  // namespace util
