// The structure check of a module file on arbitrary bytes, as ELF and as PE;
// nothing is ever opened as a module. Whatever the check accepts, every
// range its headers describe (segments, tables, sections), as the tests'
// own reader finds them apart from the check, lies inside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "hostrt/module_check.h"
#include "module_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const hostrt::ModuleBytesInMemory module(bytes);
  for (const hostrt::ModuleFormat format : {hostrt::ModuleFormat::kElf, hostrt::ModuleFormat::kPe}) {
    std::string why;
    if (!hostrt::CheckModuleStructure(format, module, &why)) {
      fuzz::Check(!why.empty(), "refused without a reason");
      continue;
    }
    const auto ranges = testsupport::DescribeModule(bytes);
    fuzz::Check(ranges.has_value(), "accepted bytes that start as neither ELF nor PE");
    for (const testsupport::DescribedRange& range : *ranges) {
      fuzz::Check(range.InsideFile(size), "accepted, but a range of kind " +
                                              std::to_string(static_cast<int>(range.kind)) + " at " +
                                              std::to_string(range.offset) + " of " +
                                              std::to_string(range.size) + " bytes lies past the end");
    }
  }
  return 0;
}
