/*
 * Implements the portable base of every element and container, together with the toolkit
 * singleton. Geometry, visibility, focus, tooltips and style changes are forwarded to the back-end
 * peer, and each becomes a no-op or a zero value while there is no peer. sendEvent carries an
 * event from its source up through every ancestor to their observers, tracking each running
 * delivery in stacked Delivery records so that observers removed, or elements deleted, during a
 * delivery are never touched. Containers add lookup by dotted id paths, lock and focus searches
 * over their children, and layout checks. Mui holds the scaled metrics, registers dialogs, and
 * hands its process-wide observers to every dialog, both those already registered and those
 * registered later.
 */
#include <mui/MuDialog.h>
#include <mui/MuElement.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <ui/Fonts.h>
#include <xml/Writer.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace mui {

namespace {

// The one toolkit object; set by setInstance and cleared only by that same object's destructor.
Mui* mui_ = nullptr;

// Read by no portable code; the back-ends may outline their elements with it.
plat::BoolParameter debugLayout("_DebugLayout", "", false);

}  // namespace

// --- MuObserver -------------------------------------------------------------------------------

void MuObserver::notify(MuElement* source, MuEventType event) {
  // DialogClosed and DialogLaidOut hand the observer the source's root dialog rather than the
  // source itself; other events are dropped.
  switch (event) {
    case Changed:
      changed(source);
      break;
    case Activated:
      activated(source);
      break;
    case DialogClosed:
      closeRequested(MuDialog::getDialog(source));
      break;
    case DialogLaidOut:
      dialogEvent(MuDialog::getDialog(source));
      break;
    default:
      break;
  }
}

// --- MuElement --------------------------------------------------------------------------------

// One running delivery of an event to one element's observers: the observers not yet served.
// The element's destructor marks it, so that the delivery ends without touching the element.
struct MuElement::Delivery {
  // Observers not yet called in this delivery; addRemoveObserver erases from it, so an observer
  // removed during a delivery is skipped.
  std::deque<MuObserver*> pending;
  bool destroyed = false;
  // Deliveries form a stack through next, one record per running sendEvent, each living in
  // sendEvent's frame.
  Delivery* next = nullptr;
};

MuElement::MuElement(MuElement* parent, const char* id, const char* label)
    : label_(label), id_(id), parent_(parent) {}

MuElement::~MuElement() {
  // Emptying pending ends each loop after the current observer returns; destroyed tells sendEvent
  // not to unlink from this element's list.
  for (Delivery* d = deliveries_; d; d = d->next) {
    d->destroyed = true;
    d->pending.clear();
  }
}

void MuElement::attachPeer(std::unique_ptr<MuCommon> peer) {
  // A new peer starts with the element's current isActive() state; replacing a peer deletes the
  // old one.
  peer_ = std::move(peer);
  if (peer_) peer_->setEnabled(isActive());
}

void MuElement::show(bool visible) {
  if (peer_) peer_->show(visible);
}

bool MuElement::isVisible() {
  return peer_ && peer_->isVisible();
}

bool MuElement::isLocked() {
  // Only this element's own bit; MuContainer also counts its visible children.
  return lockedBit();
}

void MuElement::setFocus() {
  if (!peer_) return;
  peer_->setFocus();
  // The dialog is told of focus on any element except itself.
  if (MuDialog* dialog = MuDialog::getDialog(this); dialog != this) dialog->focusChanged(this);
}

bool MuElement::hasFocus() {
  return peer_ && peer_->hasFocus();
}

MuElement* MuElement::findFocused() {
  // A leaf answers only for itself.
  return hasFocus() ? this : nullptr;
}

void MuElement::setTooltip(const char* text) {
  if (peer_) peer_->setTooltip(text);
}

void MuElement::setSize(Size size) {
  if (peer_) peer_->setSize(size);
}

Size MuElement::getSize() {
  return peer_ ? peer_->getSize() : Size{};
}

void MuElement::setPos(Point p) {
  if (peer_) peer_->setPos(p);
}

Point MuElement::getPos() {
  return peer_ ? peer_->getPos() : Point{};
}

Point MuElement::getDialogPos() {
  // Asserts on a null parent, so the recursion has to end at an ancestor whose getDialogPos does
  // not come back here.
  MuElement* parent = parent_;
  PLAT_ASSERT(parent);
  Point base = parent->getDialogPos();
  Point own = getPos();
  // Example: parent at (10, 20), own position (5, 5), result (15, 25).
  return {base.x + own.x, base.y + own.y};
}

int MuElement::getWidth(int height) {
  return peer_ ? peer_->getWidth(height) : 0;
}

int MuElement::getHeightForWidth(int width) {
  return peer_ ? peer_->getHeightForWidth(width) : 0;
}

void MuElement::setStyle(const plat::Markup::Style& from) {
  // Creates an own style if there is none; the colours are assigned only when they differ.
  plat::Markup::Style& own = style();
  own.flags = from.flags;
  own.size = from.size;
  own.weight = from.weight;
  if (!(own.colour == from.colour)) own.colour = from.colour;
  if (!(own.background == from.background)) own.background = from.background;
  styleChanged();
}

void MuElement::styleChanged() {
  if (peer_) peer_->styleChanged();
}

void MuElement::scrollIntoView(const rfb::Rect& r) {
  if (peer_) peer_->scrollIntoView(r);
}

void MuElement::invalidate(const rfb::Rect& r) {
  if (peer_) peer_->invalidate(r);
}

void MuElement::appendPair(plat::DString& out, const char* key, Size s) {
  // Example: "size 120,30".
  out.appendFmt("%s %d%s%d\n", key, s.width, ",", s.height);
}

void MuElement::appendPair(plat::DString& out, const char* key, Point p) {
  out.appendFmt("%s %d%s%d\n", key, p.x, ",", p.y);
}

plat::DString MuElement::dumpState() {
  plat::DString out;
  // shown also takes ancestors into account; locked is the element's own bit, not the container's
  // wider isLocked().
  out.appendFmt("shown %d\nenabled %d\nlocked %d\n", isShown() ? 1 : 0, isEnabled() ? 1 : 0,
                lockedBit() ? 1 : 0);
  appendPair(out, "pos", getPos());
  appendPair(out, "size", getSize());
  appendLabelState(out);
  return out;
}

void MuElement::appendLabelState(plat::DString& out) {
  // A null label writes no line at all; an empty label still writes "label ".
  if (!label_.isNull()) out.appendFmt("label %s\n", dumpText(label_.c_str()).c_str());
}

plat::String dumpText(const char* text) {
  // XML-escaped, then newlines and carriage returns become character references so each value
  // stays on one line: "a\nb" gives "a&#10;b".
  xml::EscapeBuffer escaped;
  plat::DString out;
  out.appendReplaced(escaped.escape(text), "\n", "&#10;");
  out.replace("\r", "&#13;");
  return out.takeString();
}

MuElement* MuElement::findAtPoint(Point screen) {
  // A hidden element is not under the pointer, whatever size it kept.
  if (!isVisible()) return nullptr;
  // Children are tried first, in child order, so a child inside its parent's area wins and the
  // first matching child is returned.
  if (auto* container = dynamic_cast<MuContainer*>(this)) {
    for (int i = 0, n = container->getChildCount(); i < n; ++i)
      if (MuElement* found = container->getChild(i)->findAtPoint(screen)) return found;
  }
  Point at = getDialogPos();
  Size size = getSize();
  // The point is compared with dialog positions; the bounds are half-open: at (10, 10) with size
  // 20x5, x 10 to 29 and y 10 to 14 hit.
  bool inside = at.x <= screen.x && screen.x < at.x + size.width && at.y <= screen.y &&
                screen.y < at.y + size.height;
  return inside ? this : nullptr;
}

void MuElement::checkLayout(MuLayoutCheckObserver* reporter) {
  Size size = getSize();
  // Example: size 100x20 needing 26 at width 100 reports "Overflowing by 6 units"; a height that
  // is enough reports nothing.
  int needed = getHeightForWidth(size.width);
  if (size.height < needed) {
    plat::DString text("Overflowing by %d units", needed - size.height);
    reporter->report(this, text.c_str());
  }
}

bool MuElement::mouseEvent(const kdutil::MouseEvent& event) {
  // True whenever a callback is set; the callback's own handling is not checked.
  if (!mouseCallback_) return false;
  mouseCallback_->mouseEvent(event);
  return true;
}

void MuElement::setEnabled(bool enabled) {
  // Disabled and locked are separate bits; the peer is enabled from isActive(), not from this
  // argument, and stateChanged follows either way.
  flags_ = enabled ? flags_ & ~kDisabled : flags_ | kDisabled;
  if (peer_) peer_->setEnabled(isActive());
  stateChanged();
}

void MuElement::setLocked(bool locked) {
  flags_ = locked ? flags_ | kLocked : flags_ & ~kLocked;
  if (peer_) peer_->setEnabled(isActive());
  stateChanged();
}

bool MuElement::isShown() {
  // Shown only when this element and every ancestor are visible.
  return isVisible() && (!parent_ || parent_->isShown());
}

void MuElement::addRemoveObserver(MuObserver* observer, bool add) {
  if (add) {
    // Duplicates are kept and each one is called; removing an observer erases all of its copies.
    observers_.push_back(observer);
    return;
  }
  std::erase(observers_, observer);
  // Also drops it from deliveries running on this element, so it is not called later in the same
  // event.
  for (Delivery* d = deliveries_; d; d = d->next)
    std::erase(d->pending, observer);
}

void MuElement::sendEvent(MuEventType event) {
  // The source is watched too: an observer that deletes it (removing a row's button, say) ends
  // the delivery instead of handing the ancestors a dangling source.
  Delivery sourceGuard;
  // Pushed on the source's own list so that the source's destructor marks it.
  sourceGuard.next = deliveries_;
  deliveries_ = &sourceGuard;
  // Walks the singly linked list to d; d must be on e's list.
  auto unlinkFrom = [](MuElement* e, Delivery* d) {
    Delivery** link = &e->deliveries_;
    while (*link != d)
      link = &(*link)->next;
    *link = d->next;
  };
  // From the source up to the root; each element's observers are copied when its turn comes, so an
  // observer added during the delivery waits for the next event.
  for (MuElement* e = this; e;) {
    Delivery d;
    d.pending.assign(e->observers_.begin(), e->observers_.end());
    d.next = e->deliveries_;
    e->deliveries_ = &d;
    while (!d.pending.empty()) {
      MuObserver* o = d.pending.front();
      d.pending.pop_front();
      // Every observer, at every level, receives the original source, not e.
      o->notify(this, event);
    }
    // When e or the source was deleted, delivery stops; only records whose element still exists
    // are unlinked.
    if (d.destroyed || sourceGuard.destroyed) {
      if (!d.destroyed) unlinkFrom(e, &d);
      if (!sourceGuard.destroyed) unlinkFrom(this, &sourceGuard);
      return;
    }
    unlinkFrom(e, &d);
    // The parent is read only after the observers ran, so it is the parent at that time.
    e = e->parent_;
  }
  // Normal end: the source's record comes off its list.
  unlinkFrom(this, &sourceGuard);
}

plat::String MuElement::getPath() const {
  // The root contributes no name and elements without an id are skipped: dialog, frame "opts", an
  // unnamed layout, edit "name" gives "opts.name".
  if (!parent_) return {};
  plat::String base = parent_->getPath();
  if (id_.isNull()) return base;
  if (base.empty()) return id_;
  plat::DString path("%s.%s", base.c_str(), id_.c_str());
  return plat::String(path.c_str());
}

plat::Markup::Style& MuElement::style() {
  // Created on first use; until then the element takes its style from an ancestor.
  if (!style_) style_ = std::make_unique<plat::Markup::Style>();
  return *style_;
}

const plat::Markup::Style& MuElement::effectiveStyle() {
  MuElement* e = this;
  // The nearest ancestor with its own style; asserts when there is none.
  while (e && !e->style_)
    e = e->parent_;
  MuElement* parent = e;
  PLAT_ASSERT(parent);
  return *parent->style_;
}

void MuElement::setBgColour(const char* name) {
  plat::Markup::Style& s = style();
  if (!(s.background == name)) s.background = name;
  styleChanged();
}

void MuElement::setFgColour(const char* name) {
  plat::Markup::Style& s = style();
  if (!(s.colour == name)) s.colour = name;
  styleChanged();
}

void MuElement::setFontSize(int size) {
  style().size = size;
  styleChanged();
}

bool MuElement::setLabelText(const char* label) {
  // An unchanged label returns false and leaves the peer alone.
  if (label_ == label) return false;
  label_ = label;
  if (peer_) peer_->contentChanged();
  return true;
}

// --- MuContainer ------------------------------------------------------------------------------

int MuContainer::resolveIndex(int index, size_t count) {
  // Example with count 3: -1 gives 2, -3 gives 0, -4 and 3 give -1.
  int n = static_cast<int>(count);
  if (index < 0) index += n;
  return index >= 0 && index < n ? index : -1;
}

void MuContainer::relayout() {
  // Lays out this container, then each container ancestor in turn up to the root.
  layoutChildren();
  if (auto* parent = dynamic_cast<MuContainer*>(this->parent())) parent->relayout();
}

void MuContainer::removeChild(MuElement* element) {
  PLAT_ASSERT(element);
  eraseChild(element);
}

bool MuContainer::isLocked() {
  // A container counts as locked when it, or any visible child at any depth, is locked.
  if (lockedBit()) return true;
  for (int i = 0, n = getChildCount(); i < n; ++i) {
    MuElement* c = getChild(i);
    if (c->isVisible() && c->isLocked()) return true;
  }
  return false;
}

MuElement* MuContainer::findFocused() {
  // Depth first; the first focused descendant in child order wins.
  for (int i = 0, n = getChildCount(); i < n; ++i)
    if (MuElement* f = getChild(i)->findFocused()) return f;
  return nullptr;
}

void MuContainer::setSize(Size size) {
  // The peer is resized first, so layoutChildren sees the new size.
  MuElement::setSize(size);
  layoutChildren();
}

void MuContainer::styleChanged() {
  // Children first, then this container's own peer.
  for (int i = 0, n = getChildCount(); i < n; ++i)
    getChild(i)->styleChanged();
  MuElement::styleChanged();
}

MuElement* MuContainer::findById(const char* path) {
  // A null path ends the walk and means this container itself.
  if (!path) return this;
  const char* dot = strchr(path, '.');
  std::string first = dot ? std::string(path, dot - path) : std::string(path);
  const char* rest = dot ? dot + 1 : nullptr;
  for (int i = 0, n = getChildCount(); i < n; ++i) {
    MuElement* c = getChild(i);
    MuElement* found = nullptr;
    // An element without an id is transparent: the search goes into it with the whole path, so
    // "opts.name" still finds a field that sits under an unnamed layout.
    if (c->id()) {
      if (first == c->id()) found = c->findById(rest);
    } else {
      found = c->findById(path);
    }
    if (found) return found;
  }
  return nullptr;
}

void MuContainer::checkLayout(MuLayoutCheckObserver* reporter) {
  for (int i = 0, n = getChildCount(); i < n; ++i) {
    MuElement* c = getChild(i);
    // Hidden children and their subtrees are skipped; the container checks no height of its own.
    if (c->isVisible()) c->checkLayout(reporter);
  }
}

// --- MuContainerSingle ------------------------------------------------------------------------

MuContainerSingle::~MuContainerSingle() {
  // The child is deleted in this destructor's body, while the MuContainerSingle part still exists.
  child.reset();
}

MuElement* MuContainerSingle::getChild(int index) {
  // Both 0 and -1 name the single child; null when there is none.
  return (index == 0 || index == -1) ? child.get() : nullptr;
}

void MuContainerSingle::addChild(MuElement* element) {
  PLAT_ASSERT(element);
  // Takes ownership and deletes any previous child.
  child.reset(element);
}

void MuContainerSingle::eraseChild(MuElement* element) {
  // Asserts that the element is the current child.
  PLAT_ASSERT(element == child.get());
  child.reset();
}

// --- Metrics and the toolkit object -----------------------------------------------------------

Metrics Metrics::scaled(const Bases& b) {
  Metrics m;
  // Filled in the order of the bases, one field per base.
  int* fields[] = {&m.spacing,       &m.labelGap,    &m.dialogMargin, &m.frameMargin,
                   &m.controlHeight, &m.buttonWidth, &m.iconSize,     &m.indent};
  for (size_t i = 0; i < b.size(); ++i)
    *fields[i] = ui::scaleByPpmm(b[i]);
  return m;
}

Mui::Mui() : metrics_(Metrics::scaled(Metrics::kPortableBases)) {}

Mui::~Mui() {
  // Clears the global only when this object is the installed one.
  if (mui_ == this) mui_ = nullptr;
}

void Mui::setInstance(Mui* mui) {
  PLAT_ASSERT(mui);
  // Replaces the pointer without deleting the previous object.
  mui_ = mui;
}

Mui& Mui::instance() {
  Mui* mui = mui_;
  PLAT_ASSERT(mui);
  return *mui;
}

bool Mui::installed() {
  return mui_ != nullptr;
}

void Mui::setBaseMetrics(const Metrics::Bases& bases) {
  metrics_ = Metrics::scaled(bases);
}

void Mui::registerDialog(MuDialog* dialog, bool add) {
  // Each registration gets a new key from a counter that only grows.
  static int counter = 0;
  if (add) {
    dialogs_.emplace(counter++, dialog);
    // A new dialog gets every process-wide observer at once.
    for (MuObserver* o : observers_)
      dialog->addRemoveObserver(o, true);
    return;
  }
  auto i = std::find_if(dialogs_.begin(), dialogs_.end(),
                        [dialog](const auto& entry) { return entry.second == dialog; });
  if (i != dialogs_.end()) dialogs_.erase(i);
  // The observers are removed from the dialog even when it was not found in the registry.
  for (MuObserver* o : observers_)
    dialog->addRemoveObserver(o, false);
}

void Mui::addRemoveObserver(MuObserver* observer, bool add) {
  // Dialogs registered now are updated here; the stored list covers those registered later.
  for (auto& [number, dialog] : dialogs_)
    dialog->addRemoveObserver(observer, add);
  if (add)
    observers_.push_back(observer);
  else
    std::erase(observers_, observer);
}

std::vector<MuDialog*> Mui::dialogs() const {
  // Returns a copy, so callers may delete dialogs while going through it.
  std::vector<MuDialog*> out;
  for (auto& [number, dialog] : dialogs_)
    out.push_back(dialog);
  return out;
}

}  // namespace mui
