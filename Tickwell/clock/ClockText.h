// The clock's text: the current local time in one of the named formats.
#pragma once

#include <cstddef>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace tickwell {

// Format name -> strftime-style format, iterated in byte order of the names.
using TimeFormatTable = std::map<std::string, std::string>;

// The table as the module starts with it.
TimeFormatTable MakeTimeFormats();

// Formats a broken-down time as strftime does in the classic C locale, for
// the conversions the format table uses, without reading or changing any
// locale (the C library's or the C++ one), so that it is safe beside game
// threads that use theirs:
//   %Y  year, at least four digits: 0005, 2026, 12345, -0044
//   %m %d %H %M %S  two digits, zero-padded
//   %I  hour 01-12;  %p  "AM" before noon, "PM" from noon on
//   %X  as %H:%M:%S;  %%  a single '%'
// Any other conversion, flags and widths included, and a '%' at the very
// end are copied unchanged, as glibc does for conversions it does not know.
// Fields are printed as they are: one out of its range (never from
// localtime) prints its own number, with a '-' if negative.
//
// Writes at most capacity bytes to out, without a terminating zero, and
// returns the length of the whole text, like snprintf: a result above
// capacity means the text was cut and needs that much room.
std::size_t FormatClassicTime(const std::tm& time, std::string_view format, char* out, std::size_t capacity);
std::string FormatClassicTime(const std::tm& time, std::string_view format);

}  // namespace tickwell

// The clock's named formats. A lookup of an unknown name adds it with an
// empty format, and the settings panel offers every name the table holds.
extern tickwell::TimeFormatTable kTimeFormats;

// The current local time, in whole seconds, formatted with the format that
// kTimeFormats holds for formatName, in the classic C locale. An unknown name
// yields empty text (and is added to the table).
std::stringstream BuildClockText(std::string formatName);
