/*
 * Holds the process catalogue and performs lookups. Libraries register compiled-in texts during
 * static initialisation. Override catalogues are read per locale at most once. TransMap indexes
 * flatten the catalogue for an ordered locale list: one process index, plus a per-thread stack
 * linked through previous_ with tIndex as its top. Lookups run under the recursive catalogue
 * mutex. textOf builds texts lazily and keeps the result, using a generation counter to tell when
 * the product name changed. rebuildLocales recomputes every list whenever the "Locale" parameter
 * changes.
 */
#include <loc/Localize.h>

#include <loc/Format.h>
#include <loc/LocaleData.h>
#include <loc/LocaleSetter.h>
#include <loc/LocalizeLog.h>
#include <loc/PoFile.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/DString.h>
#include <plat/Translate.h>
#include <plat/utf8.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

namespace loc {

namespace {

// The calling thread's innermost index; null sends lookups to the process index.
thread_local TransMap* tIndex = nullptr;
// Set by the first Localize::init; the user agent names the environment's locale until then.
std::atomic<bool> initialised{false};

// The log source exists from the start (help lists it), the compiled-in catalogues of this
// library and of the platform library are registered before the entry point runs (the others
// register their own), and the platform's local time and time formatting come from here.
[[maybe_unused]] const bool gRegistered =
    (localizeLog(), plat::registerTranslations(), registerTranslations(), installTimeSeams(), true);

// Logs text such as: Missing translation for "k" (a.cxx:12). The location part is left out when
// file is null.
void logMissing(const char* what, const char* key, const char* file, int line) {
  plat::DString text;
  text.appendFmt("%s for \"%s\"", what, key);
  if (file) text.appendFmt(" (%s:%d)", file, line);
  localizeLog().error("%s", text.c_str());
}

// The lookup the platform library's texts go through. Keys of libraries whose catalogues are
// not built yet keep the platform's built-in English text rather than showing as keys.
const char* translateForPlatform(const char* key, const char* file, int line, bool raw) {
  // Lookup runs in three steps: the current index without a report, then the platform's English
  // text, and only then translate, which repeats the search and logs the miss.
  if (const char* text = tryTranslate(key, raw)) return text;
  if (const char* english = plat::englishText(key)) return english;
  return translate(key, file, line, raw);
}

// An empty list gives "" rather than null.
plat::String joinLocales(const LocaleList& list) {
  plat::DString joined;
  for (const plat::String& l : list) {
    if (!joined.empty()) joined.append(":");
    joined.append(l.c_str());
  }
  return joined.empty() ? plat::String("") : joined.takeString();
}

}  // namespace

plat::LogSrc& localizeLog() {
  // Never destroyed: other threads and static destructors may still log.
  static plat::LogSrc* log = new plat::LogSrc("Localize");
  return *log;
}

// --- Translation -----------------------------------------------------------------------------

namespace {

// text with every "%P" replaced by name; "%%" is kept, so that "%%P" is a "%" and a "P". A "%"
// of the name is doubled: the result is still a format, and normalising gives the name back.
// Without a name, "%P" becomes "%%P", which stays visible as "%P".
plat::String withProductName(const char* text, const char* name) {
  // With text "Run %P at 100%%" and name "A%B", the result is "Run A%%B at 100%%". A "%" at the
  // very end has no follower and is copied as it is.
  plat::DString out;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out.append("%%");
      ++p;
    } else if (p[0] == '%' && p[1] == 'P') {
      if (!name) {
        out.append("%%P");
      } else {
        for (const char* n = name; *n; ++n)
          out.append(*n == '%' ? "%%" : n, *n == '%' ? 2 : 1);
      }
      ++p;
    } else {
      out.append(p, 1);
    }
  }
  return out.takeString();
}

// The search skips the character after each "%", so the "P" of "%%P" is never seen: "50%%P" gives
// false and "%P" gives true. A trailing "%" stops the search before it reads past the end.
bool namesProduct(const char* text) {
  for (const char* p = std::strchr(text, '%'); p; p = std::strchr(p + 2, '%')) {
    if (p[1] == 'P') return true;
    if (!p[1]) return false;
  }
  return false;
}

}  // namespace

// Always a finished text: the key's entry is marked as not raw.
const char* MsgId::text(const char* file, int line) const {
  return translate(key_, file, line, false);
}

// --- TransMap --------------------------------------------------------------------------------

TransMap::TransMap() : previous_(tIndex) {
  // Pushes this index onto the calling thread's stack. It must be destroyed on the same thread, in
  // reverse order.
  tIndex = this;
}

// The process index is never linked into any thread stack, so its destructor leaves tIndex alone.
TransMap::TransMap(ProcessTag) : isProcess_(true) {}

TransMap::~TransMap() {
  if (isProcess_) return;
  TransMap* thrInst = tIndex;
  PLAT_ASSERT(thrInst == this);
  tIndex = previous_;
}

TransMap* TransMap::process() {
  return &Localize::instance()->processIndex_;
}

TransMap* TransMap::current() {
  return tIndex ? tIndex : process();
}

Translation* TransMap::find(const char* key) const {
  auto it = entries_.find(key);
  return it != entries_.end() ? it->second : nullptr;
}

// --- lookups ---------------------------------------------------------------------------------

const char* translate(const char* key, const char* file, int line, bool raw) {
  // The lock is released before the miss is logged, so logging never runs under the catalogue
  // lock. On a miss the key pointer itself is returned.
  Localize* catalogue = Localize::instance();
  {
    std::lock_guard<std::recursive_mutex> lock(catalogue->mutex());
    if (Translation* t = TransMap::current()->find(key)) return catalogue->textOf(*t, raw, key);
  }
  logMissing("Missing translation", key, file, line);
  return key;
}

const char* tryTranslate(const char* key, bool raw) {
  Localize* catalogue = Localize::instance();
  std::lock_guard<std::recursive_mutex> lock(catalogue->mutex());
  Translation* t = TransMap::current()->find(key);
  return t ? catalogue->textOf(*t, raw, key) : nullptr;
}

// ("fr_FR", 0) and ("pt", 1) give "sing". ("pt_PT", 0) gives "many", because only Brazilian or
// region-less Portuguese uses the French rule. ("ja", 1) gives "many", and ("en", 0) gives "many".
// A null locale falls to the rule where only 1 is singular.
const char* pluralSuffix(const char* locale, unsigned count) {
  const char* l = locale ? locale : "";
  const size_t langLen = std::strcspn(l, "_-.@");
  const std::string_view lang(l, langLen);
  std::string_view region;
  if (l[langLen] == '_' || l[langLen] == '-') {
    const char* r = l + langLen + 1;
    region = std::string_view(r, std::strcspn(r, ".@"));
  }
  if (lang == "fr" || (lang == "pt" && (region.empty() || region == "BR")))
    return count <= 1 ? "sing" : "many";
  if (lang == "ja" || lang == "vi" || lang == "ko" || lang == "zh") return "many";
  return count == 1 ? "sing" : "many";
}

// --- the catalogue ---------------------------------------------------------------------------

Localize* Localize::instance() {
  // Created on the first call; the registrations make that call during static initialisation.
  static Localize catalogue;
  return &catalogue;
}

// emplace_hint never replaces an existing key, so the first text registered for a key wins. When
// the language changes, the hint restarts at the map's end, which is still the right place for
// keys arriving in ascending order. The language string is kept as a pointer for the next
// comparison.
void Localize::addTranslation(const char* language, const char* key, const char* text) {
  const char* str = text;
  using plat::isValidUtf8;
  PLAT_ASSERT_MSG(isValidUtf8(str), "Bad UTF-8 in %s", key);
  if (!lastLanguage_ || std::strcmp(lastLanguage_, language) != 0) {
    lastMap_ = &languages_.try_emplace(language).first->second;
    lastLanguage_ = language;
    lastEntry_ = lastMap_->end();
  }
  // Catalogues come in key order, so the new key belongs right after the previous one.
  auto hint = lastEntry_ == lastMap_->end() ? lastMap_->end() : std::next(lastEntry_);
  lastEntry_ = lastMap_->emplace_hint(hint, key, Translation(text));
}

// Index maps hold pointers to the Translation, so replacing the text of an existing key reaches
// every index without a refill. A new key, by contrast, only appears once an index is filled
// again. Resetting builtFor_ to -1 makes the next textOf rebuild the text, and a null text is
// stored as "".
void Localize::addOverride(const char* language, const char* key, const char* text) {
  KeyMap& keys = languages_[language];
  auto it = keys.find(key);
  if (it == keys.end()) {
    ownedKeys_.emplace_back(key);
    it = keys.emplace(ownedKeys_.back().c_str(), Translation(nullptr)).first;
  } else {
    // A caller may still hold the old text: it stays until the catalogue goes.
    Translation& old = it->second;
    if (old.owned()) retiredTexts_.push_back(std::move(old.ownedSource_));
    if (!old.built_.isNull()) retiredTexts_.push_back(std::move(old.built_));
  }
  Translation& t = it->second;
  t.ownedSource_ = plat::String(text ? text : "");
  t.source_ = t.text_ = t.ownedSource_.c_str();
  t.built_ = plat::String();
  t.builtFor_ = -1;
  t.state_ = Translation::TR_UNSET;
  // The hint of addTranslation may point into a map that just changed.
  lastLanguage_ = nullptr;
}

// Setting the same name again changes nothing. A new name bumps the generation, so every entry
// rebuilds on its next lookup.
void Localize::setProductName(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (productName_ == name) return;
  productName_ = plat::String(name);
  ++productGeneration_;
}

// builtFor_ starts at -1 and the generation at 0, so the first lookup always builds. With name
// "Kd", the finished text "Save %P (100%%)" becomes "Save Kd (100%)". Used raw, it stays "Save Kd
// (100%%)" so it can still serve as a format. When nothing is built (a raw text, or a finished
// text without "%" or "%P"), text_ stays source_.
const char* Localize::textOf(Translation& t, bool raw, const char* key) {
  if (t.state_ == Translation::TR_UNSET) {
    t.state_ = raw ? Translation::TR_RAW : Translation::TR_FORMATTED;
  } else {
    PLAT_ASSERT_MSG((raw == (t.state_ == Translation::TR_RAW)),
                    "Can't use same string as both raw and formatted - %s", key);
  }
  if (t.builtFor_ == productGeneration_) return t.text_;
  const bool named = namesProduct(t.source_);
  // Only a text that names the program changes with the name.
  if (t.builtFor_ >= 0 && !named) {
    t.builtFor_ = productGeneration_;
    return t.text_;
  }
  t.builtFor_ = productGeneration_;
  plat::String text = named ? withProductName(t.source_, productName_.c_str()) : plat::String();
  const char* from = named ? text.c_str() : t.source_;
  if (!raw && std::strchr(from, '%')) {
    plat::DString normalised;
    FormatArg* none = nullptr;
    formatArgs(normalised, from, &none);
    text = normalised.takeString();
  }
  if (text.isNull()) return t.text_;
  // Kept in retiredTexts_ because callers may still hold the previous pointer.
  if (!t.built_.isNull()) retiredTexts_.push_back(std::move(t.built_));
  t.built_ = std::move(text);
  t.text_ = t.built_.c_str();
  return t.text_;
}

// Searches languages_ directly, in the order of the current index's locales: first the full name,
// then its language ("de_AT", then "de"). The key becomes key_sing or key_many, using the suffix
// of the locale being tried. The text is returned raw, as a format for translatePlural.
const char* Localize::plural(const char* key, unsigned count, const char* file, int line) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const plat::String& locale : TransMap::current()->locales()) {
      auto lang = languages_.find(locale.c_str());
      if (lang == languages_.end()) {
        const char* l = locale.c_str();
        lang = languages_.find(std::string_view(l, std::strcspn(l, "_-.@")));
      }
      if (lang == languages_.end()) continue;
      char built[256];
      built[0] = '\0';
      plat::strAppendFmt(built, "%s_%s", key, pluralSuffix(locale.c_str(), count));
      auto it = lang->second.find(built);
      if (it != lang->second.end()) return textOf(it->second, true, it->first);
    }
  }
  logMissing("Missing plural translation", key, file, line);
  return key;
}

// A count of 3000000000 does not fit in a signed int and is passed unsigned.
plat::String Localize::translatePlural(const char* key, unsigned count, const char* file,
                                       int line) {
  const char* text = plural(key, count, file, line);
  // Signed where it fits, as the counts of other texts are given ("%+D" needs a sign).
  if (count <= INT32_MAX) return formatText(text, static_cast<int>(count));
  return formatText(text, count);
}

// emplace never replaces an existing key, so for a key known in several locales the earliest
// locale in the list wins. Locales with no catalogue are skipped.
void Localize::fill(TransMap* index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  index->entries_.clear();
  if (localizeLog().admits(plat::LogSrc::kVerbose)) {
    localizeLog().verbose("Updating %s TransMap with locales:",
                          index->isProcess_ ? "process" : "thread");
    for (const plat::String& l : index->locales_)
      localizeLog().verbose(" %s", l.c_str());
  }
  for (const plat::String& locale : index->locales_) {
    auto lang = languages_.find(locale.c_str());
    if (lang == languages_.end()) continue;
    for (auto& [key, translation] : lang->second)
      index->entries_.emplace(key, &translation);
  }
}

// --- locale lists ----------------------------------------------------------------------------

void Localize::init(const LocaleList& overrideFolders) {
  if (!listening_) {
    plat::params::locale.registerCallback(this, true);
    listening_ = true;
  }
  plat::setTranslator(&translateForPlatform);
  initialised.store(true);
  setOverrideFolders(overrideFolders);
  rebuildLocales();
}

void Localize::setOverrideFolders(const LocaleList& folders) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  overrideFolders_ = folders;
  loadedLocales_.clear();
}

void Localize::parameterChanged(plat::ConfigParameter*, int) {
  rebuildLocales();
}

// An invalid setting is logged with its first 32 bytes and treated as empty. For "de_AT:fr" the
// base is [de_AT, fr_FR, en_US], the UI list is "de_AT:de:de_DE", and the process index uses
// [de_AT, de, fr_FR, fr, en_US, en]. Without a setting, the user's locale sets the process OS
// locale and adds its own name to the base.
void Localize::rebuildLocales() {
  plat::String value = plat::params::locale.getValueString();
  if (!value.empty() && !isLocaleList(value.c_str())) {
    localizeLog().error("Ignoring the setting Locale (%d bytes, \"%.32s...\"): not a locale name",
                        value.length(), value.c_str());
    value = plat::String("");
  }
  LocaleList base;
  if (!value.empty()) {
    parseLocaleList(value.c_str(), base);
  } else {
    setProcessOsLocaleFromUser(base);
  }
  if (std::find(base.begin(), base.end(), "en_US") == base.end()) base.emplace_back("en_US");
  setUiLanguage(base);
  if (!value.empty()) setProcessOsLocale(base);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    locales_ = base;
  }
  updateTransMap(base, &processIndex_);
  // The list is logged only when it changed since the last log.
  plat::String joined = joinLocales(base);
  if (!(joined == lastLogged_)) {
    localizeLog().info("Locales %s", joined.c_str());
    lastLogged_ = std::move(joined);
  }
}

// Each locale is searched only once until setOverrideFolders: first its built-in resource, then
// every folder in order.
bool Localize::loadOverrides(const LocaleList& locales) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  bool read = false;
  for (const plat::String& locale : locales) {
    if (!loadedLocales_.insert(locale.c_str()).second) continue;
    if (loadOverrideResource(locale.c_str(), this)) read = true;
    for (const plat::String& folder : overrideFolders_)
      if (loadOverrideFile(folder.c_str(), locale.c_str(), this)) read = true;
  }
  return read;
}

// The list is expanded before the lock is taken. A new thread index has empty locales_ and the
// expanded list always holds en_US and en, so it is always filled. A known list is refilled only
// when an override was read.
void Localize::updateTransMap(const LocaleList& locales, TransMap* index) {
  const LocaleList expanded = expandLocaleList(locales);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool read = loadOverrides(expanded);
  if (!index) index = TransMap::current();
  if (!read && index->locales_ == expanded) return;
  index->locales_ = expanded;
  fill(index);
}

plat::String Localize::getLocales() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return joinLocales(locales_);
}

// "de_AT:fr_FR:en_US" gives "de_AT". A list without ":" is returned whole.
plat::String userAgentLocale() {
  if (!initialised.load()) return plat::String();
  plat::String all = Localize::instance()->getLocales();
  const char* colon = all.isNull() ? nullptr : std::strchr(all.c_str(), ':');
  return colon ? plat::String(all.c_str(), int(colon - all.c_str())) : all;
}

// Each row changes the language five times, so addTranslation's hint restarts at the end of each
// language map. That is still the right place when rows come in ascending key order.
void addTexts(const TextRow* rows, size_t count) {
  Localize* catalogue = Localize::instance();
  for (const TextRow& row : std::span(rows, count)) {
    catalogue->addTranslation("en", row.key, row.en);
    catalogue->addTranslation("de", row.key, row.de);
    catalogue->addTranslation("es", row.key, row.es);
    catalogue->addTranslation("fr", row.key, row.fr);
    catalogue->addTranslation("pt", row.key, row.pt);
  }
}

}  // namespace loc
