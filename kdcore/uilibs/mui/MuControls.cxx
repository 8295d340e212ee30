/*
 * Implements the basic controls (button, check or radio, choice, edit, image, line, slider and
 * static text) on top of back-end factories. Each create asserts its factory and adopts what it
 * returns into the parent. Most of the rest serves automation: dumpState appends lines describing
 * a control, and performAction carries out the named actions click, select and settext, followed
 * by Activated or Changed. Radio checks share a Group that observes every member and, when one
 * changes, sets only that one true; the last member to leave deletes it.
 */
#include <mui/MuControls.h>
#include <mui/MuCreators.h>

#include <plat/Assertion.h>
#include <plat/Number.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace mui {

MuButtonCreator muButtonFactory = nullptr;
MuCheckCreator muCheckFactory = nullptr;
MuChoiceCreator muChoiceFactory = nullptr;
MuEditCreator muEditFactory = nullptr;
MuImageCreator muImageFactory = nullptr;
MuLineCreator muLineFactory = nullptr;
MuSliderCreator muSliderFactory = nullptr;
MuStaticCreator muStaticFactory = nullptr;

namespace {}  // namespace

// A null action never matches.
bool isAction(const char* action, const char* name) {
  return action && strcmp(action, name) == 0;
}

// A null argument gives 0. Since atoi is used, "abc" gives 0 and "12x" gives 12.
int actionArgument(const char* argument) {
  return argument ? atoi(argument) : 0;
}

// --- MuButton ---------------------------------------------------------------------------------

MuButton* MuButton::create(MuContainer* parent, const char* id, const char* label, int type,
                           int flags, int alignment) {
  PLAT_ASSERT(muButtonFactory);
  return adopt(parent, muButtonFactory(parent, id, label, type, flags, alignment));
}

// Only the image for index 0 is stored, and the size is ignored.
void MuButton::setImage(const char* name, Size, int index) {
  if (index == 0) imageName = name;
}

// The whole button is repainted, since the insets move its content.
void MuButton::setInsets(Point leftTop, Point rightBottom) {
  insetLeftTop = leftTop;
  insetRightBottom = rightBottom;
  Size s = getSize();
  invalidate(rfb::Rect(0, 0, s.width, s.height));
}

// A type outside 0..2 prints as Normal, and the image line appears only when an image name is set.
plat::DString MuButton::dumpState() {
  static const char* const kTypes[] = {"Normal", "Custom", "Hyperlink"};
  plat::DString out = MuElement::dumpState();
  out.appendFmt("element Button\ntype %s\n", type >= 0 && type < 3 ? kTypes[type] : "Normal");
  if (!imageName.isNull()) out.appendFmt("image %s\n", dumpText(imageName.c_str()).c_str());
  return out;
}

// Only "click" on an active button is handled; it sends Activated and ignores the argument.
bool MuButton::performAction(const char* action, const char* argument) {
  if (!isActive() || !isAction(action, "click")) return false;
  sendEvent(Activated);
  return true;
}

// --- MuCheck ----------------------------------------------------------------------------------

MuCheck* MuCheck::create(MuContainer* parent, const char* id, const char* label, int type,
                         MuCheck* radioGroupSource, const char* imageBase) {
  PLAT_ASSERT(muCheckFactory);
  return adopt(parent, muCheckFactory(parent, id, label, type, radioGroupSource, imageBase));
}

// Only radios join a group: the source's group when it has one, otherwise a new one. The check
// observes that group and is added to its members.
MuCheck::MuCheck(MuElement* parent, const char* id, const char* label, int type,
                 MuCheck* radioGroupSource)
    : MuElement(parent, id, label), type(type) {
  if (type != kRadio) return;
  group_ = radioGroupSource && radioGroupSource->group_ ? radioGroupSource->group_ : new Group;
  addRemoveObserver(group_, true);
  group_->members.push_back(this);
}

// The check leaves its group, and the last member out deletes the group.
MuCheck::~MuCheck() {
  if (!group_) return;
  addRemoveObserver(group_, false);
  std::erase(group_->members, this);
  if (group_->members.empty()) delete group_;
}

// Afterwards the source is true and every other member false.
void MuCheck::Group::changed(MuElement* source) {
  // A copy: a member's setValue may not change the list, but an observer it reaches might.
  std::vector<MuCheck*> all = members;
  for (MuCheck* m : all)
    m->setValue(m == source);
}

plat::DString MuCheck::dumpState() {
  plat::DString out = MuElement::dumpState();
  out.appendFmt("element Check\ntype %s\nvalue %d\nindeterminate %d\n",
                type == kRadio ? "Radio" : "Normal", getValue() ? 1 : 0, isIndeterminate() ? 1 : 0);
  return out;
}

// This needs an active, shown check and an argument; a nonzero number checks it, and "0" clears
// it.
bool MuCheck::performAction(const char* action, const char* argument) {
  if (!isActive() || !isAction(action, "click") || !argument || !isShown()) return false;
  setValue(actionArgument(argument) != 0);
  sendEvent(Changed);
  return true;
}

// --- MuChoice ---------------------------------------------------------------------------------

MuChoice* MuChoice::create(MuContainer* parent, const char* id, const char* label, int flags) {
  PLAT_ASSERT(muChoiceFactory);
  return adopt(parent, muChoiceFactory(parent, id, label, flags));
}

plat::DString MuChoice::dumpState() {
  plat::DString out = MuElement::dumpState();
  plat::String text = getText();
  out.appendFmt("element Choice\nvalue %d\nvaluestr %s\n", getSelection(),
                dumpText(text.c_str()).c_str());
  return out;
}

// The loop runs until itemText returns null, writing one "value:text" line per item.
plat::DString MuChoice::dumpItems() {
  plat::DString out;
  for (int i = 0; itemText(i); ++i)
    out.appendFmt("%d:%s\n", itemValue(i), dumpText(itemText(i)).c_str());
  return out;
}

// "click" needs the choice shown and sends Activated. "select" and "settext" need an argument and
// send Changed. Any other action returns false.
bool MuChoice::performAction(const char* action, const char* argument) {
  if (!isActive()) return false;
  if (isAction(action, "click")) {
    if (!isShown()) return false;
    sendEvent(Activated);
    return true;
  }
  if (!argument) return false;
  if (isAction(action, "select")) {
    select(actionArgument(argument));
  } else if (isAction(action, "settext")) {
    setText(argument);
  } else {
    return false;
  }
  sendEvent(Changed);
  return true;
}

// --- MuEdit -----------------------------------------------------------------------------------

MuEdit* MuEdit::create(MuContainer* parent, const char* id, const char* label, int type,
                       int flags) {
  PLAT_ASSERT(muEditFactory);
  return adopt(parent, muEditFactory(parent, id, label, type, flags));
}

// Turns a start and length into byte offsets in UTF-8 text. Each offset is clamped to the text and
// moved forward past continuation bytes to the next character start. A negative start fails, and a
// negative length runs to the end. For example, in "aéb" (bytes a, C3, A9, b), a start of 2 moves
// to 3.
bool MuEdit::selectionRange(const char* text, int start, int length, int* from, int* to) {
  if (start < 0) return false;
  const long long size = text ? static_cast<long long>(strlen(text)) : 0;
  auto boundary = [&](long long at) {
    at = std::clamp(at, 0LL, size);
    while (at < size && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
    return static_cast<int>(at);
  };
  *from = boundary(start);
  *to = length < 0 ? static_cast<int>(size) : boundary(static_cast<long long>(start) + length);
  return true;
}

// Every numeric edit shares this one filter, which allows any int.
void MuEdit::setNumeric(MuEdit* edit) {
  static NumericFilter anyInt(INT_MIN, INT_MAX);
  edit->setFilter(&anyInt);
}

// Accepts partial input while it is typed: empty text, and a lone "-" when negatives are allowed.
// Rejects "-0" and leading zeros such as "007" or "-05". Anything else must parse whole as a
// base-10 int within minimum..maximum.
bool MuEdit::NumericFilter::accept(MuEdit*, const char* text, int) {
  if (!text || !*text) return true;
  if (minimum < 0 && strcmp(text, "-") == 0) return true;
  if (strcmp(text, "-0") == 0) return false;
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  if (digits[0] == '0' && digits[1] != '\0') return false;
  int value;
  const char* cursor = text;
  if (!plat::tryParseInt(&value, &cursor, 10) || *cursor != '\0') return false;
  return value >= minimum && value <= maximum;
}

// A password edit reports "<hidden>" rather than its text, and a type outside 0..2 prints as Text.
plat::DString MuEdit::dumpState() {
  static const char* const kTypes[] = {"Text", "Password", "Multiline"};
  plat::DString out = MuElement::dumpState();
  plat::String text = type == kPassword ? plat::String("<hidden>") : dumpText(getText().c_str());
  out.appendFmt("element Edit\ntype %s\nvalue %s\n", type >= 0 && type < 3 ? kTypes[type] : "Text",
                text.c_str());
  return out;
}

// "settext" needs an argument; it replaces the text and then sends Changed.
bool MuEdit::performAction(const char* action, const char* argument) {
  if (!isActive() || !isAction(action, "settext") || !argument) return false;
  setText(argument);
  sendEvent(Changed);
  return true;
}

// --- MuImage ----------------------------------------------------------------------------------

MuImage* MuImage::create(MuContainer* parent, const char* id, const char* imageName, Size size) {
  PLAT_ASSERT(muImageFactory);
  return adopt(parent, muImageFactory(parent, id, imageName, size));
}

// The peer is told only when setLabelText reports true.
void MuImage::setDescription(const char* text) {
  if (setLabelText(text) && peer()) peer()->contentChanged();
}

// The name prints as "<unknown>" when unset, followed by the image's current size.
plat::DString MuImage::dumpState() {
  plat::DString out = MuElement::dumpState();
  out.appendFmt("element Image\nvalue %s\n",
                imageName.isNull() ? "<unknown>" : dumpText(imageName.c_str()).c_str());
  appendPair(out, "imSize", getSize());
  return out;
}

// --- MuLine -----------------------------------------------------------------------------------

MuLine* MuLine::create(MuContainer* parent, const char* id, bool horizontal, int etched,
                       int thickness) {
  PLAT_ASSERT(muLineFactory);
  return adopt(parent, muLineFactory(parent, id, horizontal, etched, thickness));
}

// An etched line is always 2 thick, whatever n is.
void MuLine::setThickness(int n) {
  thickness = etched ? 2 : n;
  styleChanged();
}

// A horizontal line takes its width from the base class and its height from thickness; a vertical
// one does the reverse.
int MuLine::getWidth(int height) {
  return horizontal ? MuElement::getWidth(height) : thickness;
}

int MuLine::getHeightForWidth(int width) {
  return horizontal ? thickness : MuElement::getHeightForWidth(width);
}

plat::DString MuLine::dumpState() {
  plat::DString out = MuElement::dumpState();
  out.appendFmt("element Line\ntype %s type %s\n", horizontal ? "horizontal" : "vertical",
                etched ? "etched" : "color");
  return out;
}

// --- MuSlider ---------------------------------------------------------------------------------

MuSlider* MuSlider::create(MuContainer* parent, const char* id, int style) {
  PLAT_ASSERT(muSliderFactory);
  return adopt(parent, muSliderFactory(parent, id, style));
}

plat::DString MuSlider::dumpState() {
  plat::DString out = MuElement::dumpState();
  out.appendFmt("element Slider\nvalue %d\nmin %d\nmax %d\n", getValue(), getMinimum(),
                getMaximum());
  return out;
}

// This needs an active, shown slider and an argument, whose number becomes the value before
// Changed is sent.
bool MuSlider::performAction(const char* action, const char* argument) {
  if (!isActive() || !isAction(action, "click") || !argument || !isShown()) return false;
  setValue(actionArgument(argument));
  sendEvent(Changed);
  return true;
}

// --- MuStatic ---------------------------------------------------------------------------------

MuStatic* MuStatic::create(MuContainer* parent, const char* id, const char* text, int type) {
  PLAT_ASSERT(muStaticFactory);
  return adopt(parent, muStaticFactory(parent, id, text, type));
}

// The ellipsis flag is stored as 1 or 0. Bold sets weight 700 except on a heading.
void MuStatic::setText(const char* text, bool bold, bool ellipsisFlag) {
  ellipsis = ellipsisFlag ? 1 : 0;
  if (bold && type != kHeading) style().weight = 700;
  // The back-end shows the flags with the text, also when only they changed.
  if (!setLabelText(text) && peer()) peer()->contentChanged();
}

// Bold is reported when the effective weight is at least 550, and a type outside 0..6 prints as
// Text.
plat::DString MuStatic::dumpState() {
  static const char* const kTypes[] = {"Text",    "LeftText", "CenteredText", "RightText",
                                       "Heading", "Detail",   "Selectable"};
  plat::DString out = MuElement::dumpState();
  out.appendFmt("element Static\ntype %s\nbold %d\n", type >= 0 && type < 7 ? kTypes[type] : "Text",
                effectiveStyle().weight >= 550 ? 1 : 0);
  return out;
}

}  // namespace mui
