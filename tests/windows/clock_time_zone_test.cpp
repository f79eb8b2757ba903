// The clock text of the real module under Wine's C runtime, with TZ in the
// runtime's own form ("CET-1CEST"; it reads no zoneinfo names). The reference
// is UTC from the same second plus the zone's offset, formatted by hand.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "hostrt/host.h"
#include "hostui/host_ui.h"
#include "module_host.h"

namespace {

struct Zone {
  const char* tz;
  int standardOffset;  // seconds east of UTC
  int daylightOffset;  // equal to standardOffset when the zone has no DST
};

// Names the case in test listings by its TZ text.
void PrintTo(const Zone& zone, std::ostream* out) { *out << zone.tz; }

const Zone kZones[] = {
    {"CET-1CEST", 3600, 7200},
    {"EST5EDT", -5 * 3600, -4 * 3600},
    {"JST-9", 9 * 3600, 9 * 3600},
    {"IST-5:30", 19800, 19800},
    {"UTC0", 0, 0},
};

// The C runtime applies its own (US) rule for the DST switch dates, whatever
// the zone's name. Only days on which the US, the older US and the EU rules
// all agree have a known offset: 8 Nov to 7 Mar standard, 8 Apr to 24 Oct
// daylight.
std::optional<int> OffsetOn(const Zone& zone, const std::tm& utc) {
  if (zone.standardOffset == zone.daylightOffset) return zone.standardOffset;
  const int day = (utc.tm_mon + 1) * 100 + utc.tm_mday;
  if (day >= 1108 || day <= 307) return zone.standardOffset;
  if (day >= 408 && day <= 1024) return zone.daylightOffset;
  return std::nullopt;
}

// The zone's offset at `second`. Where the rules agree it comes from the
// zone's table alone. Near a change they disagree; there the C runtime's own
// DST flag for that instant says which of the zone's two offsets it applies,
// and the text must still be the local time of that offset.
int OffsetAt(const Zone& zone, std::time_t second) {
  std::tm utc{};
  gmtime_s(&utc, &second);
  if (const std::optional<int> known = OffsetOn(zone, utc)) return *known;
  std::tm local{};
  localtime_s(&local, &second);
  return local.tm_isdst > 0 ? zone.daylightOffset : zone.standardOffset;
}

std::string Reference(const std::string& format, std::time_t local) {
  std::tm t{};
  gmtime_s(&t, &local);
  char time24[16], time12[16], date[16];
  std::snprintf(time24, sizeof time24, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  std::snprintf(time12, sizeof time12, "%02d:%02d:%02d %s", hour12, t.tm_min, t.tm_sec,
                t.tm_hour < 12 ? "AM" : "PM");
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  if (format == "time_24h") return time24;
  if (format == "time_12h") return time12;
  if (format == "date") return date;
  return std::string(time24) + " " + date;  // time_date
}

class ClockTimeZone : public ::testing::TestWithParam<Zone> {
 protected:
  void SetUp() override {
    _putenv_s("TZ", GetParam().tz);
    _tzset();
    // The clock places itself against the display size of the host's Dear
    // ImGui context, and draws nothing before it has one. The text is read
    // from the host's record, so Dear ImGui's built-in font will do.
    hostui::UiOptions options;
    options.width = 1280;
    options.height = 720;
    options.builtInFont = true;
    ui_.emplace(host(), options);
    ASSERT_NE(module_.Load(), nullptr) << module_.error();
    // Past the storage's delayed load: the data folder has no file yet.
    for (int i = 0; i < testsupport::kFramesPastDelayedLoad; ++i) ui_->Frame();
  }
  void TearDown() override {
    ui_.reset();
    module_.Unload();
    _putenv_s("TZ", "");
    _tzset();
  }

  hostrt::Host& host() { return module_.host(); }

  // The clock's text in the next frame, and the second it was drawn in.
  // Retries when a second boundary falls inside the frame.
  std::pair<std::string, std::time_t> DrawnText() {
    for (;;) {
      const std::time_t before = std::time(nullptr);
      ui_->Frame();
      const std::time_t after = std::time(nullptr);
      if (before != after) continue;
      for (const auto& call : host().LastFrameCanvasCalls()) {
        if (call.op == hostrt::CanvasCall::Op::DrawString) return {call.text, before};
      }
      return {"<nothing drawn>", before};
    }
  }

  testsupport::ModuleHost module_;
  std::optional<hostui::HostUi> ui_;
};

TEST_P(ClockTimeZone, TextIsLocalTimeOfTheZone) {
  const Zone& zone = GetParam();
  for (const char* format : {"time_24h", "time_12h", "date", "time_date"}) {
    host().GetCvar("tkw_format").setValue(std::string(format));
    const auto [text, second] = DrawnText();
    EXPECT_EQ(text, Reference(format, second + OffsetAt(zone, second))) << format;
  }
}

// The C runtime's setlocale changes the locale of the whole process, which
// game threads use at the same time; the module must never call it. The
// static C++ library still imports it (its locale code can call it), so the
// test counts the module's calls through its import table instead.
using SetlocaleFunction = char*(__cdecl*)(int, const char*);
SetlocaleFunction gRealSetlocale = nullptr;
std::atomic<int> gModuleSetlocaleCalls{0};

char* __cdecl CountingSetlocale(int category, const char* name) {
  ++gModuleSetlocaleCalls;
  return gRealSetlocale(category, name);
}

// The slot in module's import address table through which its calls to
// dll!function go, or nullptr.
void** ImportSlot(HMODULE module, const char* dll, const char* function) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

void WriteSlot(void** slot, void* value) {
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old));
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

// One zone is enough: this is about the locale, not the time.
class ClockLocale : public ClockTimeZone {};

// With the player's regional settings in the C runtime, every format still
// draws the classic text, and drawing never calls setlocale.
TEST_P(ClockLocale, RegionalSettingsAreNeitherUsedNorTouched) {
  HMODULE module = GetModuleHandleW(std::filesystem::path(testsupport::kModulePath).filename().c_str());
  ASSERT_NE(module, nullptr);
  void** slot = ImportSlot(module, "msvcrt.dll", "setlocale");
  if (slot == nullptr) GTEST_SKIP() << "the module does not import setlocale at all";
  void* real = *slot;
  std::memcpy(&gRealSetlocale, &real, sizeof real);
  SetlocaleFunction counting = &CountingSetlocale;
  void* countingAddress = nullptr;
  std::memcpy(&countingAddress, &counting, sizeof counting);
  WriteSlot(slot, countingAddress);
  gModuleSetlocaleCalls = 0;

  ASSERT_NE(std::setlocale(LC_ALL, "German_Germany.1252"), nullptr) << "Wine knows no German locale";
  for (const char* format : {"time_24h", "time_12h", "date", "time_date"}) {
    host().GetCvar("tkw_format").setValue(std::string(format));
    const auto [text, second] = DrawnText();
    EXPECT_EQ(text, Reference(format, second + OffsetAt(GetParam(), second))) << format;
  }
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "German_Germany.1252");
  std::setlocale(LC_ALL, "C");
  WriteSlot(slot, real);
  EXPECT_EQ(gModuleSetlocaleCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(OneZone, ClockLocale, ::testing::Values(kZones[0]),
                         [](const ::testing::TestParamInfo<Zone>&) { return std::string("CET"); });

INSTANTIATE_TEST_SUITE_P(Zones, ClockTimeZone, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<Zone>& param) {
                           std::string name;
                           for (const char* c = param.param.tz; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
                           }
                           return name;
                         });

}  // namespace
