// tickwell-host.exe as a Windows user starts it: a new process with a wide
// command line, the module found beside the program, a trace and the
// settings file written into the data folder.
#include <gtest/gtest.h>

#include <string>

#include "WindowsTestSupport.h"

namespace {

// Runs the program to its end and returns its exit code, or -1 when it
// could not be started.
long RunProgram(const std::wstring& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring mutableLine = commandLine;
  if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<long>(code);
}

std::wstring Quoted(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

TEST(HostProgram, RunsTheModuleHeadlessAndWritesTraceAndSettings) {
  wintest::TempFolder data("tickwell-host-data");
  const auto trace = data.path() / "trace.jsonl";
  const std::wstring line = Quoted(wintest::ProgramFolder() / "tickwell-host.exe") + L" --data-dir " +
                            Quoted(data.path()) + L" --trace " + Quoted(trace) +
                            L" --frames 12 --set tkw_format=time_12h --frames 2";
  ASSERT_EQ(RunProgram(line), 0);

  const std::string events = wintest::ReadBytes(trace);
  EXPECT_NE(events.find("\"text\":\"Tikka Plugin loaded!\""), std::string::npos) << events.substr(0, 400);
  EXPECT_NE(events.find("\"op\":\"DrawString\""), std::string::npos) << "the clock was drawn";
  // The 12-hour text ends in AM or PM.
  EXPECT_TRUE(events.find(" AM\",") != std::string::npos || events.find(" PM\",") != std::string::npos);

  const std::string cfg = wintest::ReadBytes(data.path() / "cfg" / "tikka.cfg");
  EXPECT_NE(cfg.find("tkw_format \"time_12h\" //Clock time format\r\n"), std::string::npos) << cfg;
}

}  // namespace
