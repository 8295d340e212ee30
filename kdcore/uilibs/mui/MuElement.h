// The portable toolkit's element model: every window is a tree of elements built in code, a
// dialog at the root, containers inside it and controls at the leaves.
//
// An element keeps what the toolkit decides (identity, place in the tree, enable and lock state,
// text style, observers); everything visual goes to its native peer (MuCommon), which a back-end
// attaches: the headless one (mui/MuHeadless.h) or a display's. Elements are made through the
// creators the back-end installs (mui/MuCreators.h) and are owned by their container.
//
// Lengths are device pixels, positions are relative to the parent element. Setting a value from
// code sends no event; the user's actions and automation actions send the same events.
//
// User-interface thread only: delivery is synchronous and re-entrant, nothing locks.
#pragma once

#include <plat/DString.h>
#include <plat/Markup.h>
#include <plat/String.h>
#include <rfb/Rect.h>

#include <kdutil/MouseEvent.h>

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace mui {

class MuDialog;
class MuElement;

enum MuEventType {
  Changed = 0,
  Activated = 1,
  ItemActivated = 2,
  DialogClosed = 3,
  DialogActivated = 4,
  DialogDeactivated = 5,
  DialogLaidOut = 6,
  ThemeChanged = 7,
};

struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

class MuObserver {
 public:
  virtual ~MuObserver() = default;
  // Changed, Activated, DialogClosed and DialogLaidOut go to the operations below (the dialog ones
  // with the root of the source's tree); other codes are for observers that override notify.
  virtual void notify(MuElement* source, MuEventType event);
  virtual void activated(MuElement* source) {}
  virtual void changed(MuElement* source) {}
  virtual void closeRequested(MuDialog* dialog) {}
  virtual void dialogEvent(MuDialog* dialog) {}
};

// The native side of one element, owned by it.
class MuCommon {
 public:
  virtual ~MuCommon() = default;
  virtual void show(bool visible) = 0;
  // The window's own visibility, not its parents'.
  virtual bool isVisible() = 0;
  virtual void setEnabled(bool enabled) = 0;
  virtual void setFocus() = 0;
  virtual bool hasFocus() = 0;
  virtual void setTooltip(const char* text) = 0;
  virtual void setSize(Size size) = 0;
  virtual Size getSize() = 0;
  virtual int getWidth(int height) = 0;
  virtual int getHeightForWidth(int width) = 0;
  virtual void setPos(Point p) = 0;
  virtual Point getPos() = 0;
  virtual void styleChanged() {}
  virtual void scrollIntoView(const rfb::Rect& r) {}
  virtual void invalidate(const rfb::Rect& r) {}
  // The window of the window system that shows the element (an os::Hwnd); 0 for none.
  virtual uintptr_t nativeWindow() { return 0; }
  // The element's label or value changed from code (which sends no event): what shows it follows.
  virtual void contentChanged() {}
};

// Receives the findings of the layout check.
class MuLayoutCheckObserver {
 public:
  virtual ~MuLayoutCheckObserver() = default;
  virtual void report(MuElement* element, const char* text) = 0;
};

class MuElement : public MuObserver {
 public:
  static constexpr int kDisabled = 1;
  static constexpr int kLocked = 2;

  // Copies id and label (either may be null); the element is not added to the parent.
  MuElement(MuElement* parent, const char* id, const char* label);
  ~MuElement() override;
  MuElement(const MuElement&) = delete;
  MuElement& operator=(const MuElement&) = delete;

  virtual void show(bool visible);
  virtual bool isVisible();
  // The locked bit; a container also when a visible child is locked.
  virtual bool isLocked();
  virtual void setFocus();
  virtual bool hasFocus();
  virtual MuElement* findFocused();
  virtual void setTooltip(const char* text);
  virtual void setSize(Size size);
  virtual Size getSize();
  virtual void setPos(Point p);
  virtual Point getPos();
  // In screen coordinates: the parents' positions added up to the dialog's client area.
  virtual Point getDialogPos();
  virtual int getWidth(int height);
  virtual int getHeightForWidth(int width);
  virtual void setStyle(const plat::Markup::Style& style);
  virtual void styleChanged();
  virtual void scrollIntoView(const rfb::Rect& r);
  virtual void invalidate(const rfb::Rect& r);
  // Labelled controls place their label and control part by these.
  virtual void setControlExtent(int first, int second) {}
  virtual int getNaturalWidth() { return getWidth(1); }

  // Automation: the kind of element, its state lines, its items, actions and the layout check.
  virtual const char* typeName() const { return "element"; }
  virtual plat::DString dumpState();
  virtual plat::DString dumpItems() { return {}; }
  virtual MuElement* findById(const char* path) { return path ? nullptr : this; }
  // The deepest element of this subtree whose rectangle holds the screen point: the first child
  // in index order that has one, else this element; null when the point lies outside.
  MuElement* findAtPoint(Point screen);
  virtual void doLayout() {}
  virtual bool performAction(const char* action, const char* argument) { return false; }
  virtual void checkLayout(MuLayoutCheckObserver* reporter);
  // After every change of the disabled or locked bit.
  virtual void stateChanged() {}

  // The pointer: to the mouse callback when one is set (consumed), else not consumed.
  virtual bool mouseEvent(const kdutil::MouseEvent& event);

  void setEnabled(bool enabled);
  void setLocked(bool locked);
  bool isEnabled() const { return (flags_ & kDisabled) == 0; }
  bool lockedBit() const { return (flags_ & kLocked) != 0; }
  // Neither disabled nor locked.
  bool isActive() const { return flags_ == 0; }
  int flags() const { return flags_; }
  // isVisible here and in every ancestor.
  bool isShown();

  // Adding appends (twice is twice); removing takes every occurrence out, also of the
  // deliveries running now.
  void addRemoveObserver(MuObserver* observer, bool add);
  // To this element's observers, then to each ancestor's, with this element as the source.
  void sendEvent(MuEventType event);

  // The ids from the dialog down, joined by "."; null for the dialog.
  plat::String getPath() const;

  plat::Markup::Style& style();
  const plat::Markup::Style& effectiveStyle();
  bool hasOwnStyle() const { return style_ != nullptr; }
  void setBgColour(const char* name);
  void setFgColour(const char* name);
  void setFontSize(int size);

  const char* id() const { return id_.c_str(); }
  const char* label() const { return label_.c_str(); }
  MuElement* parent() const { return parent_; }
  MuCommon* peer() const { return peer_.get(); }
  // The back-end's creator attaches the peer once.
  void attachPeer(std::unique_ptr<MuCommon> peer);
  void setMouseCallback(kdutil::MouseCallback* callback) { mouseCallback_ = callback; }

 protected:
  // Only when it differs; true when it changed.
  bool setLabelText(const char* label);
  // The "label" line of dumpState, when there is a label.
  virtual void appendLabelState(plat::DString& out);
  // The subclasses' dump lines after the element's.
  static void appendPair(plat::DString& out, const char* key, Size s);
  static void appendPair(plat::DString& out, const char* key, Point p);

 private:
  struct Delivery;

  std::unique_ptr<MuCommon> peer_;
  std::vector<MuObserver*> observers_;
  Delivery* deliveries_ = nullptr;
  plat::String label_;
  plat::String id_;
  MuElement* parent_;
  int flags_ = 0;
  std::unique_ptr<plat::Markup::Style> style_;
  kdutil::MouseCallback* mouseCallback_ = nullptr;
};

class MuContainer : public MuElement {
 public:
  MuContainer(MuElement* parent, const char* id) : MuElement(parent, id, nullptr) {}

  // A negative index counts from the end; out of range gives null.
  virtual MuElement* getChild(int index) = 0;
  virtual int getChildCount() = 0;
  // Places the children again, then the parent's, up to the dialog.
  virtual void relayout();
  // Takes ownership.
  virtual void addChild(MuElement* element) = 0;
  // Removes the child and deletes it.
  virtual void eraseChild(MuElement* element) = 0;
  virtual Size reservedSize() { return {}; }
  virtual void layoutChildren() {}
  // Deletes every child, last first.
  virtual void removeAllChildren() {}

  void removeChild(MuElement* element);

  bool isLocked() override;
  MuElement* findFocused() override;
  void setSize(Size size) override;
  void styleChanged() override;
  MuElement* findById(const char* path) override;
  void doLayout() override { layoutChildren(); }
  void checkLayout(MuLayoutCheckObserver* reporter) override;
  const char* typeName() const override { return "container"; }

 protected:
  // The index of a child in a collection of size count, negative from the end; -1 when out of
  // range.
  static int resolveIndex(int index, size_t count);
};

// At most one child, owned.
class MuContainerSingle : public MuContainer {
 public:
  using MuContainer::MuContainer;
  ~MuContainerSingle() override;

  MuElement* getChild(int index) override;
  int getChildCount() override { return child ? 1 : 0; }
  void addChild(MuElement* element) override;
  void eraseChild(MuElement* element) override;
  void removeAllChildren() override { child.reset(); }

 protected:
  std::unique_ptr<MuElement> child;
};

// The toolkit's eight standard lengths, each a base in eighths of a millimetre scaled by "ppmm".
struct Metrics {
  int spacing = 0;        // between the children of a layout
  int labelGap = 0;       // between a control's label and the control
  int dialogMargin = 0;   // around a dialog's content panels
  int frameMargin = 0;    // of a frame, and a pager's page
  int controlHeight = 0;  // of edits and superboxes; least height of a labelled button
  int buttonWidth = 0;    // least width of a labelled button
  int iconSize = 0;       // of image columns and list icons
  int indent = 0;         // of an indented row

  using Bases = std::array<int, 8>;
  static constexpr Bases kPortableBases = {16, 8, 16, 16, 48, 136, 32, 40};
  static Metrics scaled(const Bases& bases);
};

// A text as the automation dumps carry it: XML-escaped, and its line breaks as character
// references, so that it stays on its line of the dump. Null gives "".
plat::String dumpText(const char* text);

// The toolkit object: one per process, installed by the back-end before any element is made.
class Mui {
 public:
  Mui();
  virtual ~Mui();
  Mui(const Mui&) = delete;
  Mui& operator=(const Mui&) = delete;

  static void setInstance(Mui* mui);
  static Mui& instance();
  static bool installed();

  const Metrics& metrics() const { return metrics_; }
  void setBaseMetrics(const Metrics::Bases& bases);

  // By the dialogs themselves, from their constructor and destructor.
  void registerDialog(MuDialog* dialog, bool add);
  // A global observer hears every element of every dialog.
  void addRemoveObserver(MuObserver* observer, bool add);
  // In order of creation.
  std::vector<MuDialog*> dialogs() const;
  // The same by their keys, which count up from 0 for the process and are never reused.
  const std::map<int, MuDialog*>& dialogsByKey() const { return dialogs_; }

  // Where the pointer is on the screen; false when the back-end cannot tell.
  virtual bool cursorPos(Point& screen) { return false; }

 private:
  Metrics metrics_;
  std::map<int, MuDialog*> dialogs_;
  std::vector<MuObserver*> observers_;
};

// The metrics of the installed toolkit.
inline const Metrics& metrics() {
  return Mui::instance().metrics();
}

}  // namespace mui
