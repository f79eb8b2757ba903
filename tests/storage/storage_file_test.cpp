// The storage file's line format and its crash-safe replace, on real files in
// a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StorageFiles.h"
#include "files.h"
#include "storage/StorageFile.h"
#include "temp_folder.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;
using tickwell::FormatStorageLine;
using tickwell::PathText;
using tickwell::ReplaceFileContents;
using tickwell::SanitiseForLine;
using tickwell::SymbolicLinkText;
using tickwell::RemoveLeftTemporaries;
using tickwell::TemporariesOf;
using tickwell::TemporaryPathFor;

using namespace std::string_literals;

// The inputs and the line expected of them. They are std::string, not const char*, so that a value
// with a NUL inside keeps its full length; such cases use the s suffix.
struct LineCase {
  const char* what;
  std::string name, value, description, line;
};

TEST(StorageLine, IsNameQuotedValueAndCommentedDescription) {
  // The value #FF0000"; writeconfig shows the rule: its quote is dropped, so the semicolon stays
  // inside the quoted value and starts no command. Only quote, CR, LF, NUL and 0x1A are expected
  // to go; the rest of each input stays. The literal with 0x1A is split because a hex escape would
  // otherwise take the following b as another digit.
  const LineCase cases[] = {
      {"plain", "tkw_show", "1", "Clock show", "tkw_show \"1\" //Clock show\n"},
      {"empty value", "tkw_format", "", "Clock time format", "tkw_format \"\" //Clock time format\n"},
      {"empty description", "x", "v", "", "x \"v\" //\n"},
      {"slashes, semicolons, blanks kept", "x", "a//b; c", "d; //e", "x \"a//b; c\" //d; //e\n"},
      {"bytes above 0x7F kept", "x", "\xC3\xA9\xFF", "\xE2\x82\xAC", "x \"\xC3\xA9\xFF\" //\xE2\x82\xAC\n"},
      {"quote cannot end the value", "tkw_color", "#FF0000\"; writeconfig", "Color of text",
       "tkw_color \"#FF0000; writeconfig\" //Color of text\n"},
      {"quote cannot start a command", "x", "\"\"; tkw_show \"0", "", "x \"; tkw_show 0\" //\n"},
      {"CR and LF cannot end the line", "x", "a\r\nb\rc\nd", "e\nf", "x \"abcd\" //ef\n"},
      {"NUL dropped", "x", "a\0b\0"s, "c\0d"s, "x \"ab\" //cd\n"},
      {"0x1A dropped", "x",
       "a\x1A"
       "b",
       "\x1A", "x \"ab\" //\n"},
      {"nothing but dropped bytes", "x", "\"\r\n\0\x1A"s, "\"\r\n\0\x1A"s, "x \"\" //\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatStorageLine(c.name, c.value, c.description), c.line) << c.what;
  }
}

TEST(StorageLine, OrdinaryValuesSurviveUnchanged) {
  // None of these holds a character that sanitising drops, so each must come back exactly as it
  // went in. A stricter filter that touched #, commas, signs or blanks would fail here.
  const char* values[] = {"1",
                          "0",
                          "time_date",
                          "time_24h",
                          "time_12h",
                          "date",
                          "top_left",
                          "top_right",
                          "bottom_left",
                          "bottom_right",
                          "#FFFF00",
                          "#12ab34cd",
                          "150.0",
                          "1.0",
                          "2.5",
                          "-0.125",
                          "1e+30",
                          "127.5,0,255,255",
                          "Clock show",
                          "Clock time format",
                          "Color of text",
                          "Fillbox alpha value"};
  for (const std::string value : values) EXPECT_EQ(SanitiseForLine(value), value);
}

TEST(StorageLine, AMebibyteValueStaysOneLine) {
  std::string value(1 << 20, 'a');
  // Puts a character that must be dropped at every 4096th position, starting at 0 and cycling
  // through quote, LF, CR and 0x1A. That makes 256 of them in 1048576 characters.
  for (std::size_t i = 0; i < value.size(); i += 4096) value[i] = "\"\n\r\x1A"[(i / 4096) % 4];
  const std::string line = FormatStorageLine("x", value, "d");
  // The first line feed is also the last character, so none of those placed in the value got
  // through.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // The 9 is what surrounds the value: x, blank and quote (3), quote, blank and two slashes (4), d
  // (1) and the line feed (1). The whole line is 1048576 - 256 + 9 = 1048329 characters.
  EXPECT_EQ(line.size(), value.size() - value.size() / 4096 + 9);
}

// Each test gets its own folder and a target path in it. The target does not exist until a test
// makes it, and folder must stay declared first because target is built from its path.
class ReplaceFile : public ::testing::Test {
 protected:
  TempFolder folder;
  std::filesystem::path target = folder.path() / "tikka.cfg";
};

TEST_F(ReplaceFile, WritesTheWholeTextWithPlatformLineEndsAndNoTempLeft) {
  // The empty entry stands for no file at all, so the first pass creates the target and the second
  // replaces one. The old text is longer than the new, so a write over it in place without
  // truncation would leave a tail that the comparison finds.
  const std::string before[] = {"", "old content that is longer than the new one\nand has two lines\n"};
  for (const auto& old : before) {
    if (!old.empty()) WriteBytes(target, old);
    const auto result = ReplaceFileContents(target, "a \"1\" //x\nb \"2\" //y\n");
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(ReadBytes(target), OnDisk("a \"1\" //x\nb \"2\" //y\n"));
    EXPECT_TRUE(TemporariesOf(target).empty());
  }
}

// A process id that no process has: past the largest one Linux hands out
// (2^22), and not a multiple of 4 as every Windows process id is.
constexpr unsigned long kNoProcess = 999999999;

// The id of a process sure to be alive during the test, widened to unsigned long so that both
// platforms give TemporaryPathFor the same type.
unsigned long ThisProcess() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// What a write finds beside its file, and whether it removes it: a killed
// writer's temporary file goes, a live writer's stays, whatever else is
// there is not the write's.
TEST_F(ReplaceFile, RemovesTheTemporaryFilesOfWritersThatAreGoneAndNoOtherFile) {
  // Uses the file system's own clock, since last_write_time takes its time points and its epoch
  // may differ from the system clock's.
  const auto hoursAgo = [](int hours) {
    return std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours);
  };
  struct Left {
    const char* what;
    std::filesystem::path name;
    int ageHours;
    bool removed;
  };
  // Two things decide: whether the process in the name is alive, and the file's age. The same live
  // id is kept at 0 hours and removed at 2, so the limit lies between. The backup and the name
  // without a process id are 2 hours old as well, to show that age alone removes nothing.
  const Left left[] = {
      {"a dead writer's", TemporaryPathFor(target, kNoProcess, 3).filename(), 0, true},
      {"a live writer's", TemporaryPathFor(target, ThisProcess(), 99999).filename(), 0, false},
      // Its process id has been taken by another process since.
      {"a live process's, from long ago", TemporaryPathFor(target, ThisProcess(), 99998).filename(), 2, true},
      {"another file's", TemporaryPathFor(folder.path() / "other.cfg", kNoProcess, 1).filename(), 0, false},
      {"a backup", "tikka.cfg.bak", 2, false},
      {"no process", "tikka.cfg.x-1.tmp", 2, false},
  };
  WriteBytes(target, "kept\n");
  for (const Left& file : left) {
    WriteBytes(folder.path() / file.name, "torn half li");
    // The time is set after the bytes are written, because writing would set it to now again.
    std::filesystem::last_write_time(folder.path() / file.name, hoursAgo(file.ageHours));
  }
  ASSERT_TRUE(ReplaceFileContents(target, "new\n").ok);
  EXPECT_EQ(ReadBytes(target), OnDisk("new\n"));
  for (const Left& file : left) {
    // Passes when exactly one of the two is true: the file exists, or it was to be removed.
    EXPECT_NE(std::filesystem::exists(folder.path() / file.name), file.removed) << file.what;
  }
  // Three files besides the target are left that are not its temporaries: the other file's, the
  // backup and the one with no process id. A count of 1 shows that TemporariesOf leaves them out
  // too.
  EXPECT_EQ(TemporariesOf(target).size(), 1u) << "the live writer's alone";
}

// Two writers of one file never share a temporary file: each write makes its
// own, and a name that is taken is passed over, not written into.
TEST_F(ReplaceFile, EachWriteMakesATemporaryFileOfItsOwn) {
  WriteBytes(target, "old\n");
  // These names carry a live process id and are new, so the clean-up of dead writers' files must
  // leave them as well. Their content differs from every text written below, so a write into one
  // would show.
  for (unsigned long serial = 0; serial < 4; ++serial) {
    WriteBytes(TemporaryPathFor(target, ThisProcess(), serial), "another writer's");
  }
  // Eight writes in one process, each replacing the result of the one before, so the file must end
  // with the text of the last, i = 7.
  for (int i = 0; i < 8; ++i) {
    const auto result = ReplaceFileContents(target, "new " + std::to_string(i) + "\n");
    ASSERT_TRUE(result.ok) << result.reason;
  }
  EXPECT_EQ(ReadBytes(target), OnDisk("new 7\n"));
  for (unsigned long serial = 0; serial < 4; ++serial) {
    EXPECT_EQ(ReadBytes(TemporaryPathFor(target, ThisProcess(), serial)), "another writer's") << serial;
  }
  // Just the four made above: none of the eight writes left a temporary file of its own.
  EXPECT_EQ(TemporariesOf(target).size(), 4u);
}

// A name that is no regular file keeps its place: a rename would put a file
// where the pipe or the device was (as root, over /dev/null itself).
TEST_F(ReplaceFile, TargetThatIsNoRegularFileIsLeftAlone) {
#if defined(_WIN32)
  GTEST_SKIP() << "named pipes and device files are not in the Windows file system";
#else
  // The type is what the target must still report after the refused write. The lambdas below
  // capture nothing, which lets them convert to the plain function pointer.
  struct Case {
    const char* what;
    void (*make)(const std::filesystem::path& at);
    std::filesystem::file_type type;
  };
  // Opening a pipe for writing blocks while it has no reader, so the refusal has to come before
  // the target is opened; otherwise the test would hang on the first case.
  const Case cases[] = {
      {"named pipe", [](const std::filesystem::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
       std::filesystem::file_type::fifo},
      {"link to a device", [](const std::filesystem::path& at) { std::filesystem::create_symlink("/dev/null", at); },
       std::filesystem::file_type::character},
  };
  for (const Case& c : cases) {
    // Clears what the case before left. On a symbolic link, remove takes the link itself and not
    // the device it points to.
    std::filesystem::remove(target);
    c.make(target);
    const auto result = ReplaceFileContents(target, "a \"1\" //x\n");
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_EQ(result.reason, "it is not a regular file") << c.what;
    // status follows links, so the second case gives the device's type. A link replaced by an
    // ordinary file would report a regular file instead.
    EXPECT_EQ(std::filesystem::status(target).type(), c.type) << c.what;
    EXPECT_TRUE(TemporariesOf(target).empty()) << c.what;
  }
  EXPECT_EQ(std::filesystem::status("/dev/null").type(), std::filesystem::file_type::character);
#endif
}

TEST_F(ReplaceFile, KeepsTheModeOfTheFileItReplaces) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows files have no mode beyond the read-only attribute";
#else
  using std::filesystem::perms;
  // Two different modes, 0600 and 0740, so that no single fixed mode given to new files could pass
  // both.
  for (const perms mode : {perms::owner_read | perms::owner_write, perms::owner_all | perms::group_read}) {
    WriteBytes(target, "x\n");
    // Set explicitly on each pass, because writing to a file that exists keeps the mode it had,
    // here that of the pass before.
    std::filesystem::permissions(target, mode);
    ASSERT_TRUE(ReplaceFileContents(target, "y\n").ok);
    EXPECT_EQ(std::filesystem::status(target).permissions(), mode);
  }
#endif
}

TEST_F(ReplaceFile, MissingFolderFailsAndIsNotCreated) {
  // The fixture makes only the outer folder, so cfg is missing here. The write must report that
  // and not create the folder.
  const auto inMissing = folder.path() / "cfg" / "tikka.cfg";
  const auto result = ReplaceFileContents(inMissing, "a \"1\" //x\n");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.reason.find("folder"), std::string::npos) << result.reason;
  EXPECT_FALSE(std::filesystem::exists(inMissing.parent_path()));
}

// The write bit is read, not tried, so this holds when the tests run as root.
TEST_F(ReplaceFile, ReadOnlyFileIsLeftAloneUntilWritableAgain) {
  WriteBytes(target, "saved \"1\" //x\n");
  MakeReadOnly(target);
  const auto result = ReplaceFileContents(target, "other \"2\" //y\n");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.reason.find("read-only"), std::string::npos) << result.reason;
  // The saved text is compared without OnDisk: these bytes were put there by WriteBytes and not by
  // the function under test, so no line ends are translated.
  EXPECT_EQ(ReadBytes(target), "saved \"1\" //x\n");
  EXPECT_TRUE(TemporariesOf(target).empty());

  // The same write now succeeds, which shows that the read-only bit alone caused the refusal.
  MakeWritable(target);
  EXPECT_TRUE(ReplaceFileContents(target, "other \"2\" //y\n").ok);
  EXPECT_EQ(ReadBytes(target), OnDisk("other \"2\" //y\n"));
}

TEST_F(ReplaceFile, TargetThatCannotBeReplacedKeepsItsPlaceAndLeavesNoTemp) {
  // A folder with a file in it takes the target's name. A rename cannot put a file over it, and
  // the file inside shows whether anything was cleared away to make room.
  std::filesystem::create_directory(target);
  WriteBytes(target / "inside", "x");
  const auto result = ReplaceFileContents(target, "a \"1\" //x\n");
  EXPECT_FALSE(result.ok);
  // Only some reason is asked for; its wording is left open, unlike in the cases that look for a
  // certain word.
  EXPECT_FALSE(result.reason.empty());
  EXPECT_EQ(ReadBytes(target / "inside"), "x");
  EXPECT_TRUE(TemporariesOf(target).empty());
}

// A player may keep the settings in a synced folder and link tikka.cfg to
// them: the write goes to the file at the end of the links, which stay.
TEST_F(ReplaceFile, WritesThroughSymbolicLinksAndKeepsThem) {
  const std::filesystem::path cfg = folder.path() / "cfg";
  const std::filesystem::path synced = folder.path() / "synced";
  std::filesystem::create_directories(cfg);
  std::filesystem::create_directories(synced);
  // One link: where it lies, and the text it holds, which may be relative to its own folder.
  struct Link {
    std::filesystem::path at, text;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;  // the first is cfg/tikka.cfg
    // Where the links end and the bytes must arrive. When finalExists is false the last link
    // dangles, and the write has to create this file.
    std::filesystem::path finalFile;
    bool finalExists;
  };
  // In the chain, cfg/tikka.cfg leads to synced/hop.cfg, whose text b.cfg counts from synced and
  // so means synced/b.cfg. Resolving it from cfg, the folder of the first link, would miss the
  // file.
  const Case cases[] = {
      {"single", {{cfg / "tikka.cfg", synced / "a.cfg"}}, synced / "a.cfg", true},
      {"chain",
       {{cfg / "tikka.cfg", synced / "hop.cfg"}, {synced / "hop.cfg", "b.cfg"}},
       synced / "b.cfg",
       true},
      // Relative to the link's own folder, not to the working folder.
      {"relative",
       {{cfg / "tikka.cfg", std::filesystem::path("..") / "synced" / "c.cfg"}},
       synced / "c.cfg",
       true},
      {"dangling", {{cfg / "tikka.cfg", synced / "d.cfg"}}, synced / "d.cfg", false},
  };
  for (const Case& c : cases) {
    // All cases use the same cfg/tikka.cfg, so the link of the case before must go first, as a
    // link cannot be made over an existing name.
    for (const Link& link : c.links) std::filesystem::remove(link.at);
    if (c.finalExists) WriteBytes(c.finalFile, "old \"0\" //x\n");
    for (const Link& link : c.links) {
      // Skipping returns from the test body, so the remaining cases are not run either.
      if (!MakeLink(link.at, link.text)) GTEST_SKIP() << "this system made no symbolic link";
    }
    const auto result = ReplaceFileContents(cfg / "tikka.cfg", "a \"1\" //x\n");
    ASSERT_TRUE(result.ok) << c.what << ": " << result.reason;
    for (const Link& link : c.links) EXPECT_TRUE(IsLink(link.at)) << c.what << ": " << link.at;
    EXPECT_EQ(ReadBytes(c.finalFile), OnDisk("a \"1\" //x\n")) << c.what;
    // Read once by its real path and once through the links: the second read shows that they still
    // lead to the new content.
    EXPECT_EQ(ReadBytes(cfg / "tikka.cfg"), OnDisk("a \"1\" //x\n")) << c.what;
    // A temporary file could be left beside the final file or beside the first link, so both
    // folders are looked at.
    EXPECT_TRUE(TemporariesOf(c.finalFile).empty()) << c.what;
    EXPECT_TRUE(TemporariesOf(cfg / "tikka.cfg").empty()) << c.what;
  }
}

TEST_F(ReplaceFile, LinksThatLeadNowhereWritableFailAndChangeNothing) {
  const std::filesystem::path synced = folder.path() / "synced";
  std::filesystem::create_directories(synced);
  struct Case {
    const char* what;
    std::filesystem::path text;
    const char* reason;
  };
  // The loop is a link that holds its own path, so following it never reaches a file. Each reason
  // is a word that the failure's text must contain, not the whole text.
  const Case cases[] = {
      {"dangling into a missing folder", folder.path() / "gone" / "tikka.cfg", "folder"},
      {"read-only target", synced / "ro.cfg", "read-only"},
      {"loop", target, "loop"},
  };
  WriteBytes(synced / "ro.cfg", "saved \"1\" //x\n");
  MakeReadOnly(synced / "ro.cfg");
  for (const Case& c : cases) {
    std::filesystem::remove(target);
    if (!MakeLink(target, c.text)) GTEST_SKIP() << "this system made no symbolic link";
    const auto result = ReplaceFileContents(target, "a \"1\" //x\n");
    EXPECT_FALSE(result.ok) << c.what;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.what << ": " << result.reason;
    // The link must still be a link after the failure, not a file put in its place.
    EXPECT_TRUE(IsLink(target)) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "gone"));
  EXPECT_EQ(ReadBytes(synced / "ro.cfg"), "saved \"1\" //x\n");
  // Gives the write bit back before the folder is removed, as Windows can refuse to delete a
  // read-only file.
  MakeWritable(synced / "ro.cfg");
}

// Wine makes no symbolic links, so the reparse data a Windows link gives is
// built here by hand, byte by byte as the system lays it out: the header
// (tag, length of the rest, reserved), then for a symbolic link the names'
// offsets and lengths, the flags and the names; a mount point has no flags.
constexpr std::uint32_t kSymlinkTag = 0xA000000C;
constexpr std::uint32_t kMountPointTag = 0xA0000003;
constexpr std::uint32_t kRelative = 1;

// The parts of a reparse buffer before they are laid out by Bytes. The tests fill it by position,
// so the order of the fields matters; left at their defaults, they describe an absolute symbolic
// link with the substitute name first.
struct ReparseData {
  std::uint32_t tag = kSymlinkTag;
  std::u16string substitute, print;
  std::uint32_t flags = 0;
  bool printFirst = false;  // the print name placed before the substitute name
};

// Appends the lowest size bytes of value, lowest first, and drops the higher ones: 0x1234 with
// size 2 gives 34 12. The size must not exceed 4, since a shift by 32 bits is undefined for this
// type.
void PutLittleEndian(std::vector<unsigned char>& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

std::vector<unsigned char> Bytes(const ReparseData& data) {
  const std::u16string& first = data.printFirst ? data.print : data.substitute;
  const std::u16string& second = data.printFirst ? data.substitute : data.print;
  const auto firstLength = static_cast<std::uint32_t>(first.size() * 2);
  const auto secondLength = static_cast<std::uint32_t>(second.size() * 2);
  const std::uint32_t substituteOffset = data.printFirst ? firstLength : 0;
  const std::uint32_t printOffset = data.printFirst ? 0 : firstLength;
  const bool hasFlags = data.tag == kSymlinkTag;
  std::vector<unsigned char> bytes;
  PutLittleEndian(bytes, data.tag, 4);
  // Counts what follows the 8-byte header: four 16-bit fields (8), the flags if there are any (4),
  // and both names. With names of 16 and 8 bytes a symbolic link gives 12 + 24 = 36, in a buffer
  // of 44 bytes.
  PutLittleEndian(bytes, (hasFlags ? 12 : 8) + firstLength + secondLength, 2);
  PutLittleEndian(bytes, 0, 2);
  PutLittleEndian(bytes, substituteOffset, 2);
  PutLittleEndian(bytes, static_cast<std::uint32_t>(data.substitute.size() * 2), 2);
  PutLittleEndian(bytes, printOffset, 2);
  PutLittleEndian(bytes, static_cast<std::uint32_t>(data.print.size() * 2), 2);
  if (hasFlags) PutLittleEndian(bytes, data.flags, 4);
  for (const std::u16string* name : {&first, &second}) {
    for (const char16_t unit : *name) PutLittleEndian(bytes, unit, 2);
  }
  return bytes;
}

// Read from a buffer of exactly the bytes given, so that a read past them
// is one past the allocation (which AddressSanitizer reports).
std::optional<std::u16string> TextOf(const std::vector<unsigned char>& bytes) {
  // A vector may own more memory than its size, where a read past the end could go unnoticed; this
  // array has no such spare room. An empty input gives an array of length zero, which is still a
  // valid pointer.
  const auto exact = std::make_unique<unsigned char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), exact.get());
  return SymbolicLinkText(exact.get(), bytes.size());
}

TEST(SymbolicLinkText, ReadsTheNameAWindowsLinkHolds) {
  struct Case {
    const char* what;
    ReparseData data;
    std::u16string text;
  };
  const Case cases[] = {
      {"absolute", {kSymlinkTag, u"\\??\\C:\\synced\\a.cfg", u"C:\\synced\\a.cfg"}, u"C:\\synced\\a.cfg"},
      {"absolute, print name first",
       {kSymlinkTag, u"\\??\\D:\\x\\b.cfg", u"D:\\x\\b.cfg", 0, true},
       u"D:\\x\\b.cfg"},
      {"relative",
       {kSymlinkTag, u"..\\synced\\c.cfg", u"..\\synced\\c.cfg", kRelative},
       u"..\\synced\\c.cfg"},
      {"beyond the code page, surrogate pair",
       {kSymlinkTag, u"\\??\\C:\\\x6570\\\xd83d\xdd52", u"C:\\\x6570\\\xd83d\xdd52"},
       u"C:\\\x6570\\\xd83d\xdd52"},
      {"\\??\\ prefix of an absolute substitute name, no print name",
       {kSymlinkTag, u"\\??\\C:\\synced\\a.cfg", u""},
       u"C:\\synced\\a.cfg"},
      {"a relative substitute name, no print name, is kept whole",
       {kSymlinkTag, u"\\??\\c.cfg", u"", kRelative},
       u"\\??\\c.cfg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextOf(Bytes(c.data)), std::optional<std::u16string>(c.text)) << c.what;
  }
}

TEST(SymbolicLinkText, OtherReparsePointsAreNoLink) {
  const ReparseData mountPoint{kMountPointTag, u"\\??\\C:\\synced\\", u"C:\\synced\\"};
  EXPECT_EQ(TextOf(Bytes(mountPoint)), std::nullopt);
  // Starts from a good symbolic link and changes only its tag. The tag is stored lowest byte
  // first, so bytes 0 and 3 turn 0C 00 00 A0 into 13 00 00 80, and the refusal can come from
  // nothing else.
  std::vector<unsigned char> deduplicated = Bytes({kSymlinkTag, u"\\??\\C:\\a", u"C:\\a"});
  deduplicated[0] = 0x13;  // IO_REPARSE_TAG_DEDUP, 0x80000013
  deduplicated[3] = 0x80;
  EXPECT_EQ(TextOf(deduplicated), std::nullopt);
}

// Damaged data reads as no link, and nothing past the bytes given is read.
TEST(SymbolicLinkText, DataCutShortOrPointingOutsideIsNoLink) {
  const std::vector<unsigned char> whole =
      Bytes({kSymlinkTag, u"\\??\\C:\\synced\\a.cfg", u"C:\\synced\\a.cfg"});
  // The undamaged data must read as a link; otherwise every check below would pass without showing
  // anything.
  ASSERT_TRUE(TextOf(whole));
  EXPECT_EQ(TextOf({}), std::nullopt);
  // Tries each shorter length from 1 to 87 of the 88 bytes, so the cut falls once at every place
  // in the header, the fields and both names.
  for (std::size_t size = 1; size < whole.size(); ++size) {
    EXPECT_EQ(TextOf({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)}), std::nullopt)
        << "cut to " << size << " of " << whole.size() << " bytes";
  }

  // One field changed in data of the right size.
  struct Case {
    const char* what;
    std::size_t at;  // byte offset of the 16-bit field
    std::uint32_t value;
  };
  // The 20 is the 8-byte header and the 12 bytes of fields and flags. The names take 38 + 30 = 68
  // bytes here, so the correct length of the rest is 80.
  const std::uint32_t names = static_cast<std::uint32_t>(whole.size()) - 20;  // bytes of both names
  // The lengths of the rest tried are 81, one byte more than there is, 78, which cuts the last
  // unit off, and 10, less than the 12 bytes of fields. For the offset 0xFFFF, adding the print
  // name's 30 bytes in 16 bits would wrap to 29 and look valid, so the sum needs a wider type.
  const Case cases[] = {
      {"length of the rest beyond the data", 4, names + 13},
      {"length of the rest short of the names", 4, names + 10},
      {"length of the rest short of the fields", 4, 10},
      {"substitute name's offset past the end", 8, names},
      {"substitute name's length past the end", 10, names + 2},
      {"substitute name of an odd length", 10, 5},
      {"print name's offset past the end", 12, names},
      {"print name's length past the end", 14, names},
      {"print name of an odd length", 14, 3},
      {"print name's offset at the far end of its range", 12, 0xFFFF},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that exactly one field is wrong at a time.
    std::vector<unsigned char> damaged = whole;
    // The field is stored low byte first, as PutLittleEndian wrote it.
    damaged[c.at] = static_cast<unsigned char>(c.value);
    damaged[c.at + 1] = static_cast<unsigned char>(c.value >> 8);
    EXPECT_EQ(TextOf(damaged), std::nullopt) << c.what;
  }
}

// The text goes into console lines from the load hook and the destructor, so
// no name may make it throw. Windows names are UTF-16 units, which need not
// pair up; elsewhere a name is bytes, which need not be UTF-8.
TEST(PathText, AnyNameGivesTextWithoutThrowing) {
  struct Case {
    const char* what;
    // The platform's own name type, wchar_t on Windows and char elsewhere, so that each name
    // reaches the path without conversion.
    std::filesystem::path::string_type name;
    std::string text;
  };
#if defined(_WIN32)
  // Each unpaired surrogate becomes one U+FFFD, the bytes EF BF BD, and the text around it stays;
  // two high surrogates in a row give two. A proper pair becomes a single four-byte UTF-8
  // character.
  const Case cases[] = {
      {"empty", L"", ""},
      {"ascii", L"C:\\data\\cfg\\tikka.cfg", "C:\\data\\cfg\\tikka.cfg"},
      {"beyond the code page", L"C:\\\x6570\x636e\\\xd83d\xdd52",
       "C:\\\xe6\x95\xb0\xe6\x8d\xae\\\xf0\x9f\x95\x92"},
      {"unpaired high surrogate",
       L"C:\\a\xd800"
       L"b\\cfg",
       "C:\\a\xef\xbf\xbd"
       "b\\cfg"},
      {"unpaired low surrogate at the end", L"C:\\a\xdc00", "C:\\a\xef\xbf\xbd"},
      {"two high surrogates", L"\xd800\xd801x", "\xef\xbf\xbd\xef\xbf\xbdx"},
  };
#else
  // Here the name's bytes come back unchanged, even FF FE and ED A0 80, which are not valid UTF-8;
  // nothing is replaced as it is on Windows.
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "/data/cfg/tikka.cfg", "/data/cfg/tikka.cfg"},
      {"utf-8", "/d\xc3\xa4ta/\xf0\x9f\x95\x92", "/d\xc3\xa4ta/\xf0\x9f\x95\x92"},
      {"not utf-8",
       "/a\xff\xfe"
       "b/\xed\xa0\x80",
       "/a\xff\xfe"
       "b/\xed\xa0\x80"},
  };
#endif
  for (const Case& c : cases) {
    std::string text;
    // The assignment stands inside the check, so a throw is reported with the case's name and the
    // loop goes on to the next one.
    EXPECT_NO_THROW(text = PathText(std::filesystem::path(c.name))) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

}  // namespace
