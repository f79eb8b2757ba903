// The references the clock text is held against, and how to read it at a
// known second: for the clock text tests and the ones at faked instants.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#if !defined(_WIN32)
#include <locale.h>
#include <time.h>
#endif

#include "clock/ClockText.h"

namespace plugintest {

// The local fields of a second, as the C runtime gives them.
inline std::tm LocalFields(std::time_t seconds) {
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

// Brackets the call with the clock the plugin reads. std::time may read a
// coarser clock that lags by a few milliseconds, and then a text made just
// after a second turned would seem a second ahead.
inline std::time_t SystemSecond() {
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

// The module's text together with the second it was made in: retried until
// the clock does not tick over during the call.
inline std::pair<std::string, std::time_t> TextWithinOneSecond(const std::string& name) {
  for (;;) {
    const std::time_t before = SystemSecond();
    std::string text = BuildClockText(name).str();
    if (SystemSecond() == before) return {text, before};
  }
}

#if !defined(_WIN32)
// strftime in the C locale, whatever the process's locale is.
inline std::string CLocaleStrftime(const std::tm& fields, const char* format) {
  locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char buffer[256];
  const std::size_t n = strftime_l(buffer, sizeof buffer, format, &fields, cLocale);
  freelocale(cLocale);
  return std::string(buffer, n);
}

#endif

}  // namespace plugintest
