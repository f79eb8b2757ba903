// tickwell-host: loads a plugin module into the host runtime and runs it,
// headless by default, in a live window with --window.
#include <csignal>
#include <exception>
#include <iostream>

#include "app.h"
#include "options.h"
#include "platform.h"

namespace {

#ifdef _WIN32
constexpr const char* kModuleName = "Tickwell.dll";
#else
constexpr const char* kModuleName = "Tickwell.so";
#endif

int Main(int argc, char** argv) {
  const std::vector<std::string> args = hostapp::Arguments(argc, argv);
  if (hostapp::WantsHelp(args)) {
    std::cout << hostapp::Usage();
    return 0;
  }
  const std::filesystem::path programFolder = hostapp::ProgramFolder(argv[0]);
  hostapp::Defaults defaults;
  defaults.plugin = programFolder / kModuleName;
  defaults.dataDir = hostapp::DefaultDataDir();
#ifdef TICKWELL_RENDER
  defaults.canRender = true;
#endif
  hostapp::Options options;
  std::string error;
  if (!hostapp::ParseOptions(args, defaults, &options, &error)) {
    std::cerr << "tickwell-host: " << error << std::endl;
    return 2;
  }
  hostapp::App app(std::move(options), hostui::CanvasFontPaths(programFolder));
  return app.Run();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file-size limit must make a settings write fail, which the plugin
  // reports and retries, rather than kill the game with all its settings.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // The run catches its own; this is for what fails around it.
  try {
    return Main(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << "tickwell-host: " << failure.what() << std::endl;
  } catch (...) {
    std::cerr << "tickwell-host: stopped by an unknown exception" << std::endl;
  }
  return 1;
}
