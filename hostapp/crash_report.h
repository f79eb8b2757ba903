// What the host writes when a plugin kills it, and how the supervisor reads
// it back. Linux only (POSIX signals, /proc, ELF).
//
// Two sides, two sets of rules:
// - The child that runs the plugins installs the handlers. They run when the
//   process is already broken (a bad pointer, a corrupt heap, no stack
//   left), so they only make system calls: no allocation, no stdio, no
//   locks. They write one raw report to a descriptor the supervisor reads,
//   then the process dies of the signal it got, as it would have without
//   them.
// - The supervisor reads the report once the child is gone and turns it into
//   text with ordinary C++: it parses it, finds the modules and lines of the
//   addresses (elfutils' libdw) and names the reason.
//
// Errors: the child side cannot report any (a handler that fails writes less;
// the report is framed so that a cut one still reads). The supervisor side
// returns what it could read: ParseCrashReport false for no report at all,
// Symbolise a frame with only its address where nothing more is known.
//
// The raw report is text, one "key value" line each, between markers:
//
//   TICKWELL-CRASH-BEGIN 1
//   signal 11
//   code 1
//   address 0x0              only for signals that carry one (SEGV, BUS, ILL, FPE, TRAP)
//   pc 0x55d0c8a01234        where the thread was: the faulting instruction
//   sp 0x7ffd2a1f0e80
//   pid 4242
//   tid 4242
//   main-thread 1            1 when tid == pid
//   stack-request 0          1 for kStackRequestSignal: a report of a thread that hangs
//   frame 0x55d0c8a01234     the pc again, then each return address, outermost last
//   frame ...
//   skipped 15872            frames left out of a deep stack: the innermost 128 and the
//   frame ...                outermost 32 are written
//   maps                     /proc/self/maps, byte for byte, up to the "end-maps" line
//   ...
//   end-maps
//   TICKWELL-CRASH-END
//
// The important lines come first, since the process may die while writing:
// a report cut anywhere still gives every whole line before the cut.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostapp {

// -- The child's side ---------------------------------------------------------

// The signal the supervisor's watchdog sends (with tgkill) to the thread that
// runs a plugin call which does not come back. Its handler writes the report
// and returns; the supervisor then ends the process itself.
inline constexpr int kStackRequestSignal = SIGUSR2;

// Installs the process's handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP and kStackRequestSignal, each writing its report to
// `reportFd` (a pipe's write end; kept open by the caller), and gives the
// calling thread an alternate signal stack, so that a stack overflow there is
// reported too. Call it once, early, on the thread that runs the plugins;
// a second call only changes the descriptor.
//
// In a build with AddressSanitizer, SIGSEGV, SIGBUS and SIGFPE stay the
// sanitizer's: our handler notes the fault and hands it to the sanitizer's,
// which prints its own report and aborts; the SIGABRT handler then writes the
// raw report of the noted fault. The process then dies of SIGABRT, while the
// report names the signal of the fault.
void InstallCrashHandlers(int reportFd);

// Gives the calling thread an alternate signal stack of its own, freed when
// the thread ends, so that its stack overflowing is reported rather than
// killing the process silently. Threads start without one. No-op if it has
// one of ours already.
void UseAlternateStackOnThisThread();

// -- The supervisor's side ----------------------------------------------------

struct CrashFrame {
  std::uint64_t address = 0;
  // The mapped file that holds the address; empty when none does (then
  // `offset` is the address itself), or a pseudo-name such as "[vdso]".
  std::string modulePath;
  // The address as the module file's own virtual address (the address less
  // the module's load bias), as `nm` and `addr2line` count.
  std::uint64_t offset = 0;
  // Demangled; empty when the module has no symbol there.
  std::string function;
  // "file.cpp:12", file name without folder; empty when the module carries
  // no line information there.
  std::string source;
  // A function the compiler inlined into the next frame's: the same
  // address, and `source` is the line inside it.
  bool inlined = false;
};

struct CrashReport {
  int signal = 0;
  int code = 0;  // si_code
  std::uint64_t faultAddress = 0;
  bool hasFaultAddress = false;
  std::uint64_t stackPointer = 0;
  bool hasStackPointer = false;
  int pid = 0;
  int tid = 0;
  bool stackRequest = false;
  bool mainThread = false;
  // frames[0] is the exact instruction; the others are return addresses.
  std::vector<std::uint64_t> frames;
  // A deep stack (a runaway recursion) has its innermost frames and its
  // outermost ones; this many between frames[skippedAfter - 1] and
  // frames[skippedAfter] are left out. Number the frames after the gap on
  // from the skipped ones.
  int skippedFrames = 0;
  std::size_t skippedAfter = 0;
  std::string maps;       // /proc/self/maps as the child saw it
  bool complete = false;  // the end marker was read: nothing was cut
};

// Reads the last report in `bytes` that got as far as its signal line. Bytes
// before it (other output) are skipped; a report cut short gives its whole
// lines. False when there is none.
bool ParseCrashReport(std::string_view bytes, CrashReport* report);

// The frames of the report with their modules, offsets, functions and lines,
// read from the module files named in its maps (the files as they are now:
// a file replaced since the crash gives its module name and offset only). An
// address where the compiler inlined functions gives a frame for each,
// innermost first, then the function that holds them.
std::vector<CrashFrame> Symbolise(const CrashReport& report);

// What killed it, in a few words: "SIGSEGV at address 0x0", "SIGSEGV at
// address 0x7ffd... (stack overflow)", "SIGFPE (integer divide by zero)",
// "SIGABRT", "SIGUSR2 (stack request)".
std::string CrashReason(const CrashReport& report);

// A signal's name ("SIGSEGV"), or "signal N" for one without.
std::string SignalText(int signal);

// One line of a backtrace:
//   "  #0 Tickwell.so+0x1a2b Tickwell::DrawClock(CanvasWrapper) at DrawClock.cpp:42"
// The function and the file:line appear where known; an inlined function's
// line ends in " (inlined)".
std::string FrameLine(const CrashFrame& frame, int index);

}  // namespace hostapp
