// The console grammar, typed commands, and cfg files run through loadCfg.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "hostrt/console_parse.h"

namespace {

using hostrt::ConsoleCommand;
using hostrt::ParseConsoleLine;
using hosttest::HostWithFixture;
using Commands = std::vector<ConsoleCommand>;

// Each case gives one input and the whole list of commands it must yield, so an extra empty
// command or a lost empty word fails too. Separators with nothing between them make no command
// ("a; b c ;; ;d" gives three), while a quoted empty word is kept: two quotes alone are one
// command whose single word is empty.
TEST(ConsoleParse, SplitsCommandsAndWords) {
  const struct {
    const char* line;
    // A quote joins instead of splitting: x"y z"w is the one word "xy zw", and an unclosed quote
    // runs on to the end of its line. A backslash is a plain character and escapes nothing. Line
    // ends count even inside quotes: after "c\r the text d" e starts a new command, in which the
    // quote opens afresh and gives the single word "d e".
    Commands expected;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"name", {{"name"}}},
      {"  name\t value  ", {{"name", "value"}}},
      {"a b c", {{"a", "b", "c"}}},
      {"a \"b c\" d", {{"a", "b c", "d"}}},
      {"a \"\"", {{"a", ""}}},
      {"\"\"", {{""}}},
      {"a \"\" \"\" b", {{"a", "", "", "b"}}},
      {"x\"y z\"w", {{"xy zw"}}},
      {"a\"\"b", {{"ab"}}},
      {"a \"open quote; // runs on", {{"a", "open quote; // runs on"}}},
      {"a \"", {{"a", ""}}},
      {"a; b c ;; ;d", {{"a"}, {"b", "c"}, {"d"}}},
      {"a \"x;y\"; b", {{"a", "x;y"}, {"b"}}},
      {"a b // c d", {{"a", "b"}}},
      {"a b//c", {{"a", "b"}}},
      {"// all comment", {}},
      {"a \"http://x\" // real", {{"a", "http://x"}}},
      {"a \"// not\";b", {{"a", "// not"}, {"b"}}},
      {"a / b", {{"a", "/", "b"}}},
      {"a; // b; c", {{"a"}}},
      {"a \\\"b\\\"", {{"a", "\\b\\"}}},
      {"a\nb \"c\rd\" e\r\nf", {{"a"}, {"b", "c"}, {"d e"}, {"f"}}},
      {"x // c\ny", {{"x"}, {"y"}}},
      {"\x01\xff \x7f", {{"\x01\xff", "\x7f"}}},
  };
  // The brackets make an empty or blank input visible in a failure message.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseConsoleLine(c.line), c.expected) << '[' << c.line << ']';
  }
}

class ConsoleTest : public HostWithFixture {
 protected:
  // Returns the path as UTF-8, ready to be put into a typed fx_load command. The name is read as
  // UTF-8 too and may contain a subfolder, which the caller has to create first, as an ofstream
  // makes no folders.
  std::string WriteCfg(const std::string& name, const std::string& content) {
    const std::filesystem::path path = dir_.path() / "data" / "cfg" / std::filesystem::u8path(name);
    // Binary mode keeps \r and \n exactly as given; in text mode Windows would turn \n into \r\n
    // and the line-end cases would test something else. The temporary stream closes at the end of
    // this statement, so the file is complete before it is loaded.
    std::ofstream(path, std::ios::binary) << content;
    return path.u8string();
  }
};

// A variable's name alone prints its value; with a word after it the variable is set silently, and
// further words are dropped.
TEST_F(ConsoleTest, NamesAVariableANotifierOrNothing) {
  host_.Execute("fx_register v 1.0");
  host_.Execute("v");
  host_.Execute("v \"two words\" ignored extra");
  host_.Execute("v; fx_echo a \"b c\" \"\" ;fx_echo");
  host_.Execute("nosuch 1 2");
  // Unlike an empty line, this is a command with an empty name, so it is reported with nothing
  // after the colon.
  host_.Execute("\"\"");
  // The throw ends only the first command. The second still empties v, which the next line shows
  // as v = "".
  host_.Execute("fx_throw; v \"\"");
  host_.Execute("v");
  EXPECT_EQ(NewLines(), (std::vector<std::string>{
                            "v = \"1.0\"", "v = \"two words\"", "echo:[a][b c][]",
                            "echo:", "Unknown command or variable: nosuch",
                            "Unknown command or variable: ", "Plugin fixture_good threw in its console command fx_throw: boom", "v = \"\""}));
}

// What a console that completes typed words may offer next.
TEST_F(ConsoleTest, NamesWhatMayComeNextInACommand) {
  using Names = std::vector<std::string>;
  host_.Execute("fx_register v 1.0");
  const auto holds = [](const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // With no words before it, the next word is the first of a command, so commands and variables
  // are offered together in one sorted list.
  const Names first = host_.ConsoleNames({});
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
  for (const char* name : {"cvar_remove", "plugin", "v", "fx_draw", "fx_register"})
    EXPECT_TRUE(holds(first, name)) << name;
  // `before` holds the words already typed and `expected` the complete offer for the next one.
  // Where a value of the user's own follows, as after v, the offer is empty, and so it is once the
  // command has its arguments, as in plugin unload fixture_good.
  const struct {
    Names before;
    Names expected;
  } cases[] = {
      {{"plugin"}, {"list", "load", "reload", "stats", "unload"}},
      {{"plugin", "stats"}, {"reset"}},
      {{"plugin", "reload"}, {"fixture_good"}},
      {{"plugin", "unload"}, {"fixture_good"}},
      {{"plugin", "load"}, {}},
      {{"plugin", "unload", "fixture_good"}, {}},
      {{"v"}, {}},
      {{"fx_register"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(host_.ConsoleNames(c.before), c.expected) << c.before.back();
  // Variables are offered here, commands are not: fx_draw is a variable in spite of its prefix,
  // while plugin is a command.
  const Names removable = host_.ConsoleNames({"cvar_remove"});
  EXPECT_TRUE(holds(removable, "v") && holds(removable, "fx_draw") && !holds(removable, "plugin"));

  // What the plugin brought goes with it; its variables stay, as they do.
  host_.Execute("plugin unload fixture_good");
  EXPECT_EQ(host_.ConsoleNames({"plugin", "reload"}), Names{});
  const Names after = host_.ConsoleNames({});
  EXPECT_FALSE(holds(after, "fx_register"));
  EXPECT_TRUE(holds(after, "v"));
}

// A line fails when one of its own commands does; the rest of it runs all
// the same. What goes wrong in a plugin's code is the plugin's.
TEST_F(ConsoleTest, ALineFailsWhenOneOfItsOwnCommandsFails) {
  host_.Execute("fx_register v 1");
  const std::string cfg = WriteCfg("bad.cfg", "nosuch\n");
  // `ran` is the value Execute must return. The cases share v and depend on their order: it starts
  // as 1, the second case sets it to 2, and the later "v; nosuch; v" therefore prints 2 twice.
  const struct {
    std::string line;
    bool ran;
    std::vector<std::string> output;
  } cases[] = {
      {"v", true, {"v = \"1\""}},
      {"v 2; fx_echo a", true, {"echo:[a]"}},
      {"", true, {}},
      {"// only a comment", true, {}},
      {"nosuch", false, {"Unknown command or variable: nosuch"}},
      {"v; nosuch; v", false, {"v = \"2\"", "Unknown command or variable: nosuch", "v = \"2\""}},
      {"cvar_remove", false, {"Usage: cvar_remove NAME"}},
      {"cvar_remove nothere", false, {"cvar_remove: no variable named nothere"}},
      {"fx_throw", true, {"Plugin fixture_good threw in its console command fx_throw: boom"}},
      {"fx_exec nosuch", true, {"Unknown command or variable: nosuch"}},
      {"fx_load \"" + cfg + "\"", true, {cfg + ":1: Unknown command or variable: nosuch"}},
  };
  // Drops the lines written during setup, so that the first case is compared with its own output
  // alone.
  NewLines();
  for (const auto& c : cases) {
    // fx_exec nosuch and fx_load of the bad file return true: the typed command was found and ran,
    // and what failed was the work it started. That failure still shows in the output.
    EXPECT_EQ(host_.Execute(c.line), c.ran) << c.line;
    EXPECT_EQ(NewLines(), c.output) << c.line;
  }
}

TEST_F(ConsoleTest, ManagerLogWritesOneLineAndTheSinkSeesIt) {
  std::vector<std::string> seen;
  host_.SetConsoleSink([&](const std::string& line) { seen.push_back(line); });
  host_.Execute("fx_echo x");
  host_.Log("from the host");
  host_.SetConsoleSink(nullptr);  // `seen` goes before the host's last lines
  EXPECT_EQ(seen, (std::vector<std::string>{"echo:[x]", "from the host"}));
  // The sink gets a copy of each line; the history that NewLines reads holds the same two.
  EXPECT_EQ(NewLines(), seen);
}

// A host that runs for hours keeps only the last lines; a position taken
// with the count of lines written still finds the lines after it.
TEST_F(ConsoleTest, KeepsTheLastLinesAndCountsAllWritten) {
  const std::size_t limit = hostrt::kConsoleHistoryLines;
  // Lines may have been written before this point, so the total is compared with this count and
  // not with zero.
  const std::uint64_t before = host_.ConsoleLines().Written();
  for (std::size_t i = 0; i < limit + 3; ++i) host_.Log("line " + std::to_string(i));
  const hostrt::ConsoleHistory& lines = host_.ConsoleLines();
  EXPECT_EQ(lines.Written(), before + limit + 3);
  // An assertion that stops the test, because the indexing below needs exactly `limit` elements.
  ASSERT_EQ(lines.size(), limit);
  EXPECT_EQ(lines.front(), "line 3");
  EXPECT_EQ(lines.back(), "line " + std::to_string(limit + 2));
  const std::vector<std::string> all(lines.begin(), lines.end());
  for (std::size_t i = 0; i < limit; ++i) ASSERT_EQ(all[i], "line " + std::to_string(i + 3)) << i;

  // Written() counts lines ever written, so the mark stays good when the two echoes push out the
  // two oldest lines. size() could not serve as a mark, as it stays at `limit`.
  const std::uint64_t mark = lines.Written();
  host_.Execute("fx_echo a; fx_echo b");
  EXPECT_EQ(lines.Since(mark), (std::vector<std::string>{"echo:[a]", "echo:[b]"}));
  EXPECT_EQ(lines.back(), "echo:[b]");
  EXPECT_EQ(lines.size(), limit);
  // A mark older than the oldest line held gives what is held.
  EXPECT_EQ(lines.Since(before).size(), limit);
  EXPECT_TRUE(lines.Since(lines.Written()).empty());
}

TEST_F(ConsoleTest, CfgFileAppliesEveryLineWhateverItsLineEnds) {
  // The start values differ from those in the file. e starts as x, so that its change to the empty
  // text can be seen.
  host_.Execute("fx_register a 0; fx_register b 0; fx_register c 0; fx_register d 0; fx_register e x");
  host_.Execute("fx_register f 0; fx_register g 0");
  // Lone \r, lone \n and \r\n are mixed: the \r after c and the \n in the next literal join into
  // one \r\n. A // outside quotes starts a comment even with text right behind it, while // and ;
  // inside quotes belong to the value.
  const std::string path = WriteCfg("mixed.cfg",
                                    "a \"1\" //first variable\r\n"
                                    "// a whole comment line\n"
                                    "b \"two words\" //with CRLF before\r"
                                    "c \"3\"\r"
                                    "\n"
                                    "d \"// not a comment\"\n"
                                    "e \"\" //empty value\n"
                                    "f \"semi;colon\"; g 7\n"
                                    "   \n");
  // The path is quoted because the console grammar would split it at a blank and cut it at a //.
  host_.Execute("fx_load \"" + path + "\"");
  const struct {
    const char* name;
    const char* value;
  } expected[] = {{"a", "1"}, {"b", "two words"},  {"c", "3"}, {"d", "// not a comment"},
                  {"e", ""},  {"f", "semi;colon"}, {"g", "7"}};
  for (const auto& e : expected) EXPECT_EQ(host_.GetCvar(e.name).getStringValue(), e.value) << e.name;
  EXPECT_EQ(NewLines(), std::vector<std::string>{});
}

TEST_F(ConsoleTest, FailingCfgLinesNameFileAndLineAndTheRestApplies) {
  host_.Execute("fx_register a 0; fx_register b 0");
  const std::string path = WriteCfg("broken.cfg",
                                    "a \"1\"\n"
                                    "nosuch \"2\"\r\n"
                                    "\r"
                                    "fx_throw\n"
                                    "b \"5\"; cvar_remove nothere\n");
  host_.Execute("fx_load \"" + path + "\"");
  EXPECT_EQ(host_.GetCvar("a").getStringValue(), "1");
  EXPECT_EQ(host_.GetCvar("b").getStringValue(), "5");
  EXPECT_EQ(NewLines(), (std::vector<std::string>{path + ":2: Unknown command or variable: nosuch",
                                                  path + ":4: Plugin fixture_good threw in its console command fx_throw: boom",
                                                  path + ":5: cvar_remove: no variable named nothere"}));
}

TEST_F(ConsoleTest, ByteOrderMarkAtTheStartIsSkippedAndNowhereElse) {
  host_.Execute("fx_register a 0; fx_register b 0");
  const struct {
    const char* file;
    // The literals are split after the mark because a hex escape takes in all hex digits that
    // follow, and the a or b of the name would be read as part of \xBF.
    const char* content;
  } cases[] = {
      {"lf.cfg",
       "\xEF\xBB\xBF"
       "a \"1\" //first\n\xEF\xBB\xBF"
       "b \"2\"\n"},
      {"crlf.cfg",
       "\xEF\xBB\xBF"
       "a \"1\" //first\r\n\xEF\xBB\xBF"
       "b \"2\"\r\n"},
  };
  for (const auto& c : cases) {
    // Without this reset, the 1 left in a by the first case would hide a failure in the second.
    host_.Execute("a 0; b 0");
    const std::string path = WriteCfg(c.file, c.content);
    host_.Execute("fx_load \"" + path + "\"");
    EXPECT_EQ(host_.GetCvar("a").getStringValue(), "1") << c.file;
    // A mark past the start is a byte of the name, which no variable has.
    EXPECT_EQ(host_.GetCvar("b").getStringValue(), "0") << c.file;
    EXPECT_EQ(NewLines(), std::vector<std::string>{path + ":2: Unknown command or variable: \xEF\xBB\xBF"
                                                          "b"})
        << c.file;
  }
  // A file that holds nothing but the mark behaves like an empty one: no command is left to
  // report.
  const std::string onlyMark = WriteCfg("mark.cfg", "\xEF\xBB\xBF");
  host_.Execute("fx_load \"" + onlyMark + "\"");
  EXPECT_EQ(NewLines(), std::vector<std::string>{});
}

TEST_F(ConsoleTest, MissingOrEmptyCfgFile) {
  const std::string missing = (dir_.path() / "data" / "cfg" / "missing.cfg").u8string();
  host_.Execute("fx_load \"" + missing + "\"");
  host_.Execute("fx_load \"" + WriteCfg("empty.cfg", "") + "\"");
  // The empty file is readable and just has no commands, so the missing one alone gives a message.
  EXPECT_EQ(NewLines(), std::vector<std::string>{"Cannot read cfg file " + missing});
}

TEST_F(ConsoleTest, CfgPathWithNonAsciiBytes) {
  host_.Execute("fx_register a 0");
  // The folder has to exist before WriteCfg. Its name has a blank as well as accented letters, so
  // the quoting is tested along with the encoding.
  std::filesystem::create_directories(dir_.path() / "data" / "cfg" /
                                      std::filesystem::u8path(u8"d\u00e9j\u00e0 vu"));
  const std::string path = WriteCfg(u8"d\u00e9j\u00e0 vu/caf\u00e9.cfg", "a \"9\"\n");
  // The path stays UTF-8 from WriteCfg through the console line to the loader. Read in a
  // platform's own narrow encoding, it could name a different file.
  host_.Execute("fx_load \"" + path + "\"");
  EXPECT_EQ(host_.GetCvar("a").getStringValue(), "9");
  EXPECT_EQ(NewLines(), std::vector<std::string>{});
}

}  // namespace
