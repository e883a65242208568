#pragma once
// Showcase worlds: named saves the game can hand back on a factory reset, either rebuilt from
// a recipe (a seed, committed terrain claims and build plans under docs/examples) or, in an
// installed build, restored from the finished copy shipped in the program's `saves` folder.

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qorvale {

struct RecipeStep {
  // "claim", "prepare", "build", "furnish" (a furnish plan installed into the interiors
  // registry) or "register" (a file of lifts and door markers to register)
  std::string kind;
  std::string path;  // every kind but prepare: relative to the program root
  // prepare: the site preparation's named arguments, in order.
  std::vector<std::pair<std::string, std::variant<long long, std::string>>> arguments;
  // build: JSON text of the top-level keys that replace the plan's; empty for none.
  std::string overrides;
};

struct Recipe {
  long long seed = 0;
  // Claims first, then preparations and builds in apply order, then what the registries
  // record of the built world.
  std::vector<RecipeStep> steps;
};

const std::map<std::string, Recipe, std::less<>>& RECIPES();

// The recipe of `name`; none without an entry or when a claim or plan file it names is missing
// under the program root.
std::optional<Recipe> recipe_for(std::string_view name);
// The one-line summary of what a recipe rebuilds.
std::string describe(const Recipe& recipe);
// In an installed build, the shipped copy of `name` when it holds meta.json; never from a
// source tree.
std::optional<std::filesystem::path> bundled_world(std::string_view name);

// Where the factory's lines go; empty means the console.
using FactoryLog = std::function<void(std::string_view)>;

// In an installed build, copies every shipped world whose name the save folder lacks (of any
// kind of entry) into it; returns the names installed by this call. A failed copy leaves
// nothing behind and the next world is still installed.
std::vector<std::string> install_bundled_worlds(const FactoryLog& log = {});

// Runs the recipe of `name` into its (deleted) save folder under the save lock "factory-reset",
// released whatever happens; one summary per step ({"status", "job"} as the step gave them).
// Throws for a missing recipe, a held lock (SaveLocked), a rejected step or a failing one;
// what earlier steps wrote stays. Needs no engine and no live world on the save.
std::vector<nlohmann::ordered_json> rebuild(std::string_view name, const FactoryLog& log = {});

}  // namespace qorvale
