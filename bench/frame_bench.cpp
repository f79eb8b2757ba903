// One frame of the clock through the host runtime, beside the floor module
// that makes the same canvas calls with the least possible work, and a frame
// with the clock switched off. The canvas is the host's default recording
// backend: calls are recorded and measured, nothing is rasterised.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_support.h"
#include "clock/ClockText.h"

namespace {

using Op = hostrt::CanvasCall::Op;

const std::vector<Op> kClockOps = {Op::GetStringSize, Op::SetPosition, Op::SetColor,  Op::FillBox,
                                   Op::SetPosition,   Op::SetColor,    Op::DrawString};

std::vector<Op> LastOps(hostrt::Host& host) {
  std::vector<Op> ops;
  for (const hostrt::CanvasCall& call : host.LastFrameCanvasCalls()) ops.push_back(call.op);
  return ops;
}

// The measured frames, out of line so that an instruction count can take them
// alone, without the frames that set the host up (bench/run --instructions).
[[gnu::noinline]] void LoopFrames(benchmark::State& state, hostrt::Host& host) {
  for (auto _ : state) host.RunFrame();
}

// A benchmark of the wrong work is worse than none: check the frame first.
bool DrawsTheClock(benchmark::State& state, hostrt::Host& host) {
  host.RunFrame();
  if (LastOps(host) != kClockOps) {
    state.SkipWithError("the frame did not make the seven clock calls");
    return false;
  }
  return true;
}

void BM_DrawClockFrame(benchmark::State& state) {
  bench::LoadedHost loaded(state, testsupport::kModulePath);
  if (!loaded.ok() || !DrawsTheClock(state, loaded.host())) return;
  LoopFrames(state, loaded.host());
}
BENCHMARK(BM_DrawClockFrame);

void BM_FloorFrame(benchmark::State& state) {
  bench::LoadedHost loaded(state, FLOOR_MODULE_PATH);
  if (!loaded.ok() || !DrawsTheClock(state, loaded.host())) return;
  LoopFrames(state, loaded.host());
}
BENCHMARK(BM_FloorFrame);

void BM_HiddenFrame(benchmark::State& state) {
  bench::LoadedHost loaded(state, testsupport::kModulePath);
  if (!loaded.ok()) return;
  loaded.host().GetCvar("tkw_show").setValue(0);
  loaded.host().RunFrame();
  if (!loaded.host().LastFrameCanvasCalls().empty()) {
    state.SkipWithError("the hidden clock still drew");
    return;
  }
  LoopFrames(state, loaded.host());
}
BENCHMARK(BM_HiddenFrame);

// Not a target: the share of the clock frame that the text alone takes (a
// string stream filled with put_time), for telling where the time goes.
void BM_BuildClockText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BuildClockText("time_date"));
}
BENCHMARK(BM_BuildClockText);

}  // namespace
