// The licence check against the build: every package the shipped programs are built from has
// its notices in the licence document, and the document credits nothing they no longer use.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/shell.h"

namespace {

TEST(ThirdPartyLicences, the_document_lists_exactly_the_packages_the_shipped_programs_are_built_from) {
  const std::string out = testsupport::run_command(std::string("python3 '") + QORVALE_SOURCE_ROOT +
                                                   "/tools/third_party_licenses.py' --linked '" +
                                                   QORVALE_BUILD_DIR + "' 2>&1; echo \"exit $?\"");
  const auto status = out.rfind("exit ");
  ASSERT_NE(status, std::string::npos) << out;
  EXPECT_EQ(out.substr(status), "exit 0\n") << out;
}

}  // namespace
