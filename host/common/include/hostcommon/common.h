// Helpers that the runtime, the UI and the host program share, so that each
// exists once.
//
// Errors: a function that can fail returns false and leaves its output
// unspecified; it never throws. The one exception is PathFromUtf8, which
// passes on what the standard library throws for text that is not UTF-8 on
// Windows (its callers already guard the call).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hostcommon {

// The value of one hexadecimal digit (either case), or -1 for any other
// character.
int HexDigit(char c);

// A path named by UTF-8 text: the text a plugin hands over, or one typed on
// the command line or the console. The native form of a path is wide on
// Windows, so the text is converted there; elsewhere it is used as it is.
std::filesystem::path PathFromUtf8(const std::string& text);

// Whether two module names are the same, as Windows matches file names:
// ASCII letters in either case, every other byte as it is.
bool SameModuleName(std::string_view a, std::string_view b);

// `text` as a terminal should show it: each byte of a C0 control
// character other than tab, of DEL, of a code point from U+0080 to U+009F,
// and each byte that is not part of valid UTF-8, as \xHH. A terminal acts on
// those (an OSC sequence retitles it, CSI 2J clears it), so a value or a
// path that holds them would act instead of being read. Valid UTF-8 text
// stays as it is.
std::string VisibleOnTerminal(std::string_view text);

// The whole file's bytes, read in binary. False when the file cannot be
// opened or a read fails; an empty file is read successfully.
bool ReadWholeFile(const std::filesystem::path& file, std::string* bytes);

// `word` as one word of a Windows command line, which the C runtime's parser
// (CommandLineToArgvW alike) reads back as it was: quoted when it is empty
// or holds a blank or a quote, its backslashes doubled only before a quote
// (its own, escaped, or the closing one). Plain text on every system, so the
// rules are tested where the suite runs first.
std::wstring WindowsCommandLineWord(std::wstring_view word);

#if defined(_WIN32)
// UTF-8 text in the wide form the system's calls take, and back.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
#endif

}  // namespace hostcommon
