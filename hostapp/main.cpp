// tickwell-host: loads a plugin module into the host runtime and runs it,
// headless by default, in a live window with --window.
#include <cstdlib>
#include <iostream>

#include "app.h"
#include "options.h"

namespace {

std::filesystem::path ProgramFolder(const char* argv0) {
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (!failure) return self.parent_path();
  return std::filesystem::absolute(argv0, failure).parent_path();
}

#ifdef _WIN32
constexpr const char* kModuleName = "Tickwell.dll";
#else
constexpr const char* kModuleName = "Tickwell.so";
#endif

// XDG_DATA_HOME, else ~/.local/share, as every desktop program does; on
// Windows the per-user local application data.
std::filesystem::path DefaultDataDir() {
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  if (local != nullptr && *local != '\0') return std::filesystem::path(local) / "tickwell-host";
#endif
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg) / "tickwell-host";
  const char* home = std::getenv("HOME");
  const std::filesystem::path base = home != nullptr && *home != '\0' ? std::filesystem::path(home) : ".";
  return base / ".local" / "share" / "tickwell-host";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << hostapp::Usage();
      return 0;
    }
  }
  hostapp::Defaults defaults;
  defaults.plugin = ProgramFolder(argv[0]) / kModuleName;
  defaults.dataDir = DefaultDataDir();
#ifdef TICKWELL_RENDER
  defaults.canRender = true;
#endif
  hostapp::Options options;
  std::string error;
  if (!hostapp::ParseOptions(args, defaults, &options, &error)) {
    std::cerr << "tickwell-host: " << error << std::endl;
    return 2;
  }
  hostapp::App app(std::move(options));
  return app.Run();
}
