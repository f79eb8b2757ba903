#include "app.h"

#include <chrono>
#include <iostream>
#include <thread>
#include <system_error>
#include <utility>

#include "hostcommon/common.h"
#include "hostrt/json_line.h"
#include "hostui/console_window.h"
#include "hostui/display.h"
#include "hostui/headless_renderer.h"
#include "interactive.h"
#include "live_window.h"
#include "module_watch.h"
#include "platform.h"
#include "supervision.h"
#include "supervisor.h"
#ifdef TICKWELL_RENDER
#include "hostui/png_writer.h"
#endif

namespace hostapp {
namespace {

constexpr const char* kMainJobFrame = "tickwell-frame.png";

#ifdef _WIN32
constexpr const char* kModuleName = "Tickwell.dll";
#else
constexpr const char* kModuleName = "Tickwell.so";
#endif

// The headless renderer when the run reads pixels, else none.
hostui::Display::Factory HeadlessDisplay(const Options& options) {
#ifdef TICKWELL_RENDER
  if (options.actions.empty()) return &hostui::HeadlessRenderer::Create;
  for (const Action& action : options.actions) {
    if (action.option->readsPixels) return &hostui::HeadlessRenderer::Create;
  }
#else
  (void)options;
#endif
  return nullptr;
}

}  // namespace

int RunProgram(const std::vector<std::string>& args, const std::filesystem::path& programFolder) {
  // Before the supervisor's child has its errors on a pipe.
  NoteTerminals();
  // A supervisor's child started as this program again is told so first.
  std::vector<std::string> words = args;
  std::unique_ptr<ChildStart> supervised;
  std::string error;
  if (!TakeChildStart(&words, &supervised, &error)) {
    PrintError(error);
    return 1;
  }
  if (WantsHelp(words)) {
    std::cout << Usage();
    return 0;
  }
  Defaults defaults;
  defaults.plugin = programFolder / kModuleName;
  defaults.dataDir = DefaultDataDir();
#ifdef TICKWELL_RENDER
  defaults.canRender = true;
#endif
  Options options;
  if (!ParseOptions(words, defaults, &options, &error)) {
    PrintError(error);
    return 2;
  }
  if (supervised) {
    App app(std::move(options), hostui::CanvasFontPaths(programFolder), &supervised->Link());
    return app.Run();
  }
  if (!options.inProcess && CanSupervise()) {
    return Supervise(options, args, [&](ChildLink& link) {
      App app(options, hostui::CanvasFontPaths(programFolder), &link);
      return app.Run();
    });
  }
  App app(std::move(options), hostui::CanvasFontPaths(programFolder));
  return app.Run();
}

App::App(Options options, std::vector<std::filesystem::path> fontPaths, ChildLink* link)
    : options_(std::move(options)), link_(link), fontPaths_(std::move(fontPaths)) {}

App::~App() {
  UnloadPlugins();
  TearDown();
}

// The plugins have gone first: they go before the UI context they were
// handed. The renderer's backend goes before the context it lives on.
void App::TearDown() {
  watch_.reset();
  driver_.reset();
  console_.reset();
  live_ = nullptr;
  display_.reset();
  ui_.reset();
  host_.reset();
}

void PrintError(const std::string& line) { std::cerr << "tickwell-host: " << ForErrors(line) << std::endl; }

std::string ExceptionLine(const std::exception_ptr& caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
    return "stopped by an unknown exception";
  }
}

int App::Run() {
  try {
    return RunOnce();
  } catch (...) {
    PrintError(ExceptionLine(std::current_exception()));
  }
  // The plugins still get their unload (and their settings their save); a
  // run that never loaded one leaves nothing behind, as a failed start does.
  if (loaded_) {
    UnloadPlugins();
    CloseTrace();
  } else {
    ForgetFailedStart();
  }
  return 1;
}

int App::RunOnce() {
  std::string error;
  if (!Start(&error)) {
    PrintError(error);
    ForgetFailedStart();
    return 1;
  }
  const bool ok = RunActions(&error);
  if (!ok) PrintError(error);
  UnloadPlugins();
  CloseTrace();
  if (!WriteStats(&error)) {
    PrintError(error);
    return 1;
  }
  // A failed console line has had its say on the console, a failed trace
  // its line; the run went on, and only its end tells a script.
  return ok && !linesFailed_ && !traceFailed_ ? 0 : 1;
}

// Whatever is loaded by now (the console may have loaded and unloaded
// plugins), newest first.
void App::UnloadPlugins() {
  if (!host_) return;
  // An onUnload's `plugin load` would run plugin code during the exit.
  host_->StartClosing();
  for (std::vector<hostrt::LoadedPlugin*> loaded = host_->Plugins(); !loaded.empty();
       loaded = host_->Plugins()) {
    host_->UnloadPlugin(loaded.back());
  }
}

// The command line's actions in order, or with none the main job.
bool App::RunActions(std::string* error) {
  if (options_.actions.empty()) return options_.window ? LiveUntilClosed() : MainJob(error);
  std::size_t first = 0;
  if (link_ != nullptr) first = link_->State().resumeAt;
  for (std::size_t i = first; i < options_.actions.size(); ++i) {
    if (quit_) break;
    if (link_ != nullptr) link_->ActionStarting(i);
    if (!RunAction(options_.actions[i], error)) return false;
  }
  return true;
}

bool App::Start(std::string* error) {
  std::error_code ignored;
  dataDirExisted_ = std::filesystem::exists(options_.dataDir, ignored);
  cfgExisted_ = std::filesystem::exists(options_.dataDir / "cfg", ignored);
  if (!OpenTrace(error) || !StartHost(error) || !StartUi(error) || !StartDisplay(error)) return false;
  loaded_ = LoadFromState(error) || host_->LoadPlugin(options_.plugin, error) != nullptr;
  if (loaded_ && options_.watch) watch_ = std::make_unique<ModuleWatch>(*host_, ModuleWatch::Mode::Notify);
  if (watch_ && link_ != nullptr) {
    for (const auto& [name, path] : link_->State().watchLeftOut) watch_->WatchLeftOut(name, hostcommon::PathFromUtf8(path));
  }
  return loaded_;
}

// A child started again after a crash: the variables as they were, then
// the plugins that were loaded, but the one that crashed. True when this is
// such a start, whatever each load gave: the session goes on.
bool App::LoadFromState(std::string* /*error*/) {
  if (link_ == nullptr || !link_->State().restarted) return false;
  const StartState& state = link_->State();
  for (const auto& [name, value] : state.variables) host_->RestoreVariable(name, value);
  for (const std::string& path : state.plugins) {
    std::string failure;
    if (host_->LoadPlugin(hostcommon::PathFromUtf8(path), &failure) == nullptr) host_->Log(failure);
  }
  return true;
}

// {"plugins":[{"name":…,"call":…,"calls":…,"meanUs":…,"worstUs":…}]}
bool App::WriteStats(std::string* error) {
  if (!options_.stats) return true;
  std::string json = "{\"plugins\":[";
  bool first = true;
  for (const hostrt::CallCost& cost : host_->CallCosts()) {
    if (!first) json += ',';
    first = false;
    json += hostrt::JsonLine()
                .Text("name", cost.plugin)
                .Text("call", cost.call)
                .Integer("calls", static_cast<std::int64_t>(cost.calls))
                .Number("meanUs", static_cast<double>(cost.totalNs) / static_cast<double>(cost.calls) / 1000.0)
                .Number("worstUs", static_cast<double>(cost.worstNs) / 1000.0)
                .Finish();
  }
  json += "]}\n";
  // As a screenshot is written: whole or not at all, through a link, and
  // never over a device.
  std::string why;
  if (hostcommon::WriteWholeFile(*options_.stats, json, &why)) return true;
  *error = "cannot write the stats " + options_.stats->u8string() + ": " + why;
  return false;
}

bool App::OpenTrace(std::string* error) {
  if (!options_.trace) return true;
  // A child started again after a crash goes on with the trace so far.
  const bool goOn = link_ != nullptr && link_->State().restarted;
  if (trace_.Open(*options_.trace, goOn ? hostcommon::OutputFile::Mode::kAppend
                                       : hostcommon::OutputFile::Mode::kTruncate)) {
    return true;
  }
  *error = "cannot write the trace " + options_.trace->u8string() + ": " + trace_.Error();
  return false;
}

// Every write is checked: the first that fails (a full disk, a size limit,
// a reader gone from a pipe) stops the trace with one line, and the run
// goes on to its end.
void App::TraceLine(const std::string& line, bool flush) {
  if (traceFailed_) return;
  if (trace_.Write(line) && trace_.Write("\n") && (!flush || trace_.Flush())) return;
  TraceFailed();
}

void App::TraceFailed() {
  traceFailed_ = true;
  PrintError("cannot write the trace " + options_.trace->u8string() + ": " + trace_.Error() +
             "; the trace stops here");
  trace_.Abandon();
}

// At the run's end, after the plugins' last events: the close may be the
// first to hear of a full disk.
void App::CloseTrace() {
  if (!trace_.IsOpen()) return;
  if (host_) host_->SetTraceSink(nullptr);
  if (!trace_.Close()) TraceFailed();
}

bool App::StartHost(std::string* error) {
  try {
    // It makes the data folder, which a file in the way or a bad name stops.
    // `plugin load NAME` looks beside the module loaded at start.
    std::error_code ignored;
    const std::filesystem::path moduleDir = std::filesystem::absolute(options_.plugin, ignored).parent_path();
    host_ = std::make_unique<hostrt::Host>(hostrt::HostOptions{options_.dataDir, options_.fps, moduleDir});
  } catch (const std::exception& failure) {
    *error = std::string("cannot start the host: ") + failure.what();
    return false;
  }
  // The report of the crash before this start, which the supervisor
  // printed already: only for the live window's console to show.
  if (link_ != nullptr) {
    for (const std::string& line : link_->State().shown) host_->Log(line);
  }
  host_->SetConsoleSink([](const std::string& line) { std::cout << ForOutput(line) << std::endl; });
  if (link_ != nullptr) {
    // Under a supervisor each line is on disk before the next plugin call,
    // which may be the one the process dies in.
    if (trace_.IsOpen()) host_->SetTraceSink([this](const std::string& line) { TraceLine(line, true); });
    host_->SetCallBoard(link_->Board());
    host_->SetEvents(link_);
  } else if (trace_.IsOpen()) {
    host_->SetTraceSink([this](const std::string& line) { TraceLine(line, false); });
  }
  return true;
}

bool App::StartUi(std::string* error) {
  hostui::UiOptions ui;
  ui.width = options_.width;
  ui.height = options_.height;
  ui.deltaTime = 1.0f / static_cast<float>(options_.fps);
  ui.fontPaths = fontPaths_;
  try {
    ui_ = std::make_unique<hostui::HostUi>(*host_, ui);
  } catch (const std::exception& failure) {
    *error = failure.what();
    return false;
  }
  driver_ = std::make_unique<hostui::UiDriver>(*ui_);
  return true;
}

// The live window, or the headless renderer when the run needs pixels.
bool App::StartDisplay(std::string* error) {
  const hostui::Display::Factory create = options_.window ? &LiveWindow::Create : HeadlessDisplay(options_);
  if (create == nullptr) return true;
  display_ = create(options_.width, options_.height, error);
  if (!display_) return false;
  if (options_.window) {
    live_ = static_cast<LiveWindow*>(display_.get());
    if (link_ != nullptr && link_->State().window) live_->MoveTo(*link_->State().window);
  }
  ui_->SetBeforeNewFrame([this] { display_->NewFrame(); });
  if (options_.window) {
    console_ = std::make_unique<hostui::ConsoleWindow>(*host_);
    ui_->SetExtraUi([this] { console_->Draw(); });
  }
  return true;
}

// A run that stopped before the plugin loaded leaves nothing behind.
void App::ForgetFailedStart() {
  TearDown();
  std::error_code ignored;
  if (trace_.IsOpen()) {
    trace_.Abandon();
    // Only a file this run may have made: --trace /dev/stdout names a
    // device of the whole system.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(*options_.trace, ignored))) {
      std::filesystem::remove(*options_.trace, ignored);
    }
  }
  if (!cfgExisted_) std::filesystem::remove(options_.dataDir / "cfg", ignored);
  if (!dataDirExisted_) std::filesystem::remove(options_.dataDir, ignored);
}

void App::Frame() {
  // A trace that stopped inside a callback is let go here, outside every
  // callback, so that no event is made for it any more.
  if (traceFailed_ && !traceLetGo_) {
    host_->SetTraceSink(nullptr);
    traceLetGo_ = true;
  }
  if (display_ && !display_->PollEvents(*ui_)) quit_ = true;
  if (live_ != nullptr && link_ != nullptr) {
    if (const std::optional<WindowPlace> moved = live_->TakeMoved()) link_->WindowPlaced(*moved);
  }
  // Between frames, outside every plugin callback, so a reload may close
  // any module.
  if (watch_) watch_->Poll(ModuleWatch::Clock::now());
  ui_->Frame();
  if (display_) display_->Present(ui_->DrawData());
  // Typed lines run here, between frames, as --exec lines do.
  if (console_) console_->RunEntered();
}

void App::Frames(long count) {
  for (long i = 0; i < count && !quit_; ++i) Frame();
}

void App::ExecuteLine(const std::string& line) {
  if (!host_->Execute(line)) linesFailed_ = true;
}

bool App::RunAction(const Action& action, std::string* error) {
  return action.option->run(*this, action, error);
}

bool App::MainJob(std::string* error) {
  for (int i = 0; i < options_.fps; ++i) Frame();
  std::error_code ignored;
  const std::filesystem::path data = std::filesystem::absolute(options_.dataDir, ignored);
#ifdef TICKWELL_RENDER
  const std::filesystem::path frame = std::filesystem::absolute(kMainJobFrame, ignored);
  if (!Screenshot(frame, error)) return false;
  std::cout << ForOutput("Frame written to " + frame.u8string()) << std::endl;
#else
  (void)error;
  std::cout << "This build cannot render: no " << kMainJobFrame << " written" << std::endl;
#endif
  std::cout << ForOutput("Data folder: " + data.u8string()) << std::endl;
  return true;
}

bool App::Interactive(std::string* /*error*/) {
  const ActionRunner run = [this](const Action& action, std::string* failure) {
    return RunAction(action, failure);
  };
#if !defined(_WIN32)
  // Time passes at a terminal as in the game; piped lines stay repeatable,
  // with frames only where they ask for them. A person at a terminal has
  // read each answer as it came (an .exec among the lines included, which
  // ExecuteLine counted); a script piping lines in has only the exit status
  // to go by.
  if (StandardInputIsTerminal()) {
    const bool failedBefore = linesFailed_;
    RunTerminalConsole(std::cout, *host_, run, display_ != nullptr, [this] { Frame(); }, options_.fps,
                       options_.dataDir);
    linesFailed_ = failedBefore;
    return true;
  }
#endif
  const bool terminal = StandardInputIsTerminal();
  const bool failedBefore = linesFailed_;
  bool lineFailed = false;
  RunConsole(UnbufferedInput(), std::cout, *host_, run, display_ != nullptr, terminal, &lineFailed);
  linesFailed_ = terminal ? failedBefore : linesFailed_ || lineFailed;
  return true;
}

// At --fps in wall time: the driver's vsync does not pace a window where it
// has no effect (a software renderer, a virtual screen), and frames run
// back to back would take a core for a clock that changes once a second.
// A frame that comes late moves the next deadline, rather than a burst of
// frames catching up.
bool App::LiveUntilClosed() {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.fps));
  Clock::time_point next = Clock::now();
  while (!quit_) {
    Frame();
    next += period;
    const Clock::time_point now = Clock::now();
    if (next < now) {
      next = now;
    } else {
      std::this_thread::sleep_until(next);
    }
  }
  return true;
}

bool App::Screenshot(const std::filesystem::path& file, std::string* error) {
#ifdef TICKWELL_RENDER
  if (host_->FrameNumber() == 0) {
    *error = "no frame to write to " + file.u8string() + " yet: run frames first";
    return false;
  }
  std::vector<unsigned char> pixels = display_->ReadPixels(ui_->DrawData());
  const int width = display_->Width();
  const int height = display_->Height();
  return hostui::WritePng(file, width, height, pixels, error);
#else
  *error = "this build cannot render: no " + file.u8string();
  return false;
#endif
}

}  // namespace hostapp
