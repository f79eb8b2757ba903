// The clock text and its formatter, checked against references rather than
// against itself: the C library's strftime in the C locale, and literal
// texts. The text at chosen instants, under faketime, is in
// clock_text_at_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "clock/ClockText.h"
#include "clock_reference.h"

namespace {

using tickwell::FormatClassicTime;

#if defined(_WIN32)
// MinGW's C runtime has no strftime_l, newlocale, timegm nor a date program,
// and faketime cannot start its clock. On Windows the formatter is checked
// against the literal rows and a reference spelled with snprintf below, and
// the clock text against Wine's C runtime in the Windows host tests.
constexpr const char* kPosixOnly = "its references are POSIX (strftime_l in the C locale, timegm)";
#endif

using plugintest::LocalFields;
using plugintest::TextWithinOneSecond;
#if !defined(_WIN32)
using plugintest::CLocaleStrftime;
#endif


TEST(ClockText, TableHoldsTheFourFormatsInNameOrder) {
  // Other tests may have added names; the four listed ones keep their order.
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& entry : kTimeFormats) {
    if (!entry.second.empty()) listed.push_back(entry);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"date", "%Y-%m-%d"}, {"time_12h", "%I:%M:%S %p"}, {"time_24h", "%X"}, {"time_date", "%X %Y-%m-%d"}};
  EXPECT_EQ(listed, expected);
}

TEST(ClockText, UnlistedNameGivesEmptyTextAndOneSortedEntry) {
  struct Case {
    const char* name;
    const char* before;  // the listed name it must sort right after, or "" for first
  };
  const Case cases[] = {
      {"Time_24h", ""},           // capitals sort before lower case
      {"time_24h ", "time_24h"},  // the trailing blank sorts right after
      {"middle", "date"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.name + "'");
    const std::size_t sizeBefore = kTimeFormats.size();
    EXPECT_EQ(BuildClockText(c.name).str(), "");
    EXPECT_EQ(kTimeFormats.size(), sizeBefore + 1);
    EXPECT_EQ(BuildClockText(c.name).str(), "");
    EXPECT_EQ(kTimeFormats.size(), sizeBefore + 1) << "a second lookup adds nothing";

    auto it = kTimeFormats.find(c.name);
    ASSERT_NE(it, kTimeFormats.end());
    EXPECT_EQ(it->second, "");
    if (std::string(c.before).empty()) {
      EXPECT_EQ(it, kTimeFormats.begin());
    } else {
      EXPECT_EQ(std::prev(it)->first, c.before);
    }
  }
}

TEST(ClockText, TextIsReadAgainFromTheStreamUnchanged) {
  std::stringstream text = BuildClockText("time_date");
  const std::string first = text.str();
  EXPECT_EQ(text.str(), first);
  EXPECT_EQ(first.size(), std::string("hh:mm:ss YYYY-MM-DD").size());
  EXPECT_EQ(first[8], ' ');
}

#if !defined(_WIN32)
// The formatter alone, against the C library's strftime in the C locale:
// every hour of a day, both sides of midnight and noon, the turns of months
// and years, a leap day, one-digit fields, and the ends of four-digit years.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return timegm(&fields);
}

std::vector<std::tm> FormatterInstants() {
  std::vector<std::time_t> seconds;
  for (int hour = 0; hour < 24; ++hour) {
    seconds.push_back(Utc(2026, 1, 5, hour, hour % 10, hour % 7));
    seconds.push_back(Utc(2026, 1, 5, hour, 59, 59));
  }
  // Each with the second after it.
  const std::time_t edges[] = {
      Utc(1999, 12, 31, 23, 59, 59), Utc(2026, 2, 28, 23, 59, 59),  Utc(2028, 2, 29, 11, 59, 59),
      Utc(2026, 9, 30, 23, 59, 59),  Utc(1969, 12, 31, 23, 59, 59), Utc(1000, 1, 1, 0, 0, 0),
      Utc(9999, 12, 31, 23, 59, 58), Utc(2038, 1, 19, 3, 14, 7),
  };
  for (std::time_t edge : edges) {
    seconds.push_back(edge);
    seconds.push_back(edge + 1);
  }
  std::vector<std::tm> instants;
  for (std::time_t s : seconds) {
    std::tm fields{};
    gmtime_r(&s, &fields);
    instants.push_back(fields);
  }
  return instants;
}

TEST(FormatClassicTime, MatchesStrftimeInTheCLocale) {
  const char* formats[] = {
      "%X %Y-%m-%d",
      "%X",
      "%I:%M:%S %p",
      "%Y-%m-%d",  // the table's own
      "%Y",
      "%m",
      "%d",
      "%H",
      "%I",
      "%M",
      "%S",
      "%p",
      "%%",
      "[%Y|%m|%d|%H|%I|%M|%S|%p|%X|%%]",
      "at %I %p, 100%% sure",
      "%q and %",
      "",
  };
  for (const std::tm& fields : FormatterInstants()) {
    for (const char* format : formats) {
      SCOPED_TRACE(CLocaleStrftime(fields, "%Y-%m-%dT%H:%M:%S") + " '" + format + "'");
      EXPECT_EQ(FormatClassicTime(fields, format), CLocaleStrftime(fields, format));
    }
  }
}
#else
TEST(FormatClassicTime, MatchesStrftimeInTheCLocale) { GTEST_SKIP() << kPosixOnly; }
#endif  // !_WIN32

// The formatter's text for fixed fields, spelled out, so that it is checked
// where there is no strftime to compare with: both sides of midnight and
// noon, one-digit fields, the turns of days, months and years, a leap day,
// every conversion, and a text longer than the room kept on the stack.
TEST(FormatClassicTime, TextOfFixedFields) {
  struct Case {
    int year, month, day, hour, minute, second;
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {2026, 1, 5, 0, 0, 0, "%X %Y-%m-%d", "00:00:00 2026-01-05"},
      {2026, 1, 5, 0, 30, 0, "%I:%M:%S %p", "12:30:00 AM"},
      {2026, 1, 5, 1, 2, 3, "%I:%M:%S %p", "01:02:03 AM"},
      {2026, 1, 5, 9, 5, 3, "%X", "09:05:03"},
      {2026, 1, 5, 11, 59, 59, "%I:%M:%S %p", "11:59:59 AM"},
      {2026, 1, 5, 12, 0, 0, "%I:%M:%S %p", "12:00:00 PM"},
      {2026, 1, 5, 12, 59, 59, "%H %I %p", "12 12 PM"},
      {2026, 1, 5, 13, 5, 9, "%I:%M:%S %p", "01:05:09 PM"},
      {2026, 1, 5, 23, 59, 59, "%H:%M:%S %I %p", "23:59:59 11 PM"},
      {1999, 12, 31, 23, 59, 59, "%X %Y-%m-%d", "23:59:59 1999-12-31"},
      {2000, 1, 1, 0, 0, 0, "%Y-%m-%d", "2000-01-01"},
      {2028, 2, 29, 11, 59, 59, "%Y-%m-%d %p", "2028-02-29 AM"},
      {2026, 9, 30, 23, 59, 59, "%Y-%m-%d", "2026-09-30"},
      {1000, 1, 1, 0, 0, 0, "%Y-%m-%d", "1000-01-01"},
      {9999, 12, 31, 23, 59, 59, "%Y-%m-%d", "9999-12-31"},
      {2026, 7, 4, 8, 6, 1, "[%Y|%m|%d|%H|%I|%M|%S|%p|%X|%%]", "[2026|07|04|08|08|06|01|AM|08:06:01|%]"},
      {2026, 7, 4, 15, 0, 0, "at %I %p, 100%% sure", "at 03 PM, 100% sure"},
      {2026, 7, 4, 15, 0, 0, "%q and %", "%q and %"},
      {2026, 7, 4, 15, 0, 0, "", ""},
      {2026, 3, 4, 15, 6, 7, "%Y-%m-%d %H:%M:%S, in 12 hours %I:%M:%S %p, once more %X %Y-%m-%d%%",
       "2026-03-04 15:06:07, in 12 hours 03:06:07 PM, once more 15:06:07 2026-03-04%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::tm fields{};
    fields.tm_year = c.year - 1900;
    fields.tm_mon = c.month - 1;
    fields.tm_mday = c.day;
    fields.tm_hour = c.hour;
    fields.tm_min = c.minute;
    fields.tm_sec = c.second;
    EXPECT_EQ(FormatClassicTime(fields, c.format), c.expected);
  }
}

// Where strftime is no reference: years beyond four digits (glibc does not
// pad years below 1000; the clock shows four digits like a calendar date),
// and what the formatter does not know.
TEST(FormatClassicTime, YearsAndUnknownConversions) {
  struct Case {
    int year;
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {0, "%Y-%m-%d", "0000-03-04"},
      {5, "%Y", "0005"},
      {999, "%Y", "0999"},
      {12345, "%Y-%m", "12345-03"},
      {-44, "%Y", "-0044"},
      {2026, "%-d|%Ez|%5S|%a", "%-d|%Ez|%5S|%a"},  // copied unchanged
      {2026, "100%", "100%"},                      // a '%' at the end stays
      {2026, "%%Y %%%X", "%Y %15:06:07"},
      {2026, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::tm fields{};
    fields.tm_year = c.year - 1900;
    fields.tm_mon = 2;
    fields.tm_mday = 4;
    fields.tm_hour = 15;
    fields.tm_min = 6;
    fields.tm_sec = 7;
    EXPECT_EQ(FormatClassicTime(fields, c.format), c.expected);
  }
  std::tm last{};
  last.tm_year = INT_MAX;
  EXPECT_EQ(FormatClassicTime(last, "%Y"), std::to_string(static_cast<long long>(INT_MAX) + 1900));
}

TEST(FormatClassicTime, ShortBufferGetsTheStartAndTheWholeLength) {
  std::tm fields{};
  fields.tm_hour = 9;
  fields.tm_min = 5;
  fields.tm_sec = 3;
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(FormatClassicTime(fields, "%X %p", buffer, 4), 11u);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "09:0####");
  EXPECT_EQ(FormatClassicTime(fields, "%X %p", nullptr, 0), 11u);
}

// A format whose text outgrows the room kept on the stack. The reference is
// spelled with snprintf, which every C runtime has, and on POSIX also with
// strftime in the C locale.
TEST(ClockText, LongFormatIsWhole) {
  const std::string format = "%Y-%m-%d %H:%M:%S, in 12 hours %I:%M:%S %p, once more %X %Y-%m-%d%%";
  kTimeFormats["long text"] = format;
  const auto [text, second] = TextWithinOneSecond("long text");
  kTimeFormats.erase("long text");
  const std::tm t = LocalFields(second);
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char reference[128];
  std::snprintf(reference, sizeof reference,
                "%04d-%02d-%02d %02d:%02d:%02d, in 12 hours %02d:%02d:%02d %s, once more %02d:%02d:%02d "
                "%04d-%02d-%02d%%",
                t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, hour12, t.tm_min,
                t.tm_sec, t.tm_hour < 12 ? "AM" : "PM", t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday);
  EXPECT_EQ(text, reference);
#if !defined(_WIN32)
  EXPECT_EQ(text,
            CLocaleStrftime(t, "%Y-%m-%d %H:%M:%S, in 12 hours %I:%M:%S %p, once more %H:%M:%S %Y-%m-%d%%"));
#endif
  EXPECT_GT(text.size(), 64u);
}

}  // namespace
