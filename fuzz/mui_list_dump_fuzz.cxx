// The list's row dump, as automation reads it: any cells, quotes, bars and line ends included,
// dump and read back to the same rows; and reading any text is safe.

#include <mui/MuDialog.h>
#include <mui/MuHeadless.h>
#include <mui/MuList.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Toolkit {
  mui::MuiHeadless headless;
  std::unique_ptr<mui::MuDialog> dialog{
      mui::MuDialog::create("fuzz", "Fuzz", {300, 200}, 0, nullptr, 0)};
};

// The first byte gives the number of columns (1 to 4); the rest are cells cut at each NUL,
// filling rows in order.
std::vector<mui::MuList::Row> rowsOf(const uint8_t* data, size_t size) {
  std::vector<mui::MuList::Row> rows;
  if (!size) return rows;
  const size_t columns = data[0] % 4 + 1;
  std::string cell;
  mui::MuList::Row row;
  for (size_t i = 1; i <= size; ++i) {
    if (i < size && data[i]) {
      cell.push_back(static_cast<char>(data[i]));
      continue;
    }
    row.push_back(cell);
    cell.clear();
    if (row.size() == columns) {
      rows.push_back(row);
      row.clear();
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Toolkit* toolkit = new Toolkit;
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::vector<mui::MuList::Row> parsed;
  mui::MuList::parseItems(raw.c_str(), parsed);

  std::vector<mui::MuList::Row> rows = rowsOf(data, size);
  if (rows.empty()) return 0;
  auto* list = mui::MuList::create(toolkit->dialog.get(), "list", 0, nullptr);
  for (size_t c = 0; c < rows[0].size(); ++c)
    list->addColumn(static_cast<int>(c), mui::MuList::kTextColumn, "", -1);
  for (size_t r = 0; r < rows.size(); ++r) {
    list->insertRow(-1);
    for (size_t c = 0; c < rows[r].size(); ++c)
      list->setCell(static_cast<int>(r), static_cast<int>(c), rows[r][c].c_str());
  }
  plat::DString dump = list->dumpItems();
  std::vector<mui::MuList::Row> back;
  if (!mui::MuList::parseItems(dump.c_str() ? dump.c_str() : "", back)) abort();
  if (back != list->rows()) abort();
  toolkit->dialog->eraseChild(list);
  return 0;
}
