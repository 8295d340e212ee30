// A picture that steps through frames on a timer (MuAnimation), and the busy spinner built on it.
// The frames are named pictures; a hidden, disabled or locked image holds its frame.
#pragma once

#include <mui/MuElement.h>

#include <plat/TimerManager.h>

#include <string>
#include <vector>

namespace mui {

class MuImage;

class MuAnimation : public plat::Timer::Callback {
 public:
  // The image, with the id and the first picture, goes into parent.
  MuAnimation(MuContainer* parent, const char* id, int intervalMs, const char* firstPicture,
              Size pictureSize);
  ~MuAnimation() override;

  void addFrame(const char* picture) { frames_.emplace_back(picture); }
  void setFrame(int index);
  // Shows the image and steps it; false stops, hides it and goes back to the first frame.
  void start(bool run);

  MuImage* image() const { return image_; }
  int frame() const { return index_; }
  const std::vector<std::string>& frames() const { return frames_; }
  bool running() const { return timer_.isRunning(); }

  bool timerFired(plat::Timer* timer) override;

 private:
  MuImage* image_;
  Size size_;
  std::vector<std::string> frames_;
  plat::Timer timer_{this};
  int index_ = 0;
  const int intervalMs_;
};

// Twelve frames every 100 ms, "spinner00" to "spinner11" or, in black, "spinnerblack00" to
// "spinnerblack11"; on a dark colour scheme the colours swap so the spinner stays visible.
class MuSpinner : public MuAnimation {
 public:
  static constexpr int kWhite = 0, kBlack = 1;

  MuSpinner(MuContainer* parent, int colour, Size pictureSize);
};

}  // namespace mui
