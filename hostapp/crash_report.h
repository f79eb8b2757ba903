// STUB until the real one lands
#pragma once
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
namespace hostapp {
constexpr int kStackRequestSignal = SIGUSR2;
void InstallCrashHandlers(int reportFd);
struct CrashFrame { std::uint64_t address = 0; std::string modulePath; std::uint64_t offset = 0; std::string function; std::string source; };
struct CrashReport { int signal = 0; int code = 0; std::uint64_t faultAddress = 0; bool hasFaultAddress = false; bool stackRequest = false; bool mainThread = true; std::vector<std::uint64_t> frames; std::string maps; };
bool ParseCrashReport(std::string_view bytes, CrashReport* report);
std::vector<CrashFrame> Symbolise(const CrashReport& report);
std::string CrashReason(const CrashReport& report);
std::string FrameLine(const CrashFrame& frame, int index);
}
