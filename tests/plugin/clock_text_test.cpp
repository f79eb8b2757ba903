// The clock text, checked against references rather than against itself: the
// C library's strftime in the C locale and the date program, for the same
// second. The ClockTextAtInstant tests run under faketime (see
// CMakeLists.txt), which starts a ticking clock at a fixed local instant.
#include <gtest/gtest.h>
#include <locale.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clock/ClockText.h"

namespace {

struct Reference {
  const char* name;
  const char* strftimeFormat;  // also the date program's +FORMAT
};

// Spelled without %X so that the reference does not share the module's
// format text: in the C locale %X is %H:%M:%S.
constexpr Reference kReferences[] = {
    {"date", "%Y-%m-%d"},
    {"time_12h", "%I:%M:%S %p"},
    {"time_24h", "%H:%M:%S"},
    {"time_date", "%H:%M:%S %Y-%m-%d"},
};

std::string CLocaleStrftime(std::time_t seconds, const char* format) {
  locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[128];
  const std::size_t n = strftime_l(buffer, sizeof buffer, format, &local, cLocale);
  freelocale(cLocale);
  return std::string(buffer, n);
}

std::string DateProgram(std::time_t seconds, const char* format) {
  const std::string command =
      "LC_ALL=C date -d @" + std::to_string(static_cast<long long>(seconds)) + " '+" + format + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "(date did not start)";
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The module's text together with the second it was made in: retried until
// the clock does not tick over during the call.
std::pair<std::string, std::time_t> TextWithinOneSecond(const std::string& name) {
  for (;;) {
    const std::time_t before = std::time(nullptr);
    std::string text = BuildClockText(name).str();
    if (std::time(nullptr) == before) return {text, before};
  }
}

void ExpectMatchesReferences() {
  for (const Reference& ref : kReferences) {
    SCOPED_TRACE(ref.name);
    const auto [text, second] = TextWithinOneSecond(ref.name);
    EXPECT_EQ(text, CLocaleStrftime(second, ref.strftimeFormat));
    EXPECT_EQ(text, DateProgram(second, ref.strftimeFormat));
  }
}

// The instant faketime started at, "YYYY-MM-DD hh:mm:ss" in local time.
const char* FakedInstant() { return std::getenv("TICKWELL_FAKED_INSTANT"); }

int SecondsOf(const std::string& hhmmss) { return std::stoi(hhmmss.substr(6, 2)); }

TEST(ClockTextAtInstant, MatchesStrftimeAndDateForEveryFormat) { ExpectMatchesReferences(); }

// A host may adopt the user's regional settings into the C library; the text
// still uses the 24-hour %X and AM/PM.
TEST(ClockTextAtInstant, RegionalSettingsDoNotChangeTheText) {
  const char* wanted = std::getenv("TICKWELL_EXPECT_LOCALE");
  if (wanted == nullptr) GTEST_SKIP() << "run without regional settings in the environment";
  locale_t probe = newlocale(LC_ALL_MASK, wanted, nullptr);
  if (probe == nullptr) GTEST_SKIP() << "the " << wanted << " locale is not installed on this machine";
  freelocale(probe);
  ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
  ExpectMatchesReferences();
  const std::string twelve = BuildClockText("time_12h").str();
  EXPECT_TRUE(twelve.size() == 11 && (twelve.substr(9) == "AM" || twelve.substr(9) == "PM")) << twelve;
  std::setlocale(LC_ALL, "C");
}

struct InstantCase {
  const char* faked;     // local instant faketime starts at
  const char* name;      // format name
  const char* expected;  // text at that instant
};

// The cases around midnight and noon, and the leading zeros. The clock
// ticks from the faked instant on, so the seconds may have moved on a little.
constexpr InstantCase kInstantCases[] = {
    {"2026-01-01 00:30:00", "time_12h", "12:30:00 AM"},
    {"2026-06-15 12:00:00", "time_12h", "12:00:00 PM"},
    {"2026-07-01 13:05:09", "time_12h", "01:05:09 PM"},
    {"2026-01-01 13:05:09", "time_12h", "01:05:09 PM"},
    {"2026-01-05 09:05:03", "time_24h", "09:05:03"},
    {"2026-01-05 09:05:03", "date", "2026-01-05"},
    {"2026-01-05 09:05:03", "time_date", "09:05:03 2026-01-05"},
    {"2026-07-04 12:00:00", "time_date", "12:00:00 2026-07-04"},
};

TEST(ClockTextAtInstant, TextAtTheFakedInstant) {
  const char* faked = FakedInstant();
  if (faked == nullptr) GTEST_SKIP() << "runs under faketime only";
  int checked = 0;
  for (const InstantCase& c : kInstantCases) {
    if (std::string(c.faked) != faked) continue;
    SCOPED_TRACE(std::string(c.name) + " at " + c.faked);
    const std::string text = BuildClockText(c.name).str();
    const std::string expected = c.expected;
    ASSERT_EQ(text.size(), expected.size()) << text;
    if (std::string(c.name) == "date") {
      EXPECT_EQ(text, expected);
    } else {
      // Same hour, minute, marker and date; seconds a few ahead at most.
      EXPECT_EQ(text.substr(0, 6), expected.substr(0, 6));
      EXPECT_EQ(text.substr(8), expected.substr(8));
      const int ahead = SecondsOf(text) - SecondsOf(expected);
      EXPECT_TRUE(ahead >= 0 && ahead <= 5) << text;
    }
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no literal case for " << faked;
}

// New York springs forward at 02:00 on 2026-03-08: two seconds after 01:59:58
// the local time is 03:00:00.
TEST(ClockTextAtInstant, FollowsTheDaylightSavingChange) {
  const char* faked = FakedInstant();
  if (faked == nullptr || std::string(faked) != "2026-03-08 01:59:58") {
    GTEST_SKIP() << "runs under faketime at the New York change only";
  }
  std::string text = BuildClockText("time_24h").str();
  EXPECT_EQ(text.substr(0, 6), "01:59:");
  for (int i = 0; i < 100 && text.substr(0, 2) == "01"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    text = BuildClockText("time_24h").str();
  }
  EXPECT_EQ(text.substr(0, 6), "03:00:");
  ExpectMatchesReferences();
}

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

}  // namespace
