// The 2-D canvas handed to drawables once per rendered frame.
#pragma once

#include <memory>
#include <string>

#include "pluginsdk/api.h"
#include "pluginsdk/types.h"

namespace pluginsdk::detail {
struct CanvasState;
}

// Positions are in screen pixels, origin top left, y downward. A handle is
// valid only during the drawable call it was passed to; afterwards it is
// inert.
class PLUGINSDK_API CanvasWrapper {
 public:
  explicit CanvasWrapper(std::shared_ptr<pluginsdk::detail::CanvasState> state);

  void SetPosition(Vector2F position);
  void SetColor(LinearColor color);
  void FillBox(Vector2 size);
  Vector2F GetStringSize(std::string text, float xScale = 1, float yScale = 1);
  void DrawString(std::string text, float xScale, float yScale, bool dropShadow, bool wrapText = false);

 private:
  std::shared_ptr<pluginsdk::detail::CanvasState> state_;
};
