/*
 * Stores pages of settings as variable and value strings and answers lookups on them. Pages are
 * parsed whole before they join the list, and lookups search from the newest line back, so
 * removing a page brings an older setting into force again. The typed reads all go through get,
 * which copies the value out under the lock. They must not hold that lock themselves when they
 * call it, because the mutex is not recursive.
 */
#include "engine/core/config_pages.h"

#include <charconv>
#include <cstdlib>

namespace engine {
namespace {

// The carriage return counts as a blank, so Windows line endings leave no stray character on a
// value.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

}  // namespace

void ConfigPages::load_page(std::string name, std::string_view text) {
  Page page{std::move(name), {}};
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) {
      page.lines.push_back({std::string(line), {}});
    } else {
      // The line is already trimmed, so a gap has text on both sides: "sync-video   #f" gives
      // "sync-video" and "#f".
      page.lines.push_back({std::string(line.substr(0, gap)), std::string(trim(line.substr(gap)))});
    }
  }
  std::lock_guard guard(_lock);
  _pages.push_back(std::move(page));
}

// Takes out the oldest page of that name; a name loaded twice needs two calls.
bool ConfigPages::remove_page(std::string_view name) {
  std::lock_guard guard(_lock);
  for (auto it = _pages.begin(); it != _pages.end(); ++it) {
    if (it->name == name) {
      _pages.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<std::string> ConfigPages::get(std::string_view variable) const {
  std::lock_guard guard(_lock);
  for (auto page = _pages.rbegin(); page != _pages.rend(); ++page) {
    for (auto line = page->lines.rbegin(); line != page->lines.rend(); ++line) {
      if (line->variable == variable) return line->value;
    }
  }
  return std::nullopt;
}

bool ConfigPages::get_bool(std::string_view variable, bool fallback) const {
  const auto value = get(variable);
  if (!value) return fallback;
  const std::string_view v = *value;
  if (v == "#t" || v == "1" || v == "true" || v == "#T") return true;
  if (v == "#f" || v == "0" || v == "false" || v == "#F") return false;
  // Other whole numbers are true unless zero: "2" is true, while "yes" gives the fallback.
  long long n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec == std::errc() && end == v.data() + v.size()) return n != 0;
  return fallback;
}

long long ConfigPages::get_int(std::string_view variable, long long fallback) const {
  const auto value = get(variable);
  if (!value) return fallback;
  long long n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // Trailing text and overflow are refused too, so "24bit" gives the fallback and not 24.
  if (ec != std::errc() || end != value->data() + value->size()) return fallback;
  return n;
}

double ConfigPages::get_double(std::string_view variable, double fallback) const {
  const auto value = get(variable);
  // strtod stops at once on an empty string, so the end check below would pass and return 0
  // instead of the fallback.
  if (!value || value->empty()) return fallback;
  char* end = nullptr;
  const double d = std::strtod(value->c_str(), &end);
  if (end != value->c_str() + value->size()) return fallback;
  return d;
}

std::vector<std::string> ConfigPages::get_words(std::string_view variable) const {
  std::vector<std::string> words;
  const auto value = get(variable);
  if (!value) return words;
  std::string_view rest = *value;
  while (true) {
    rest = trim(rest);
    if (rest.empty()) break;
    const auto gap = rest.find_first_of(" \t");
    words.emplace_back(rest.substr(0, gap));
    // That was the last word; substr from npos would throw.
    if (gap == std::string_view::npos) break;
    rest = rest.substr(gap);
  }
  return words;
}

std::vector<std::string> ConfigPages::page_names() const {
  std::lock_guard guard(_lock);
  std::vector<std::string> names;
  for (const auto& page : _pages) names.push_back(page.name);
  return names;
}

void ConfigPages::clear() {
  std::lock_guard guard(_lock);
  _pages.clear();
}

ConfigPages& config_pages() {
  static ConfigPages pages;
  return pages;
}

}  // namespace engine
