// The structure check a module file passes before the system opens it.
//
// The system's loader maps a module's pieces where its headers say they
// are, and a piece that lies past the end of the file faults at its first
// touch (SIGBUS on Linux): a file cut short by a linker still writing, an
// interrupted copy or a full disk would bring the host down. The check reads
// only the headers and compares each range they describe with the file's
// size. It never looks at contents: opening a module runs its code, so a
// full-length file with garbage inside is not caught here.
//
// Pure over the bytes it is given, so that tests and fuzzers reach it without
// opening anything as a module. The host checks the file it opens with the
// format of its platform: ELF on Linux, PE on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "pluginsdk/api.h"

namespace hostrt {

// Where a module's bytes come from: read piece by piece, since the check
// needs only the headers and a module may be many megabytes.
class ModuleBytes {
 public:
  virtual std::uint64_t Size() const = 0;
  // Copies `size` bytes at `offset` into `out`; false if the file has fewer.
  virtual bool Read(std::uint64_t offset, void* out, std::size_t size) const = 0;

 protected:
  ~ModuleBytes() = default;
};

// Bytes already in memory.
class ModuleBytesInMemory final : public ModuleBytes {
 public:
  explicit ModuleBytesInMemory(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint64_t offset, void* out, std::size_t size) const override {
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    if (size != 0) std::memcpy(out, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::string_view bytes_;
};

enum class ModuleFormat { kElf, kPe };

// Whether `bytes` hold a module of `format` for this machine whose headers
// lie inside them, and every range they describe too:
//  - ELF: the identification (class, byte order and machine of this host),
//    the program header table, each segment's file range (the loadable ones
//    and the dynamic one among them), and the section header table; then
//    the dynamic segment, as the loader reads it once mapped: inside the
//    file's bytes of a loadable segment, its entries ending with DT_NULL
//    there, and the tables they name present where the loader needs them
//    and lying in those bytes too: the string table (DT_STRTAB, DT_STRSZ)
//    and the names in it, the symbol table (DT_SYMTAB) as far as its hash
//    table (DT_HASH or DT_GNU_HASH) reaches, the relocation tables with
//    their sizes (DT_RELA, DT_REL, DT_JMPREL, DT_RELR), the arrays of
//    functions it calls (DT_INIT_ARRAY, DT_FINI_ARRAY) and DT_INIT, DT_FINI;
//  - PE: the DOS header and its e_lfanew, the PE signature, the file header
//    and a PE32+ optional header for this machine, the headers' own size,
//    the section table, each section's raw data, the COFF symbol table
//    and its string table when the header names them, and the export and
//    import directories inside sections.
// False with what is wrong in *why, as a phrase such as "its section header
// table ends at byte 2181368". ELF is checked only where the system has
// <elf.h>: elsewhere every ELF file is refused.
PLUGINSDK_API bool CheckModuleStructure(ModuleFormat format, const ModuleBytes& bytes, std::string* why);

// Whether `file` is a regular file (or a link to one), the first thing the
// host asks of a module wherever it is named, so that a missing one is
// refused in the same words everywhere. False with the refusal line in
// *line: "Cannot load module FILE: no such file", "...: not a regular file",
// or the system's reason when it could not look (a name too long).
PLUGINSDK_API bool CheckModulePath(const std::filesystem::path& file, std::string* line);

}  // namespace hostrt
