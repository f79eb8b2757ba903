// The canvas handed to a drawable: each call is recorded by the frame, traced
// and passed to the backend that draws; and the default backend, which only
// measures.
#include "frames.h"

using pluginsdk::detail::CanvasState;

CanvasWrapper::CanvasWrapper(std::shared_ptr<CanvasState> state) : state_(std::move(state)) {}

void CanvasWrapper::SetPosition(Vector2F position) {
  // Without a state, or once its live flag is false, the call is dropped before the host is
  // reached.
  if (!state_ || !state_->live) return;
  // Kept for later: the backend hears of the position only with the next FillBox or DrawString,
  // which pass it along.
  state_->position = position;
  hostrt::CanvasCall& call = state_->host->Record(hostrt::CanvasCall::Op::SetPosition);
  call.position = position;
  state_->host->TraceCanvas(call);
}

void CanvasWrapper::SetColor(LinearColor color) {
  if (!state_ || !state_->live) return;
  // Like the position, the color stays in the state until something is drawn with it.
  state_->color = color;
  hostrt::CanvasCall& call = state_->host->Record(hostrt::CanvasCall::Op::SetColor);
  call.color = color;
  state_->host->TraceCanvas(call);
}

void CanvasWrapper::FillBox(Vector2 size) {
  if (!state_ || !state_->live) return;
  hostrt::detail::Frames& frames = *state_->host;
  hostrt::CanvasCall& call = frames.Record(hostrt::CanvasCall::Op::FillBox);
  call.size = size;
  frames.TraceCanvas(call);
  frames.Backend().FillBox(state_->position, size, state_->color);
}

Vector2F CanvasWrapper::GetStringSize(std::string text, float xScale, float yScale) {
  // A dead canvas measures every text as a default Vector2F and records nothing.
  if (!state_ || !state_->live) return {};
  hostrt::detail::Frames& frames = *state_->host;
  // Measured first, because the text is moved into the record below and is not usable afterwards.
  const Vector2F result = frames.Backend().MeasureText(text, xScale, yScale);
  hostrt::CanvasCall& call = frames.Record(hostrt::CanvasCall::Op::GetStringSize);
  call.text = std::move(text);
  call.xScale = xScale;
  call.yScale = yScale;
  call.result = result;
  frames.TraceCanvas(call);
  return result;
}

void CanvasWrapper::DrawString(std::string text, float xScale, float yScale, bool dropShadow, bool wrapText) {
  if (!state_ || !state_->live) return;
  hostrt::detail::Frames& frames = *state_->host;
  // Drawn before the record takes the text by move; the other way round the backend would get a
  // moved-from string.
  frames.Backend().DrawText(state_->position, text, xScale, yScale, state_->color, dropShadow, wrapText);
  hostrt::CanvasCall& call = frames.Record(hostrt::CanvasCall::Op::DrawString);
  call.text = std::move(text);
  call.xScale = xScale;
  call.yScale = yScale;
  call.dropShadow = dropShadow;
  call.wrap = wrapText;
  frames.TraceCanvas(call);
}

namespace hostrt {

FixedMetricsCanvas FixedMetricsCanvas::Constant(Vector2F size) {
  // The zero metrics are never used: MeasureText returns the constant size before it reads them.
  FixedMetricsCanvas canvas(0, 0);
  canvas.constant_ = true;
  canvas.constantSize_ = size;
  return canvas;
}

Vector2F FixedMetricsCanvas::MeasureText(const std::string& text, float xScale, float yScale) {
  if (constant_) return constantSize_;
  // Counts bytes, not characters, and always one line: with a charWidth_ of 8, five bytes at
  // xScale 2 are 80 wide, and a two-byte UTF-8 letter counts twice.
  return Vector2F{static_cast<float>(text.size()) * charWidth_ * xScale, lineHeight_ * yScale};
}

}  // namespace hostrt
