// The clock text of the real module under Wine's C runtime, with TZ in the
// runtime's own form ("CET-1CEST"; it reads no zoneinfo names). The reference
// is UTC from the same second plus the zone's offset, formatted by hand.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "WindowsTestSupport.h"
#include "hostrt/host.h"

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
    host_.emplace(hostrt::HostOptions{data_.path(), 60});
    // The clock places itself against the display size of the host's Dear
    // ImGui context, and draws nothing before it has one.
    ui_ = ImGui::CreateContext();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    host_->SetUiContext(reinterpret_cast<std::uintptr_t>(ui_));
    std::string error;
    ASSERT_NE(host_->LoadPlugin(wintest::ModulePath(), &error), nullptr) << error;
    // Past the storage's delayed load: the data folder has no file yet.
    for (int i = 0; i < 12; ++i) host_->RunFrame();
  }
  void TearDown() override {
    host_.reset();
    ImGui::DestroyContext(ui_);
    _putenv_s("TZ", "");
    _tzset();
  }

  // The clock's text in the next frame, and the second it was drawn in.
  // Retries when a second boundary falls inside the frame.
  std::pair<std::string, std::time_t> DrawnText() {
    for (;;) {
      const std::time_t before = std::time(nullptr);
      host_->RunFrame();
      const std::time_t after = std::time(nullptr);
      if (before != after) continue;
      for (const auto& call : host_->LastFrameCanvasCalls()) {
        if (call.op == hostrt::CanvasCall::Op::DrawString) return {call.text, before};
      }
      return {"<nothing drawn>", before};
    }
  }

  wintest::TempFolder data_{"tickwell-clock"};
  ImGuiContext* ui_ = nullptr;
  std::optional<hostrt::Host> host_;
};

TEST_P(ClockTimeZone, TextIsLocalTimeOfTheZone) {
  const Zone& zone = GetParam();
  for (const char* format : {"time_24h", "time_12h", "date", "time_date"}) {
    host_->GetCvar("tkw_format").setValue(std::string(format));
    const auto [text, second] = DrawnText();
    std::tm utc{};
    gmtime_s(&utc, &second);
    const std::optional<int> offset = OffsetOn(zone, utc);
    if (!offset) GTEST_SKIP() << "today is near a DST change, where the C runtime's rule is not the zone's";
    EXPECT_EQ(text, Reference(format, second + *offset)) << format;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ClockTimeZone, ::testing::ValuesIn(kZones),
                         [](const ::testing::TestParamInfo<Zone>& param) {
                           std::string name;
                           for (const char* c = param.param.tz; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
                           }
                           return name;
                         });

}  // namespace
