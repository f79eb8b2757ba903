// One word of a Windows command line, as the supervisor starts its child and
// the tests start programs: the C runtime's parser must read back each word
// as it was, blanks, quotes and backslashes included.
#include <gtest/gtest.h>

#include <string>

#include "hostcommon/common.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#endif

namespace {

struct WordCase {
  const wchar_t* word;
  const wchar_t* written;
};

const WordCase kWords[] = {
    {L"plain", L"plain"},
    {L"", L"\"\""},
    {L"two words", L"\"two words\""},
    {L"tab\there", L"\"tab\there\""},
    {L"line\nfeed", L"\"line\nfeed\""},
    {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
    // Backslashes stand as they are unless a quote follows them.
    {L"C:\\data\\cfg", L"C:\\data\\cfg"},
    {L"C:\\my data\\", L"\"C:\\my data\\\\\""},
    {L"a\\\"b", L"\"a\\\\\\\"b\""},
    {L"\\\\server\\share", L"\\\\server\\share"},
    {L"caf\u00e9 \u65e5", L"\"caf\u00e9 \u65e5\""},
};

TEST(WindowsCommandLineWord, QuotesOnlyWhatTheParserWouldSplitOrStrip) {
  for (const WordCase& c : kWords) {
    EXPECT_EQ(hostcommon::WindowsCommandLineWord(c.word), c.written)
        << "word: " << testing::PrintToString(c.word);
  }
}

#if defined(_WIN32)
// The system's own parser reads every word back as it was.
TEST(WindowsCommandLineWord, TheSystemsParserReadsEachWordBack) {
  for (const WordCase& c : kWords) {
    const std::wstring line = L"program.exe " + hostcommon::WindowsCommandLineWord(c.word) + L" end";
    int count = 0;
    wchar_t** words = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(count, 3) << testing::PrintToString(line);
    EXPECT_EQ(std::wstring(words[1]), c.word);
    EXPECT_EQ(std::wstring(words[2]), L"end");
    LocalFree(words);
  }
}
#endif

}  // namespace
