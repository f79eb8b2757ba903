// A tool the tests need from Debian's packages (scripts/setup.sh installs
// each) that is not there. In CI, where setup.sh has run (CI=true), that is
// a failure; elsewhere the test skips, saying which tool is missing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace testsupport

// Returns from the test (or its SetUp) with a failure in CI and a skip
// elsewhere; `what` names the tool, as the skip's reason.
#define TICKWELL_TOOL_MISSING(what)                                                             \
  do {                                                                                          \
    if (::testsupport::InCi()) {                                                                \
      GTEST_FAIL() << what << "; CI installs it (scripts/setup.sh), so its absence is a fault"; \
    } else {                                                                                    \
      GTEST_SKIP() << what;                                                                     \
    }                                                                                           \
  } while (false)
