// The simple controls: buttons, check boxes with radio groups, choice lists, edit fields with
// their input filters, images, lines, sliders and static texts.
//
// The portable classes keep labels, types, image names, insets and radio groups; values live in
// the back-end. A user's change is reported by the back-end with sendEvent; setting a value from
// code sends nothing. Automation actions are refused while the control is disabled or locked,
// and otherwise send what the user's action would.
#pragma once

#include <mui/MuElement.h>

namespace rfb {
class PixelBuffer;
}

namespace mui {

class MuButton : public MuElement {
 public:
  static constexpr int kNormal = 0, kCustom = 1, kHyperlink = 2;

  static MuButton* create(MuContainer* parent, const char* id, const char* label, int type,
                          int flags, int alignment);

  MuButton(MuElement* parent, const char* id, const char* label, int type, int flags, int alignment)
      : MuElement(parent, id, label), type(type), buttonFlags(flags), alignment(alignment) {}

  virtual void setLabel(const char* text) { setLabelText(text); }
  // Index 0 is the picture whose name the dump shows.
  virtual void setImage(const char* name, Size size, int index);
  // A copy of the picture for the state index (0 normal, 1 hot, 2 pressed).
  virtual void setImageData(const rfb::PixelBuffer& picture, int index) = 0;
  virtual void setInsets(Point leftTop, Point rightBottom);
  // The mark of an action that asks for administrator rights, left of the label.
  virtual void setShield(bool on) { shield = on; }

  const char* typeName() const override { return "button"; }
  plat::DString dumpState() override;
  bool performAction(const char* action, const char* argument) override;

  const int type;
  const int buttonFlags;
  const int alignment;
  Point insetLeftTop, insetRightBottom;
  plat::String imageName;
  bool shield = false;
};

class MuCheck : public MuElement {
 public:
  static constexpr int kCheckBox = 0, kRadio = 1;

  // The radio buttons of one group: a member's change checks it and clears the others.
  class Group : public MuObserver {
   public:
    void changed(MuElement* source) override;
    std::vector<MuCheck*> members;
  };

  static MuCheck* create(MuContainer* parent, const char* id, const char* label, int type,
                         MuCheck* radioGroupSource, const char* imageBase);

  MuCheck(MuElement* parent, const char* id, const char* label, int type,
          MuCheck* radioGroupSource);
  ~MuCheck() override;

  virtual void setValue(bool checked) = 0;
  virtual bool getValue() = 0;
  virtual void setIndeterminate() = 0;
  virtual bool isIndeterminate() = 0;
  virtual void setLabel(const char* text) { setLabelText(text); }

  const char* typeName() const override { return "check"; }
  plat::DString dumpState() override;
  bool performAction(const char* action, const char* argument) override;

  const int type;
  Group* group() const { return group_; }

 private:
  Group* group_ = nullptr;
};

// Items are (value, text) pairs addressed by value, kept by the back-end in insertion order.
class MuChoice : public MuElement {
 public:
  // Editable: the user may type a text that no item has; autocomplete: typing offers the items.
  static constexpr int kEditable = 0x1, kAutocomplete = 0x2;

  static MuChoice* create(MuContainer* parent, const char* id, const char* label, int flags);

  MuChoice(MuElement* parent, const char* id, const char* label, int flags)
      : MuElement(parent, id, label), choiceFlags(flags) {}

  virtual void select(int value) = 0;
  // The selected item's value, -1 for none.
  virtual int getSelection() = 0;
  virtual int getCount() = 0;
  virtual void setText(const char* text) = 0;
  virtual plat::String getText() = 0;
  virtual void addItem(int value, const char* text) = 0;
  virtual void removeItem(int value) = 0;
  virtual void clear() = 0;
  // The items in order, index 0 first; -1 and null past the last.
  virtual int itemValue(int index) = 0;
  virtual const char* itemText(int index) = 0;

  const char* typeName() const override { return "choice"; }
  plat::DString dumpState() override;
  // One line "value:text" per item.
  plat::DString dumpItems() override;
  bool performAction(const char* action, const char* argument) override;

  const int choiceFlags;
};

class MuEdit : public MuElement {
 public:
  static constexpr int kText = 0, kPassword = 1, kMultiline = 2;

  // Asked before a typed character, a deletion, a cut, a clear or a paste is applied, with the
  // whole text as it would be (character 0 for all but typing); false drops the change. Meanwhile
  // the field's text and selection are still those the change found.
  class Filter {
   public:
    virtual ~Filter() = default;
    virtual bool accept(MuEdit* edit, const char* newText, int character) = 0;
  };

  // Decimal integers within a range, typed digit by digit.
  class NumericFilter : public Filter {
   public:
    NumericFilter(int minimum, int maximum) : minimum(minimum), maximum(maximum) {}
    bool accept(MuEdit* edit, const char* newText, int character) override;
    int minimum, maximum;
  };

  static MuEdit* create(MuContainer* parent, const char* id, const char* label, int type,
                        int flags);
  // The process's filter for any int.
  static void setNumeric(MuEdit* edit);
  // The bytes of text that setSelection (start, length) selects, [*from, *to): each end within
  // the text and moved forward to the next character's first byte. False for a negative start.
  static bool selectionRange(const char* text, int start, int length, int* from, int* to);

  MuEdit(MuElement* parent, const char* id, const char* label, int type, int flags)
      : MuElement(parent, id, label), type(type), editFlags(flags) {}

  virtual void setText(const char* text) = 0;
  virtual plat::String getText() = 0;
  // Shown grey while the field is empty, also while it has the keyboard.
  virtual void setPlaceholder(const char* text) {}
  virtual const char* placeholder() { return ""; }
  // In UTF-8 bytes; a negative length selects to the end, a negative start takes the selection
  // away (the caret stays).
  virtual void setSelection(int start, int length) = 0;
  virtual int getSelection(int* length) = 0;
  virtual void setFilter(Filter* filter) = 0;
  virtual Filter* getFilter() = 0;
  virtual int heightForLines(int lines) { return 0; }

  const char* typeName() const override { return "edit"; }
  plat::DString dumpState() override;
  bool performAction(const char* action, const char* argument) override;

  const int type;
  const int editFlags;
};

class MuImage : public MuElement {
 public:
  static MuImage* create(MuContainer* parent, const char* id, const char* imageName, Size size);

  MuImage(MuElement* parent, const char* id) : MuElement(parent, id, nullptr) {}

  // True when the picture has a non-zero extent.
  virtual bool setImage(const char* name, Size size) = 0;
  virtual Size getImageSize() = 0;
  // What the picture tells, for those who do not see it (a screen reader says it); kept as the
  // element's label. A picture without one is decoration, and a screen reader passes over it.
  void setDescription(const char* text);

  const char* typeName() const override { return "image"; }
  plat::DString dumpState() override;

  plat::String imageName;
};

class MuLine : public MuElement {
 public:
  static MuLine* create(MuContainer* parent, const char* id, bool horizontal, int etched,
                        int thickness);

  MuLine(MuElement* parent, const char* id, bool horizontal, int etched, int thickness)
      : MuElement(parent, id, nullptr),
        etched(etched),
        horizontal(horizontal),
        thickness(etched ? 2 : thickness) {}

  // 2 for an etched line.
  virtual void setThickness(int n);

  int getWidth(int height) override;
  int getHeightForWidth(int width) override;
  const char* typeName() const override { return "line"; }
  plat::DString dumpState() override;

  const int etched;
  const bool horizontal;
  int thickness;
};

class MuSlider : public MuElement {
 public:
  static constexpr int kVertical = 1;

  static MuSlider* create(MuContainer* parent, const char* id, int style);

  MuSlider(MuElement* parent, const char* id, int style)
      : MuElement(parent, id, nullptr), sliderStyle(style) {}

  virtual void setValue(int value) = 0;
  virtual int getValue() = 0;
  virtual void setRange(int minimum, int maximum) = 0;
  virtual int getMinimum() = 0;
  virtual int getMaximum() = 0;

  const char* typeName() const override { return "slider"; }
  plat::DString dumpState() override;
  bool performAction(const char* action, const char* argument) override;

  const int sliderStyle;
};

// A text: the element's label.
class MuStatic : public MuElement {
 public:
  static constexpr int kText = 0, kLeftText = 1, kCenteredText = 2, kRightText = 3, kHeading = 4,
                       kDetail = 5, kSelectable = 6;

  static MuStatic* create(MuContainer* parent, const char* id, const char* text, int type);

  MuStatic(MuElement* parent, const char* id, int type)
      : MuElement(parent, id, nullptr), type(type) {}

  // Bold makes the own style's weight 700, except for a heading.
  virtual void setText(const char* text, bool bold = false, bool ellipsis = false);

  const char* typeName() const override { return "static"; }
  plat::DString dumpState() override;

  const int type;
  int ellipsis = 0;
};

// Automation: the action is the one named (null is none); arguments convert as atoi does.
bool isAction(const char* action, const char* name);
int actionArgument(const char* argument);

}  // namespace mui
