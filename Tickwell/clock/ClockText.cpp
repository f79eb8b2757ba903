#include "clock/ClockText.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <utility>

namespace {

bool ToLocalTime(std::time_t seconds, std::tm* out) {
#if defined(_WIN32)
  return localtime_s(out, &seconds) == 0;
#else
  return localtime_r(&seconds, out) != nullptr;
#endif
}

}  // namespace

TimeFormatTable MakeTimeFormats() {
  return {
      {"time_date", "%X %Y-%m-%d"},
      {"time_24h", "%X"},
      {"time_12h", "%I:%M:%S %p"},
      {"date", "%Y-%m-%d"},
  };
}

std::stringstream BuildClockText(std::string formatName) {
  // Read the clock first, so the text is of the moment of the call.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The stream takes the global C++ locale, which the module never changes:
  // the classic one, so "%X" and "%p" never follow the player's region.
  std::stringstream text;
  const std::string format = kTimeFormats[std::move(formatName)];
  std::tm local{};
  if (!ToLocalTime(seconds, &local)) {
    return text;
  }
  text << std::put_time(&local, format.c_str());
  return text;
}
