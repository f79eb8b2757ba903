// What tickwell-host records of a run: canvas calls per frame, variable
// writes and console lines, read back from its JSON Lines trace.
#include <gtest/gtest.h>

#include <cmath>

#include "host_process.h"

namespace hostapp_test {
namespace {

const std::vector<std::string> kSevenCalls = {"GetStringSize", "SetPosition", "SetColor",  "FillBox",
                                              "SetPosition",   "SetColor",    "DrawString"};

float Number(const std::string& text) { return std::stof(text); }

std::vector<Event> RunTraced(const std::vector<std::string>& actions, HostRun* run = nullptr) {
  TempFolder cwd;
  std::vector<std::string> args = {"--data-dir", "data", "--trace", "trace.jsonl"};
  args.insert(args.end(), actions.begin(), actions.end());
  const HostRun result = RunHost(args, cwd.path());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  if (run != nullptr) *run = result;
  return ReadTrace(cwd.path() / "trace.jsonl");
}

TEST(Trace, OneFrameHasTheSevenCanvasCallsInOrderPlacedOnTheDisplay) {
  // The display size is a setting: it applies before the load wherever it stands.
  const std::vector<Event> trace = RunTraced({"--frames", "1", "--display", "800x600"});
  const std::vector<Event> calls = CanvasCalls(trace, 1);
  ASSERT_EQ(Ops(calls), kSevenCalls);
  const std::string text = calls[0].at("text");
  EXPECT_EQ(calls[6].at("text"), text);
  const std::string size = calls[0].at("result");
  const float w = Number(size.substr(0, size.find(',')));
  const float h = Number(size.substr(size.find(',') + 1));
  EXPECT_GT(w, 0.0f);
  EXPECT_EQ(h, 24.0f);  // the canvas font's size at scale 1
  // Bottom right of the 800x600 display the host set on its UI context.
  EXPECT_EQ(Number(calls[4].at("x")), 800.0f - (w + 10.0f));
  EXPECT_EQ(Number(calls[4].at("y")), 600.0f - h - 10.0f);
  EXPECT_EQ(calls[3].at("w"), std::to_string(static_cast<int>(w + 10.0f)));
}

class NothingDrawn : public ::testing::TestWithParam<std::string> {};

TEST_P(NothingDrawn, FromTheNextFrameOn) {
  const std::vector<Event> trace = RunTraced({"--frames", "1", "--exec", GetParam(), "--frames", "2"});
  EXPECT_EQ(Ops(CanvasCalls(trace, 1)), kSevenCalls);
  EXPECT_TRUE(CanvasCalls(trace, 2).empty());
  EXPECT_TRUE(CanvasCalls(trace, 3).empty());
}

INSTANTIATE_TEST_SUITE_P(ConsoleLines, NothingDrawn,
                         ::testing::Values("tkw_show 0", "cvar_remove tkw_scale", "cvar_remove tkw_show"));

TEST(Trace, LoadConsoleLinesInOrderStorageFirstLoadedLast) {
  HostRun run;
  const std::vector<Event> trace = RunTraced({"--frames", "0"}, &run);
  const std::vector<std::string> out = Lines(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  EXPECT_EQ(out[0].rfind("PersistentStorage: ", 0), 0u);
  EXPECT_EQ(out[1], "Tikka Plugin loaded!");
  std::vector<std::string> traced;
  for (const Event& event : trace) {
    if (event.at("event") == "console") traced.push_back(event.at("text"));
  }
  EXPECT_EQ(traced, out);
  // Loaded once, unloaded properly before the exit.
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().at("event"), "plugin");
  EXPECT_EQ(trace.back().at("op"), "unload");
}

TEST(Trace, SetPassesAnyBytesThroughTheStringOverload) {
  const std::vector<Event> trace =
      RunTraced({"--set", "tkw_format=a\\x01\\\"b\\\\c\\td\\xff\\n", "--frames", "1"});
  std::vector<Event> writes;
  for (const Event& event : trace) {
    if (event.at("event") == "cvar") writes.push_back(event);
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].at("name"), "tkw_format");
  EXPECT_EQ(writes[0].at("type"), "string");
  EXPECT_EQ(writes[0].at("value"), std::string("a\x01\"b\\c\td\xff\n"));
  // No such format: the clock draws empty text.
  const std::vector<Event> calls = CanvasCalls(trace, 1);
  ASSERT_EQ(Ops(calls), kSevenCalls);
  EXPECT_EQ(calls[6].at("text"), "");
}

TEST(Trace, InteractiveConsoleRunsLinesAndHostCommandsUntilQuit) {
  TempFolder cwd;
  const HostRun run = RunHost({"--data-dir", "data", "--trace", "trace.jsonl", "-i"}, cwd.path(),
                              "tkw_show 0\n.frames 2\n.bogus\n.quit\ntkw_show 1\n");
  EXPECT_EQ(run.exitCode, 1) << "a piped line failed (.bogus): " << run.err;
  // Piped input: the output is the commands' own, with no prompt between.
  EXPECT_EQ(run.out.find("tickwell> "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("unknown host command .bogus"), std::string::npos) << run.out;
  const std::vector<Event> trace = ReadTrace(cwd.path() / "trace.jsonl");
  int writes = 0;
  for (const Event& event : trace) writes += event.at("event") == "cvar";
  EXPECT_EQ(writes, 1);  // the line after .quit never ran
  EXPECT_TRUE(CanvasCalls(trace, 1).empty());
  EXPECT_TRUE(CanvasCalls(trace, 2).empty());
}

TEST(Trace, InteractiveConsoleOnATerminalPromptsForEachLine) {
  TempFolder cwd;
  const HostRun run =
      RunHostOnTerminal({"--data-dir", "data", "-i"}, cwd.path(), "xterm", "tkw_show\n.quit\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // A prompt before each of the two lines read, the variable's line after the first.
  const std::size_t first = run.out.find("tickwell> ");
  ASSERT_NE(first, std::string::npos) << run.out;
  const std::size_t value = run.out.find("tkw_show = \"1\"", first);
  ASSERT_NE(value, std::string::npos) << run.out;
  EXPECT_NE(run.out.find("tickwell> ", value), std::string::npos) << run.out;
}

TEST(Trace, AFileSizeLimitFailsTheSettingsWriteInsteadOfKillingTheHost) {
  // A write past the file-size limit raises SIGXFSZ, which ends the process
  // unless the host ignores it. The limit (4 blocks of 512 bytes) leaves room
  // for the program's own output; the long value does not fit.
  TempFolder cwd;
  const HostRun run = RunProgram(
      "/bin/sh",
      {"-c", "ulimit -f 4 && exec \"$0\" \"$@\"", TICKWELL_HOST, "--data-dir", "data", "--trace", "/dev/null",
       "--frames", "8", "--set", "tkw_format=" + std::string(4096, 'x'), "--frames", "1"},
      cwd.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  int failures = 0;
  for (const std::string& line : Lines(run.out)) {
    failures += line.rfind("PersistentStorage: could not write ", 0) == 0;
  }
  EXPECT_EQ(failures, 1) << run.out;  // the change, then the unload's write: one run of failures
  EXPECT_FALSE(std::filesystem::exists(cwd.path() / "data" / "cfg" / "tikka.cfg"));
}

}  // namespace
}  // namespace hostapp_test
