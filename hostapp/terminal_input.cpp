#include "terminal_input.h"

#if !defined(_WIN32)

#include <histedit.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include "history_file.h"
#include "hostcommon/common.h"
#include "line_completer.h"

namespace hostapp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPrompt = "tickwell> ";
constexpr int kPromptWidth = 10;
constexpr int kDefaultColumns = 80;
// What the wait hands libedit for a Ctrl-C. With ISIG on, as libedit leaves
// it, the key itself never arrives as a character: it is a SIGINT.
constexpr wchar_t kInterruptKey = L'\x03';

// What the signal handlers saw, for the wait to act on between frames.
volatile sig_atomic_t gInterrupted = 0;
volatile sig_atomic_t gResized = 0;
volatile sig_atomic_t gContinued = 0;

extern "C" void NoteSignal(int signal) {
  if (signal == SIGINT) gInterrupted = 1;
  if (signal == SIGWINCH) gResized = 1;
  if (signal == SIGCONT) gContinued = 1;
}

bool SignalNoted() { return gInterrupted != 0 || gResized != 0 || gContinued != 0; }

// The terminal's settings from before libedit changed them.
termios gTerminalBefore{};

// Ctrl-C while a line runs stops the program, as it always has, but with
// the terminal as it found it: libedit's settings stay on between lines, so
// that keys typed meanwhile wait for the next line as typed.
extern "C" void RestoreTerminalAndStop(int signal) {
  tcsetattr(STDIN_FILENO, TCSANOW, &gTerminalBefore);
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(signal, &stop, nullptr);
  raise(signal);
}

// Handles `signal` while it lives, as it did before again after. Without
// SA_RESTART, so that the signal ends a wait in poll at once.
class SignalHandler {
 public:
  // With no handler, it is left as it is until Set.
  explicit SignalHandler(int signal, void (*handler)(int) = nullptr) : signal_(signal) {
    sigaction(signal_, nullptr, &before_);
    if (handler != nullptr) Set(handler);
  }
  ~SignalHandler() { Restore(); }
  SignalHandler(const SignalHandler&) = delete;
  SignalHandler& operator=(const SignalHandler&) = delete;

  void Set(void (*handler)(int)) {
    const struct sigaction action = Action(handler);
    sigaction(signal_, &action, nullptr);
  }
  void Restore() { sigaction(signal_, &before_, nullptr); }

 private:
  static struct sigaction Action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return action;
  }

  int signal_;
  struct sigaction before_ {};
};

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
bool CanEdit() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0 && isatty(STDOUT_FILENO) != 0;
}

int Columns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// The rows the prompt and `text` take before the cursor, under the UTF-8
// locale; a character the locale cannot measure counts as one column.
int RowsBefore(const wchar_t* begin, const wchar_t* end) {
  int columns = kPromptWidth;
  for (const wchar_t* c = begin; c < end; ++c) columns += std::max(1, wcwidth(*c));
  return columns / Columns();
}

}  // namespace

struct TerminalInput::Impl {
  Impl(std::ostream& out_, TerminalHooks hooks_, std::filesystem::path historyFile_)
      : out(out_),
        hooks(std::move(hooks_)),
        kept(std::move(historyFile_)),
        period(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hooks.fps))) {}

  ~Impl() {
    // el_end gives the terminal back its settings from before.
    if (editor != nullptr) el_end(editor);
    if (past != nullptr) history_end(past);
    if (utf8 != nullptr) freelocale(utf8);
  }

  static Impl* Of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return static_cast<Impl*>(self);
  }

  bool StartEditor() {
    utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) utf8 = newlocale(LC_CTYPE_MASK, "", nullptr);
    const ThreadLocale text(utf8);
    tcgetattr(STDIN_FILENO, &gTerminalBefore);
    editor = el_init("tickwell-host", stdin, stdout, stderr);
    if (editor == nullptr) return false;
    past = history_init();
    HistEvent event;
    history(past, &event, H_SETSIZE, static_cast<int>(HistoryFile::kEntries));
    history(past, &event, H_SETUNIQUE, 1);
    std::string off;
    keepHistory = kept.Load(past, &off);
    if (!keepHistory) out << hostcommon::VisibleOnTerminal(off) << '\n' << std::flush;
    el_set(editor, EL_CLIENTDATA, this);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(
        editor, EL_PROMPT, +[](EditLine*) { return const_cast<char*>(kPrompt); });
    el_set(editor, EL_HIST, history, past);
    el_set(
        editor, EL_GETCFN, +[](EditLine* self, wchar_t* key) { return Of(self)->NextKey(key); });
    // The wide form keeps our static names as they are; the narrow one
    // copies them and never frees the copies (libedit says so itself), a
    // leak that the sanitizers report at every exit.
    el_wset(
        editor, EL_ADDFN, L"tkw-complete", L"complete a console name",
        +[](EditLine* self, int) { return Of(self)->CompleteWord(); });
    el_wset(
        editor, EL_ADDFN, L"tkw-interrupt", L"drop the line being typed",
        +[](EditLine* self, int) { return Of(self)->Interrupt(); });
    BindKeys();
    // The user's own ~/.editrc has the last word.
    SourceEditrc();
    return true;
  }

  // Our keys, in the key map the editor uses now; in vi mode in both of its
  // maps, the one for typing and the one for commands.
  void BindKeys() {
    const char* mode = nullptr;
    el_get(editor, EL_EDITOR, &mode);
    const bool vi = mode != nullptr && std::strcmp(mode, "vi") == 0;
    for (const char* map : {"", "-a"}) {
      if (*map != '\0' && !vi) continue;
      const auto bind = [&](const char* key, const char* function) {
        if (*map == '\0') {
          el_set(editor, EL_BIND, key, function, nullptr);
        } else {
          el_set(editor, EL_BIND, map, key, function, nullptr);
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
      el_parse(editor, count, argv);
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

  bool ReadLine(std::string* line) {
    interrupt.Set(NoteSignal);
    waiting = true;
    due = Clock::now() + period;
    const bool read = editor != nullptr ? EditedLine(line) : PlainLine(line);
    if (editor != nullptr) {
      interrupt.Set(RestoreTerminalAndStop);
    } else {
      interrupt.Restore();
    }
    waiting = false;
    hidden = false;
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    return read;
  }

  bool EditedLine(std::string* line) {
    int count = 0;
    const char* text = nullptr;
    {
      programLocale = uselocale(nullptr);
      const ThreadLocale keys(utf8);
      text = el_gets(editor, &count);
    }
    if (text == nullptr || count <= 0) return false;
    // Keys typed while the line runs wait unseen, and an end of input among
    // them is not lost, as the terminal's own line discipline would lose
    // it when libedit takes the terminal again.
    el_set(editor, EL_PREP_TERM, 1);
    line->assign(text, static_cast<std::size_t>(count));
    if (line->back() == '\n') line->pop_back();
    if (line->find_first_not_of(" \t") != std::string::npos) {
      // A line the same as the last is kept once, as libedit keeps it.
      HistEvent event;
      const bool again = history(past, &event, H_FIRST) == 0 && event.str != nullptr && *line == event.str;
      history(past, &event, H_ENTER, line->c_str());
      std::string off;
      if (keepHistory && !again && !kept.Append(*line, &off)) {
        keepHistory = false;
        out << hostcommon::VisibleOnTerminal(off) << '\n' << std::flush;
      }
    }
    return true;
  }

  // Lines as the terminal's line discipline hands them over: the prompt
  // again after console lines, since the half-typed line cannot be redrawn.
  bool PlainLine(std::string* line) {
    out << kPrompt << std::flush;
    for (;;) {
      if (const std::size_t end = pending.find('\n'); end != std::string::npos) {
        *line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return true;
      }
      if (ended) {
        if (pending.empty()) return false;
        *line = std::exchange(pending, {});
        return true;
      }
      if (!Wait()) return false;
      if (gInterrupted != 0) {
        // The terminal has dropped what was typed.
        gInterrupted = 0;
        pending.clear();
        out << '\n' << kPrompt << std::flush;
        continue;
      }
      gResized = gContinued = 0;
      char buffer[4096];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended = true;
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Until standard input has something to read or a signal came, running
  // each frame as it falls due. False if a frame threw (`failure` holds it).
  bool Wait() {
    for (;;) {
      if (SignalNoted()) return true;
      const Clock::time_point now = Clock::now();
      if (now >= due) {
        if (!RunFrame()) return false;
        continue;
      }
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
      const int ready = poll(&input, 1, static_cast<int>(wait));
      // An error or a hang-up is for read to tell.
      if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
    }
  }

  bool RunFrame() {
    try {
      const ThreadLocale program(programLocale);
      hooks.frame();
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
    // A frame that ran late is not made up for, as a game drops it.
    due = std::max(due + period, Clock::now());
    if (hidden) {
      hidden = false;
      if (editor != nullptr) {
        el_set(editor, EL_REFRESH);
      } else {
        out << kPrompt << std::flush;
      }
    }
    return true;
  }

  void Print(const std::string& line) {
    if (waiting && !hidden) {
      hidden = true;
      if (editor != nullptr) {
        EraseLine();
      } else {
        out << '\n';
      }
    }
    out << line << '\n' << std::flush;
  }

  // Back to the prompt's first column, and the prompt and line gone.
  void EraseLine() {
    const ThreadLocale text(utf8);
    const LineInfoW* now = el_wline(editor);
    const int rows = RowsBefore(now->buffer, now->cursor);
    out << '\r';
    if (rows > 0) out << "\x1b[" << rows << 'A';
    out << "\x1b[J" << std::flush;
  }

  // To the first column below the line being typed, which stays.
  void LeaveLine() {
    const LineInfoW* now = el_wline(editor);
    const int below = RowsBefore(now->buffer, now->lastchar) - RowsBefore(now->buffer, now->cursor);
    out << '\r' << std::string(static_cast<std::size_t>(below) + 1, '\n') << std::flush;
  }

  // One key for libedit, read once it has come; frames run meanwhile.
  int NextKey(wchar_t* key) {
    std::mbstate_t state{};
    for (;;) {
      if (!Wait()) return -1;
      if (gInterrupted != 0) {
        gInterrupted = 0;
        *key = kInterruptKey;
        return 1;
      }
      if (gResized != 0 || gContinued != 0) {
        // A shell that stopped the program has set the terminal back for
        // itself; libedit sets its own again from what it finds.
        if (std::exchange(gContinued, 0) != 0) {
          el_set(editor, EL_PREP_TERM, 0);
          el_set(editor, EL_PREP_TERM, 1);
        }
        gResized = 0;
        el_resize(editor);
        EraseLine();
        el_set(editor, EL_REFRESH);
        continue;
      }
      char byte = 0;
      const ssize_t got = read(STDIN_FILENO, &byte, 1);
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
    const LineInfoW* now = el_wline(editor);
    const int after = static_cast<int>(now->lastchar - now->cursor);
    const int all = static_cast<int>(now->lastchar - now->buffer);
    el_cursor(editor, after);
    el_deletestr(editor, all);
    el_set(editor, EL_REFRESH);
    return CC_NORM;
  }

  // Tab, as Complete has it: what fits inserted, else listed below the line.
  unsigned char CompleteWord() {
    const LineInfo* now = el_line(editor);
    const Completion completion = Complete(std::string(now->buffer, now->lastchar),
                                           static_cast<std::size_t>(now->cursor - now->buffer), hooks.names);
    if (completion.None()) return CC_REFRESH_BEEP;
    if (!completion.insert.empty()) {
      el_insertstr(editor, completion.insert.c_str());
      return CC_REFRESH;
    }
    LeaveLine();
    out << ListInColumns(completion.listed, Columns()) << std::flush;
    el_set(editor, EL_REFRESH);
    return CC_NORM;
  }

  std::ostream& out;
  TerminalHooks hooks;
  HistoryFile kept;  // the lines typed, across runs
  Clock::duration period;
  Clock::time_point due;
  bool waiting = false;  // a line is being typed
  bool hidden = false;   // console lines were printed where it stood
  std::exception_ptr failure;
  // With libedit:
  locale_t utf8 = nullptr;
  locale_t programLocale = LC_GLOBAL_LOCALE;
  EditLine* editor = nullptr;
  History* past = nullptr;
  bool keepHistory = false;  // in `kept`
  SignalHandler interrupt{SIGINT};
  std::unique_ptr<SignalHandler> resize;
  std::unique_ptr<SignalHandler> resume;
  // Without it:
  std::string pending;  // read, not yet handed out
  bool ended = false;
};

TerminalInput::TerminalInput(std::ostream& out, TerminalHooks hooks, const std::filesystem::path& historyFile)
    : impl_(std::make_unique<Impl>(out, std::move(hooks), historyFile)) {
  if (CanEdit() && impl_->StartEditor()) {
    impl_->resize = std::make_unique<SignalHandler>(SIGWINCH, NoteSignal);
    impl_->resume = std::make_unique<SignalHandler>(SIGCONT, NoteSignal);
  }
}

TerminalInput::~TerminalInput() = default;

bool TerminalInput::ReadLine(std::string* line) { return impl_->ReadLine(line); }

void TerminalInput::Print(const std::string& line) { impl_->Print(line); }

}  // namespace hostapp

#endif
