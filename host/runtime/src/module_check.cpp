// The structure check of a module file (see hostrt/module_check.h).
#include "hostrt/module_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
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
constexpr unsigned char kElfClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
using SectionHeader = Elf32_Shdr;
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
bool SegmentsInside(const ModuleBytes& bytes, const ElfHeader& header, std::string* why) {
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
  return SegmentsInside(bytes, header, why) && SectionTableInside(bytes, header, why);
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
bool SectionsInside(const ModuleBytes& bytes, const PeHeaders& headers, std::string* why) {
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
  return ReadPeHeaders(bytes, &headers, why) && OptionalHeaderInside(bytes, headers, why) &&
         SectionsInside(bytes, headers, why) && SymbolTableInside(bytes, headers, why);
}

}  // namespace

bool CheckModuleStructure(ModuleFormat format, const ModuleBytes& bytes, std::string* why) {
  return format == ModuleFormat::kElf ? CheckElf(bytes, why) : CheckPe(bytes, why);
}

}  // namespace hostrt
