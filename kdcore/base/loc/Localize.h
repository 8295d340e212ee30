// Translation catalogue and lookup.
//
// Every text shown to a person is written in the code as a key (library, class or file, and a
// short name joined by underscores) and looked up where it is shown. Each library compiles in
// its catalogue of (language, key, text) triples and registers it once, during static
// initialisation, in the process-wide catalogue. Lookups go through an index (TransMap) built
// for an ordered list of locales, so a lookup is one search and the first locale that knows a
// key wins. A key that no locale knows is logged and shown as it is.
//
// The process has one index; a thread inside a LocaleSetter that names a locale has its own.
// Until Localize::init runs, the process index is empty and every lookup reports a missing key.
//
// A text names the program with "%P": a lookup gives the text with the product name that the
// application set (Localize::setProductName) in its place, in every language, for finished texts
// and formats alike. Until a name is set, "%P" stays as it is.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/String.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace loc {

using LocaleList = std::vector<plat::String>;

// A key kept for later translation (exception texts, parameter descriptions, dialog strings).
class MsgId {
 public:
  constexpr MsgId(const char* key = nullptr) : key_(key) {}
  const char* key() const { return key_; }
  // The translation, used unchanged (not as a format).
  const char* text(const char* file = __builtin_FILE(), int line = __builtin_LINE()) const;

 private:
  const char* key_;
};

struct KeyLess {
  bool operator()(const char* a, const char* b) const { return plat::strCmpNullSafe(a, b) < 0; }
};

// One text of one key in one language. A key is used either always as a format for arguments
// (raw) or always as a finished text; the first use decides.
class Translation {
 public:
  enum State { TR_UNSET, TR_RAW, TR_FORMATTED };

  // A compiled-in text: not copied, never freed.
  explicit Translation(const char* text) : source_(text), text_(text) {}
  Translation(Translation&&) noexcept = default;

  const char* text() const { return text_; }
  bool owned() const { return !ownedSource_.isNull(); }
  State state() const { return state_; }

 private:
  friend class Localize;

  const char* source_;        // the text as registered
  plat::String ownedSource_;  // the storage of source_ when the entry owns it
  const char* text_;          // what lookups give: source_, or built_
  plat::String built_;        // source_ with the product name filled in, normalised when finished
  int builtFor_ = -1;         // the product name's generation built_ was made for; -1: none yet
  State state_ = TR_UNSET;
};

// A flat index from key to translation, built from the catalogue for an ordered locale list.
class TransMap {
 public:
  // A thread index: installs itself as the calling thread's index until destroyed.
  TransMap();
  ~TransMap();
  TransMap(const TransMap&) = delete;
  TransMap& operator=(const TransMap&) = delete;

  static TransMap* process();
  // The calling thread's index, else the process index.
  static TransMap* current();

  // Exact key match; null when absent. Call with the catalogue lock held.
  Translation* find(const char* key) const;
  // The expanded locale list the entries were built from.
  const LocaleList& locales() const { return locales_; }

 private:
  friend class Localize;
  struct ProcessTag {};
  explicit TransMap(ProcessTag);

  TransMap* previous_ = nullptr;
  std::map<const char*, Translation*, KeyLess> entries_;
  LocaleList locales_;
  bool isProcess_ = false;
};

// The catalogue: exactly one per process, created by the first registration.
class Localize : public plat::ParameterChangedCallback {
 public:
  static Localize* instance();

  // Registers a compiled-in text (valid UTF-8, else a fatal assertion); the first registration
  // of a key in a language wins. Key and text are kept as pointers. No lock: it runs during
  // static initialisation, grouped by language and in key order, each insertion hinted by the
  // previous one.
  void addTranslation(const char* language, const char* key, const char* text);
  // Stores a copy of text under (language, key), replacing an earlier text; the entry's state
  // starts again. Called with the lock held (by the override reader).
  void addOverride(const char* language, const char* key, const char* text);
  // The name that "%P" stands for (null: none). Texts already looked up keep their pointers;
  // their next lookup gives the new name.
  void setProductName(const char* name);
  // The text of an entry as a lookup gives it: marks and checks the state (finished or raw),
  // fills in the product name and, for a finished text holding "%", normalises it ("%%" becomes
  // "%"). Call with the lock held.
  const char* textOf(Translation& t, bool raw, const char* key);

  // The raw text of key for count under the plural rule of each locale of the current index,
  // or key when none has it (logged).
  const char* plural(const char* key, unsigned count, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE());
  // The same text filled with count (its "%D"): the finished text to show.
  plat::String translatePlural(const char* key, unsigned count, const char* file = __builtin_FILE(),
                               int line = __builtin_LINE());

  // Start-up: listens to "Locale", sets the override folders and builds the locale lists.
  void init(const LocaleList& overrideFolders);
  // Replaces the override folders and forgets which locales were searched.
  void setOverrideFolders(const LocaleList& folders);
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  // Builds the base list from "Locale" (or the user's locale), sets the UI language and the
  // process OS locale, and updates the process index.
  void rebuildLocales();
  // Expands the list, reads the override catalogues of locales not searched before, and refills
  // the index (null: the current one) when anything changed.
  void updateTransMap(const LocaleList& locales, TransMap* index = nullptr);
  // Reads the override catalogues of the listed locales (not expanded) not searched before;
  // true when any source was read.
  bool loadOverrides(const LocaleList& locales);
  // The base list joined with ":".
  plat::String getLocales();

  // The lock of the catalogue and of every index.
  std::recursive_mutex& mutex() { return mutex_; }

 private:
  using KeyMap = std::map<const char*, Translation, KeyLess>;

  friend class TransMap;

  Localize() = default;
  ~Localize() override = default;

  void fill(TransMap* index);
  void setOsLocaleForList(bool fromUser);

  std::recursive_mutex mutex_;
  std::map<std::string, KeyMap, std::less<>> languages_;
  LocaleList locales_;
  LocaleList overrideFolders_;
  std::set<std::string, std::less<>> loadedLocales_;
  TransMap processIndex_{TransMap::ProcessTag{}};

  // The insertion hint of addTranslation.
  const char* lastLanguage_ = nullptr;
  KeyMap* lastMap_ = nullptr;
  KeyMap::iterator lastEntry_;

  // Owned copies of override keys, and texts replaced while a caller may still hold them: both
  // live as long as the catalogue.
  std::vector<plat::String> ownedKeys_;
  std::vector<plat::String> retiredTexts_;

  plat::String productName_;
  int productGeneration_ = 0;

  plat::String lastLogged_;
  bool listening_ = false;
};

// The text of key in the calling thread's index, or key itself when no locale knows it (then
// logged with the call site). raw: the text is a format for formatArgs.
const char* translate(const char* key, const char* file, int line, bool raw);
// The same without the report; null when no locale knows the key.
const char* tryTranslate(const char* key, bool raw);

// Short forms of translate for the call site.
inline const char* tr(const char* key, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE()) {
  return translate(key, file, line, false);
}
inline const char* trRaw(const char* key, const char* file = __builtin_FILE(),
                         int line = __builtin_LINE()) {
  return translate(key, file, line, true);
}

// "sing" or "many" for count in locale.
const char* pluralSuffix(const char* locale, unsigned count);

// The catalogue of this library (units, periods, separators and the "Locale" description).
void registerTranslations();

// The locale a user agent names: the first of the list, once Localize::init has run; null
// before.
plat::String userAgentLocale();

// One key's compiled-in text in each language the program ships.
struct TextRow {
  const char* key;
  const char* en;
  const char* de;
  const char* es;
  const char* fr;
  const char* pt;
};

// Registers every row's texts, for each key in the order en, de, es, fr, pt.
void addTexts(const TextRow* rows, size_t count);
template <size_t N>
void addTexts(const TextRow (&rows)[N]) {
  addTexts(rows, N);
}

}  // namespace loc

namespace plat {
// The catalogue of the platform library, registered by this one (the platform library cannot
// reach the catalogue itself).
void registerTranslations();
}  // namespace plat
