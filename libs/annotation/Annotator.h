// The annotator on the X display: one override-redirect ARGB window per RandR monitor (or only
// the chosen one), topmost, with an empty input shape so that clicks reach what lies below,
// painted with cairo into the window's background pixmap. Translucent drawing needs a
// compositing manager; where none runs, or the screen has no 32-bit visual, the annotator makes
// no windows (an ARGB window would cover the screen in black) and tells the server it cannot
// draw, asking again every second. Main thread only.
#pragma once

#include <annotation/AnnotatorBase.h>

#include <memory>
#include <string>

namespace os {
class XDisplay;
class XConnectionWatch;
}  // namespace os

namespace annotation {

class Annotator : public AnnotatorBase {
 public:
  // displayName null: $DISPLAY.
  explicit Annotator(io::MsgIpc* channel, const char* displayName = nullptr, Clock clock = nullptr);
  ~Annotator() override;

  void start() override;
  void redrawWindow(Window* window) override;
  std::vector<std::unique_ptr<Window>> createWindows() override;

 private:
  struct XState;
  std::string displayName_;
  std::unique_ptr<XState> x_;
  bool ready_ = false;
  bool noCompositorSaid_ = false;
};

// The "-annotator" process: connects to the server's launch pipe in args, draws until the
// server closes the channel; returns the exit code.
int annotatorMain(char** args);

}  // namespace annotation
