// The clock's text: the current local time in one of the named formats.
#pragma once

#include <map>
#include <sstream>
#include <string>

// Format name -> strftime-style format. Iterated in byte order of the names;
// a lookup of an unknown name adds it with an empty format, and the settings
// panel offers every name the table holds.
using TimeFormatTable = std::map<std::string, std::string>;
extern TimeFormatTable kTimeFormats;

// The table as the module starts with it.
TimeFormatTable MakeTimeFormats();

// The current local time, in whole seconds, formatted with the format that
// kTimeFormats holds for formatName, in the classic C locale. An unknown name
// yields empty text (and is added to the table).
std::stringstream BuildClockText(std::string formatName);
