/*
 * Keeps the block table in one registry, built on first use and not changed afterwards, and
 * answers lookups by id and by name from it. Building takes the rows from make_block_defs, checks
 * them, then indexes them with pointers into the one row vector, so a Block pointer handed out
 * stays valid until static destruction. The picker list is derived from the same rows once and
 * cached; categories, tags and hotbar are fixed lists.
 */
#include "game/world/blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace qorvale {

namespace {

// defs, by_id and the string_view keys of by_name all point into records, so records must not
// change after indexing. Moving a Registry keeps the vector's buffer and these pointers valid; a
// copy would still point into its source.
struct Registry {
  std::vector<Block> records;
  std::vector<const Block*> defs;
  std::array<const Block*, MAX_ID> by_id{};
  std::unordered_map<std::string_view, const Block*> by_name;
};

Registry build_registry() {
  Registry r;
  r.records = make_block_defs();
  try {
    // Both checks must come before the indexing: with a duplicate, by_id would be overwritten and
    // emplace would keep the first row, and an id of 913 would index past the array.
    check_unique(r.records);
    for (const Block& b : r.records)
      if (b.bid == AIR || b.bid >= MAX_ID)
        throw std::runtime_error("block id " + std::to_string(b.bid) + " of " + b.name + " is outside 1.." +
                                 std::to_string(MAX_ID - 1));
  } catch (const std::exception& e) {
    // A broken table would corrupt every world it touches; refuse to run.
    std::fprintf(stderr, "%s\n", e.what());
    std::abort();
  }
  r.defs.reserve(r.records.size());
  for (const Block& b : r.records) {
    r.defs.push_back(&b);
    r.by_id[b.bid] = &b;
    r.by_name.emplace(b.name, &b);
  }
  return r;
}

const Registry& registry() {
  static const Registry r = build_registry();
  return r;
}

int category_position(const std::string& key) {
  const TitledKeys& cats = CATEGORIES();
  for (std::size_t i = 0; i < cats.size(); ++i)
    if (cats[i].first == key) return static_cast<int>(i);
  // An unlisted key sorts after the fourteen real tabs, which take 0 to 13.
  return 99;
}

}  // namespace

void check_unique(const std::vector<Block>& defs) {
  std::unordered_set<int> ids;
  std::unordered_set<std::string> names;
  for (const Block& b : defs) {
    if (!ids.insert(b.bid).second) throw std::runtime_error("duplicate block id in _defs");
    if (!names.insert(b.name).second) throw std::runtime_error("duplicate block name in _defs");
  }
}

const Block* block(int id) {
  // Negative ids stop here, before the cast. An unused id such as 247 passes and yields the null
  // left in by_id.
  if (id <= AIR || id >= MAX_ID) return nullptr;
  return registry().by_id[static_cast<std::size_t>(id)];
}

const Block* block_by_name(std::string_view name) {
  const auto& by_name = registry().by_name;
  auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

BlockId block_id(std::string_view name) {
  const Block* b = block_by_name(name);
  if (!b) throw std::out_of_range("unknown block name: " + std::string(name));
  return b->bid;
}

const std::vector<const Block*>& block_defs() { return registry().defs; }

const TitledKeys& CATEGORIES() {
  static const TitledKeys cats{
      {"natural", "Natural"},           {"flora", "Flora"},        {"ore", "Ores"},
      {"stone", "Stone & Masonry"},     {"wood", "Wood"},          {"shape", "Stairs & Slabs"},
      {"paving", "Paths & Floors"},     {"fence", "Fences & Zoo"}, {"metal", "Metal & Industry"},
      {"glass-light", "Glass & Light"}, {"decorative", "Decor"},   {"liquid", "Liquids"},
      {"gameplay", "Gameplay"},         {"item", "Items"},
  };
  return cats;
}

const TitledKeys& TAGS() {
  static const TitledKeys tags{
      {"ground", "natural terrain surface / ground cover"},
      {"path", "outdoor walkway or road surface"},
      {"floor", "finished interior flooring"},
      {"roof", "roofing material"},
      {"wall", "purpose-built wall cladding"},
      {"enclosure", "solid enough to pen animals (fences, hedges, viewing glass, clipped canopy)"},
      {"see-through",
       "visually open when placed (glass, fence rails) \u2014 stronger than opaque=False, "
       "which also covers render-only cases like cactus"},
  };
  return tags;
}

const std::vector<std::string>& HOTBAR() {
  static const std::vector<std::string> hotbar{"grass",   "dirt",  "stone", "cobblestone",     "oak_planks",
                                               "oak_log", "torch", "treat", "sanctuary_banner"};
  return hotbar;
}

const std::vector<std::string>& PALETTE() {
  static const std::vector<std::string> palette = [] {
    std::vector<const Block*> offered;
    for (const Block* b : block_defs()) {
      // Closed gates and doors are solid and stay in the list. An open door facing east has
      // variant false, so this test is what drops it.
      const bool open_state = b->gate && !b->solid;
      if (b->name == "bedrock" || open_state || b->variant) continue;
      offered.push_back(b);
    }
    // The order can differ from definition order: tree_pine_burnt, id 99, comes before water_lily,
    // id 175, though its row is later.
    std::stable_sort(offered.begin(), offered.end(), [](const Block* a, const Block* b) {
      return std::tuple(category_position(a->category), a->bid) <
             std::tuple(category_position(b->category), b->bid);
    });
    std::vector<std::string> names;
    names.reserve(offered.size());
    for (const Block* b : offered) names.push_back(b->name);
    return names;
  }();
  return palette;
}

}  // namespace qorvale
