#include "terminal_input.h"

#if !defined(_WIN32)

#include <histedit.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>

#include "history_file.h"
#include "hostcommon/common.h"
#include "terminal_wait.h"

namespace hostapp {
namespace {

constexpr const char* kPrompt = "tickwell> ";
constexpr int kPromptWidth = 10;
constexpr int kDefaultColumns = 80;
// What the wait hands libedit for a Ctrl-C. With ISIG on, as libedit leaves
// it, the key itself never arrives as a character: it is a SIGINT.
constexpr wchar_t kInterruptKey = L'\x03';

// This thread's character set while it lives: libedit decodes keys and
// measures text by it, and the plugins' frames keep the program's own.
class ThreadLocale {
 public:
  explicit ThreadLocale(locale_t locale) : before_(locale != nullptr ? uselocale(locale) : nullptr) {}
  ~ThreadLocale() {
    if (before_ != nullptr) uselocale(before_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

 private:
  locale_t before_;
};

// libedit moves the cursor about, which a terminal without cursor
// addressing (an editor's shell buffer sets TERM=dumb) cannot show.
bool CanEdit(std::FILE* out) {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0 && isatty(fileno(out)) != 0;
}

int Columns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// Where the typed lines come from. Console lines printed while one is typed
// go where it stood: Hide makes room for them, Show puts it back below.
class LineSource {
 public:
  virtual ~LineSource() = default;
  // False at the end of input, or when a frame threw.
  virtual bool Next(std::string* line) = 0;
  virtual void Hide() = 0;
  virtual void Show() = 0;
  // The character set the frames run with.
  virtual locale_t FrameLocale() const { return LC_GLOBAL_LOCALE; }
};

// Lines as the terminal's line discipline hands them over: the prompt again
// after console lines, since the half-typed line cannot be redrawn.
class PlainLines : public LineSource {
 public:
  PlainLines(int in, std::ostream& out, FrameWait& wait, SignalGuard& signals)
      : in_(in), out_(out), wait_(wait), signals_(signals) {}

  bool Next(std::string* line) override {
    out_ << kPrompt << std::flush;
    for (;;) {
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return true;
      }
      if (ended_) {
        if (pending_.empty()) return false;
        *line = std::exchange(pending_, {});
        return true;
      }
      if (!wait_.Wait()) return false;
      if (signals_.TakeInterrupt()) {
        // The terminal has dropped what was typed.
        pending_.clear();
        out_ << '\n' << kPrompt << std::flush;
        continue;
      }
      signals_.TakeResize();
      signals_.TakeContinue();
      char buffer[4096];
      const ssize_t got = read(in_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = true;
        continue;
      }
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  void Hide() override { out_ << '\n'; }
  void Show() override { out_ << kPrompt << std::flush; }

 private:
  int in_;
  std::ostream& out_;
  FrameWait& wait_;
  SignalGuard& signals_;
  std::string pending_;  // read, not yet handed out
  bool ended_ = false;
};

// Lines edited with libedit: its keys read through the shared wait, ours
// bound over its own, the history kept in a file.
class EditedLines : public LineSource {
 public:
  EditedLines(const TerminalStreams& streams, std::ostream& out, FrameWait& wait, SignalGuard& signals,
              ConsoleNames names, std::filesystem::path historyFile)
      : streams_(streams),
        out_(out),
        wait_(wait),
        signals_(signals),
        names_(std::move(names)),
        kept_(std::move(historyFile)) {}

  ~EditedLines() override {
    // el_end gives the terminal back its settings from before.
    if (editor_ != nullptr) el_end(editor_);
    if (past_ != nullptr) history_end(past_);
    if (utf8_ != nullptr) freelocale(utf8_);
  }

  // False if libedit cannot take the terminal.
  bool Start() {
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8_ == nullptr) utf8_ = newlocale(LC_CTYPE_MASK, "", nullptr);
    const ThreadLocale text(utf8_);
    signals_.KeepTerminalSettings();
    editor_ = el_init("tickwell-host", streams_.in, streams_.out, stderr);
    if (editor_ == nullptr) return false;
    past_ = history_init();
    HistEvent event;
    history(past_, &event, H_SETSIZE, static_cast<int>(HistoryFile::kEntries));
    history(past_, &event, H_SETUNIQUE, 1);
    std::string off;
    keepHistory_ = kept_.Load(past_, &off);
    if (!keepHistory_) out_ << hostcommon::VisibleOnTerminal(off) << '\n' << std::flush;
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(
        editor_, EL_PROMPT, +[](EditLine*) { return const_cast<char*>(kPrompt); });
    el_set(editor_, EL_HIST, history, past_);
    el_set(
        editor_, EL_GETCFN, +[](EditLine* self, wchar_t* key) { return Of(self)->NextKey(key); });
    // The wide form keeps our static names as they are; the narrow one
    // copies them and never frees the copies (libedit says so itself), a
    // leak that the sanitizers report at every exit.
    el_wset(
        editor_, EL_ADDFN, L"tkw-complete", L"complete a console name",
        +[](EditLine* self, int) { return Of(self)->CompleteWord(); });
    el_wset(
        editor_, EL_ADDFN, L"tkw-interrupt", L"drop the line being typed",
        +[](EditLine* self, int) { return Of(self)->Interrupt(); });
    BindKeys();
    // The user's own ~/.editrc has the last word.
    SourceEditrc();
    return true;
  }

  bool Next(std::string* line) override {
    int count = 0;
    const char* text = nullptr;
    {
      programLocale_ = uselocale(nullptr);
      const ThreadLocale keys(utf8_);
      text = el_gets(editor_, &count);
    }
    if (text == nullptr || count <= 0) return false;
    // Keys typed while the line runs wait unseen, and an end of input among
    // them is not lost, as the terminal's own line discipline would lose
    // it when libedit takes the terminal again.
    el_set(editor_, EL_PREP_TERM, 1);
    line->assign(text, static_cast<std::size_t>(count));
    if (line->back() == '\n') line->pop_back();
    if (line->find_first_not_of(" \t") != std::string::npos) Remember(*line);
    return true;
  }

  // Back to the prompt's first column, and the prompt and line gone.
  void Hide() override {
    const ThreadLocale text(utf8_);
    const LineInfoW* now = el_wline(editor_);
    const int rows = RowsBefore(now->buffer, now->cursor);
    out_ << '\r';
    if (rows > 0) out_ << "\x1b[" << rows << 'A';
    out_ << "\x1b[J" << std::flush;
  }

  void Show() override { el_set(editor_, EL_REFRESH); }

  locale_t FrameLocale() const override { return programLocale_; }

 private:
  static EditedLines* Of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<EditedLines*>(self);
  }

  // Our keys, in the key map the editor uses now; in vi mode in both of its
  // maps, the one for typing and the one for commands.
  void BindKeys() {
    const char* mode = nullptr;
    el_get(editor_, EL_EDITOR, &mode);
    const bool vi = mode != nullptr && std::strcmp(mode, "vi") == 0;
    for (const char* map : {"", "-a"}) {
      if (*map != '\0' && !vi) continue;
      const auto bind = [&](const char* key, const char* function) {
        if (*map == '\0') {
          el_set(editor_, EL_BIND, key, function, nullptr);
        } else {
          el_set(editor_, EL_BIND, map, key, function, nullptr);
        }
      };
      bind("^I", "tkw-complete");
      bind("^C", "tkw-interrupt");
      bind("^R", "em-inc-search-prev");
      // Home and End as xterm, the Linux console and tmux send them.
      for (const char* home : {"\\e[H", "\\eOH", "\\e[1~", "\\e[7~"}) bind(home, "ed-move-to-beg");
      for (const char* end : {"\\e[F", "\\eOF", "\\e[4~", "\\e[8~"}) bind(end, "ed-move-to-end");
      bind("\\e[3~", "ed-delete-next-char");
    }
  }

  // The person's editrc ($EDITRC, else ~/.editrc), read as el_source reads
  // it, but a line at a time: a line that chooses a key map (`bind -v`, or
  // `bind -e`) starts that map afresh and would drop our keys, so they are
  // bound again right after it. Choosing vi mode alone thus keeps Tab's
  // completion and Ctrl-C's line drop, and a line further on that binds
  // those keys itself still has the last word.
  void SourceEditrc() {
    if (getuid() != geteuid() || getgid() != getegid()) return;  // as el_source
    std::string file;
    if (const char* named = std::getenv("EDITRC")) {
      file = named;
    } else if (const char* home = std::getenv("HOME")) {
      file = std::string(home) + "/.editrc";
    }
    std::ifstream in(file);
    if (file.empty() || !in) return;
    Tokenizer* words = tok_init(nullptr);
    for (std::string line; std::getline(in, line);) {
      const std::size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#') continue;
      int count = 0;
      const char** argv = nullptr;
      tok_reset(words);
      if (tok_str(words, line.c_str(), &count, &argv) != 0 || count == 0) continue;
      el_parse(editor_, count, argv);
      if (ChoosesKeyMap(count, argv)) BindKeys();
    }
    tok_end(words);
  }

  // `bind -e` or `bind -v`, the command perhaps for this program alone
  // ("tickwell-host:bind -v").
  static bool ChoosesKeyMap(int count, const char** argv) {
    std::string command = argv[0];
    if (const std::size_t colon = command.find(':'); colon != std::string::npos) command.erase(0, colon + 1);
    if (command != "bind") return false;
    for (int i = 1; i < count; ++i) {
      if (std::strcmp(argv[i], "-e") == 0 || std::strcmp(argv[i], "-v") == 0) return true;
    }
    return false;
  }

  void Remember(const std::string& line) {
    // A line the same as the last is kept once, as libedit keeps it.
    HistEvent event;
    const bool again = history(past_, &event, H_FIRST) == 0 && event.str != nullptr && line == event.str;
    history(past_, &event, H_ENTER, line.c_str());
    std::string off;
    if (keepHistory_ && !again && !kept_.Append(line, &off)) {
      keepHistory_ = false;
      out_ << hostcommon::VisibleOnTerminal(off) << '\n' << std::flush;
    }
  }

  // The rows the prompt and `text` take before the cursor, under the UTF-8
  // locale; a character the locale cannot measure counts as one column.
  int RowsBefore(const wchar_t* begin, const wchar_t* end) const {
    int columns = kPromptWidth;
    for (const wchar_t* c = begin; c < end; ++c) columns += std::max(1, wcwidth(*c));
    return columns / Columns(streams_.out);
  }

  // To the first column below the line being typed, which stays.
  void LeaveLine() {
    const LineInfoW* now = el_wline(editor_);
    const int below = RowsBefore(now->buffer, now->lastchar) - RowsBefore(now->buffer, now->cursor);
    out_ << '\r' << std::string(static_cast<std::size_t>(below) + 1, '\n') << std::flush;
  }

  // One key for libedit, read once it has come; frames run meanwhile.
  int NextKey(wchar_t* key) {
    std::mbstate_t state{};
    for (;;) {
      if (!wait_.Wait()) return -1;
      if (signals_.TakeInterrupt()) {
        *key = kInterruptKey;
        return 1;
      }
      const bool resumed = signals_.TakeContinue();
      if (signals_.TakeResize() || resumed) {
        // A shell that stopped the program has set the terminal back for
        // itself; libedit sets its own again from what it finds.
        if (resumed) {
          el_set(editor_, EL_PREP_TERM, 0);
          el_set(editor_, EL_PREP_TERM, 1);
        }
        el_resize(editor_);
        Hide();
        el_set(editor_, EL_REFRESH);
        continue;
      }
      char byte = 0;
      const ssize_t got = read(fileno(streams_.in), &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return got == 0 ? 0 : -1;
      const std::size_t used = std::mbrtowc(key, &byte, 1, &state);
      if (used == static_cast<std::size_t>(-2)) continue;  // more bytes of one character
      if (used == static_cast<std::size_t>(-1)) {
        state = {};  // not a character of the terminal's encoding: dropped
        continue;
      }
      return 1;
    }
  }

  // Ctrl-C: the line typed so far stays on the screen but is not run, and a
  // fresh prompt starts below it, as in a shell.
  unsigned char Interrupt() {
    LeaveLine();
    const LineInfoW* now = el_wline(editor_);
    const int after = static_cast<int>(now->lastchar - now->cursor);
    const int all = static_cast<int>(now->lastchar - now->buffer);
    el_cursor(editor_, after);
    el_deletestr(editor_, all);
    el_set(editor_, EL_REFRESH);
    return CC_NORM;
  }

  // Tab, as Complete has it: what fits inserted, else listed below the line.
  unsigned char CompleteWord() {
    const LineInfo* now = el_line(editor_);
    const Completion completion = Complete(std::string(now->buffer, now->lastchar),
                                           static_cast<std::size_t>(now->cursor - now->buffer), names_);
    if (completion.None()) return CC_REFRESH_BEEP;
    if (!completion.insert.empty()) {
      el_insertstr(editor_, completion.insert.c_str());
      return CC_REFRESH;
    }
    LeaveLine();
    out_ << ListInColumns(completion.listed, Columns(streams_.out)) << std::flush;
    el_set(editor_, EL_REFRESH);
    return CC_NORM;
  }

  const TerminalStreams& streams_;
  std::ostream& out_;
  FrameWait& wait_;
  SignalGuard& signals_;
  ConsoleNames names_;
  HistoryFile kept_;          // the lines typed, across runs
  bool keepHistory_ = false;  // in `kept_`
  locale_t utf8_ = nullptr;
  locale_t programLocale_ = LC_GLOBAL_LOCALE;
  EditLine* editor_ = nullptr;
  History* past_ = nullptr;
};

}  // namespace

struct TerminalInput::Impl {
  Impl(std::ostream& out_, TerminalHooks hooks_, const std::filesystem::path& historyFile,
       TerminalStreams streams_)
      : out(out_),
        hooks(std::move(hooks_)),
        streams(std::move(streams_)),
        signals(fileno(streams.in)),
        wait(
            fileno(streams.in), streams.now, hooks.fps, [this] { RunFrame(); }, signals) {
    if (CanEdit(streams.out)) {
      auto edited = std::make_unique<EditedLines>(streams, out, wait, signals, hooks.names, historyFile);
      if (edited->Start()) {
        signals.LinesAreEdited();
        source = std::move(edited);
      }
    }
    if (source == nullptr) source = std::make_unique<PlainLines>(fileno(streams.in), out, wait, signals);
  }

  bool ReadLine(std::string* line) {
    signals.LineStarts();
    waiting = true;
    wait.Start();
    const bool read = source->Next(line);
    signals.LineEnds();
    waiting = false;
    hidden = false;
    if (std::exception_ptr failure = wait.TakeFailure()) std::rethrow_exception(failure);
    return read;
  }

  void RunFrame() {
    {
      const ThreadLocale program(source->FrameLocale());
      hooks.frame();
    }
    if (hidden) {
      hidden = false;
      source->Show();
    }
  }

  void Print(const std::string& line) {
    if (waiting && !hidden) {
      hidden = true;
      source->Hide();
    }
    out << line << '\n' << std::flush;
  }

  std::ostream& out;
  TerminalHooks hooks;
  TerminalStreams streams;
  SignalGuard signals;
  FrameWait wait;
  // After the signals, which outlive it: ending the editor sets the
  // terminal back before the handlers are.
  std::unique_ptr<LineSource> source;
  bool waiting = false;  // a line is being typed
  bool hidden = false;   // console lines were printed where it stood
};

TerminalInput::TerminalInput(std::ostream& out, TerminalHooks hooks, const std::filesystem::path& historyFile,
                             TerminalStreams streams)
    : impl_(std::make_unique<Impl>(out, std::move(hooks), historyFile, std::move(streams))) {}

TerminalInput::~TerminalInput() = default;

bool TerminalInput::ReadLine(std::string* line) { return impl_->ReadLine(line); }

void TerminalInput::Print(const std::string& line) { impl_->Print(line); }

}  // namespace hostapp

#endif
