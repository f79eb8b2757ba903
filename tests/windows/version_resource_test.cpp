// The version resource as Windows reads it back from the built module: the
// file properties a player sees, and what installers compare.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pluginsdk/plugin.h"

namespace {

// Reads the version resource out of the built module's file into a buffer before each test, then
// looks values up in that copy. The numeric test checks the fixed binary block, while the other
// two go through StringValue, which builds its query from the language block FirstTranslation
// finds. Pointers returned by VerQueryValueW point into data_, so the buffer must stay unchanged
// while they are used.
class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring file = std::filesystem::path(TICKWELL_MODULE).wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    // A fatal failure in SetUp keeps the test body from running, so no test queries an empty
    // buffer.
    ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, data_.data()));
  }

  // The block of the first language the resource declares, as "llllcccc".
  std::wstring FirstTranslation() {
    struct Translation {
      WORD language;
      WORD codePage;
    }* translations = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &bytes) ||
        bytes < sizeof(Translation)) {
      return {};
    }
    // Two WORDs at four hex digits each, plus the terminator: language 0x0409 with code page
    // 0x04b0 gives "040904b0".
    wchar_t block[9];
    std::swprintf(block, 9, L"%04x%04x", translations[0].language, translations[0].codePage);
    return block;
  }

  std::wstring StringValue(const std::wstring& name) {
    const std::wstring query = L"\\StringFileInfo\\" + FirstTranslation() + L"\\" + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) ||
        value == nullptr) {
      // Also the result when FirstTranslation returns an empty block, so a failed lookup shows up
      // as a readable mismatch.
      return L"<missing>";
    }
    return std::wstring(value);
  }

  std::vector<unsigned char> data_;
};

// Cuts each wide character down to one char, so only ASCII text survives intact.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST_F(VersionResource, NumericVersionsAreTheProjectVersion) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first: (0, 1) is 0x00010000, major 1 and minor 0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1)) << "1.0";
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(2, 1)) << "1.2";
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST_F(VersionResource, StringTableEntries) {
  const struct {
    const wchar_t* name;
    const char* expected;
  } cases[] = {
      {L"FileVersion", "1.0.1.2"},
      {L"ProductVersion", "1.0.1.2"},
      {L"InternalName", "Tickwell.dll"},
      {L"OriginalFilename", "Tickwell.dll"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Narrow(StringValue(c.name)), c.expected) << Narrow(c.name);
  }
}

TEST_F(VersionResource, TextVersionMatchesTheExportedRecord) {
  HMODULE module = LoadLibraryW(std::filesystem::path(TICKWELL_MODULE).c_str());
  ASSERT_NE(module, nullptr);
  const auto* record =
      reinterpret_cast<const BakkesMod::Plugin::PluginDescription*>(GetProcAddress(module, "exports"));
  ASSERT_NE(record, nullptr);
  // The record lies inside the loaded module, so it is compared before FreeLibrary.
  EXPECT_EQ(Narrow(StringValue(L"FileVersion")), record->versionText);
  FreeLibrary(module);
}

}  // namespace
