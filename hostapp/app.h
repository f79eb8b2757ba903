// Runs tickwell-host once its options are checked: loads the plugin just
// before the first action, runs the actions in order, and unloads the
// plugin on every path after the load.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hostrt/host.h"
#include "hostui/host_ui.h"
#include "hostui/ui_driver.h"
#include "options.h"

namespace hostui {
class HeadlessRenderer;
}

namespace hostapp {

class LiveWindow;

class App {
 public:
  // `fontPaths`: where to look for the UI's font, first found wins.
  App(Options options, std::vector<std::filesystem::path> fontPaths);
  ~App();
  // The process's exit code. An exception from the run ends it with one
  // line on stderr and a non-zero code; a loaded plugin is still unloaded.
  int Run();

 private:
  int RunOnce();
  bool Start(std::string* error);
  bool OpenTrace(std::string* error);
  bool StartHost(std::string* error);
  bool StartUi(std::string* error);
  bool StartDisplay(std::string* error);
  bool RunActions(std::string* error);
  bool RunAction(const Action& action, std::string* error);
  bool MainJob(std::string* error);
  bool Interactive(std::string* error);
  bool LiveUntilClosed();
  void Frame();
  bool Screenshot(const std::filesystem::path& file, std::string* error);
  void ForgetFailedStart();
  void DrawConsoleWindow();
  void DrawConsoleLines();
  void DrawConsoleInput();

  Options options_;
  std::vector<std::filesystem::path> fontPaths_;
  bool dataDirExisted_ = false;
  bool cfgExisted_ = false;
  std::ofstream trace_;
  std::unique_ptr<hostrt::Host> host_;
  std::unique_ptr<hostui::HostUi> ui_;
  std::unique_ptr<hostui::UiDriver> driver_;
  std::unique_ptr<hostui::HeadlessRenderer> renderer_;
  std::unique_ptr<LiveWindow> window_;
  hostrt::LoadedPlugin* plugin_ = nullptr;
  bool loaded_ = false;  // the plugin was loaded at some point of the run
  bool quit_ = false;
  char consoleInput_[512] = {};
};

}  // namespace hostapp
