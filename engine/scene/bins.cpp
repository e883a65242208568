/*
 * Looks up a bin's draw position and ordering rule by exact name; "opaque" has no test of its own
 * and takes the final return.
 */
#include "engine/scene/bins.h"

namespace engine {

BinInfo bin_info(std::string_view name) {
  if (name == "background") return {10, BinOrder::by_sort};
  if (name == "transparent") return {30, BinOrder::back_to_front};
  if (name == "fixed") return {40, BinOrder::by_sort};
  if (name == "unsorted") return {50, BinOrder::unsorted};
  if (name == "gui-popup") return {60, BinOrder::by_sort};
  return {20, BinOrder::by_state};
}

}  // namespace engine
