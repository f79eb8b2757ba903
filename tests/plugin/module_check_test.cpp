// The structure check of module files over bytes, one guard at a time: each
// row is a copy that this one guard refuses and every other guard would let
// through (or refuse in other words), with the reason the check must give.
// The ELF rows edit the built module; the PE rows edit a small PE32+ file
// built here, field by field, so that the PE guards are held on Linux too.
#include "hostrt/module_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "files.h"
#include "module_host.h"

namespace {

using hostrt::ModuleFormat;

// Little-endian fields of `width` bytes. Only the ELF rows, which the
// Windows build leaves out, read them back.
#if !defined(_WIN32)
std::uint64_t Get(const std::string& bytes, std::uint64_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}
#endif

void Put(std::string& bytes, std::uint64_t at, int width, std::uint64_t value) {
  for (int i = 0; i < width; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string At(std::uint64_t byte) { return " ends at byte " + std::to_string(byte); }

struct Copy {
  std::string bytes;
  std::string reason;  // what the check must say; empty: it must accept the copy
  // The bytes a read still reaches, as of a file cut short after its size
  // was taken; all of them unless given.
  std::size_t readable = std::string::npos;
};

// The bytes of a Copy, read as the host reads a file.
class CopyBytes final : public hostrt::ModuleBytes {
 public:
  explicit CopyBytes(const Copy& copy) : copy_(copy) {}
  std::uint64_t Size() const override { return copy_.bytes.size(); }
  bool Read(std::uint64_t offset, void* out, std::size_t size) const override {
    const std::size_t reach = std::min(copy_.readable, copy_.bytes.size());
    if (offset > reach || size > reach - offset) return false;
    if (size != 0) std::memcpy(out, copy_.bytes.data() + offset, size);
    return true;
  }

 private:
  const Copy& copy_;
};

#if !defined(_WIN32)
// ---- ELF: the built module, 64-bit and little-endian ----
// The header's e_machine at 18, e_phoff at 32, e_shoff at 40, e_phentsize
// at 54, e_phnum at 56, e_shentsize at 58, e_shnum at 60, e_shstrndx at 62;
// a program header's p_type at 0, p_offset at 8, p_filesz at 32; a section
// header's sh_size at 32.
constexpr std::uint32_t kLoad = 1, kDynamic = 2, kNote = 4;
constexpr std::uint64_t kProgramHeaderSize = 56, kSectionHeaderSize = 64;

const std::string& Module() {
  static const std::string bytes = testsupport::ReadBytes(testsupport::kModulePath);
  return bytes;
}

std::uint64_t ProgramHeader(const std::string& bytes, std::uint64_t index) {
  return Get(bytes, 32, 8) + index * kProgramHeaderSize;
}

// The program header of the last segment of `type`.
std::uint64_t LastSegment(const std::string& bytes, std::uint32_t type) {
  std::uint64_t found = 0;
  for (std::uint64_t i = 0; i < Get(bytes, 56, 2); ++i) {
    if (Get(bytes, ProgramHeader(bytes, i), 4) == type) found = ProgramHeader(bytes, i);
  }
  EXPECT_NE(found, 0u) << "the module has no segment of type " << type;
  return found;
}

// The section header fields zeroed: a file with no section header table, so
// that only the segments tell where its pieces are.
std::string WithoutSectionHeaders(std::string bytes) {
  Put(bytes, 40, 8, 0);
  for (const std::uint64_t field : {58, 60, 62}) Put(bytes, field, 2, 0);
  return bytes;
}

Copy ElfWhole() { return {Module(), ""}; }

Copy ElfShorterThanItsHeader() { return {Module().substr(0, 63), "too short for an ELF header"}; }

Copy ElfWithoutItsMagic() {
  std::string bytes = Module();
  bytes[0] = '\0';
  return {bytes, "not an ELF file"};
}

Copy ElfForAnotherMachine() {
  std::string bytes = Module();
  Put(bytes, 18, 2, 2);  // EM_SPARC
  return {bytes, "not an ELF module for this machine"};
}

Copy ElfProgramHeadersOfAnotherSize() {
  std::string bytes = Module();
  Put(bytes, 54, 2, 64);
  return {bytes, "its program headers are 64 bytes each, not 56"};
}

Copy ElfProgramHeaderTablePastTheEnd() {
  std::string bytes = Module();
  const std::uint64_t at = bytes.size() - kProgramHeaderSize;
  Put(bytes, 32, 8, at);
  return {bytes, "its program header table" + At(at + Get(bytes, 56, 2) * kProgramHeaderSize)};
}

Copy ElfProgramHeaderTableUnreadable() {
  return {Module(), "its program header table could not be read whole", 64};
}

Copy ElfLoadableSegmentCutWithoutSectionHeaders() {
  const std::string bytes = WithoutSectionHeaders(Module());
  const std::uint64_t segment = LastSegment(bytes, kLoad);
  const std::uint64_t offset = Get(bytes, segment + 8, 8), size = Get(bytes, segment + 32, 8);
  return {bytes.substr(0, offset + size / 2), "its loadable segment" + At(offset + size)};
}

Copy ElfDynamicSegmentPastTheEnd() {
  std::string bytes = Module();
  const std::uint64_t segment = LastSegment(bytes, kDynamic);
  Put(bytes, segment + 8, 8, bytes.size());
  return {bytes, "its dynamic segment" + At(bytes.size() + Get(bytes, segment + 32, 8))};
}

Copy ElfOtherSegmentPastTheEnd() {
  std::string bytes = Module();
  const std::uint64_t segment = LastSegment(bytes, kNote);
  Put(bytes, segment + 8, 8, bytes.size());
  return {bytes, "one of its segments" + At(bytes.size() + Get(bytes, segment + 32, 8))};
}

Copy ElfSegmentPastTheLargestFile() {
  std::string bytes = Module();
  const std::uint64_t segment = LastSegment(bytes, kLoad);
  Put(bytes, segment + 8, 8, std::numeric_limits<std::uint64_t>::max() - 15);
  Put(bytes, segment + 32, 8, 32);
  return {bytes, "its loadable segment ends past the largest possible file"};
}

Copy ElfSectionHeaderTableCut() {
  const std::string& bytes = Module();
  const std::uint64_t end = Get(bytes, 40, 8) + Get(bytes, 60, 2) * kSectionHeaderSize;
  return {bytes.substr(0, end - 1), "its section header table" + At(end)};
}

// With e_shnum 0 the count is in the first section header's sh_size.
std::string WithCountInTheFirstSectionHeader(std::uint64_t count) {
  std::string bytes = Module();
  Put(bytes, Get(bytes, 40, 8) + 32, 8, count);
  Put(bytes, 60, 2, 0);
  return bytes;
}

Copy ElfSectionCountPastTheEnd() {
  const std::uint64_t count = Get(Module(), 60, 2) + 1;
  std::string bytes = WithCountInTheFirstSectionHeader(count);
  return {bytes, "its section header table" + At(Get(bytes, 40, 8) + count * kSectionHeaderSize)};
}

Copy ElfSectionCountPastTheLargestFile() {
  return {WithCountInTheFirstSectionHeader(std::uint64_t{1} << 60),
          "its section header table ends past the largest possible file"};
}

Copy ElfSectionHeadersTooSmallForTheirCount() {
  std::string bytes = WithCountInTheFirstSectionHeader(Get(Module(), 60, 2));
  Put(bytes, 58, 2, 16);
  return {bytes, "its section headers are too small to hold their count"};
}

Copy ElfFirstSectionHeaderPastTheEnd() {
  std::string bytes = WithCountInTheFirstSectionHeader(Get(Module(), 60, 2));
  const std::uint64_t at = bytes.size() - 10;
  Put(bytes, 40, 8, at);
  return {bytes, "its section header table" + At(at + kSectionHeaderSize)};
}

// ---- ELF: the dynamic segment's entries, which the system's loader reads ----
// Each entry is a tag and a value, 16 bytes; a program header's p_vaddr is
// at 16. An address far past every segment stands for a table the loader
// would read where nothing of the file is mapped.
constexpr std::int64_t kDtNull = 0, kDtNeeded = 1, kDtPltrelsz = 2, kDtHash = 4, kDtStrtab = 5, kDtSymtab = 6,
                       kDtRela = 7, kDtRelasz = 8, kDtStrsz = 10, kDtInit = 12, kDtFini = 13, kDtSoname = 14,
                       kDtRpath = 15, kDtRel = 17, kDtRelsz = 18, kDtDebug = 21, kDtJmprel = 23,
                       kDtInitArray = 25, kDtFiniArray = 26, kDtInitArraysz = 27, kDtFiniArraysz = 28,
                       kDtRunpath = 29, kDtRelrsz = 35, kDtRelr = 36, kDtGnuHash = 0x6ffffef5;
constexpr std::uint64_t kDynamicEntrySize = 16, kFarAway = 0x7000000000;

// The file offset of the dynamic entry with `tag` (the first one); 0 when
// there is none.
std::uint64_t FindDynamicEntry(const std::string& bytes, std::int64_t tag) {
  const std::uint64_t segment = LastSegment(bytes, kDynamic);
  const std::uint64_t offset = Get(bytes, segment + 8, 8), size = Get(bytes, segment + 32, 8);
  for (std::uint64_t at = offset; at + kDynamicEntrySize <= offset + size; at += kDynamicEntrySize) {
    if (static_cast<std::int64_t>(Get(bytes, at, 8)) == tag) return at;
  }
  return 0;
}

std::uint64_t DynamicEntry(const std::string& bytes, std::int64_t tag) {
  const std::uint64_t at = FindDynamicEntry(bytes, tag);
  EXPECT_NE(at, 0u) << "the module has no dynamic entry with tag " << tag;
  return at != 0 ? at : FindDynamicEntry(bytes, kDtNull);
}

// The module with the entry of `tag` made one the loader ignores (DT_DEBUG).
std::string Without(std::string bytes, std::int64_t tag) {
  Put(bytes, DynamicEntry(bytes, tag), 8, kDtDebug);
  return bytes;
}

// The module with the entry of `tag` pointing far past its segments.
std::string PointingAway(std::string bytes, std::int64_t tag) {
  Put(bytes, DynamicEntry(bytes, tag) + 8, 8, kFarAway);
  return bytes;
}

std::string Away(const std::string& what) { return what + " lies outside its loadable segments"; }

Copy ElfWithoutADynamicSegment() {
  std::string bytes = Module();
  Put(bytes, LastSegment(bytes, kDynamic), 4, 0);  // PT_NULL
  return {bytes, "it has no dynamic segment"};
}

Copy ElfDynamicSegmentOutsideItsLoads() {
  std::string bytes = Module();
  Put(bytes, LastSegment(bytes, kDynamic) + 16, 8, kFarAway);
  return {bytes, Away("its dynamic segment")};
}

Copy ElfDynamicSectionZeroed() {
  std::string bytes = Module();
  const std::uint64_t segment = LastSegment(bytes, kDynamic);
  const std::uint64_t offset = Get(bytes, segment + 8, 8), size = Get(bytes, segment + 32, 8);
  bytes.replace(offset, size, std::string(size, '\0'));
  return {bytes, "its dynamic section is empty"};
}

Copy ElfDynamicEntriesWithoutTheirEnd() {
  std::string bytes = Module();
  const std::uint64_t segment = LastSegment(bytes, kDynamic);
  const std::uint64_t offset = Get(bytes, segment + 8, 8), size = Get(bytes, segment + 32, 8);
  for (std::uint64_t at = offset; at + kDynamicEntrySize <= offset + size; at += kDynamicEntrySize) {
    if (Get(bytes, at, 8) == kDtNull) Put(bytes, at, 8, kDtDebug);
  }
  return {bytes, "its dynamic entries do not end (DT_NULL) inside its dynamic segment"};
}

Copy ElfWithoutAStringTable() { return {Without(Module(), kDtStrtab), "it has no string table (DT_STRTAB)"}; }

Copy ElfStringTableWithoutItsSize() {
  return {Without(Module(), kDtStrsz), "its string table (DT_STRTAB) has no size (DT_STRSZ)"};
}

Copy ElfStringTableAway() { return {PointingAway(Module(), kDtStrtab), Away("its string table (DT_STRTAB)")}; }

Copy ElfNeededNameOutsideTheStringTable() {
  std::string bytes = Module();
  Put(bytes, DynamicEntry(bytes, kDtNeeded) + 8, 8, Get(bytes, DynamicEntry(bytes, kDtStrsz) + 8, 8));
  return {bytes, "a needed library's name (DT_NEEDED) lies outside its string table"};
}

Copy ElfWithoutASymbolTable() { return {Without(Module(), kDtSymtab), "it has no symbol table (DT_SYMTAB)"}; }

Copy ElfWithoutAHashTable() {
  std::string bytes = Without(Module(), kDtGnuHash);
  if (FindDynamicEntry(bytes, kDtHash) != 0) bytes = Without(bytes, kDtHash);
  return {bytes, "it has no symbol hash table (DT_HASH or DT_GNU_HASH)"};
}

Copy ElfHashTableAway() {
  return {PointingAway(Module(), kDtGnuHash), Away("its symbol hash table (DT_GNU_HASH)")};
}

Copy ElfSymbolTableAway() { return {PointingAway(Module(), kDtSymtab), Away("its symbol table (DT_SYMTAB)")}; }

Copy ElfRelocationsWithoutTheirSize() {
  return {Without(Module(), kDtRelasz), "its relocation table (DT_RELA) has no size (DT_RELASZ)"};
}

Copy ElfPltRelocationsWithoutTheirSize() {
  return {Without(Module(), kDtPltrelsz), "its PLT relocation table (DT_JMPREL) has no size (DT_PLTRELSZ)"};
}

Copy ElfInitialisersWithoutTheirSize() {
  return {Without(Module(), kDtInitArraysz),
          "its array of initialisers (DT_INIT_ARRAY) has no size (DT_INIT_ARRAYSZ)"};
}

Copy ElfFinalisersWithoutTheirSize() {
  return {Without(Module(), kDtFiniArraysz),
          "its array of finalisers (DT_FINI_ARRAY) has no size (DT_FINI_ARRAYSZ)"};
}

Copy ElfRelocationsAway() { return {PointingAway(Module(), kDtRela), Away("its relocation table (DT_RELA)")}; }

Copy ElfPltRelocationsAway() {
  return {PointingAway(Module(), kDtJmprel), Away("its PLT relocation table (DT_JMPREL)")};
}

Copy ElfInitialisersAway() {
  return {PointingAway(Module(), kDtInitArray), Away("its array of initialisers (DT_INIT_ARRAY)")};
}

Copy ElfFinalisersAway() {
  return {PointingAway(Module(), kDtFiniArray), Away("its array of finalisers (DT_FINI_ARRAY)")};
}

Copy ElfInitialiserAway() { return {PointingAway(Module(), kDtInit), Away("its initialiser (DT_INIT)")}; }

Copy ElfFinaliserAway() { return {PointingAway(Module(), kDtFini), Away("its finaliser (DT_FINI)")}; }

// The entry of `tag` given the tag `as` instead, and `value`.
std::string Retagged(std::string bytes, std::int64_t tag, std::int64_t as, std::uint64_t value) {
  const std::uint64_t entry = DynamicEntry(bytes, tag);
  Put(bytes, entry, 8, static_cast<std::uint64_t>(as));
  Put(bytes, entry + 8, 8, value);
  return bytes;
}

std::uint64_t StringTableSize(const std::string& bytes) { return Get(bytes, DynamicEntry(bytes, kDtStrsz) + 8, 8); }

// The module's run path is the one name past its DT_NEEDED entries; given
// each tag that names a string, it points just past the string table.
Copy ElfRunPathOutsideTheStringTable() {
  const std::string& bytes = Module();
  return {Retagged(bytes, kDtRunpath, kDtRunpath, StringTableSize(bytes)),
          "its run path (DT_RUNPATH) lies outside its string table"};
}

Copy ElfOldRunPathOutsideTheStringTable() {
  const std::string& bytes = Module();
  return {Retagged(bytes, kDtRunpath, kDtRpath, StringTableSize(bytes)),
          "its run path (DT_RPATH) lies outside its string table"};
}

Copy ElfOwnNameOutsideTheStringTable() {
  const std::string& bytes = Module();
  return {Retagged(bytes, kDtRunpath, kDtSoname, StringTableSize(bytes)),
          "its own name (DT_SONAME) lies outside its string table"};
}

// Where the file's bytes of the last loadable segment end: in the file, and
// as mapped. A table put just before it starts in the mapped bytes.
struct MappedEnd {
  std::uint64_t offset;
  std::uint64_t address;
};

MappedEnd LastLoadEnd(const std::string& bytes) {
  const std::uint64_t segment = LastSegment(bytes, kLoad);
  const std::uint64_t size = Get(bytes, segment + 32, 8);
  const std::uint64_t dynamic = LastSegment(bytes, kDynamic);
  const MappedEnd end{Get(bytes, segment + 8, 8) + size, Get(bytes, segment + 16, 8) + size};
  // What the rows below write there must not be the dynamic entries.
  EXPECT_LE(Get(bytes, dynamic + 8, 8) + Get(bytes, dynamic + 32, 8) + 32, end.offset);
  return end;
}

Copy ElfRelocationsRunningPastTheMappedBytes() {
  std::string bytes = Module();
  Put(bytes, DynamicEntry(bytes, kDtRela) + 8, 8, LastLoadEnd(bytes).address - 8);
  return {bytes, Away("its relocation table (DT_RELA)")};
}

Copy ElfSymbolTableRunningPastTheMappedBytes() {
  std::string bytes = Module();
  Put(bytes, DynamicEntry(bytes, kDtSymtab) + 8, 8, LastLoadEnd(bytes).address - 8);
  return {bytes, Away("its symbol table (DT_SYMTAB)")};
}

// The module's relocations given the tags of another kind (`tag` and its
// size's `sizeTag`), pointing away.
std::string RelocationsAwayAs(std::int64_t tag, std::int64_t sizeTag) {
  const std::string& bytes = Module();
  const std::uint64_t size = Get(bytes, DynamicEntry(bytes, kDtRelasz) + 8, 8);
  return Retagged(Retagged(bytes, kDtRelasz, sizeTag, size), kDtRela, tag, kFarAway);
}

// The module's relocations given another kind's tag, where they are, with
// their size still under DT_RELASZ: none of that kind's own.
std::string RelocationsWithoutTheirSizeAs(std::int64_t tag) {
  const std::string& bytes = Module();
  return Retagged(bytes, kDtRela, tag, Get(bytes, DynamicEntry(bytes, kDtRela) + 8, 8));
}

Copy ElfRelRelocationsWithoutTheirSize() {
  return {RelocationsWithoutTheirSizeAs(kDtRel), "its relocation table (DT_REL) has no size (DT_RELSZ)"};
}

Copy ElfRelativeRelocationsWithoutTheirSize() {
  return {RelocationsWithoutTheirSizeAs(kDtRelr),
          "its relative relocation table (DT_RELR) has no size (DT_RELRSZ)"};
}

Copy ElfRelRelocationsAway() {
  return {RelocationsAwayAs(kDtRel, kDtRelsz), Away("its relocation table (DT_REL)")};
}

Copy ElfRelativeRelocationsAway() {
  return {RelocationsAwayAs(kDtRelr, kDtRelrsz), Away("its relative relocation table (DT_RELR)")};
}

// The GNU hash table given the older tag: a table of the older form (its
// bucket and chain counts first) that lies away, or whose counts take it
// past the mapped bytes.
Copy ElfOldHashTableAway() {
  return {Retagged(Module(), kDtGnuHash, kDtHash, kFarAway), Away("its symbol hash table (DT_HASH)")};
}

Copy ElfOldHashTableRunningPastTheMappedBytes() {
  std::string bytes = Module();
  const MappedEnd end = LastLoadEnd(bytes);
  Put(bytes, end.offset - 8, 4, 1);  // one bucket
  Put(bytes, end.offset - 4, 4, 1);  // one chain
  return {Retagged(bytes, kDtGnuHash, kDtHash, end.address - 8), Away("its symbol hash table (DT_HASH)")};
}

// A GNU hash table whose only chain runs on past the mapped bytes: one
// bucket, starting at symbol 1, whose chain entry does not end the chain.
Copy ElfHashChainRunningPastTheMappedBytes() {
  std::string bytes = Module();
  const MappedEnd end = LastLoadEnd(bytes);
  const std::uint64_t at = end.offset - 32;
  Put(bytes, at, 4, 1);        // buckets
  Put(bytes, at + 4, 4, 1);    // the first symbol hashed
  Put(bytes, at + 8, 4, 1);    // bloom words
  Put(bytes, at + 12, 4, 0);   // bloom shift
  Put(bytes, at + 16, 8, 0);   // the bloom word
  Put(bytes, at + 24, 4, 1);   // the bucket: symbol 1
  Put(bytes, at + 28, 4, 2);   // its chain entry, lowest bit clear: more follow
  Put(bytes, DynamicEntry(bytes, kDtGnuHash) + 8, 8, end.address - 32);
  return {bytes, Away("its symbol hash table (DT_GNU_HASH)")};
}

// The hash table above, its chain ended at once, in a file that shrinks
// after its size was taken, into the table's bucket: a bucket read as
// nothing would have left the symbols the table reaches uncounted.
Copy ElfHashBucketsUnreadable() {
  Copy copy = ElfHashChainRunningPastTheMappedBytes();
  const MappedEnd end = LastLoadEnd(copy.bytes);
  Put(copy.bytes, end.offset - 4, 4, 1);  // the chain entry, lowest bit set: the last
  copy.readable = end.offset - 6;
  return copy;
}

// A file that shrinks after its size was taken, two bytes into its dynamic
// entries: read as zeros, they would pass for an empty section.
Copy ElfDynamicSegmentUnreadable() {
  const std::uint64_t segment = LastSegment(Module(), kDynamic);
  return {Module(), "its dynamic segment could not be read whole", Get(Module(), segment + 8, 8) + 2};
}
#endif  // !_WIN32

// ---- PE: a PE32+ file of the tests' own ----
// The DOS header with e_lfanew at 0x3C; "PE\0\0" at 0x40; the file header
// after it with NumberOfSections at 0x46, PointerToSymbolTable at 0x4C,
// NumberOfSymbols at 0x50, SizeOfOptionalHeader at 0x54; the optional header
// at 0x58 (its magic first, SizeOfHeaders at 60 into it, 240 bytes with its
// data directories: NumberOfRvaAndSizes at 108 into it, then an address and
// a size each, the exports first, then the imports); two section headers of
// 40 bytes at 0x148, each with VirtualSize at 8, VirtualAddress at 12,
// SizeOfRawData at 16 and PointerToRawData at 20, mapped at 0x1000 and
// 0x2000 (the exports in the first, the imports in the second); their raw
// data at 0x200 and 0x400, 0x200 bytes each; two symbols of 18 bytes at 0x600, and the
// string table after them at 0x624, its size (12) first.
constexpr std::uint64_t kPeAt = 0x40, kOptionalAt = 0x58, kSectionsAt = 0x148;
constexpr std::uint64_t kExportsAt = kOptionalAt + 112, kImportsAt = kExportsAt + 8;
constexpr std::uint64_t kSymbolsAt = 0x600, kStringsAt = 0x624, kPeEnd = 0x630;

std::string SmallPe() {
  std::string bytes(kPeEnd, '\0');
  bytes.replace(0, 2, "MZ");
  Put(bytes, 0x3C, 4, kPeAt);
  bytes.replace(kPeAt, 4, std::string("PE\0\0", 4));
  Put(bytes, kPeAt + 4, 2, 0x8664);  // AMD64
  Put(bytes, kPeAt + 6, 2, 2);
  Put(bytes, kPeAt + 12, 4, kSymbolsAt);
  Put(bytes, kPeAt + 16, 4, 2);
  Put(bytes, kPeAt + 20, 2, 240);
  Put(bytes, kOptionalAt, 2, 0x20B);
  Put(bytes, kOptionalAt + 60, 4, 0x200);
  Put(bytes, kOptionalAt + 108, 4, 16);
  Put(bytes, kExportsAt, 4, 0x1100);
  Put(bytes, kExportsAt + 4, 4, 0x40);
  Put(bytes, kImportsAt, 4, 0x2000);
  Put(bytes, kImportsAt + 4, 4, 0x28);
  for (std::uint64_t i = 0; i < 2; ++i) {
    const std::uint64_t section = kSectionsAt + i * 40;
    bytes.replace(section, 5, i == 0 ? ".text" : ".data");
    Put(bytes, section + 8, 4, 0x200);
    Put(bytes, section + 12, 4, 0x1000 * (i + 1));
    Put(bytes, section + 16, 4, 0x200);
    Put(bytes, section + 20, 4, 0x200 * (i + 1));
  }
  Put(bytes, kStringsAt, 4, 12);
  bytes.replace(kStringsAt + 4, 8, "tickwell");
  return bytes;
}

Copy PeWhole() { return {SmallPe(), ""}; }

Copy PeShorterThanItsDosHeader() { return {SmallPe().substr(0, 63), "too short for a DOS header"}; }

Copy PeWithoutMz() {
  std::string bytes = SmallPe();
  bytes.replace(0, 2, "ZM");
  return {bytes, "not a PE file"};
}

Copy PeHeaderPastTheEnd() {
  std::string bytes = SmallPe();
  Put(bytes, 0x3C, 4, kPeEnd - 4);
  return {bytes, "its PE header" + At(kPeEnd + 20)};
}

Copy PeWithoutItsSignature() {
  std::string bytes = SmallPe();
  bytes[kPeAt + 1] = 'X';
  return {bytes, "not a PE file"};
}

Copy PeForAnotherMachine() {
  std::string bytes = SmallPe();
  Put(bytes, kPeAt + 4, 2, 0x14C);  // i386
  return {bytes, "not a PE32+ module for this machine"};
}

Copy PeOptionalHeaderTooSmall() {
  std::string bytes = SmallPe();
  Put(bytes, kPeAt + 20, 2, 96);
  return {bytes, "not a PE32+ module for this machine"};
}

Copy PeOptionalHeaderPastTheEnd() {
  std::string bytes = SmallPe();
  Put(bytes, kPeAt + 20, 2, 0xFFFF);
  return {bytes, "its optional header" + At(kOptionalAt + 0xFFFF)};
}

Copy PeOptionalHeaderUnreadable() {
  return {SmallPe(), "its optional header could not be read whole", kOptionalAt + 0x10};
}

Copy PeOfAnotherKind() {
  std::string bytes = SmallPe();
  Put(bytes, kOptionalAt, 2, 0x10B);  // PE32
  return {bytes, "not a PE32+ module for this machine"};
}

Copy PeHeaderAreaPastTheEnd() {
  std::string bytes = SmallPe();
  Put(bytes, kOptionalAt + 60, 4, 0x10000);
  return {bytes, "its header area" + At(0x10000)};
}

Copy PeSectionTablePastTheEnd() {
  std::string bytes = SmallPe();
  Put(bytes, kPeAt + 6, 2, 0xFFFF);
  return {bytes, "its section table" + At(kSectionsAt + 0xFFFF * 40)};
}

Copy PeSectionCutWithoutSymbolTable() {
  std::string bytes = SmallPe();
  Put(bytes, kPeAt + 12, 4, 0);
  Put(bytes, kPeAt + 16, 4, 0);
  return {bytes.substr(0, 0x500), "its section 2" + At(0x600)};
}

Copy PeSymbolTablePastTheEnd() {
  std::string bytes = SmallPe();
  Put(bytes, kPeAt + 16, 4, 0x1000000);
  return {bytes, "its symbol table" + At(kSymbolsAt + 0x1000000 * 18)};
}

Copy PeStringTableSizeCut() {
  return {SmallPe().substr(0, kStringsAt + 2), "its string table" + At(kStringsAt + 4)};
}

Copy PeStringTablePastTheEnd() {
  std::string bytes = SmallPe();
  Put(bytes, kStringsAt, 4, 0x1000);
  return {bytes, "its string table" + At(kStringsAt + 0x1000)};
}

Copy PeExportsOutsideItsSections() {
  std::string bytes = SmallPe();
  Put(bytes, kExportsAt, 4, 0x5000);
  return {bytes, "its export directory lies outside its sections"};
}

// One byte past the end of the second section as it is mapped.
Copy PeImportsPastTheEndOfTheirSection() {
  std::string bytes = SmallPe();
  Put(bytes, kImportsAt + 4, 4, 0x201);
  return {bytes, "its import directory lies outside its sections"};
}

Copy PeExportsBelowItsSection() {
  std::string bytes = SmallPe();
  Put(bytes, kExportsAt, 4, 0xF00);
  return {bytes, "its export directory lies outside its sections"};
}

// A directory the header does not count is none: the imports' entry lies
// past NumberOfRvaAndSizes, or past an optional header cut short before it
// (the section table moved up to follow it).
Copy PeImportsPastTheirCount() {
  std::string bytes = SmallPe();
  Put(bytes, kOptionalAt + 108, 4, 1);
  Put(bytes, kImportsAt, 4, 0x5000);
  return {bytes, ""};
}

Copy PeImportsPastTheOptionalHeader() {
  std::string bytes = SmallPe();
  Put(bytes, kPeAt + 20, 2, 120);
  bytes.replace(kOptionalAt + 120, 80, bytes.substr(kSectionsAt, 80));
  return {bytes, ""};
}

struct Row {
  const char* name;
  ModuleFormat format;
  Copy (*make)();
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ModuleCheckGuard : public ::testing::TestWithParam<Row> {};

TEST_P(ModuleCheckGuard, RefusesItsCopyWithItsReason) {
  const Copy copy = GetParam().make();
  std::string why;
  const bool accepted = hostrt::CheckModuleStructure(GetParam().format, CopyBytes(copy), &why);
  if (copy.reason.empty()) {
    EXPECT_TRUE(accepted) << why;
  } else {
    EXPECT_FALSE(accepted);
    EXPECT_EQ(why, copy.reason);
  }
}

#if !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(
    Elf, ModuleCheckGuard,
    ::testing::Values(
        Row{"Whole", ModuleFormat::kElf, ElfWhole},
        Row{"ShorterThanItsHeader", ModuleFormat::kElf, ElfShorterThanItsHeader},
        Row{"WithoutItsMagic", ModuleFormat::kElf, ElfWithoutItsMagic},
        Row{"ForAnotherMachine", ModuleFormat::kElf, ElfForAnotherMachine},
        Row{"ProgramHeadersOfAnotherSize", ModuleFormat::kElf, ElfProgramHeadersOfAnotherSize},
        Row{"ProgramHeaderTablePastTheEnd", ModuleFormat::kElf, ElfProgramHeaderTablePastTheEnd},
        Row{"ProgramHeaderTableUnreadable", ModuleFormat::kElf, ElfProgramHeaderTableUnreadable},
        Row{"LoadableSegmentCutWithoutSectionHeaders", ModuleFormat::kElf,
            ElfLoadableSegmentCutWithoutSectionHeaders},
        Row{"DynamicSegmentPastTheEnd", ModuleFormat::kElf, ElfDynamicSegmentPastTheEnd},
        Row{"OtherSegmentPastTheEnd", ModuleFormat::kElf, ElfOtherSegmentPastTheEnd},
        Row{"SegmentPastTheLargestFile", ModuleFormat::kElf, ElfSegmentPastTheLargestFile},
        Row{"SectionHeaderTableCut", ModuleFormat::kElf, ElfSectionHeaderTableCut},
        Row{"SectionCountPastTheEnd", ModuleFormat::kElf, ElfSectionCountPastTheEnd},
        Row{"SectionCountPastTheLargestFile", ModuleFormat::kElf, ElfSectionCountPastTheLargestFile},
        Row{"SectionHeadersTooSmallForTheirCount", ModuleFormat::kElf,
            ElfSectionHeadersTooSmallForTheirCount},
        Row{"FirstSectionHeaderPastTheEnd", ModuleFormat::kElf, ElfFirstSectionHeaderPastTheEnd},
        Row{"WithoutADynamicSegment", ModuleFormat::kElf, ElfWithoutADynamicSegment},
        Row{"DynamicSegmentOutsideItsLoads", ModuleFormat::kElf, ElfDynamicSegmentOutsideItsLoads},
        Row{"DynamicSectionZeroed", ModuleFormat::kElf, ElfDynamicSectionZeroed},
        Row{"DynamicEntriesWithoutTheirEnd", ModuleFormat::kElf, ElfDynamicEntriesWithoutTheirEnd},
        Row{"WithoutAStringTable", ModuleFormat::kElf, ElfWithoutAStringTable},
        Row{"StringTableWithoutItsSize", ModuleFormat::kElf, ElfStringTableWithoutItsSize},
        Row{"StringTableAway", ModuleFormat::kElf, ElfStringTableAway},
        Row{"NeededNameOutsideTheStringTable", ModuleFormat::kElf, ElfNeededNameOutsideTheStringTable},
        Row{"WithoutASymbolTable", ModuleFormat::kElf, ElfWithoutASymbolTable},
        Row{"WithoutAHashTable", ModuleFormat::kElf, ElfWithoutAHashTable},
        Row{"HashTableAway", ModuleFormat::kElf, ElfHashTableAway},
        Row{"SymbolTableAway", ModuleFormat::kElf, ElfSymbolTableAway},
        Row{"RelocationsWithoutTheirSize", ModuleFormat::kElf, ElfRelocationsWithoutTheirSize},
        Row{"RelocationsAway", ModuleFormat::kElf, ElfRelocationsAway},
        Row{"PltRelocationsAway", ModuleFormat::kElf, ElfPltRelocationsAway},
        Row{"InitialisersAway", ModuleFormat::kElf, ElfInitialisersAway},
        Row{"FinalisersAway", ModuleFormat::kElf, ElfFinalisersAway},
        Row{"InitialiserAway", ModuleFormat::kElf, ElfInitialiserAway},
        Row{"FinaliserAway", ModuleFormat::kElf, ElfFinaliserAway},
        Row{"RunPathOutsideTheStringTable", ModuleFormat::kElf, ElfRunPathOutsideTheStringTable},
        Row{"OldRunPathOutsideTheStringTable", ModuleFormat::kElf, ElfOldRunPathOutsideTheStringTable},
        Row{"OwnNameOutsideTheStringTable", ModuleFormat::kElf, ElfOwnNameOutsideTheStringTable},
        Row{"RelocationsRunningPastTheMappedBytes", ModuleFormat::kElf, ElfRelocationsRunningPastTheMappedBytes},
        Row{"SymbolTableRunningPastTheMappedBytes", ModuleFormat::kElf, ElfSymbolTableRunningPastTheMappedBytes},
        Row{"RelRelocationsAway", ModuleFormat::kElf, ElfRelRelocationsAway},
        Row{"RelativeRelocationsAway", ModuleFormat::kElf, ElfRelativeRelocationsAway},
        Row{"OldHashTableAway", ModuleFormat::kElf, ElfOldHashTableAway},
        Row{"OldHashTableRunningPastTheMappedBytes", ModuleFormat::kElf, ElfOldHashTableRunningPastTheMappedBytes},
        Row{"HashChainRunningPastTheMappedBytes", ModuleFormat::kElf, ElfHashChainRunningPastTheMappedBytes},
        Row{"PltRelocationsWithoutTheirSize", ModuleFormat::kElf, ElfPltRelocationsWithoutTheirSize},
        Row{"InitialisersWithoutTheirSize", ModuleFormat::kElf, ElfInitialisersWithoutTheirSize},
        Row{"FinalisersWithoutTheirSize", ModuleFormat::kElf, ElfFinalisersWithoutTheirSize},
        Row{"RelRelocationsWithoutTheirSize", ModuleFormat::kElf, ElfRelRelocationsWithoutTheirSize},
        Row{"RelativeRelocationsWithoutTheirSize", ModuleFormat::kElf, ElfRelativeRelocationsWithoutTheirSize},
        Row{"DynamicSegmentUnreadable", ModuleFormat::kElf, ElfDynamicSegmentUnreadable},
        Row{"HashBucketsUnreadable", ModuleFormat::kElf, ElfHashBucketsUnreadable}),
    [](const auto& param) { return std::string(param.param.name); });
#endif

INSTANTIATE_TEST_SUITE_P(
    Pe, ModuleCheckGuard,
    ::testing::Values(Row{"Whole", ModuleFormat::kPe, PeWhole},
                      Row{"ShorterThanItsDosHeader", ModuleFormat::kPe, PeShorterThanItsDosHeader},
                      Row{"WithoutMz", ModuleFormat::kPe, PeWithoutMz},
                      Row{"HeaderPastTheEnd", ModuleFormat::kPe, PeHeaderPastTheEnd},
                      Row{"WithoutItsSignature", ModuleFormat::kPe, PeWithoutItsSignature},
                      Row{"ForAnotherMachine", ModuleFormat::kPe, PeForAnotherMachine},
                      Row{"OptionalHeaderTooSmall", ModuleFormat::kPe, PeOptionalHeaderTooSmall},
                      Row{"OptionalHeaderPastTheEnd", ModuleFormat::kPe, PeOptionalHeaderPastTheEnd},
                      Row{"OptionalHeaderUnreadable", ModuleFormat::kPe, PeOptionalHeaderUnreadable},
                      Row{"OfAnotherKind", ModuleFormat::kPe, PeOfAnotherKind},
                      Row{"HeaderAreaPastTheEnd", ModuleFormat::kPe, PeHeaderAreaPastTheEnd},
                      Row{"SectionTablePastTheEnd", ModuleFormat::kPe, PeSectionTablePastTheEnd},
                      Row{"SectionCutWithoutSymbolTable", ModuleFormat::kPe, PeSectionCutWithoutSymbolTable},
                      Row{"SymbolTablePastTheEnd", ModuleFormat::kPe, PeSymbolTablePastTheEnd},
                      Row{"StringTableSizeCut", ModuleFormat::kPe, PeStringTableSizeCut},
                      Row{"StringTablePastTheEnd", ModuleFormat::kPe, PeStringTablePastTheEnd},
                      Row{"ExportsOutsideItsSections", ModuleFormat::kPe, PeExportsOutsideItsSections},
                      Row{"ImportsPastTheEndOfTheirSection", ModuleFormat::kPe,
                          PeImportsPastTheEndOfTheirSection},
                      Row{"ExportsBelowItsSection", ModuleFormat::kPe, PeExportsBelowItsSection},
                      Row{"ImportsPastTheirCount", ModuleFormat::kPe, PeImportsPastTheirCount},
                      Row{"ImportsPastTheOptionalHeader", ModuleFormat::kPe, PeImportsPastTheOptionalHeader}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
