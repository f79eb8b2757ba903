// What tickwell-host writes to a person's terminal: a value, a cfg line or a
// label holding escape sequences is shown, not acted on; the same run on
// pipes keeps every byte, since there it is data.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostcommon/common.h"
#include "host_process.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;

// An OSC that retitles the terminal, then CSI 2J that clears it.
const std::string kEscapes = "\x1b]0;pwned\x07\x1b[2J";
const std::string kEscapesShown = R"(\x1B]0;pwned\x07\x1B[2J)";

struct Shown {
  const char* what;
  std::string text;
  std::string shown;
};

void PrintTo(const Shown& c, std::ostream* out) { *out << c.what; }

class VisibleOnTerminal : public ::testing::TestWithParam<Shown> {};

TEST_P(VisibleOnTerminal, ShowsControlsAsHexAndKeepsText) {
  EXPECT_EQ(hostcommon::VisibleOnTerminal(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, VisibleOnTerminal,
    ::testing::Values(Shown{"plain text", "tkw_show = \"1\"", "tkw_show = \"1\""},
                      Shown{"tab kept", "a\tb", "a\tb"},
                      Shown{"C0 and DEL", std::string("\x00\x01\n\r\x1b\x7f", 6), R"(\x00\x01\x0A\x0D\x1B\x7F)"},
                      Shown{"escape sequences", kEscapes, kEscapesShown},
                      Shown{"UTF-8 kept", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x95\x90", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x95\x90"},
                      Shown{"C1 controls", "\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", R"(\xC2\x80\xC2\x9B\xC2\x9F)" "\xc2\xa0"},
                      Shown{"not UTF-8", "\xff\xfe", R"(\xFF\xFE)"},
                      Shown{"cut short", "a\xe2\x82", R"(a\xE2\x82)"},
                      Shown{"overlong", "\xc0\xaf\xe0\x80\xaf", R"(\xC0\xAF\xE0\x80\xAF)"},
                      Shown{"surrogate", "\xed\xa0\x80", R"(\xED\xA0\x80)"},
                      Shown{"past U+10FFFF", "\xf4\x90\x80\x80", R"(\xF4\x90\x80\x80)"}));

// One run that writes bytes a terminal would act on: where they come from,
// and the line they reach, as a terminal shows it.
struct Reaching {
  const char* what;
  std::vector<std::string> args;  // after --data-dir
  std::string cfg;                // the saved tikka.cfg, if any
  std::string rawLine;            // the line as a pipe gets it
  int exitCode;
};

std::string Visible(const std::string& line) { return hostcommon::VisibleOnTerminal(line); }

void PrintTo(const Reaching& c, std::ostream* out) { *out << c.what; }

class TerminalOutput : public ::testing::TestWithParam<Reaching> {
 protected:
  HostRun Run(bool terminal) {
    const fs::path data = cwd_.path() / "data";
    fs::remove_all(data);
    if (!GetParam().cfg.empty()) {
      fs::create_directories(data / "cfg");
      testsupport::WriteBytes(data / "cfg" / "tikka.cfg", GetParam().cfg);
    }
    std::vector<std::string> args{"--data-dir", data.string()};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    return terminal ? RunHostOnTerminal(args, cwd_.path(), "dumb", "") : RunHost(args, cwd_.path());
  }

  TempFolder cwd_;
};

TEST_P(TerminalOutput, IsShownAtATerminalAndKeptWhole) {
  const std::string raw = GetParam().rawLine;
  const HostRun piped = Run(false);
  EXPECT_EQ(piped.exitCode, GetParam().exitCode) << piped.out << piped.err;
  EXPECT_NE((piped.out + piped.err).find(raw), std::string::npos) << piped.out << piped.err;

  const HostRun shown = Run(true);
  EXPECT_EQ(shown.exitCode, GetParam().exitCode) << shown.out;
  EXPECT_NE(shown.out.find(Visible(raw)), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\x07'), std::string::npos) << shown.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TerminalOutput,
    ::testing::Values(
        Reaching{"a value",
                 {"--frames", "8", "--exec", "tkw_color \"" + kEscapes + "\xc3\xa9\xc2\x9b\xff\"", "--exec",
                  "tkw_color"},
                 "",
                 "tkw_color = \"" + kEscapes + "\xc3\xa9\xc2\x9b\xff\"",
                 0},
        // Read as the plugin loads, with nothing typed. The OSC's ';' ends
        // one command there; the command after it holds the rest.
        Reaching{"a cfg line",
                 {"--frames", "8"},
                 "tkw_show \"1\"\n" + kEscapes + " 1\n",
                 ":2: Unknown command or variable: pwned\x07\x1b[2J",
                 0},
        // An error line of the host process, which reaches the terminal
        // through the supervisor.
        Reaching{"an error line",
                 {"--frames", "8", "--settings", "--click", kEscapes},
                 "",
                 "tickwell-host: no widget \"" + kEscapes + "\" on screen",
                 1}),
    [](const auto& param) {
      std::string name = param.param.what;
      for (char& c : name) c = c == ' ' ? '_' : c;
      return name;
    });

}  // namespace
}  // namespace hostapp_test
