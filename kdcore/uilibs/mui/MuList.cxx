/*
 * Holds the portable state of lists, superboxes and popup menus for the back-ends that build them.
 * A list keeps its columns and its rows of strings here, separately from any native control;
 * dumpItems and parseItems write and read those rows as escaped text lines, and performAction
 * selects rows for automation. A superbox's popup dialog is made right after the factory's
 * superbox is adopted, and is shown under the edit field and hidden by certain keys. Popup menus
 * come from an installed factory, and a process-wide registry maps names to live menus.
 */
#include <mui/MuControls.h>
#include <mui/MuList.h>

#include <plat/Assertion.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mui {

MuListCreator muListFactory = nullptr;
MuSuperboxCreator muSuperboxFactory = nullptr;
MuPopupMenuCreator muPopupMenuFactory = nullptr;

// --- MuList -----------------------------------------------------------------------------------

MuList* MuList::create(MuContainer* parent, const char* id, int style, void* rowCallback) {
  // Asserts when no list factory is installed.
  PLAT_ASSERT(muListFactory);
  return adopt(parent, muListFactory(parent, id, style, rowCallback));
}

// Title and width are not kept here. Existing rows gain an empty cell; a repeated id is stored
// again, but columnIndex finds only the first.
void MuList::addColumn(int id, int kind, const char*, int) {
  columns_.push_back({id, kind});
  for (Row& row : rows_)
    row.resize(columns_.size());
}

void MuList::insertRow(int index) {
  // The new row has one empty string per column.
  if (index < 0 || index >= rowCount()) index = rowCount();
  rows_.insert(rows_.begin() + index, Row(columns_.size()));
}

void MuList::removeRow(int index) {
  if (index < 0 || index >= rowCount()) return;
  rows_.erase(rows_.begin() + index);
}

void MuList::clear() {
  rows_.clear();
}

void MuList::setCell(int row, int columnId, const char* text) {
  storeCell(row, columnId, text);
}

// The result tells overrides whether the stored copy changed. Null text is stored as empty, and an
// equal value is left alone and returns false.
bool MuList::storeCell(int row, int columnId, const char* text) {
  int column = columnIndex(columnId);
  // Outside the contract (every caller names an existing cell): ignored.
  if (row < 0 || row >= rowCount() || column < 0) return false;
  std::string& cell = rows_[row][column];
  const char* value = text ? text : "";
  if (cell == value) return false;
  cell = value;
  return true;
}

int MuList::columnIndex(int columnId) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].id == columnId) return static_cast<int>(i);
  return -1;
}

void MuList::insertRowWithTexts(int index, std::initializer_list<const char*> texts) {
  // Normalised before insertRow so setRowTexts fills the row actually inserted: index 7 on a 3-row
  // list becomes 3.
  if (index < 0 || index >= rowCount()) index = rowCount();
  insertRow(index);
  setRowTexts(index, texts);
}

void MuList::setRowTexts(int row, std::initializer_list<const char*> texts) {
  // Texts beyond the column count are dropped; columns without a text keep their cells. Each goes
  // through the virtual setCell, so back-end overrides see every cell.
  size_t i = 0;
  for (const char* text : texts) {
    if (i >= columns_.size()) break;
    setCell(row, columns_[i++].id, text);
  }
}

plat::DString MuList::dumpState() {
  plat::DString out = MuElement::dumpState();
  out.appendFmt("element List\nvalue %d\n", getSelection());
  return out;
}

// A row with cells a"b and c writes 0:"a\"b"|"c"; a row of a list with no columns writes just 0:.
plat::DString MuList::dumpItems() {
  // Built in one string: ten thousand rows dump in one pass.
  std::string text;
  for (size_t r = 0; r < rows_.size(); ++r) {
    text += std::to_string(r);
    text += ':';
    for (size_t c = 0; c < rows_[r].size(); ++c) {
      text += c ? "|\"" : "\"";
      for (char ch : rows_[r][c]) {
        switch (ch) {
          case '\\':
            text += "\\\\";
            break;
          case '"':
            text += "\\\"";
            break;
          case '\n':
            text += "\\n";
            break;
          case '\r':
            text += "\\r";
            break;
          default:
            text += ch;
            break;
        }
      }
      text += '"';
    }
    text += '\n';
  }
  plat::DString out;
  // An empty list gives an empty string.
  if (!text.empty()) out.append(text.c_str(), static_cast<int>(text.size()));
  return out;
}

// On false, rows holds the rows read before the fault. Empty text is valid and gives no rows;
// every line, the last too, must end in a newline, and "0:\n" reads as a row with no cells.
bool MuList::parseItems(const char* text, std::vector<Row>& rows) {
  rows.clear();
  const char* p = text;
  while (*p) {
    if (*p < '0' || *p > '9') return false;
    char* end;
    unsigned long index = strtoul(p, &end, 10);
    // Indices must run 0, 1, 2 and so on in order.
    if (*end != ':' || index != rows.size()) return false;
    p = end + 1;
    Row row;
    while (*p != '\n') {
      if (!row.empty() && *p++ != '|') return false;
      if (*p++ != '"') return false;
      std::string cell;
      for (; *p != '"'; ++p) {
        // Text ending inside a cell, or right after a backslash, is rejected.
        if (!*p) return false;
        if (*p != '\\') {
          cell.push_back(*p);
          continue;
        }
        switch (*++p) {
          case '\\':
            cell.push_back('\\');
            break;
          case '"':
            cell.push_back('"');
            break;
          case 'n':
            cell.push_back('\n');
            break;
          case 'r':
            cell.push_back('\r');
            break;
          default:
            return false;
        }
      }
      // Past the closing quote.
      ++p;
      row.push_back(std::move(cell));
      if (!*p) return false;
    }
    ++p;
    rows.push_back(std::move(row));
  }
  return true;
}

bool MuList::performAction(const char* action, const char* argument) {
  // Needs an active list, the action "select" and an argument; unlike select alone, this sends
  // Changed.
  if (!isActive() || !isAction(action, "select") || !argument) return false;
  select(actionArgument(argument));
  sendEvent(Changed);
  return true;
}

// --- MuSuperbox -------------------------------------------------------------------------------

MuSuperbox* MuSuperbox::create(MuContainer* parent, const char* id, const char* label,
                               KeyCallback* keyCallback, int popupHeight) {
  PLAT_ASSERT(muSuperboxFactory);
  // popupId reads the dialog found for the superbox and its path, so the popup is made after adopt
  // has placed the superbox.
  MuSuperbox* box = adopt(parent, muSuperboxFactory(parent, id, label, keyCallback, popupHeight));
  box->createPopup(popupHeight);
  return box;
}

std::string MuSuperbox::popupId(MuElement* superbox) {
  MuDialog* dialog = MuDialog::getDialog(superbox);
  plat::String path = superbox->getPath();
  // getDialog must find a dialog. A null dialog id becomes empty: dialog "find" and path "a.b"
  // give "find_a.b_popup", then "find_a_b_popup".
  std::string id = std::string(dialog->id() ? dialog->id() : "") + "_" +
                   (path.c_str() ? path.c_str() : "") + "_popup";
  std::replace(id.begin(), id.end(), '.', '_');
  return id;
}

MuSuperbox::~MuSuperbox() {
  // The popup dialog is destroyed here, before the base element's destructor runs.
  popup.reset();
}

void MuSuperbox::createPopup(int popupHeight) {
  // A tool dialog owned by the superbox's dialog; the width of 1 is only a start, since showPopup
  // sets the width to the edit field's.
  popup.reset(MuDialog::create(popupId(this).c_str(), "", {1, popupHeight}, MuDialog::kTool,
                               MuDialog::getDialog(this), 0));
  popup->margin = 0;
}

void MuSuperbox::showPopup(bool show) {
  if (!popup) return;
  if (!show) {
    popup->show(false);
    return;
  }
  // The dialog-relative position plus the edit rectangle puts the popup's top at the field's
  // bottom edge; the popup keeps its own height.
  Point at = getDialogPos();
  rfb::Rect edit = getEditRect();
  popup->setPos({at.x + edit.x1, at.y + edit.y2});
  popup->setSize({edit.width(), popup->getSize().height});
  popup->show(true);
}

bool MuSuperbox::onKey(int key) {
  // Three high bits are cleared, so the owner and the comparisons below see the key without them.
  key &= ~(0x2000000 | 0x4000000 | 0x8000000);
  // A key the owner handles leaves the popup as it is.
  if (keyCallback && keyCallback->keyPressed(this, key)) return true;
  if (key == 0xFF09 || key == MuDialog::kReturn || key == MuDialog::kEscape) {
    bool wasVisible = popup && popup->isVisible();
    showPopup(false);
    // Only Escape on a visible popup is consumed; the other listed keys hide it but still pass on.
    return key == MuDialog::kEscape && wasVisible;
  }
  return false;
}

plat::DString MuSuperbox::dumpState() {
  plat::DString out = MuElement::dumpState();
  plat::String text = getText();
  out.appendFmt("element Superbox\nvalue %s\npopup-dialogid %s\n", dumpText(text.c_str()).c_str(),
                popup && popup->id() ? popup->id() : "");
  return out;
}

bool MuSuperbox::performAction(const char* action, const char* argument) {
  if (!isActive()) return false;
  // settext sets the text and sends Changed; pressenter goes through onKey, owner callback
  // included.
  if (isAction(action, "settext") && argument) {
    setText(argument);
    sendEvent(Changed);
    return true;
  }
  if (isAction(action, "pressenter")) return onKey(MuDialog::kReturn);
  return false;
}

// --- Popup menus ------------------------------------------------------------------------------

MuPopupMenu* MuPopupMenu::create(const char* name, intptr_t backEndValue) {
  PLAT_ASSERT(muPopupMenuFactory);
  // Asserts without a factory; the menu is not adopted by any element.
  return muPopupMenuFactory(name, backEndValue);
}

int MuPopupMenu::showCentredBelow(MuPopupMenu* menu, MuElement* element, int alignment,
                                  int menuWidth) {
  Point at = element->getDialogPos();
  Size size = element->getSize();
  // With width 100 and menuWidth 60, kLeft adds 0, kCentre (40 × 1) / 2 = 20 and kRight (40 × 2) /
  // 2 = 40 to the element's x.
  return menu->showAt({at.x + (size.width - menuWidth) * alignment / 2, at.y + size.height});
}

void PopupMenuRegistry::add(const char* name, MuPopupMenu* menu) {
  // A null name is kept as empty, and repeated names are kept side by side.
  menus_.emplace_back(name ? name : "", menu);
}

void PopupMenuRegistry::remove(MuPopupMenu* menu) {
  // Every entry for that menu goes, whatever its name.
  std::erase_if(menus_, [menu](const auto& entry) { return entry.second == menu; });
}

MuPopupMenu* PopupMenuRegistry::find(const char* name) const {
  // Searched from the newest entry back; a null name finds nothing.
  for (auto i = menus_.rbegin(); i != menus_.rend(); ++i)
    if (name && i->first == name) return i->second;
  return nullptr;
}

std::vector<std::string> PopupMenuRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& entry : menus_)
    out.push_back(entry.first);
  // Sorting first lets unique drop every repeat of a name.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

PopupMenuRegistry& popupMenuRegistry() {
  // Made on first call and shared by the whole process.
  static PopupMenuRegistry registry;
  return registry;
}

}  // namespace mui
