// The settings page driven from tickwell-host's command line with the real
// mouse of its Dear ImGui context, after the storage's delayed load.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>

#include "host_process.h"
#include "tool_missing.h"

namespace hostapp_test {
namespace {

// Everything a test checks about one finished host run, gathered by RunUi so that nothing has to
// be read from the run's folder afterwards.
struct Outcome {
  HostRun run;
  std::vector<Event> trace;
  std::vector<Event> writes;  // "cvar" events, in order
  std::string cfg;
  // Frame number of the last canvas event, so the last frame in which the clock was drawn. It
  // stays 0 when nothing was drawn, and frames run after the clock went off don't raise it.
  int lastFrame = 0;
};

// Runs the host in a fresh folder. Ten frames and the opening of the settings page come before the
// caller's actions, so those find the page up and the delayed load done. The exit code is left for
// the caller to check, since some cases expect a failure.
Outcome RunUi(const std::vector<std::string>& actions) {
  TempFolder cwd;
  std::vector<std::string> args = {"--data-dir", "data",     "--trace", "trace.jsonl", "--display",
                                   "800x500",    "--frames", "10",      "--settings"};
  args.insert(args.end(), actions.begin(), actions.end());
  Outcome outcome;
  outcome.run = RunHost(args, cwd.path());
  outcome.trace = ReadTrace(cwd.path() / "trace.jsonl");
  // Events are read in trace order, so each canvas event overwrites lastFrame and the final one
  // stands.
  for (const Event& event : outcome.trace) {
    if (event.at("event") == "cvar") outcome.writes.push_back(event);
    if (event.at("event") == "canvas") outcome.lastFrame = std::stoi(event.at("frame"));
  }
  outcome.cfg = ReadBytes(cwd.path() / "data" / "cfg" / "tikka.cfg");
  return outcome;
}

// The first run ends with the clock off and checks the stored file; the second switches it on
// again, because only a later drawn frame can show how long the gap was.
TEST(UiActions, ClickingShowClockTurnsTheClockOffAndStoresIt) {
  const Outcome stored = RunUi({"--click", "Show clock", "--frames", "3"});
  ASSERT_EQ(stored.run.exitCode, 0) << stored.run.err;
  EXPECT_NE(stored.cfg.find("tkw_show \"0\""), std::string::npos) << stored.cfg;

  // Switched back on from the console afterwards, to see the frames between.
  const Outcome outcome =
      RunUi({"--click", "Show clock", "--frames", "3", "--exec", "tkw_show 1", "--frames", "1"});
  ASSERT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
  ASSERT_EQ(outcome.writes.size(), 2u);
  EXPECT_EQ(outcome.writes[0].at("name"), "tkw_show");
  EXPECT_EQ(outcome.writes[0].at("type"), "int");
  EXPECT_EQ(outcome.writes[0].at("value"), "0");
  int lastBefore = 0;
  int firstAfter = 0;
  // Counts the writes met so far and so splits the trace in three: 0 before the click, 1 while the
  // clock is off, 2 once the console line has run.
  int write = 0;
  for (const Event& event : outcome.trace) {
    if (event.at("event") == "cvar") ++write;
    if (event.at("event") != "canvas") continue;
    EXPECT_NE(write, 1) << "drawn while the clock was off";
    const int frame = std::stoi(event.at("frame"));
    if (write == 0) lastBefore = frame;
    if (write == 2 && firstAfter == 0) firstAfter = frame;
  }
  EXPECT_GE(lastBefore, 10);              // drawn through the delayed load
  // If frame 20 is the last one drawn, frames 21 to 23 pass undrawn and 24 is the earliest that
  // can draw again: 24 - 20 = 4. The click may use frames of its own, hence a lower bound.
  EXPECT_GE(firstAfter - lastBefore, 4);  // at least the three frames asked for went by undrawn
}

// One choice from a drop-down list. The item is both the label to click and the value expected in
// the variable.
struct Pick {
  std::string combo;
  std::string item;
  std::string variable;
};

// Names the case in test listings by what it picks.
void PrintTo(const Pick& pick, std::ostream* out) { *out << pick.combo << " / " << pick.item; }

class ComboPick : public ::testing::TestWithParam<Pick> {};

// The first click opens the list and the second picks from it. Exactly one write is allowed, so
// opening the list must not write.
TEST_P(ComboPick, WritesTheNameOnceAndTheClockFollows) {
  const Pick& pick = GetParam();
  const Outcome outcome = RunUi({"--click", pick.combo, "--click", pick.item, "--frames", "2"});
  ASSERT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
  ASSERT_EQ(outcome.writes.size(), 1u);
  EXPECT_EQ(outcome.writes[0].at("name"), pick.variable);
  EXPECT_EQ(outcome.writes[0].at("type"), "string");
  EXPECT_EQ(outcome.writes[0].at("value"), pick.item);
  EXPECT_NE(outcome.cfg.find(pick.variable + " \"" + pick.item + "\""), std::string::npos) << outcome.cfg;
  // Looks at the last drawn frame, which comes after the pick. Of its seven calls, index 4 places
  // the text and index 6 draws it.
  const std::vector<Event> calls = CanvasCalls(outcome.trace, outcome.lastFrame);
  ASSERT_EQ(calls.size(), 7u);
  // At the top left the text position is just the margin, whatever the text measures, so it can be
  // compared exactly. The format case draws the current time, so only its shape is checked; the
  // seconds may reach 60.
  if (pick.item == "top_left") {
    EXPECT_EQ(calls[4].at("x"), "10");
    EXPECT_EQ(calls[4].at("y"), "10");
  } else {
    EXPECT_TRUE(std::regex_match(calls[6].at("text"), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << calls[6].at("text");
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, ComboPick,
                         ::testing::Values(Pick{"Clock location", "top_left", "tkw_location"},
                                           Pick{"Clock format", "time_24h", "tkw_format"}));

// The writes must form a chain: each one's old value is the value before it, starting from "1.0",
// and no write repeats the value already set. Values are compared as text, so their formatting
// counts too.
TEST(UiActions, DraggingTheScaleWritesFloatsOncePerChangedFrame) {
  const Outcome outcome = RunUi({"--drag", "Clock scale (default: 1.0)", "60", "--frames", "2"});
  ASSERT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
  ASSERT_GE(outcome.writes.size(), 2u);
  std::string previous = "1.0";
  for (const Event& write : outcome.writes) {
    EXPECT_EQ(write.at("name"), "tkw_scale");
    EXPECT_EQ(write.at("type"), "float");
    EXPECT_EQ(write.at("old"), previous);
    EXPECT_NE(write.at("value"), previous);
    previous = write.at("value");
  }
  // Each write shows as a new scale in the frames that follow it, and the
  // scale changes between frames exactly as often as it was written.
  int changes = 0;
  // Empty until the first drawn frame, so that frame sets the starting scale without counting as a
  // change. Scales of 1, 1, 1.2 and 1.4 over four frames give 2 changes, which needs 2 writes. The
  // two frames after the drag give the last write time to show.
  std::string scale;
  for (int frame = 1; frame <= outcome.lastFrame; ++frame) {
    const std::vector<Event> calls = CanvasCalls(outcome.trace, frame);
    if (calls.empty()) continue;
    if (!scale.empty() && calls[0].at("sx") != scale) ++changes;
    scale = calls[0].at("sx");
  }
  EXPECT_EQ(changes, static_cast<int>(outcome.writes.size()));
  EXPECT_NE(outcome.cfg.find("tkw_scale \"" + previous + "\""), std::string::npos) << outcome.cfg;
}

// A plugin may set the process's LC_NUMERIC to a locale with a decimal
// comma; the distances typed at the console keep their decimal point.
TEST(UiActions, DecimalDistancesReadTheSameAfterAPluginSetACommaLocale) {
  TempFolder cwd;
  // The fixture sets the locale before the page opens, and the fractional distances arrive on
  // piped input after it. Parsing that follows the locale would stop at the point in 30.5.
  const HostRun run = RunHost({"--data-dir", "data", "--trace", "trace.jsonl", "--display", "800x500",
                               "--exec", std::string("plugin load ") + FIXTURE_GOOD, "--exec",
                               "fx_numeric de_DE.UTF-8", "--frames", "10", "--settings", "-i"},
                              cwd.path(), ".drag Clock scale (default: 1.0) 30.5\n.click-at 790.5,490.5\n");
  // The fixture prints the decimal point in force. Without a comma there the locale never took
  // effect, and the rest would prove nothing.
  if (run.out.find("fixture: decimal point ,") == std::string::npos) {
    TICKWELL_TOOL_MISSING("the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)");
  }
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("needs"), std::string::npos) << run.out;
  std::size_t writes = 0;
  for (const Event& event : ReadTrace(cwd.path() / "trace.jsonl")) {
    if (event.at("event") == "cvar" && event.at("name") == "tkw_scale") ++writes;
  }
  EXPECT_GT(writes, 0u) << "the drag moved nothing";
}

// The point 790,490 lies 10 pixels in from the bottom right corner of the 800x500 display.
TEST(UiActions, LookingWithoutChoosingWritesNothing) {
  // Hover a widget, open a list and close it by clicking beside it.
  const Outcome outcome = RunUi({"--hover", "Show clock", "--click", "Clock location", "--click-at",
                                 "790,490", "--hover", "Background opacity", "--frames", "1"});
  ASSERT_EQ(outcome.run.exitCode, 0) << outcome.run.err;
  EXPECT_TRUE(outcome.writes.empty());
}

struct MissingCase {
  std::vector<std::string> actions;
  std::string label;
};

// GoogleTest finds this by the argument's type, so it must stay in the namespace of MissingCase.
void PrintTo(const MissingCase& missing, std::ostream* out) {
  for (const std::string& word : missing.actions) *out << word << ' ';
}

class MissingWidget : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingWidget, IsOneErrorLineAfterWhichThePluginStillUnloads) {
  const Outcome outcome = RunUi(GetParam().actions);
  EXPECT_NE(outcome.run.exitCode, 0);
  const std::vector<std::string> lines = Lines(outcome.run.err);
  ASSERT_EQ(lines.size(), 1u) << outcome.run.err;
  // The quotes are part of the search, so the error must name the whole label.
  EXPECT_NE(lines[0].find("\"" + GetParam().label + "\""), std::string::npos) << lines[0];
  ASSERT_FALSE(outcome.trace.empty());
  EXPECT_EQ(outcome.trace.back().at("op"), "unload");
  EXPECT_NE(outcome.cfg.find("tkw_show \"1\""), std::string::npos);  // the unload's last write
}

// Four ways to miss: a label that is nowhere, an item of a closed list, a widget on a closed page,
// and a check box that is there but can't be dragged.
INSTANTIATE_TEST_SUITE_P(Labels, MissingWidget,
                         ::testing::Values(MissingCase{{"--click", "No such widget"}, "No such widget"},
                                           // Items of a list exist only while it is open.
                                           MissingCase{{"--click", "top_left"}, "top_left"},
                                           MissingCase{{"--settings-close", "--hover", "Show clock"},
                                                       "Show clock"},
                                           MissingCase{{"--drag", "Show clock", "10"}, "Show clock"}));

}  // namespace
}  // namespace hostapp_test
