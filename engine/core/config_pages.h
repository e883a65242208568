#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Named pages of "variable value" lines. A variable set on a later page (or a later
// line) overrides an earlier one; the engine reads what it uses when it opens its
// output and ignores the rest.
class ConfigPages {
 public:
  // Adds a page; each non-empty line is "variable" or "variable value...".
  void load_page(std::string name, std::string_view text);
  bool remove_page(std::string_view name);

  // The value text of the newest setting of a variable (empty when it was set without a value).
  std::optional<std::string> get(std::string_view variable) const;
  // Typed reads; a missing or unreadable value gives the fallback.
  bool get_bool(std::string_view variable, bool fallback) const;
  long long get_int(std::string_view variable, long long fallback) const;
  double get_double(std::string_view variable, double fallback) const;
  // The value split at blanks ("win-size 1600 900" gives {"1600", "900"}).
  std::vector<std::string> get_words(std::string_view variable) const;

  std::vector<std::string> page_names() const;
  void clear();

 private:
  struct Line {
    std::string variable;
    std::string value;
  };
  struct Page {
    std::string name;
    std::vector<Line> lines;
  };
  mutable std::mutex _lock;
  std::vector<Page> _pages;
};

// The process-wide configuration the engine reads.
ConfigPages& config_pages();

}  // namespace engine
