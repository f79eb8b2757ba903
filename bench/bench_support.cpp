/*
 * Prepares a host with a Dear ImGui context and a loaded module, and offers bare POSIX file calls.
 * The context reaches the host before the module loads. A failed load leaves ok_ false, so callers
 * test ok() before running frames.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

BareUiContext::BareUiContext() : context_(ImGui::CreateContext()) {
  ImGui::GetIO().DisplaySize = ImVec2(1920.0f, 1080.0f);
}

BareUiContext::~BareUiContext() { ImGui::DestroyContext(static_cast<ImGuiContext*>(context_)); }

LoadedHost::LoadedHost(benchmark::State& state, const char* modulePath) {
  loaded_.host().SetUiContext(reinterpret_cast<std::uintptr_t>(ui_.get()));
  if (loaded_.LoadPastDelayedLoad(modulePath) == nullptr) {
    state.SkipWithError(loaded_.error().c_str());
    return;
  }
  ok_ = true;
}

bool WriteAtomically(const std::string& target, const std::string& bytes) {
  // A name of this write's own, made exclusively, as the storage makes it.
  static unsigned long serial = 0;
  const std::string temp = target + "." + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // The close comes first in the chain, so the descriptor is released even after a short write;
  // the rename needs both to have succeeded.
  return ::close(fd) == 0 && written && std::rename(temp.c_str(), target.c_str()) == 0;
}

bool ReadWhole(const std::string& file, std::string* bytes) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) bytes->append(buffer, static_cast<std::size_t>(got));
  // End of file leaves got at 0 and an error leaves -1, so a read that breaks off returns false
  // with bytes partly filled.
  return ::close(fd) == 0 && got == 0;
}

}  // namespace bench
