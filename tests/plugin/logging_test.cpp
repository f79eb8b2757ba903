// The console line formatting that every console line of the module uses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tickwell.h"

namespace {

TEST(LogLineFormat, ReplacesPlaceholdersInOrder) {
  const struct {
    const char* format;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"Tikka Plugin loaded!", {}, "Tikka Plugin loaded!"},
      {"in {}", {"/data/cfg/tikka.cfg"}, "in /data/cfg/tikka.cfg"},
      {"{} and {}", {"a", "b"}, "a and b"},
      {"{}{}", {"x", "y"}, "xy"},
      {"{} {}", {"only"}, "only {}"},  // a surplus placeholder stays
      {"none", {"dropped"}, "none"},   // a surplus argument is dropped
      {"{}", {"{}"}, "{}"},            // an argument is not scanned again
      {"{ } {", {"a"}, "{ } {"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tickwell::detail::FormatBraces(c.format, c.args.data(), c.args.size()), c.expected) << c.format;
  }
}

}  // namespace
