// The ranges of a module file that its headers describe, read from the bytes
// by a reader of the tests' own, field by field at the offsets the ELF and PE
// formats give, apart from the host's structure check. Tests cut the module
// at these ranges; the fuzz target holds the host's verdict against them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace testsupport {

struct DescribedRange {
  enum class Kind {
    kHeaders,         // ELF header; PE: DOS header, PE headers, SizeOfHeaders
    kProgramHeaders,  // ELF program header table
    kLoadable,        // ELF loadable segment; PE section's raw data
    kSegment,         // any other ELF segment
    kSectionTable,    // ELF section header table; PE section table
    kSymbols,         // PE COFF symbol table and its string table
  };
  Kind kind;
  std::uint64_t offset;
  std::uint64_t size;

  // Whether it lies inside a file of `fileSize` bytes (without overflow).
  bool InsideFile(std::uint64_t fileSize) const { return offset <= fileSize && size <= fileSize - offset; }
  // Its end, or the largest value when that overflows.
  std::uint64_t End() const;
};

// What the headers of a 64-bit little-endian ELF file or a PE32+ file
// describe, ranges of no bytes left out. A table that does not lie inside
// the bytes is described, but not the entries it would hold. Nothing when
// the bytes start as neither format.
std::optional<std::vector<DescribedRange>> DescribeModule(std::string_view bytes);

}  // namespace testsupport
