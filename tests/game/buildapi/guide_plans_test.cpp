#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "game/buildapi/buildapi.h"
#include "game/buildapi/verbs.h"
#include "game/world/world.h"
#include "game/world/world_test_fixture.h"
#include "util/fs.h"

namespace qorvale::testing {
namespace {

const std::filesystem::path DOCS = std::filesystem::path(QORVALE_SOURCE_ROOT) / "docs";

// The text of every ```json block of a Markdown document, as a reader would copy it.
std::vector<std::string> json_blocks(const std::string& markdown) {
  std::vector<std::string> out;
  const std::string open = "```json\n", close = "\n```";
  for (std::size_t at = markdown.find(open); at != std::string::npos; at = markdown.find(open, at)) {
    const std::size_t begin = at + open.size(), end = markdown.find(close, begin);
    if (end == std::string::npos) break;
    out.push_back(markdown.substr(begin, end - begin + 1));
    at = end + close.size();
  }
  return out;
}

// The op kinds a plan uses, repeat bodies included.
void collect_ops(const PlanJson& ops, std::set<std::string>& kinds) {
  for (const PlanJson& op : ops.is_array() ? ops : PlanJson::array({ops})) {
    kinds.insert(op.value("op", ""));
    if (op.contains("body")) collect_ops(op["body"], kinds);
  }
}

// The ops the plan language has, as its refusal of an unknown op lists them.
std::set<std::string> every_op() {
  std::string message;
  try {
    _extent(PlanJson{{"op", "no such op"}}, {0, 0, 0});
  } catch (const PlanError& e) {
    message = e.what();
  }
  std::set<std::string> ops;
  const std::string list = message.substr(message.find('['));
  const std::regex name("'([a-z_]+)'");
  for (std::sregex_iterator it(list.begin(), list.end(), name), end; it != end; ++it) ops.insert((*it)[1]);
  return ops;
}

// A reader who knows only the guide copies each plan it shows and builds it: every one is
// accepted by a dry run and applied, the starter plan it shows is the committed file byte for
// byte, and between them the examples use every op of the language.
TEST_F(WorldTest, every_plan_the_builders_guide_shows_builds_as_shown) {
  const std::string guide = util::read_text(DOCS / "BUILDERS_GUIDE.md");
  const std::string starter = util::read_text(DOCS / "examples" / "starter_plan.json");
  World world("guide", 7);
  BuildAPI api(world);
  std::set<std::string> used;
  bool shows_starter = false;
  for (const std::string& text : json_blocks(guide)) {
    if (text.find("\"ops\"") == std::string::npos) continue;  // an answer, not a plan
    SCOPED_TRACE(text);
    shows_starter = shows_starter || text == starter;
    PlanJson plan;
    ASSERT_NO_THROW(plan = PlanJson::parse(text));
    collect_ops(plan["ops"], used);
    const PlanJson dry = verbs::dry_run(api, plan);
    EXPECT_EQ(dry["status"], "ok") << dry.dump(1);
    EXPECT_GT(dry.value("blocks_painted", 0), 0);
    const PlanJson applied = verbs::apply(api, plan);
    EXPECT_EQ(applied.value("applied", false), true) << applied.dump(1);
  }
  EXPECT_TRUE(shows_starter) << "the guide does not show docs/examples/starter_plan.json as it is";
  const std::set<std::string> ops = every_op();
  ASSERT_GE(ops.size(), 12u);
  for (const std::string& op : ops) EXPECT_TRUE(used.contains(op)) << "no example uses " << op;
}

}  // namespace
}  // namespace qorvale::testing
