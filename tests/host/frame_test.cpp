// The frame clock, timers and the canvas that drawables receive.
#include "host_test_support.h"

namespace {

using hostrt::CanvasCall;
using hosttest::HostWithFixture;
using testsupport::TempFolder;

// Runs frames until the timer set by `command` at frame `setAt` fires, and
// returns that frame (0 if it has not fired after `limit` frames).
std::uint64_t FiringFrame(int fps, const std::string& delay, std::uint64_t setAt, std::uint64_t limit = 400) {
  std::uint64_t fired = 0;  // outlives the host, whose sink writes it
  // Each call has a folder and a host of its own, so the frame rate can differ and the frame count
  // starts at 0.
  TempFolder dir;
  hostrt::Host host(hostrt::HostOptions{dir.path(), fps});
  std::string error;
  if (host.LoadPlugin(FIXTURE_GOOD, &error) == nullptr) {
    // ASSERT_NE cannot be used here, since it returns without a value and this function has to
    // give one.
    ADD_FAILURE() << error;
    return 0;
  }
  host.SetConsoleSink([&](const std::string& line) {
    // The timer set by fx_timeout writes "timer" and its name to the console. The sink runs while
    // that frame does, so FrameNumber() is the frame in which the timer fired.
    if (line == "timer t") fired = host.FrameNumber();
  });
  while (host.FrameNumber() < setAt) host.RunFrame();
  host.Execute("fx_timeout " + delay + " t");
  while (fired == 0 && host.FrameNumber() < setAt + limit) host.RunFrame();
  return fired;
}

TEST(Timers, FireInTheFirstFrameAtOrAfterTheDelay) {
  // Frame n stands at n / fps seconds. At 60 fps a delay of 0.0166 s is just under one step and
  // fires in frame 1, while 0.0167 s is just over and waits for frame 2; 0.1 s at 144 fps is 14.4
  // steps, so frame 15. 1.1 s at 240 fps must give 264, not 265 through a rounding error. Zero,
  // negative and nan delays fire in the next frame.
  const struct {
    int fps;
    const char* delay;
    std::uint64_t setAt;
    std::uint64_t frame;
  } cases[] = {
      {60, "0.1", 0, 6},    {60, "0.1", 10, 16},  {60, "0.05", 0, 3},   {60, "0.3", 0, 18},
      {60, "1", 0, 60},     {60, "100", 0, 6000}, {60, "0.0166", 0, 1}, {60, "0.0167", 0, 2},
      {30, "0.1", 0, 3},    {144, "0.1", 0, 15},  {50, "0.02", 0, 1},   {1000, "0.001", 0, 1},
      {240, "1.1", 0, 264}, {1, "2.5", 0, 3},     {60, "0", 0, 1},      {60, "0", 5, 6},
      {60, "-1", 3, 4},     {60, "nan", 0, 1},
  };
  for (const auto& c : cases) {
    // The limit of 7000 leaves room for the longest case, 100 s at 60 fps, which takes 6000
    // frames.
    EXPECT_EQ(FiringFrame(c.fps, c.delay, c.setAt, 7000), c.frame)
        << c.delay << " s at " << c.fps << " fps set in frame " << c.setAt;
  }
  // An infinite delay does not fire; the 0 here means that 200 frames went by without it.
  EXPECT_EQ(FiringFrame(60, "inf", 0, 200), 0u);
}

class FrameTest : public HostWithFixture {};

TEST_F(FrameTest, TimersRunOnceInOrderAndThoseSetByTimersWaitAFrame) {
  // 0.1 s is 6 steps and 0.09 s is 5.4, so both are due in frame 6. There a runs before b because
  // it was set first, although its delay is longer. The timer "first" runs a command that sets
  // "second" with no delay, and that one waits for frame 2.
  host_.Execute("fx_timeout 0.1 a; fx_timeout 0.09 b; fx_timeout 0 first \"fx_timeout 0 second\"");
  std::vector<std::string> byFrame;
  for (int i = 0; i < 8; ++i) {
    host_.RunFrame();
    // Reading the new lines after each frame ties them to the frame that wrote them.
    for (const std::string& line : NewLines())
      byFrame.push_back(std::to_string(host_.FrameNumber()) + " " + line);
  }
  EXPECT_EQ(byFrame, (std::vector<std::string>{"1 timer first", "2 timer second", "6 timer a", "6 timer b"}));
}

TEST_F(FrameTest, FramesAreNumberedFromOneAtWholeSteps) {
  EXPECT_EQ(host_.FrameNumber(), 0u);
  EXPECT_EQ(host_.Now(), 0.0);
  for (int i = 0; i < 3; ++i) host_.RunFrame();
  EXPECT_EQ(host_.FrameNumber(), 3u);
  // Three steps at 60 frames a second: 3 / 60 = 0.05 s.
  EXPECT_DOUBLE_EQ(host_.Now(), 0.05);
}

// A backend that remembers what reached it, to see the canvas's position and
// colour state passed on.
class RememberingBackend : public hostrt::FixedMetricsCanvas {
 public:
  // The base class measures text with 8 by 16 for each byte, and the expected sizes below are
  // worked out from these numbers.
  RememberingBackend() : FixedMetricsCanvas(8, 16) {}
  // Position and colour come in as arguments. What SetPosition and SetColor were given therefore
  // shows up here with the next box or text drawn.
  void FillBox(Vector2F position, Vector2 size, LinearColor color) override {
    log.push_back("box " + Text(position) + " " + std::to_string(size.X) + "x" + std::to_string(size.Y) +
                  " " + Text(color));
  }
  void DrawText(Vector2F position, const std::string& text, float xScale, float yScale, LinearColor color,
                bool shadow, bool wrap) override {
    // The two flags leave a mark only when set, so a text logged without them was drawn with
    // neither.
    log.push_back("text " + Text(position) + " " + text + " " + std::to_string(xScale) + " " +
                  std::to_string(yScale) + " " + Text(color) + (shadow ? " shadow" : "") +
                  (wrap ? " wrap" : ""));
  }
  std::vector<std::string> log;

 private:
  // std::to_string writes six decimals for a float, which is why the expected log has 80.000000
  // but gives the whole-number box size as 10x20.
  static std::string Text(Vector2F v) { return std::to_string(v.X) + "," + std::to_string(v.Y); }
  static std::string Text(LinearColor c) {
    return std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) + "," +
           std::to_string(c.A);
  }
};

TEST_F(FrameTest, CanvasCallsAreRecordedMeasuredAndPassedOn) {
  RememberingBackend backend;
  host_.SetCanvasBackend(&backend);
  // Sets the text for the plugin's drawable. The drawing itself happens in RunFrame.
  host_.Execute("fx_draw hello");
  host_.RunFrame();
  const std::vector<CanvasCall>& calls = host_.LastFrameCanvasCalls();
  // An assertion that stops the test, because the checks below index all five calls.
  ASSERT_EQ(calls.size(), 5u);
  for (const CanvasCall& call : calls) EXPECT_EQ(call.frame, 1u);
  EXPECT_EQ(calls[0].op, CanvasCall::Op::GetStringSize);
  EXPECT_EQ(calls[0].text, "hello");
  EXPECT_EQ(calls[0].xScale, 2);
  EXPECT_EQ(calls[0].yScale, 3);
  EXPECT_EQ(calls[0].result.X, 80);  // 5 bytes x 8 x 2
  EXPECT_EQ(calls[0].result.Y, 48);  // 16 x 3
  EXPECT_EQ(calls[1].op, CanvasCall::Op::SetPosition);
  EXPECT_EQ(calls[1].position.X, 80);
  EXPECT_EQ(calls[1].position.Y, 48);
  EXPECT_EQ(calls[2].op, CanvasCall::Op::SetColor);
  EXPECT_EQ(calls[2].color.G, 2.5f);
  EXPECT_EQ(calls[3].op, CanvasCall::Op::FillBox);
  EXPECT_EQ(calls[3].size.X, 10);
  EXPECT_EQ(calls[3].size.Y, 20);
  EXPECT_EQ(calls[4].op, CanvasCall::Op::DrawString);
  EXPECT_EQ(calls[4].text, "hello");
  EXPECT_FALSE(calls[4].dropShadow);
  EXPECT_FALSE(calls[4].wrap);
  EXPECT_EQ(backend.log,
            (std::vector<std::string>{
                "box 80.000000,48.000000 10x20 1.000000,2.500000,3.000000,4.000000",
                "text 80.000000,48.000000 hello 2.000000 3.000000 1.000000,2.500000,3.000000,4.000000"}));

  // Gives the same size for any text and does not apply the scale: the result stays 200.7, not
  // twice that.
  hostrt::FixedMetricsCanvas constant = hostrt::FixedMetricsCanvas::Constant({200.7f, 20.6f});
  host_.SetCanvasBackend(&constant);
  host_.Execute("fx_draw \"a much longer text\"");
  host_.RunFrame();
  EXPECT_EQ(host_.LastFrameCanvasCalls().at(0).result.X, 200.7f);
  EXPECT_EQ(host_.LastFrameCanvasCalls().at(0).result.Y, 20.6f);
  // The list holds the latest frame's calls only, so its first entry already belongs to frame 2.
  EXPECT_EQ(host_.LastFrameCanvasCalls().at(0).frame, 2u);

  // Goes back to the default metrics. It also ends the host's use of the two backends, which are
  // locals of this test and must not be drawn on after it.
  host_.SetCanvasBackend(nullptr);
  host_.RunFrame();
  // The text set before is still in place, so its 18 bytes are drawn again: 18 x 8 x 2 = 288.
  EXPECT_EQ(host_.LastFrameCanvasCalls().at(0).result.X, 18 * 8 * 2);

  // With an empty text the drawable makes no canvas call, so the list for that frame is empty.
  host_.Execute("fx_draw \"\"");
  host_.RunFrame();
  EXPECT_TRUE(host_.LastFrameCanvasCalls().empty());
}

TEST_F(FrameTest, ACanvasKeptPastItsDrawableCallDoesNothing) {
  host_.Execute("fx_draw keep");
  host_.RunFrame();
  ASSERT_EQ(host_.LastFrameCanvasCalls().size(), 5u);
  host_.Execute("fx_late_draw");
  // The late calls are not recorded: the list still has the five made during the frame.
  EXPECT_EQ(host_.LastFrameCanvasCalls().size(), 5u);
  // The next frames draw on a fresh canvas; the kept one stays dead.
  host_.Execute("fx_draw other");
  host_.RunFrame();
  host_.RunFrame();
  host_.Execute("fx_late_draw");
  EXPECT_EQ(host_.LastFrameCanvasCalls().size(), 5u);
  EXPECT_EQ(host_.LastFrameCanvasCalls().back().text, "other");
  // One line for each fx_late_draw. Measuring on the dead canvas gives 0 and does not throw.
  EXPECT_EQ(NewLines(), (std::vector<std::string>{"late size 0.000000", "late size 0.000000"}));
}

TEST_F(FrameTest, AThrowingDrawableIsLoggedAndTheFrameGoesOn) {
  // The text "throw" makes the drawable throw. The timer shows that the rest of the frame still
  // runs.
  host_.Execute("fx_draw throw; fx_timeout 0 next");
  host_.RunFrame();
  host_.RunFrame();
  // The calls made before the throw stay in the list.
  EXPECT_EQ(host_.LastFrameCanvasCalls().size(), 5u);
  // Timers run before drawables in a frame, so "timer next" comes first. The second frame throws
  // the same error again and adds no line.
  EXPECT_EQ(NewLines(), (std::vector<std::string>{"timer next",
                                                  "Plugin fixture_good threw in its drawable: drawable failed"}));
}

// A call that throws the same every frame writes its line once; the
// repeats are counted, and the count is written when the failure changes
// and when the plugin is unloaded. The trace has every one.
TEST_F(FrameTest, ARepeatedFailureIsWrittenOnceAndCountedUntilItChangesOrThePluginGoes) {
  std::vector<std::string> threw;
  host_.SetTraceSink([&](const std::string& line) {
    // The test needs only the events for throws, so other trace lines are left out.
    if (line.find("\"event\":\"threw\"") != std::string::npos) threw.push_back(line);
  });
  const std::string failed = "Plugin fixture_good threw in its drawable: drawable failed";
  const std::string other = "Plugin fixture_good threw in its drawable: other";
  host_.Execute("fx_draw throw");
  // One failure is written and the other 1,234 are counted. The number is large enough to show the
  // comma in the message.
  for (int i = 0; i < 1235; ++i) host_.RunFrame();
  // No count is written as long as the same failure goes on.
  EXPECT_EQ(NewLines(), std::vector<std::string>{failed});
  host_.Execute("fx_draw \"throw other\"");
  host_.RunFrame();
  host_.RunFrame();
  // The new error closes the count of the old one first and then gets a line of its own. Its
  // second throw is counted in turn.
  EXPECT_EQ(NewLines(), (std::vector<std::string>{failed + " (and 1,234 times more)", other}));
  host_.UnloadPlugin(plugin_);
  // The open count is written last, after the plugin's own closing lines, and a single repeat
  // reads "1 time".
  EXPECT_EQ(NewLines(), (std::vector<std::string>{"fixture: onUnload", "fixture: destroyFn",
                                                  "fixture: object destroyed", "fixture: module closing",
                                                  other + " (and 1 time more)"}));
  // 1235 throws with the first error and 2 with the second, none folded together in the trace.
  ASSERT_EQ(threw.size(), 1237u);
  EXPECT_EQ(threw.front(),
            R"({"event":"threw","plugin":"fixture_good","call":"drawable","error":"drawable failed"})");
  EXPECT_EQ(threw.back(), R"({"event":"threw","plugin":"fixture_good","call":"drawable","error":"other"})");
}

}  // namespace
