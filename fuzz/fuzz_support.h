// What the fuzz targets share: a scratch folder, a check that stops the run
// with a message, and a host with a module loaded.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "hostrt/host.h"
#include "module_host.h"

namespace fuzz {

// Prints what failed and aborts, which libFuzzer reports as a crash with the
// input that caused it.
[[noreturn]] void Fail(const std::string& what);
inline void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

// A folder under the system's temporary folder (TMPDIR), made once per run
// and removed at exit.
const std::filesystem::path& ScratchFolder();

// A fresh host on the scratch folder with the module loaded; a refused load
// fails the run.
std::unique_ptr<testsupport::ModuleHost> LoadInFreshHost(const char* modulePath, int fps = 60);

// The documented form a value takes in the file: the bytes that cannot stand
// inside the quotes of one line (double quote, CR, LF, NUL, 0x1A) dropped.
std::string Sanitised(const std::string& value);

}  // namespace fuzz
