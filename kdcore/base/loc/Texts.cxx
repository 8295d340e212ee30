/*
 * Adds each text table to the catalogue at most once per process; a mutex-guarded set of table
 * addresses records which tables are in, and both typed overloads use it.
 */
#include <loc/Texts.h>

#include <mutex>
#include <set>

namespace loc {

void addTextsOnce(const void* table, void (*add)(const void* context), const void* context) {
  static std::mutex mutex;
  static std::set<const void*> added;
  std::lock_guard<std::mutex> lock(mutex);
  // Only the call that inserts a new address runs the adder, with the lock still held, so callers
  // racing on one table wait until it is in.
  if (added.insert(table).second) add(context);
}

void addTextsOnce(std::span<const TextRow> rows) {
  addTextsOnce(rows.data(), [&] { addTexts(rows.data(), rows.size()); });
}

void addTextsOnce(std::span<const LangText> rows) {
  addTextsOnce(rows.data(), [&] {
    Localize* catalogue = Localize::instance();
    for (const LangText& t : rows)
      catalogue->addTranslation(t.language, t.key, t.text);
  });
}

}  // namespace loc
