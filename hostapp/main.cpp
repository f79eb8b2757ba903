// tickwell-host: loads a plugin module into the host runtime and runs it,
// headless by default, in a live window with --window.
#include <csignal>
#include <exception>

#include "app.h"
#include "platform.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file-size limit must make a settings write fail, which the plugin
  // reports and retries, rather than kill the game with all its settings.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  // The run catches its own; this is for what fails around it.
  try {
    return hostapp::RunProgram(hostapp::Arguments(argc, argv), hostapp::ProgramFolder(argv[0]));
  } catch (...) {
    hostapp::PrintError(hostapp::ExceptionLine(std::current_exception()));
  }
  return 1;
}
