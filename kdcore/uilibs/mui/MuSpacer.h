// An element without a native peer that only takes room: its natural size, or what its layout
// gives it.
#pragma once

#include <mui/MuElement.h>

namespace mui {

class MuSpacer : public MuElement {
 public:
  static MuSpacer* create(MuContainer* container, int naturalWidth, int naturalHeight);

  MuSpacer(MuElement* parent, int naturalWidth, int naturalHeight)
      : MuElement(parent, nullptr, nullptr), natural_{naturalWidth, naturalHeight} {}

  void show(bool visible) override { shown_ = visible; }
  bool isVisible() override { return shown_; }
  void setSize(Size size) override { size_ = size; }
  Size getSize() override { return shown_ ? size_ : Size{}; }
  void setPos(Point p) override { pos_ = p; }
  Point getPos() override { return pos_; }
  int getWidth(int) override { return natural_.width; }
  int getHeightForWidth(int) override { return natural_.height; }
  const char* typeName() const override { return "spacer"; }
  plat::DString dumpState() override {
    return plat::DString("%d,%d %dx%d", pos_.x, pos_.y, size_.width, size_.height);
  }

 private:
  Size natural_;
  Size size_;
  Point pos_;
  bool shown_ = true;
};

}  // namespace mui
