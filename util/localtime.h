#pragma once

// The wall clock's local time as text, for stamps in file names and reports.

#include <ctime>
#include <string>

namespace util {

// Now, broken down in local time.
std::tm local_now();

// Now in local time through `std::strftime`'s `format` (at most 63 characters of output).
std::string local_time_text(const char* format = "%Y-%m-%d %H:%M:%S");

}  // namespace util
