// The committed sources of the showcase worlds are what their generators write: the traffic
// district and vehicles (qorvale-trafficgen), then the claims, whose district claim paves the
// streets of that district, the build plans and the vantage files (qorvale-showcasegen). A rerun
// of both into a scratch root writes every committed file byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "util/fs.h"

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = fs::path(QORVALE_SOURCE_ROOT);

std::string run_tool(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[512];
  std::string out;
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  return pclose(p) == 0 ? std::string() : out.empty() ? std::string("failed") : out;
}

TEST(ShowcaseSources, a_rerun_of_the_generators_writes_the_committed_files) {
  const fs::path dir = fs::temp_directory_path() / ("qorvale_showcase_sources_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  ASSERT_EQ(run_tool(std::string(QORVALE_TRAFFICGEN_PROGRAM) + " --root " + dir.string() + " --map " +
                     (dir / "map.png").string()),
            "");
  ASSERT_EQ(run_tool(std::string(QORVALE_SHOWCASEGEN_PROGRAM) + " --root " + dir.string()), "");
  std::vector<fs::path> written;
  for (const char* folder : {"docs/examples", "assets/vehicles"})
    for (const auto& e : fs::recursive_directory_iterator(dir / folder))
      if (e.is_regular_file()) written.push_back(fs::relative(e.path(), dir));
  EXPECT_GT(written.size(), 160u) << "143 claims, the plans, the vantages, the district and the vehicles";
  for (const fs::path& rel : written) {
    ASSERT_TRUE(fs::is_regular_file(SOURCE / rel)) << rel << " is not committed";
    EXPECT_TRUE(util::read_file(dir / rel) == util::read_file(SOURCE / rel))
        << rel << " changed: rerun the tool";
  }
  fs::remove_all(dir);
}

}  // namespace
