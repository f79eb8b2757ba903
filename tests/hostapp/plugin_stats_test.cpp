// `plugin stats` and --stats through the real program: the calls counted
// are the calls made, a reset starts from zero, and a slow call's time is
// the time it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host_process.h"

namespace hostapp_test {
namespace {

// "Tickwell drawable: 60 calls, mean 0.7 us, worst 9.1 us, 0.004 % of a
// 16.7 ms frame": the count, and the mean in microseconds.
struct StatsLine {
  long calls = -1;
  double meanUs = -1;
};

StatsLine FindStats(const std::vector<std::string>& lines, std::size_t from, const std::string& plugin,
                    const std::string& call) {
  const std::regex form("^" + plugin + " " + call +
                        ": ([0-9]+) calls?, mean ([0-9]+\\.[0-9]) (us|ms), worst [0-9]+\\.[0-9] (us|ms), "
                        "[0-9]+\\.[0-9]{3} % of a 16\\.7 ms frame$");
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::smatch match;
    if (!std::regex_match(lines[i], match, form)) continue;
    const double mean = std::stod(match[2]);
    return {std::stol(match[1]), match[3] == "ms" ? mean * 1000 : mean};
  }
  return {};
}

std::size_t LineAt(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(PluginStats, CountsTheCallsMadeAndStartsAgainAtAReset) {
  TempFolder cwd;
  const HostRun run = RunHost({"--data-dir", "data", "-i"}, cwd.path(),
                              ".frames 60\nplugin stats\nplugin stats reset\nplugin stats\n"
                              ".frames 3\nplugin stats\n");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(FindStats(lines, 0, "Tickwell", "drawable").calls, 60) << run.out;
  const std::size_t reset = LineAt(lines, "plugin: the call statistics start again");
  ASSERT_LT(reset, lines.size()) << run.out;
  ASSERT_LT(reset + 1, lines.size());
  EXPECT_EQ(lines[reset + 1], "No plugin calls yet");
  EXPECT_EQ(FindStats(lines, reset, "Tickwell", "drawable").calls, 3) << run.out;
}

TEST(PluginStats, ASlowCallShowsTheTimeItTook) {
  TempFolder cwd;
  const HostRun run =
      RunHost({"--data-dir", "data", "-i"}, cwd.path(),
              "plugin load " + std::string(FAULT_MODULE) +
                  "\nfault sleep 2 drawable\nplugin stats reset\n.frames 1\nplugin stats\n");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const StatsLine drawable = FindStats(Lines(run.out), 0, "Faulty", "drawable");
  EXPECT_EQ(drawable.calls, 1) << run.out;
  EXPECT_GE(drawable.meanUs, 2000.0) << run.out;
}

// --stats FILE: the same figures as JSON, written at the end.
TEST(PluginStats, AreWrittenAsJsonAtTheEnd) {
  TempFolder cwd;
  const HostRun run = RunHost({"--data-dir", "data", "--stats", "stats.json", "--frames", "30"}, cwd.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string json = ReadBytes(cwd.path() / "stats.json");
  EXPECT_EQ(json.rfind("{\"plugins\":[{\"name\":\"Tickwell\",\"call\":", 0), 0u) << json;
  EXPECT_NE(json.find("{\"name\":\"Tickwell\",\"call\":\"drawable\",\"calls\":30,\"meanUs\":"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"call\":\"onUnload\",\"calls\":1,"), std::string::npos) << json;
  EXPECT_EQ(json.substr(json.size() - 3), "]}\n") << json;
}

}  // namespace
}  // namespace hostapp_test
