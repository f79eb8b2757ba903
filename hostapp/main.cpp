// tickwell-host: loads a plugin module into the host runtime and runs it,
// headless by default, in a live window with --window.
#include <csignal>
#include <exception>
#include <iostream>

#include "app.h"
#include "options.h"
#include "platform.h"

namespace hostapp {
namespace {

#ifdef _WIN32
constexpr const char* kModuleName = "Tickwell.dll";
#else
constexpr const char* kModuleName = "Tickwell.so";
#endif

int Main(int argc, char** argv) {
  const std::vector<std::string> args = Arguments(argc, argv);
  if (WantsHelp(args)) {
    std::cout << Usage();
    return 0;
  }
  const std::filesystem::path programFolder = ProgramFolder(argv[0]);
  Defaults defaults;
  defaults.plugin = programFolder / kModuleName;
  defaults.dataDir = DefaultDataDir();
#ifdef TICKWELL_RENDER
  defaults.canRender = true;
#endif
  Options options;
  std::string error;
  if (!ParseOptions(args, defaults, &options, &error)) {
    PrintError(error);
    return 2;
  }
  App app(std::move(options), hostui::CanvasFontPaths(programFolder));
  return app.Run();
}

}  // namespace
}  // namespace hostapp

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file-size limit must make a settings write fail, which the plugin
  // reports and retries, rather than kill the game with all its settings.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // The run catches its own; this is for what fails around it.
  try {
    return hostapp::Main(argc, argv);
  } catch (...) {
    hostapp::PrintError(hostapp::ExceptionLine(std::current_exception()));
  }
  return 1;
}
