/*
 * Steps an image through a list of named pictures on a timer, and builds the twelve-frame spinner
 * on it. start shows the image and runs the timer, or stops it and rewinds to frame 0; each firing
 * advances one frame and wraps around.
 */
#include <mui/MuAnimation.h>
#include <mui/MuControls.h>

#include <plat/DString.h>
#include <plat/getColor.h>

namespace mui {

MuAnimation::MuAnimation(MuContainer* parent, const char* id, int intervalMs,
                         const char* firstPicture, Size pictureSize)
    : image_(MuImage::create(parent, id, firstPicture, pictureSize)),
      size_(pictureSize),
      intervalMs_(intervalMs) {}

MuAnimation::~MuAnimation() = default;

void MuAnimation::setFrame(int index) {
  // Out-of-range indexes are ignored, so setFrame(0) with no frames does nothing.
  if (index < 0 || index >= static_cast<int>(frames_.size())) return;
  index_ = index;
  image_->setImage(frames_[index].c_str(), size_);
  image_->invalidate({});
}

void MuAnimation::start(bool run) {
  image_->show(run);
  if (run) {
    timer_.start(intervalMs_);
  } else {
    timer_.stop();
    setFrame(0);
  }
}

bool MuAnimation::timerFired(plat::Timer*) {
  if (frames_.empty()) return false;
  // A hidden or inactive image holds its frame; otherwise 12 frames step from index 11 back to 0.
  if (!image_->isVisible() || !image_->isActive()) return true;
  setFrame((index_ + 1) % static_cast<int>(frames_.size()));
  return true;
}

namespace {

std::string spinnerPicture(int colour, int frame) {
  // kBlack with frame 3 gives "spinnerblack03"; any other colour gives "spinner03".
  plat::DString name("spinner%s%02d", colour == MuSpinner::kBlack ? "black" : "", frame);
  return name.c_str();
}

}  // namespace

MuSpinner::MuSpinner(MuContainer* parent, int colour, Size pictureSize)
    : MuAnimation(parent, "spinner", 100, spinnerPicture(colour, 0).c_str(), pictureSize) {
  int shown = colour;
  // Only the first picture uses the requested colour; on a dark scheme all twelve frames use the
  // swapped one.
  if (plat::isDarkMode()) shown = colour == kBlack ? kWhite : kBlack;
  for (int i = 0; i < 12; ++i)
    addFrame(spinnerPicture(shown, i).c_str());
  image()->show(false);
}

}  // namespace mui
