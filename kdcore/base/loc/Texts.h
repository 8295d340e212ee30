// Every library owns its texts: one table of its keys in every language the program ships, kept
// in the library (a <Library>Texts.cxx beside its sources) and added to the catalogue through
// the helpers below, by the first of however many calls the library's units make. A unit that
// shows a text makes sure its library's table is in while its statics are initialised:
//
//   // MyTexts.cxx
//   constexpr loc::TextRow kTexts[] = {{"my_key", "English", "Deutsch", ...}, ...};
//   void registerTranslations() { loc::addTextsOnce(kTexts); }
//
//   // any unit of the library that shows texts
//   [[maybe_unused]] const bool gTexts = (registerTranslations(), true);
//
// The first call for a table adds it; later calls, from any unit or thread, return at once.

#pragma once

#include <loc/Localize.h>

#include <span>

namespace loc {

// One key's text in one language, for tables kept language by language.
struct LangText {
  const char* language;
  const char* key;
  const char* text;
};

void addTextsOnce(std::span<const TextRow> rows);
void addTextsOnce(std::span<const LangText> rows);

// For a table of another shape: add(context) runs on the first call for table (its address names
// it), under a lock that later calls wait for.
void addTextsOnce(const void* table, void (*add)(const void* context), const void* context);
template <typename Fn>
void addTextsOnce(const void* table, const Fn& add) {
  addTextsOnce(
      table, [](const void* fn) { (*static_cast<const Fn*>(fn))(); }, &add);
}

}  // namespace loc
