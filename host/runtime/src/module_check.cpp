// The structure check of a module file (see hostrt/module_check.h).
#include "hostrt/module_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "failure.h"

#if __has_include(<elf.h>)
#include <elf.h>
#define HOSTRT_CHECKS_ELF 1
#endif

using hostrt::detail::Fail;

namespace hostrt {
namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// `size` bytes from `offset` lie inside the bytes; otherwise *why says where
// `what` ends. A range of no bytes names nothing to map, wherever it starts.
bool RangeInside(const ModuleBytes& bytes, std::uint64_t offset, std::uint64_t size, const std::string& what,
                 std::string* why) {
  const std::uint64_t total = bytes.Size();
  if (size == 0 || (offset <= total && size <= total - offset)) return true;
  if (size > kNoEnd - offset) return Fail(why, what + " ends past the largest possible file");
  return Fail(why, what + " ends at byte " + std::to_string(offset + size));
}

// A table of `count` entries of `entrySize` bytes each, from `offset`.
bool TableInside(const ModuleBytes& bytes, std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize,
                 const std::string& what, std::string* why) {
  if (entrySize != 0 && count > kNoEnd / entrySize) {
    return Fail(why, what + " ends past the largest possible file");
  }
  return RangeInside(bytes, offset, count * entrySize, what, why);
}

// Reads `size` bytes from `offset` once RangeInside finds them inside; false
// too if the file has shrunk since its size was taken.
bool ReadInside(const ModuleBytes& bytes, std::uint64_t offset, void* out, std::size_t size,
                const std::string& what, std::string* why) {
  return RangeInside(bytes, offset, size, what, why) &&
         (bytes.Read(offset, out, size) || Fail(why, what + " could not be read whole"));
}

// ---- ELF ----

#if defined(HOSTRT_CHECKS_ELF)

#if UINTPTR_MAX > 0xFFFFFFFFu
using ElfHeader = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
using SectionHeader = Elf64_Shdr;
using DynamicEntry = Elf64_Dyn;
using Symbol = Elf64_Sym;
using Word = std::uint64_t;  // a GNU hash table's bloom filter word
constexpr unsigned char kElfClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
using SectionHeader = Elf32_Shdr;
using DynamicEntry = Elf32_Dyn;
using Symbol = Elf32_Sym;
using Word = std::uint32_t;
constexpr unsigned char kElfClass = ELFCLASS32;
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kElfData = ELFDATA2LSB;
#else
constexpr unsigned char kElfData = ELFDATA2MSB;
#endif

#if defined(__x86_64__)
constexpr std::uint16_t kElfMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kElfMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kElfMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kElfMachine = EM_ARM;
#else
#error "the ELF machine of this host is not known here"
#endif

bool ForThisMachine(const ElfHeader& header) {
  const unsigned char* ident = header.e_ident;
  return ident[EI_CLASS] == kElfClass && ident[EI_DATA] == kElfData && ident[EI_VERSION] == EV_CURRENT &&
         header.e_machine == kElfMachine && header.e_version == EV_CURRENT;
}

const char* SegmentName(const ProgramHeader& segment) {
  switch (segment.p_type) {
    case PT_LOAD:
      return "its loadable segment";
    case PT_DYNAMIC:
      return "its dynamic segment";
    default:
      return "one of its segments";
  }
}

// The program header table, and the file range of each segment in it.
bool SegmentsInside(const ModuleBytes& bytes, const ElfHeader& header, std::vector<ProgramHeader>* read,
                    std::string* why) {
  if (header.e_phnum == 0) return true;
  if (header.e_phentsize != sizeof(ProgramHeader)) {
    return Fail(why, "its program headers are " + std::to_string(header.e_phentsize) + " bytes each, not " +
                         std::to_string(sizeof(ProgramHeader)));
  }
  // e_phnum is 16 bits: the buffer stays small whatever the header says,
  // and ReadInside finds the table's range inside before it reads.
  std::vector<ProgramHeader> segments(header.e_phnum);
  const std::size_t tableSize = segments.size() * sizeof(ProgramHeader);
  if (!ReadInside(bytes, header.e_phoff, segments.data(), tableSize, "its program header table", why)) {
    return false;
  }
  for (const ProgramHeader& segment : segments) {
    if (!RangeInside(bytes, segment.p_offset, segment.p_filesz, SegmentName(segment), why)) return false;
  }
  *read = std::move(segments);
  return true;
}

// The module as the loader sees it once mapped: addresses in its loadable
// segments, each backed by the file's bytes up to the segment's file size.
// A table the loader reads must lie in those bytes; past them there is
// nothing (the zeros of a segment's memory size) or nothing mapped at all.
class Image {
 public:
  Image(const ModuleBytes& bytes, const std::vector<ProgramHeader>& segments) : bytes_(bytes) {
    for (const ProgramHeader& segment : segments) {
      if (segment.p_type == PT_LOAD) loads_.push_back(&segment);
    }
  }

  // Whether `size` bytes from address `at` lie in the file's bytes of one
  // loadable segment; their offset in the file in *offset.
  bool Holds(std::uint64_t at, std::uint64_t size, std::uint64_t* offset = nullptr) const {
    for (const ProgramHeader* load : loads_) {
      if (at < load->p_vaddr) continue;
      const std::uint64_t into = at - load->p_vaddr;
      if (into > load->p_filesz || size > load->p_filesz - into) continue;
      if (offset != nullptr) *offset = load->p_offset + into;
      return true;
    }
    return false;
  }
  bool Read(std::uint64_t at, void* out, std::size_t size) const {
    std::uint64_t offset = 0;
    return Holds(at, size, &offset) && bytes_.Read(offset, out, size);
  }

 private:
  const ModuleBytes& bytes_;
  std::vector<const ProgramHeader*> loads_;
};

// The values of the dynamic entries before DT_NULL, by tag (the last one of
// a tag given twice); strings' offsets kept apart, as there may be many.
struct DynamicTable {
  std::vector<std::pair<std::int64_t, std::uint64_t>> entries;
  bool Has(std::int64_t tag) const { return Find(tag) != nullptr; }
  std::uint64_t Value(std::int64_t tag) const {
    const std::uint64_t* value = Find(tag);
    return value != nullptr ? *value : 0;
  }
  const std::uint64_t* Find(std::int64_t tag) const {
    const std::uint64_t* found = nullptr;
    for (const auto& [entryTag, value] : entries) {
      if (entryTag == tag) found = &value;
    }
    return found;
  }
};

std::string Outside(const std::string& what) { return what + " lies outside its loadable segments"; }

// A table of `size` bytes at the address of `tag`, when the module has it.
// One without its size, or whose bytes are not mapped from the file, would
// have the loader read what is not there.
bool TableMapped(const Image& image, const DynamicTable& dynamic, std::int64_t tag, std::int64_t sizeTag,
                 const std::string& what, const char* sizeName, std::string* why) {
  if (!dynamic.Has(tag)) return true;
  if (!dynamic.Has(sizeTag)) return Fail(why, what + " has no size (" + sizeName + ")");
  if (!image.Holds(dynamic.Value(tag), dynamic.Value(sizeTag))) return Fail(why, Outside(what));
  return true;
}

// How many symbols a GNU hash table reaches: past the highest bucket's
// start, its chain up to the entry that ends it. False when the table lies
// outside the mapped bytes.
bool GnuHashSymbols(const Image& image, std::uint64_t at, std::uint64_t* symbols) {
  std::uint32_t header[4];  // nbuckets, symoffset, bloom size, bloom shift
  if (!image.Read(at, header, sizeof header)) return false;
  const std::uint64_t bloomAt = at + sizeof header;
  const std::uint64_t bucketsAt = bloomAt + std::uint64_t{header[2]} * sizeof(Word);
  const std::uint64_t bucketsSize = std::uint64_t{header[0]} * 4;
  if (!image.Holds(bloomAt, std::uint64_t{header[2]} * sizeof(Word)) || !image.Holds(bucketsAt, bucketsSize)) {
    return false;
  }
  // Read at once: a module file is read a piece at a time, each a call to
  // the system.
  std::vector<std::uint32_t> buckets(header[0]);
  if (!image.Read(bucketsAt, buckets.data(), buckets.size() * 4)) return false;
  std::uint32_t highest = 0;
  for (const std::uint32_t bucket : buckets) highest = std::max(highest, bucket);
  *symbols = std::max<std::uint64_t>(header[1], highest);
  if (highest < header[1]) return true;
  // The chain's last entry has its lowest bit set.
  const std::uint64_t chainsAt = bucketsAt + bucketsSize;
  for (std::uint64_t index = highest;; ++index) {
    std::uint32_t hash = 0;
    if (!image.Read(chainsAt + (index - header[1]) * 4, &hash, sizeof hash)) return false;
    if ((hash & 1) != 0) {
      *symbols = index + 1;
      return true;
    }
  }
}

// The dynamic segment, and the tables in it that the loader reads as it
// opens the module: they must be there, and lie in the file's bytes of its
// loadable segments. A full-length file whose dynamic section is zeroed, or
// whose string table points elsewhere, would otherwise crash the loader
// itself.
bool DynamicInside(const ModuleBytes& bytes, const std::vector<ProgramHeader>& segments, std::string* why) {
  const auto segment = std::find_if(segments.begin(), segments.end(),
                                    [](const ProgramHeader& s) { return s.p_type == PT_DYNAMIC; });
  if (segment == segments.end()) return Fail(why, "it has no dynamic segment");
  const Image image(bytes, segments);
  // The loader reads the entries where the segment is mapped.
  if (!image.Holds(segment->p_vaddr, segment->p_filesz)) return Fail(why, Outside("its dynamic segment"));
  std::vector<DynamicEntry> entries(segment->p_filesz / sizeof(DynamicEntry));
  if (!image.Read(segment->p_vaddr, entries.data(), entries.size() * sizeof(DynamicEntry))) {
    return Fail(why, "its dynamic segment could not be read whole");
  }
  DynamicTable dynamic;
  bool ended = false;
  for (const DynamicEntry& entry : entries) {
    if (entry.d_tag == DT_NULL) {
      ended = true;
      break;
    }
    dynamic.entries.emplace_back(entry.d_tag, entry.d_un.d_val);
  }
  if (!ended) return Fail(why, "its dynamic entries do not end (DT_NULL) inside its dynamic segment");
  if (dynamic.entries.empty()) return Fail(why, "its dynamic section is empty");

  if (!dynamic.Has(DT_STRTAB)) return Fail(why, "it has no string table (DT_STRTAB)");
  if (!TableMapped(image, dynamic, DT_STRTAB, DT_STRSZ, "its string table (DT_STRTAB)", "DT_STRSZ", why)) {
    return false;
  }
  // The names the loader looks up are offsets into it.
  for (const auto& [tag, value] : dynamic.entries) {
    const char* name = tag == DT_NEEDED    ? "a needed library's name (DT_NEEDED)"
                       : tag == DT_SONAME  ? "its own name (DT_SONAME)"
                       : tag == DT_RPATH   ? "its run path (DT_RPATH)"
                       : tag == DT_RUNPATH ? "its run path (DT_RUNPATH)"
                                           : nullptr;
    if (name != nullptr && value >= dynamic.Value(DT_STRSZ)) {
      return Fail(why, std::string(name) + " lies outside its string table");
    }
  }

  if (!dynamic.Has(DT_SYMTAB)) return Fail(why, "it has no symbol table (DT_SYMTAB)");
  if (!dynamic.Has(DT_HASH) && !dynamic.Has(DT_GNU_HASH)) {
    return Fail(why, "it has no symbol hash table (DT_HASH or DT_GNU_HASH)");
  }
  std::uint64_t symbols = 0;
  if (dynamic.Has(DT_HASH)) {
    std::uint32_t counts[2];  // nbucket, nchain
    const std::uint64_t at = dynamic.Value(DT_HASH);
    if (!image.Read(at, counts, sizeof counts) ||
        !image.Holds(at, (2 + std::uint64_t{counts[0]} + counts[1]) * 4)) {
      return Fail(why, Outside("its symbol hash table (DT_HASH)"));
    }
    symbols = counts[1];
  }
  if (dynamic.Has(DT_GNU_HASH)) {
    std::uint64_t reached = 0;
    if (!GnuHashSymbols(image, dynamic.Value(DT_GNU_HASH), &reached)) {
      return Fail(why, Outside("its symbol hash table (DT_GNU_HASH)"));
    }
    symbols = std::max(symbols, reached);
  }
  if (!image.Holds(dynamic.Value(DT_SYMTAB), symbols * sizeof(Symbol))) {
    return Fail(why, Outside("its symbol table (DT_SYMTAB)"));
  }

  struct Table {
    std::int64_t tag, sizeTag;
    const char* what;
    const char* sizeName;
  };
  const Table tables[] = {
      {DT_RELA, DT_RELASZ, "its relocation table (DT_RELA)", "DT_RELASZ"},
      {DT_REL, DT_RELSZ, "its relocation table (DT_REL)", "DT_RELSZ"},
      {DT_JMPREL, DT_PLTRELSZ, "its PLT relocation table (DT_JMPREL)", "DT_PLTRELSZ"},
#ifdef DT_RELR
      {DT_RELR, DT_RELRSZ, "its relative relocation table (DT_RELR)", "DT_RELRSZ"},
#endif
      {DT_INIT_ARRAY, DT_INIT_ARRAYSZ, "its array of initialisers (DT_INIT_ARRAY)", "DT_INIT_ARRAYSZ"},
      {DT_FINI_ARRAY, DT_FINI_ARRAYSZ, "its array of finalisers (DT_FINI_ARRAY)", "DT_FINI_ARRAYSZ"},
  };
  for (const Table& table : tables) {
    if (!TableMapped(image, dynamic, table.tag, table.sizeTag, table.what, table.sizeName, why)) return false;
  }
  if (dynamic.Has(DT_INIT) && !image.Holds(dynamic.Value(DT_INIT), 1)) {
    return Fail(why, Outside("its initialiser (DT_INIT)"));
  }
  if (dynamic.Has(DT_FINI) && !image.Holds(dynamic.Value(DT_FINI), 1)) {
    return Fail(why, Outside("its finaliser (DT_FINI)"));
  }
  return true;
}

// The section header table. A linker writes it last, so that a file cut
// anywhere fails here. With more sections than e_shnum holds, the count is
// in the first entry's sh_size.
bool SectionTableInside(const ModuleBytes& bytes, const ElfHeader& header, std::string* why) {
  if (header.e_shoff == 0) return true;  // the file has none
  const std::string table = "its section header table";
  std::uint64_t count = header.e_shnum;
  if (count == 0) {
    if (header.e_shentsize < sizeof(SectionHeader)) {
      return Fail(why, "its section headers are too small to hold their count");
    }
    SectionHeader first{};
    if (!ReadInside(bytes, header.e_shoff, &first, sizeof first, table, why)) return false;
    count = first.sh_size;
  }
  return TableInside(bytes, header.e_shoff, count, header.e_shentsize, table, why);
}

bool CheckElf(const ModuleBytes& bytes, std::string* why) {
  ElfHeader header{};
  if (!bytes.Read(0, &header, sizeof header)) return Fail(why, "too short for an ELF header");
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return Fail(why, "not an ELF file");
  if (!ForThisMachine(header)) return Fail(why, "not an ELF module for this machine");
  std::vector<ProgramHeader> segments;
  return SegmentsInside(bytes, header, &segments, why) && SectionTableInside(bytes, header, why) &&
         DynamicInside(bytes, segments, why);
}

#else

bool CheckElf(const ModuleBytes& /*bytes*/, std::string* why) {
  return Fail(why, "ELF modules are not opened here");
}

#endif

// ---- PE ----
// Read field by field in little-endian order, so that the check is the same
// wherever it is built.

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::uint16_t kPeMachine = 0x8664;  // IMAGE_FILE_MACHINE_AMD64
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::uint16_t kPeMachine = 0xAA64;  // IMAGE_FILE_MACHINE_ARM64
#else
constexpr std::uint16_t kPeMachine = 0;  // no PE32+ module is for this machine
#endif

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffsetAt = 0x3C;     // e_lfanew
constexpr std::size_t kSignatureAndFileHeader = 24;  // "PE\0\0" and IMAGE_FILE_HEADER
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kPe32PlusFixedSize = 112;  // the optional header up to its data directories
constexpr std::size_t kSizeOfHeadersAt = 60;     // in the optional header
constexpr std::size_t kDirectoryCountAt = 108;   // NumberOfRvaAndSizes, in the optional header
constexpr std::size_t kDirectorySize = 8;        // an RVA and a size, after the fixed part
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kSymbolSize = 18;

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct PeHeaders {
  std::uint32_t fileHeaderAt = 0;  // e_lfanew
  std::uint16_t machine = 0;
  std::uint16_t sectionCount = 0;
  std::uint32_t symbolTableAt = 0;
  std::uint32_t symbolCount = 0;
  std::uint16_t optionalHeaderSize = 0;

  std::uint64_t OptionalHeaderAt() const { return std::uint64_t{fileHeaderAt} + kSignatureAndFileHeader; }
  std::uint64_t SectionTableAt() const { return OptionalHeaderAt() + optionalHeaderSize; }
};

// The DOS header, the PE signature and the file header.
bool ReadPeHeaders(const ModuleBytes& bytes, PeHeaders* headers, std::string* why) {
  unsigned char dos[kDosHeaderSize];
  if (!bytes.Read(0, dos, sizeof dos)) return Fail(why, "too short for a DOS header");
  if (dos[0] != 'M' || dos[1] != 'Z') return Fail(why, "not a PE file");
  headers->fileHeaderAt = U32(dos + kNewHeaderOffsetAt);
  unsigned char file[kSignatureAndFileHeader];
  if (!ReadInside(bytes, headers->fileHeaderAt, file, sizeof file, "its PE header", why)) return false;
  if (std::memcmp(file, "PE\0\0", 4) != 0) return Fail(why, "not a PE file");
  headers->machine = U16(file + 4);
  headers->sectionCount = U16(file + 6);
  headers->symbolTableAt = U32(file + 12);
  headers->symbolCount = U32(file + 16);
  headers->optionalHeaderSize = U16(file + 20);
  return true;
}

// A PE32+ optional header for this machine, and the headers' own size that
// it gives.
bool OptionalHeaderInside(const ModuleBytes& bytes, const PeHeaders& headers, std::string* why) {
  const std::string notForThisMachine = "not a PE32+ module for this machine";
  if (headers.machine != kPeMachine || headers.optionalHeaderSize < kPe32PlusFixedSize) {
    return Fail(why, notForThisMachine);
  }
  const std::string what = "its optional header";
  if (!RangeInside(bytes, headers.OptionalHeaderAt(), headers.optionalHeaderSize, what, why)) return false;
  unsigned char optional[kPe32PlusFixedSize];
  if (!ReadInside(bytes, headers.OptionalHeaderAt(), optional, sizeof optional, what, why)) return false;
  if (U16(optional) != kPe32PlusMagic) return Fail(why, notForThisMachine);
  return RangeInside(bytes, 0, U32(optional + kSizeOfHeadersAt), "its header area", why);
}

// The section table, and each section's raw data.
bool SectionsInside(const ModuleBytes& bytes, const PeHeaders& headers, std::vector<unsigned char>* read,
                    std::string* why) {
  // The count is 16 bits: the buffer stays small whatever the header says,
  // and ReadInside finds the table's range inside before it reads.
  std::vector<unsigned char> sections(std::size_t{headers.sectionCount} * kSectionHeaderSize);
  if (!ReadInside(bytes, headers.SectionTableAt(), sections.data(), sections.size(), "its section table",
                  why)) {
    return false;
  }
  for (std::size_t i = 0; i < headers.sectionCount; ++i) {
    const unsigned char* section = sections.data() + i * kSectionHeaderSize;
    const std::uint32_t rawSize = U32(section + 16);
    const std::uint32_t rawAt = U32(section + 20);
    if (rawSize == 0) continue;  // nothing of it is in the file
    if (!RangeInside(bytes, rawAt, rawSize, "its section " + std::to_string(i + 1), why)) return false;
  }
  *read = std::move(sections);
  return true;
}

// The export and import directories, which the system's loader reads as it
// maps the module: each one the header names lies inside a section, as the
// module is mapped (from its address, the section's size in memory).
bool DirectoriesInside(const ModuleBytes& bytes, const PeHeaders& headers,
                       const std::vector<unsigned char>& sections, std::string* why) {
  unsigned char count[4];
  if (!ReadInside(bytes, headers.OptionalHeaderAt() + kDirectoryCountAt, count, sizeof count,
                  "its optional header", why)) {
    return false;
  }
  const char* const names[] = {"its export directory", "its import directory"};
  for (std::uint32_t index = 0; index < 2; ++index) {
    const std::uint64_t end = kPe32PlusFixedSize + (index + 1) * kDirectorySize;
    if (index >= U32(count) || end > headers.optionalHeaderSize) break;
    unsigned char directory[kDirectorySize];
    if (!ReadInside(bytes, headers.OptionalHeaderAt() + end - kDirectorySize, directory, sizeof directory,
                    "its optional header", why)) {
      return false;
    }
    const std::uint64_t address = U32(directory);
    const std::uint64_t size = U32(directory + 4);
    if (size == 0) continue;  // the module has none
    bool inside = false;
    for (std::size_t at = 0; at + kSectionHeaderSize <= sections.size() && !inside; at += kSectionHeaderSize) {
      const unsigned char* section = sections.data() + at;
      const std::uint64_t virtualSize = U32(section + 8);
      const std::uint64_t sectionAt = U32(section + 12);
      const std::uint64_t span = virtualSize != 0 ? virtualSize : U32(section + 16);
      inside = address >= sectionAt && address + size <= sectionAt + span;
    }
    if (!inside) return Fail(why, std::string(names[index]) + " lies outside its sections");
  }
  return true;
}

// The COFF symbol table, when the header names one, and the string table
// after it, whose first four bytes give its size.
bool SymbolTableInside(const ModuleBytes& bytes, const PeHeaders& headers, std::string* why) {
  if (headers.symbolTableAt == 0) return true;
  if (!TableInside(bytes, headers.symbolTableAt, headers.symbolCount, kSymbolSize, "its symbol table", why)) {
    return false;
  }
  const std::uint64_t stringsAt = headers.symbolTableAt + std::uint64_t{headers.symbolCount} * kSymbolSize;
  const std::string strings = "its string table";
  unsigned char size[4];
  if (!ReadInside(bytes, stringsAt, size, sizeof size, strings, why)) return false;
  return RangeInside(bytes, stringsAt, std::max<std::uint32_t>(U32(size), sizeof size), strings, why);
}

bool CheckPe(const ModuleBytes& bytes, std::string* why) {
  PeHeaders headers;
  std::vector<unsigned char> sections;
  return ReadPeHeaders(bytes, &headers, why) && OptionalHeaderInside(bytes, headers, why) &&
         SectionsInside(bytes, headers, &sections, why) && SymbolTableInside(bytes, headers, why) &&
         DirectoriesInside(bytes, headers, sections, why);
}

}  // namespace

bool CheckModuleStructure(ModuleFormat format, const ModuleBytes& bytes, std::string* why) {
  return format == ModuleFormat::kElf ? CheckElf(bytes, why) : CheckPe(bytes, why);
}

}  // namespace hostrt
