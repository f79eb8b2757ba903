// Tab's completion of a console line, apart from any terminal: the names a
// command may take next, as the host gives them, are a table here.
#include "line_completer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

namespace hostapp_test {
namespace {

using hostapp::Complete;
using hostapp::Completion;
using hostapp::ListInColumns;
using Names = std::vector<std::string>;

// A row's label as a test's name: letters and digits, the rest '_'.
std::string TestName(const std::string& label) {
  std::string name;
  // The cast matters because isalnum is undefined for a negative char. "nothing typed: all listed"
  // becomes "nothing_typed__all_listed"; labels in one suite must still differ after this, since
  // the framework needs unique names.
  for (const char c : label) name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return name;
}

// `before` holds the command's words ahead of the one being completed. Only exactly {"plugin"} has
// names after it, so "help plu" finds nothing although "plugin" is a command. The order here is
// the order the rows expect in `listed`.
Names NamesAfter(const Names& before) {
  if (before.empty()) return {"tkw_format", "tkw_show", "tkw_scale", "plugin", "help"};
  if (before == Names{"plugin"}) return {"load", "unload", "list"};
  return {};
}

struct Typed {
  const char* what;
  std::string line;
  // An offset into `line`, counting the characters before the cursor: 6 in "tkw_fo 2" is just
  // after the "o".
  std::size_t cursor;
  // Only the text to add at the cursor, not the whole word. No row expects both this and `listed`.
  std::string insert;
  Names listed;
};

void PrintTo(const Typed& typed, std::ostream* out) { *out << typed.what; }

class CompletesTheWordBeforeTheCursor : public ::testing::TestWithParam<Typed> {};

TEST_P(CompletesTheWordBeforeTheCursor, InsertsWhatFitsOrListsTheNames) {
  const Typed& typed = GetParam();
  const Completion completion = Complete(typed.line, typed.cursor, NamesAfter);
  EXPECT_EQ(completion.insert, typed.insert);
  EXPECT_EQ(completion.listed, typed.listed);
  EXPECT_EQ(completion.None(), typed.insert.empty() && typed.listed.empty());
}

// Lies past the end of any line; rows that use it expect what a cursor at the line's end would
// give.
constexpr std::size_t kEnd = std::string::npos;

// "tk" fits three names that share "tkw_", so "w_" is inserted, without a blank because no name is
// complete yet. "tkw_s" is already all that tkw_show and tkw_scale share, so they are listed
// instead. With the cursor at 7 in "plugin u" the word before it is empty, and the "u" after it
// does not narrow the list.
INSTANTIATE_TEST_SUITE_P(
    Lines, CompletesTheWordBeforeTheCursor,
    ::testing::Values(Typed{"one name fits: whole, and a blank", "tkw_fo", kEnd, "rmat ", {}},
                      Typed{"a whole name typed: the blank", "tkw_format", kEnd, " ", {}},
                      Typed{"names share more than typed", "tk", kEnd, "w_", {}},
                      Typed{"names share no more: listed", "tkw_s", kEnd, "", {"tkw_show", "tkw_scale"}},
                      Typed{"nothing typed: all listed",
                            "",
                            kEnd,
                            "",
                            {"tkw_format", "tkw_show", "tkw_scale", "plugin", "help"}},
                      Typed{"a command's next word", "plugin u", kEnd, "nload ", {}},
                      Typed{"after a blank: its names", "plugin ", kEnd, "", {"load", "unload", "list"}},
                      Typed{"words apart by a tab", "plugin\tu", kEnd, "nload ", {}},
                      Typed{"blanks before the command", "  plugin  lo", kEnd, "ad ", {}},
                      Typed{"the last of ;-separated commands", "tkw_show 0; tkw_fo", kEnd, "rmat ", {}},
                      Typed{"only what is before the cursor", "tkw_fo 2", 6, "rmat ", {}},
                      Typed{"cursor after the blank", "plugin u", 7, "", {"load", "unload", "list"}},
                      Typed{"nothing fits", "nosuch", kEnd, "", {}},
                      Typed{"a word with no names after it", "help plu", kEnd, "", {}}),
    [](const auto& param) { return TestName(param.param.what); });

struct Listing {
  const char* what;
  Names names;
  int columns;
  std::string text;
};

// GoogleTest finds this overload by the argument's type and prints the label in place of the whole
// row.
void PrintTo(const Listing& listing, std::ostream* out) { *out << listing.what; }

class ListsInColumns : public ::testing::TestWithParam<Listing> {};

// Each cell is the widest name plus two blanks, and a row's last name is not padded. For "a",
// "bb", "ccc" a cell is 5 wide: in 10 columns two names fit (5 + 3 = 8) and three do not (5 + 5 +
// 3 = 13).
TEST_P(ListsInColumns, PadsToTheWidestAndBreaksAtTheWidth) {
  EXPECT_EQ(ListInColumns(GetParam().names, GetParam().columns), GetParam().text);
}

// Names fill row by row, and a full last row adds no empty line. A width below the widest name
// still gives one name to a row. The escape character counts as the four characters of \x1B, so
// that name measures 8 and "y" starts after 10.
INSTANTIATE_TEST_SUITE_P(
    Widths, ListsInColumns,
    ::testing::Values(Listing{"one row", {"a", "bb", "ccc"}, 80, "a    bb   ccc\n"},
                      Listing{"two to a row", {"a", "bb", "ccc"}, 10, "a    bb\nccc\n"},
                      Listing{"rows full", {"a", "bb", "ccc", "d"}, 10, "a    bb\nccc  d\n"},
                      Listing{"narrower than a name", {"a", "bb", "ccc"}, 3, "a\nbb\nccc\n"},
                      Listing{
                          "controls shown and measured as shown", {"x\x1b[2J", "y"}, 80, "x\\x1B[2J  y\n"}),
    [](const auto& param) { return TestName(param.param.what); });

}  // namespace
}  // namespace hostapp_test
