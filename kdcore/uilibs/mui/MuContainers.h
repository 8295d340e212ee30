// The containers besides the box layout: a frame (one child with margins and a decoration), a
// scroll area (one child that scrolls when it does not fit), a splitter (panes with draggable
// sashes) and a pager (pages of which one shows, with optional tabs).
#pragma once

#include <mui/MuElement.h>

namespace mui {

class MuFrame : public MuContainerSingle {
 public:
  static constexpr int kPlain = 0, kTitled = 1, kHeader = 2, kFooter = 3, kBordered = 4;

  static MuFrame* create(MuContainer* parent, const char* id, const char* title, int type);

  MuFrame(MuElement* parent, const char* id, int type);

  // Horizontal, then vertical.
  virtual void setMargin(Point margin) { this->margin = margin; }
  // Shown by a titled frame (null for none).
  virtual const char* getTitle() { return nullptr; }

  const char* typeName() const override { return "frame"; }
  plat::DString dumpState() override;

  const int type;
  Point margin;
};

class MuScroll : public MuContainerSingle {
 public:
  static constexpr int kVertical = 1, kHorizontal = 2, kBorder = 4;
  // The extent asked of a child in a direction that scrolls.
  static constexpr int kUnbounded = 1073741823;

  static MuScroll* create(MuContainer* parent, const char* id, int style);

  MuScroll(MuElement* parent, const char* id, int style)
      : MuContainerSingle(parent, id), scrollStyle(style) {}

  virtual Point getScrollPos() { return {}; }
  virtual void setScrollPos(Point p) {}
  virtual void setMaxSize(Size size);
  virtual Size borderSize() { return {}; }
  virtual int hScrollBarHeight() { return 0; }
  virtual int vScrollBarWidth() { return 0; }
  // What the border and the scroll bars that may show take.
  virtual Size frameExtent();

  // Which bars the view needs and the child's size; view shrinks by the bars.
  void computeChildSize(Size& view, Size& childSize, bool& hBar, bool& vBar);
  void checkHorizontalBar(bool& hBar, bool vBar, Size& view, Size& childSize);
  void checkVerticalBar(bool& vBar, bool hBar, Size& view, Size& childSize);

  int getHeightForWidth(int width) override;
  int getWidth(int height) override;
  const char* typeName() const override { return "scroll"; }
  plat::DString dumpState() override;

  const int scrollStyle;
  int maxWidth = 2147483647;
  int maxHeight = 2147483647;
};

class MuSplitter : public MuContainer {
 public:
  static MuSplitter* create(MuContainer* parent, const char* id, int orientation, bool thin,
                            bool keepSizes);

  MuSplitter(MuElement* parent, const char* id, int orientation, bool thin, bool keepSizes)
      : MuContainer(parent, id), orientation(orientation), thin(thin), keepSizes(keepSizes) {}
  ~MuSplitter() override;

  virtual int sashThickness() { return thin ? 3 : 5; }
  virtual void showPane(bool visible, int index);
  // The back-end captures the pointer and shows the resize cursor.
  virtual void beginDrag(int extent, const kdutil::MouseEvent& event) = 0;
  virtual void endDrag(const kdutil::MouseEvent& event) = 0;
  virtual void hoverSash(const kdutil::MouseEvent& event) {}

  void setPaneSize(int extent, int index);
  void setPaneLimits(int index, int minimum, int extent);
  std::vector<int> getPaneSizes();
  std::vector<int> sashOffsets();
  int sashPosition(int index);
  int sashThicknessAt(int index);
  // The sash under the coordinate along the axis, -1 for none.
  int sashAt(int c);
  int previousVisiblePane(int index);
  int minExtentAfter(int index);

  MuElement* getChild(int index) override;
  int getChildCount() override { return static_cast<int>(children.size()); }
  void addChild(MuElement* element) override;
  void eraseChild(MuElement* element) override;
  void removeAllChildren() override;
  void relayout() override;
  void layoutChildren() override;
  int getWidth(int height) override;
  int getHeightForWidth(int width) override;
  bool mouseEvent(const kdutil::MouseEvent& event) override;
  const char* typeName() const override { return "splitter"; }
  plat::DString dumpState() override;

  bool dragging() const { return dragging_; }

  const int orientation;
  const bool thin;
  const bool keepSizes;

 private:
  struct Pane {
    int minimum;
    int extent;
    std::unique_ptr<MuElement> element;
  };

  bool alongX() const { return orientation == 0; }
  int naturalExtent(MuElement* e);
  int extentAlong(Size s) const { return alongX() ? s.width : s.height; }
  void placeAt(Pane& pane, int pos, int extent, int cross);

  std::vector<Pane> children;
  bool dragging_ = false;
  int sash_ = -1;
  int dragStart_ = 0;
  int dragStartExtent_ = 0;
};

class MuPager : public MuContainer {
 public:
  static constexpr int kTabs = 0;

  static MuPager* create(MuContainer* parent, const char* id, int type);

  MuPager(MuElement* parent, const char* id, int type) : MuContainer(parent, id), type(type) {}
  ~MuPager() override;

  virtual void pageTitleChanged(int index) {}
  virtual void selectionChanged() {}

  void setPageTitle(MuElement* element, const char* title);
  const char* pageTitle(int index) const;
  // The user's choice: Changed follows. An invalid index is fatal.
  void selectPage(int index);
  // From code: no event; an invalid index does nothing.
  void select(int index);
  int selected() const { return selected_; }

  MuElement* getChild(int index) override;
  int getChildCount() override { return static_cast<int>(pages.size()); }
  void addChild(MuElement* element) override;
  void eraseChild(MuElement* element) override;
  void removeAllChildren() override;
  // Shows the selected page and hides the others.
  void layoutChildren() override;
  const char* typeName() const override { return "pager"; }
  plat::DString dumpState() override;
  plat::DString dumpItems() override;
  bool performAction(const char* action, const char* argument) override;

  const int type;

 private:
  struct Page {
    std::unique_ptr<MuElement> element;
    plat::String title;
  };

  bool isValid(int i) const { return i >= 0 && i < static_cast<int>(pages.size()); }

  std::vector<Page> pages;
  int selected_ = 0;
};

}  // namespace mui
