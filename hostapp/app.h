// Runs tickwell-host once its options are checked: loads the plugin just
// before the first action, runs the actions in order, and unloads the
// plugin on every path after the load.
//
// Errors, everywhere in hostapp: a function that can fail returns bool,
// false when it failed; when the failure is for the user to read, its last
// parameter is `std::string* error` and it leaves one line there. Callers
// pass the line up unchanged (or prefix the option it concerns) until it
// reaches whoever chooses what happens next: main and App print it with
// PrintError and pick the exit code (2 for a bad command line, 1 for a
// failed run); the -i console prints it and reads on. The supervisor
// (supervisor.h) has the last word: 3 when a plugin crashed or hung in the
// child that ran the host, whatever the child's own code. Nothing in hostapp
// throws; exceptions from the host runtime and the UI are caught where they
// are called and become such a line, and App::Run and main turn whatever
// else escapes into one with ExceptionLine.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "hostcommon/files.h"
#include "hostrt/host.h"
#include "hostui/host_ui.h"
#include "hostui/ui_driver.h"
#include "option_table.h"
#include "options.h"

namespace hostui {
class ConsoleWindow;
class Display;
}  // namespace hostui

namespace hostapp {

class ModuleWatch;
class LiveWindow;
class ChildLink;

// Writes `line` on stderr as the program's own: "tickwell-host: <line>".
void PrintError(const std::string& line);

// The line for an exception caught with catch (...).
std::string ExceptionLine(const std::exception_ptr& caught);

// The whole program, once main has its arguments and the folder it runs
// from: the usage text, the options' check and the run. Its exit code.
int RunProgram(const std::vector<std::string>& args, const std::filesystem::path& programFolder);

class App : private Stage {
 public:
  // `fontPaths`: where to look for the UI's font, first found wins.
  // `link`: the supervisor's, when this process is its child; else null.
  App(Options options, std::vector<std::filesystem::path> fontPaths, ChildLink* link = nullptr);
  ~App();
  // The process's exit code. An exception from the run ends it with one
  // line on stderr and a non-zero code; a loaded plugin is still unloaded.
  int Run();

 private:
  int RunOnce();
  bool Start(std::string* error);
  bool OpenTrace(std::string* error);
  void TraceLine(const std::string& line, bool flush);
  void TraceFailed();
  void CloseTrace();
  bool WriteStats(std::string* error);
  bool StartHost(std::string* error);
  bool StartUi(std::string* error);
  bool StartDisplay(std::string* error);
  bool RunActions(std::string* error);
  bool RunAction(const Action& action, std::string* error);
  bool MainJob(std::string* error);
  bool LiveUntilClosed();
  void Frame();

  // What the actions act on.
  hostrt::Host& Host() override { return *host_; }
  hostui::HostUi& Ui() override { return *ui_; }
  hostui::UiDriver& Driver() override { return *driver_; }
  void Frames(long count) override;
  void ExecuteLine(const std::string& line) override;
  bool Screenshot(const std::filesystem::path& file, std::string* error) override;
  bool Interactive(std::string* error) override;
  void ForgetFailedStart();
  // Every part but the plugins, in the one order they may go.
  void TearDown();
  bool LoadFromState(std::string* error);
  void UnloadPlugins();

  Options options_;
  ChildLink* link_ = nullptr;
  std::vector<std::filesystem::path> fontPaths_;
  bool dataDirExisted_ = false;
  bool cfgExisted_ = false;
  hostcommon::OutputFile trace_;
  bool traceFailed_ = false;  // the trace stopped with its line: the run exits 1
  bool traceLetGo_ = false;   // and the host no longer makes its events
  std::unique_ptr<hostrt::Host> host_;
  std::unique_ptr<hostui::HostUi> ui_;
  std::unique_ptr<hostui::UiDriver> driver_;
  std::unique_ptr<hostui::Display> display_;        // none when a headless run reads no pixels
  LiveWindow* live_ = nullptr;                      // display_, when it is the live window
  std::unique_ptr<hostui::ConsoleWindow> console_;  // in the live window
  std::unique_ptr<ModuleWatch> watch_;              // --watch
  bool loaded_ = false;                             // the plugin given at start was loaded
  bool linesFailed_ = false;  // an --exec line or a piped -i line failed: the run exits 1
  bool quit_ = false;
};

}  // namespace hostapp
