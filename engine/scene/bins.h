#pragma once

#include <string_view>

namespace engine {

// How a bin orders what it holds.
enum class BinOrder { by_sort, by_state, back_to_front, unsorted };

struct BinInfo {
  int order;  // bins draw in ascending order
  BinOrder kind;
};

// "background", "opaque" (the default), "transparent", "fixed", "unsorted" and "gui-popup";
// an unknown name falls back to "opaque".
BinInfo bin_info(std::string_view name);

}  // namespace engine
