// The box layout most dialogs are built from: children in a column (vertical) or a row
// (horizontal), each natural (measured), fixed or stretched by weight along the axis, and
// filling, or aligned in, the cross direction.
#pragma once

#include <mui/MuElement.h>

namespace mui {

class MuLayout : public MuContainer {
 public:
  static constexpr int kVertical = 0;
  static constexpr int kHorizontal = 1;

  // The low four bits of a child's mode: how it is sized along the axis.
  static constexpr int kNatural = 0;
  static constexpr int kFixed = 1;
  static constexpr int kStretch = 2;
  // The high four bits: its cross alignment.
  static constexpr int kFill = 0x00;
  static constexpr int kStart = 0x10;
  static constexpr int kEnd = 0x20;
  static constexpr int kCentre = 0x30;

  // moveChild's places.
  static constexpr int kFront = 0, kBack = 1, kBefore = 2, kAfter = 3;

  static MuLayout* create(MuContainer* parent, const char* id, int orientation);

  MuLayout(MuElement* parent, const char* id, int orientation);
  ~MuLayout() override;

  // A child's sizing and alignment, and its size (fixed) or weight (stretch).
  virtual void setChildMode(MuElement* element, int mode, int size);
  // The back-end re-stacks its windows in child order.
  virtual void childOrderChanged() {}

  void moveChild(MuElement* element, int where, MuElement* reference);
  // A fixed spacer that, with the spacing after it, takes the indent; with stretchRest the
  // children added later stretch with weight 1.
  void addIndent(bool stretchRest);

  MuElement* getChild(int index) override;
  int getChildCount() override { return static_cast<int>(children.size()); }
  void addChild(MuElement* element) override;
  void eraseChild(MuElement* element) override;
  void removeAllChildren() override;
  void layoutChildren() override;
  int getHeightForWidth(int width) override;
  int getWidth(int height) override;
  void checkLayout(MuLayoutCheckObserver* reporter) override;
  const char* typeName() const override { return "layout"; }
  plat::DString dumpState() override;

  int orientation() const { return orientation_; }
  int childMode(MuElement* element) const;

  int spacing;
  int defaultMode = kNatural;

 private:
  struct Entry {
    std::unique_ptr<MuElement> element;
    int mode;
    int size;
  };
  using Entries = std::vector<Entry>;

  Entries::iterator find(MuElement* element);
  // The extent along the axis for the cross extent, and the cross extent for the axis extent.
  int measureAlong(int cross);
  int measureCross(int along);
  int alongOf(MuElement* e, int cross) const;
  int crossOf(MuElement* e, int along) const;

  int orientation_;
  Entries children;
};

}  // namespace mui
