// Lists with columns and rows (the rows are kept here, so automation dumps them without the
// native control), the superbox (an edit field with a pop-up dialog its owner fills), and named
// popup menus.
#pragma once

#include <mui/MuCreators.h>
#include <mui/MuDialog.h>

#include <initializer_list>
#include <string>

namespace ui {
class Menu;
}

namespace mui {

class MuList;

// The owner's word on a list's rows, given to MuList::create as its row callback (null: every
// row selectable, no cell styles). The headless back-end ignores it.
class MuListRowCallback {
 public:
  virtual ~MuListRowCallback() = default;
  virtual bool isSelectable(MuList* list, int row) = 0;
  // Fills the style of a cell drawn otherwise than the list's own; false for the default.
  virtual bool cellStyle(MuList* list, int row, int columnId, plat::Markup::Style& style) {
    return false;
  }
};

class MuList : public MuElement {
 public:
  static constexpr int kTextColumn = 0, kImageColumn = 1;
  // Style bits the back-end reads.
  static constexpr int kHeaders = 1, kAlwaysHighlight = 2, kFitContent = 4, kKeepSelection = 8;

  struct Column {
    int id;
    int kind;
  };
  using Row = std::vector<std::string>;

  static MuList* create(MuContainer* parent, const char* id, int style, void* rowCallback);

  MuList(MuElement* parent, const char* id, int style, void* rowCallback)
      : MuElement(parent, id, nullptr), rowCallback(rowCallback), listStyle(style) {}

  // Selects without an event.
  virtual void select(int row) = 0;
  // The selected row, -1 for none.
  virtual int getSelection() = 0;
  virtual void addColumn(int id, int kind, const char* title, int width);
  // Empty texts; an index below 0 or at or past the end appends.
  virtual void insertRow(int index);
  // Out of range is ignored.
  virtual void removeRow(int index);
  virtual void clear();
  virtual void setCell(int row, int columnId, const char* text);
  virtual void ensureVisible(int row) {}
  virtual void invalidateRow(int row) {}

  int columnIndex(int columnId) const;
  void insertRowWithTexts(int index, std::initializer_list<const char*> texts);
  void setRowTexts(int row, std::initializer_list<const char*> texts);

  const std::vector<Column>& columns() const { return columns_; }
  const std::vector<Row>& rows() const { return rows_; }
  int rowCount() const { return static_cast<int>(rows_.size()); }

  const char* typeName() const override { return "list"; }
  plat::DString dumpState() override;
  // One line a row: "%d:" then each cell quoted, separated by "|"; a backslash, a quote and the
  // line ends of a cell are written \\, \", \n and \r, so that any dump reads back.
  plat::DString dumpItems() override;
  // Reads a row dump back; false for text that is not one.
  static bool parseItems(const char* text, std::vector<Row>& rows);
  bool performAction(const char* action, const char* argument) override;

  void* const rowCallback;
  const int listStyle;

 protected:
  // The portable copy of a cell; false when row or column does not exist.
  bool storeCell(int row, int columnId, const char* text);

 private:
  std::vector<Column> columns_;
  std::vector<Row> rows_;
};

// The owner's hand in the superbox's keys.
class MuSuperboxKeyCallback {
 public:
  virtual ~MuSuperboxKeyCallback() = default;
  // True when the owner handled the key symbol.
  virtual bool keyPressed(MuSuperbox* superbox, int keysym) = 0;
};

class MuSuperbox : public MuElement {
 public:
  using KeyCallback = MuSuperboxKeyCallback;

  static MuSuperbox* create(MuContainer* parent, const char* id, const char* label,
                            KeyCallback* keyCallback, int popupHeight);
  // "<dialog id>_<path>_popup", every "." of the path a "_".
  static std::string popupId(MuElement* superbox);

  MuSuperbox(MuElement* parent, const char* id, const char* label, KeyCallback* keyCallback)
      : MuElement(parent, id, label), keyCallback(keyCallback) {}
  ~MuSuperbox() override;

  virtual MuSuperbox* getSelf(bool flag) { return flag ? nullptr : this; }
  // Under the edit field, as wide as it.
  virtual void showPopup(bool show);
  virtual plat::String getText() = 0;
  virtual void setText(const char* text) = 0;
  virtual void setPlaceholder(const char* text) {}
  // The edit field in the superbox's own coordinates.
  virtual rfb::Rect getEditRect() = 0;

  // A key typed into the field: the owner first; Tab, Return and Escape hide the pop-up, and
  // Escape is consumed when the pop-up was visible.
  bool onKey(int key);

  const char* typeName() const override { return "superbox"; }
  plat::DString dumpState() override;
  bool performAction(const char* action, const char* argument) override;

  KeyCallback* keyCallback;
  // Made by the back-end's creator once the superbox is in its tree.
  std::unique_ptr<MuDialog> popup;

 protected:
  void createPopup(int popupHeight);
};

// A named context menu. Not an element.
class MuPopupMenu {
 public:
  static constexpr int kLeft = 0, kCentre = 1, kRight = 2;

  static MuPopupMenu* create(const char* name, intptr_t backEndValue);
  // Below the element, centred by alignment against the menu's width.
  static int showCentredBelow(MuPopupMenu* menu, MuElement* element, int alignment, int menuWidth);

  virtual ~MuPopupMenu() = default;
  // The items; the owner adds them.
  virtual ui::Menu& menu() = 0;
  // Each returns the chosen command, 0 for none.
  virtual int showAtPointer() = 0;
  virtual int showAt(Point screen) = 0;
  virtual int showBelow(MuElement* element, int alignment) = 0;
};

// The process's popup menus by name, for automation; a menu registers itself for its life.
class PopupMenuRegistry {
 public:
  void add(const char* name, MuPopupMenu* menu);
  void remove(MuPopupMenu* menu);
  // The newest menu of that name; null for none.
  MuPopupMenu* find(const char* name) const;
  // Every name once, in byte order.
  std::vector<std::string> names() const;

 private:
  std::vector<std::pair<std::string, MuPopupMenu*>> menus_;
};

PopupMenuRegistry& popupMenuRegistry();

}  // namespace mui
