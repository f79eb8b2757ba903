#include "module_layout.h"

#include <algorithm>
#include <limits>

namespace testsupport {
namespace {

using Kind = DescribedRange::Kind;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Little-endian fields; nothing when they lie past the bytes.
std::optional<std::uint64_t> Field(std::string_view bytes, std::uint64_t at, int width) {
  if (at > bytes.size() || static_cast<std::uint64_t>(width) > bytes.size() - at) return std::nullopt;
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint64_t Times(std::uint64_t count, std::uint64_t size) {
  return size != 0 && count > kMax / size ? kMax : count * size;
}

class Ranges {
 public:
  explicit Ranges(std::string_view bytes) : bytes_(bytes) {}
  // Adds the range; true if it lies inside the bytes, so its entries can be read.
  bool Add(Kind kind, std::uint64_t offset, std::uint64_t size) {
    const DescribedRange range{kind, offset, size};
    if (size != 0) ranges_.push_back(range);
    return range.InsideFile(bytes_.size());
  }
  std::vector<DescribedRange> Take() { return std::move(ranges_); }

 private:
  std::string_view bytes_;
  std::vector<DescribedRange> ranges_;
};

// ELF64, little-endian: the header's fields at 32 (e_phoff), 40 (e_shoff),
// 54 (e_phentsize), 56 (e_phnum), 58 (e_shentsize), 60 (e_shnum); a program
// header's p_type at 0, p_offset at 8, p_filesz at 32; a section header's
// sh_size at 32.
std::vector<DescribedRange> DescribeElf(std::string_view bytes) {
  Ranges ranges(bytes);
  ranges.Add(Kind::kHeaders, 0, 64);
  const auto phoff = Field(bytes, 32, 8), shoff = Field(bytes, 40, 8);
  const auto phentsize = Field(bytes, 54, 2), phnum = Field(bytes, 56, 2);
  const auto shentsize = Field(bytes, 58, 2), shnum = Field(bytes, 60, 2);
  if (!shnum) return ranges.Take();
  if (ranges.Add(Kind::kProgramHeaders, *phoff, Times(*phnum, *phentsize))) {
    for (std::uint64_t i = 0; i < *phnum; ++i) {
      const std::uint64_t at = *phoff + i * *phentsize;
      const auto type = Field(bytes, at, 4), offset = Field(bytes, at + 8, 8);
      const auto size = Field(bytes, at + 32, 8);
      if (!size) break;  // entries smaller than a program header
      ranges.Add(*type == 1 ? Kind::kLoadable : Kind::kSegment, *offset, *size);
    }
  }
  if (*shoff != 0) {
    std::uint64_t count = *shnum;
    if (count == 0) count = Field(bytes, *shoff + 32, 8).value_or(1);  // the count when there are many
    ranges.Add(Kind::kSectionTable, *shoff, Times(count, *shentsize));
  }
  return ranges.Take();
}

// PE32+: e_lfanew at 0x3C; after "PE\0\0" the file header's NumberOfSections
// at 2, PointerToSymbolTable at 8, NumberOfSymbols at 12,
// SizeOfOptionalHeader at 16; the optional header's SizeOfHeaders at 60;
// 40-byte section headers with SizeOfRawData at 16 and PointerToRawData at
// 20; 18-byte symbols, then the string table, its size first.
std::vector<DescribedRange> DescribePe(std::string_view bytes) {
  Ranges ranges(bytes);
  ranges.Add(Kind::kHeaders, 0, 64);
  const auto peAt = Field(bytes, 0x3C, 4);
  if (!peAt || !ranges.Add(Kind::kHeaders, *peAt, 24)) return ranges.Take();
  const std::uint64_t fileHeader = *peAt + 4;
  const std::uint64_t sections = *Field(bytes, fileHeader + 2, 2);
  const std::uint64_t symbolsAt = *Field(bytes, fileHeader + 8, 4);
  const std::uint64_t symbols = *Field(bytes, fileHeader + 12, 4);
  const std::uint64_t optionalSize = *Field(bytes, fileHeader + 16, 2);
  const std::uint64_t optionalAt = *peAt + 24;
  if (ranges.Add(Kind::kHeaders, optionalAt, optionalSize) && optionalSize >= 64) {
    ranges.Add(Kind::kHeaders, 0, *Field(bytes, optionalAt + 60, 4));
  }
  const std::uint64_t tableAt = optionalAt + optionalSize;
  if (ranges.Add(Kind::kSectionTable, tableAt, sections * 40)) {
    for (std::uint64_t i = 0; i < sections; ++i) {
      const std::uint64_t at = tableAt + i * 40;
      ranges.Add(Kind::kLoadable, *Field(bytes, at + 20, 4), *Field(bytes, at + 16, 4));
    }
  }
  if (symbolsAt != 0 && ranges.Add(Kind::kSymbols, symbolsAt, symbols * 18)) {
    const std::uint64_t stringsAt = symbolsAt + symbols * 18;
    const auto size = Field(bytes, stringsAt, 4);
    ranges.Add(Kind::kSymbols, stringsAt, std::max<std::uint64_t>(size.value_or(4), 4));
  }
  return ranges.Take();
}

}  // namespace

std::uint64_t DescribedRange::End() const { return size > kMax - offset ? kMax : offset + size; }

std::optional<std::vector<DescribedRange>> DescribeModule(std::string_view bytes) {
  if (bytes.substr(0, 4) == "\177ELF") return DescribeElf(bytes);
  if (bytes.substr(0, 2) == "MZ") return DescribePe(bytes);
  return std::nullopt;
}

}  // namespace testsupport
