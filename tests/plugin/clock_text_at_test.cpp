// The clock text at chosen local instants, each program run under faketime,
// which starts a ticking clock at the instant (see CMakeLists.txt: one run
// per instant and zone, each with its own tests, and never discovered as
// tests of their own, since outside faketime they have nothing to check).
// The text is held against references rather than against itself: the C
// library's strftime in the C locale and the date program, for the same
// second, and literal texts.
#include <gtest/gtest.h>
#include <locale.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <string>
#include <thread>

#include "clock/ClockText.h"
#include "clock_reference.h"
#include "run_program.h"
#include "tool_missing.h"

namespace {

using plugintest::CLocaleStrftime;
using plugintest::LocalFields;
using plugintest::TextWithinOneSecond;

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

std::string DateProgram(std::time_t seconds, const char* format) {
  testsupport::ProgramRun run = testsupport::RunProgram(
      {"env", "LC_ALL=C", "date", "-d", "@" + std::to_string(static_cast<long long>(seconds)),
       std::string("+") + format});
  if (run.exitCode == -1 || run.exitCode == 127) return "(date did not start)";
  if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

void ExpectMatchesReferences() {
  for (const Reference& ref : kReferences) {
    SCOPED_TRACE(ref.name);
    const auto [text, second] = TextWithinOneSecond(ref.name);
    EXPECT_EQ(text, CLocaleStrftime(LocalFields(second), ref.strftimeFormat));
    EXPECT_EQ(text, DateProgram(second, ref.strftimeFormat));
  }
}

// The instant faketime started at, "YYYY-MM-DD hh:mm:ss" in local time.
const char* FakedInstant() { return std::getenv("TICKWELL_FAKED_INSTANT"); }

int SecondsOf(const std::string& hhmmss) { return std::stoi(hhmmss.substr(6, 2)); }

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
  ASSERT_NE(faked, nullptr) << "runs under faketime only";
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
  EXPECT_GT(checked, 0) << "no literal case for " << faked;
}

TEST(ClockTextAtInstant, MatchesStrftimeAndDateForEveryFormat) { ExpectMatchesReferences(); }

constexpr const char* kGermanLocale = "de_DE.UTF-8";

// Sets the C library's locale and the global C++ locale to a regional one for
// the life of the object, as a host adopting the player's settings would, and
// puts both back afterwards.
class RegionalLocale {
 public:
  explicit RegionalLocale(const char* name) {
    const std::locale regional(name);  // throws first if the name is unknown
    if (const char* current = std::setlocale(LC_ALL, nullptr)) savedC_ = current;
    if (std::setlocale(LC_ALL, name) == nullptr) return;
    savedCpp_ = std::locale::global(regional);
    active_ = true;
  }
  ~RegionalLocale() {
    if (!active_) return;
    std::locale::global(savedCpp_);
    std::setlocale(LC_ALL, savedC_.c_str());
  }
  RegionalLocale(const RegionalLocale&) = delete;
  RegionalLocale& operator=(const RegionalLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string savedC_ = "C";
  std::locale savedCpp_;
  bool active_ = false;
};

bool LocaleInstalled(const char* name) {
  locale_t probe = newlocale(LC_ALL_MASK, name, nullptr);
  if (probe == nullptr) return false;
  freelocale(probe);
  return true;
}

// A host may adopt the user's regional settings into the C library and into
// the global C++ locale; the text still uses the 24-hour %X and AM/PM. (In
// German %p is empty, so a text that followed the region loses its marker.)
TEST(ClockTextAtInstant, RegionalSettingsDoNotChangeTheText) {
  if (!LocaleInstalled(kGermanLocale)) {
    TICKWELL_TOOL_MISSING("the de_DE.UTF-8 locale is not installed (scripts/setup.sh generates it)");
  }
  RegionalLocale german(kGermanLocale);
  ASSERT_TRUE(german.active());
  ExpectMatchesReferences();
  const std::string twelve = BuildClockText("time_12h").str();
  EXPECT_TRUE(twelve.size() == 11 && (twelve.substr(9) == "AM" || twelve.substr(9) == "PM")) << twelve;
}

// New York springs forward at 02:00 on 2026-03-08: two seconds after 01:59:58
// the local time is 03:00:00. Its run holds this test alone, first thing in
// the program, so that its first reading comes within those two seconds.
TEST(ClockTextAtInstant, FollowsTheDaylightSavingChange) {
  const char* faked = FakedInstant();
  ASSERT_TRUE(faked != nullptr && std::string(faked) == "2026-03-08 01:59:58")
      << "runs under faketime at the New York change only";
  std::string text = BuildClockText("time_24h").str();
  ASSERT_EQ(text.substr(0, 6), "01:59:")
      << "the first reading came 2 s or more after faketime started the clock";
  // A limit of 10 s by the clock, meant only to end a broken run.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (text.substr(0, 2) == "01" && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = BuildClockText("time_24h").str();
  }
  EXPECT_EQ(text.substr(0, 6), "03:00:");
  ExpectMatchesReferences();
}

}  // namespace
