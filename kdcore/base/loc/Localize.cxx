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

thread_local TransMap* tIndex = nullptr;
// Set by the first Localize::init; the user agent names the environment's locale until then.
std::atomic<bool> initialised{false};

// The log source exists from the start (help lists it), the compiled-in catalogues of this
// library and of the platform library are registered before the entry point runs (the others
// register their own), and the platform's local time and time formatting come from here.
[[maybe_unused]] const bool gRegistered =
    (localizeLog(), plat::registerTranslations(), registerTranslations(), installTimeSeams(), true);

void logMissing(const char* what, const char* key, const char* file, int line) {
  plat::DString text;
  text.appendFmt("%s for \"%s\"", what, key);
  if (file) text.appendFmt(" (%s:%d)", file, line);
  localizeLog().error("%s", text.c_str());
}

// The lookup the platform library's texts go through. Keys of libraries whose catalogues are
// not built yet keep the platform's built-in English text rather than showing as keys.
const char* translateForPlatform(const char* key, const char* file, int line, bool raw) {
  if (const char* text = tryTranslate(key, raw)) return text;
  if (const char* english = plat::englishText(key)) return english;
  return translate(key, file, line, raw);
}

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

const char* Translation::get(bool raw, const char* key) {
  if (state_ == TR_UNSET) {
    state_ = raw ? TR_RAW : TR_FORMATTED;
    if (!raw && std::strchr(text_, '%')) {
      plat::DString normalised;
      FormatArg* none = nullptr;
      formatArgs(normalised, text_, &none);
      owned_ = normalised.takeString();
      text_ = owned_.c_str();
    }
  } else {
    PLAT_ASSERT_MSG((raw == (state_ == TR_RAW)),
                    "Can't use same string as both raw and formatted - %s", key);
  }
  return text_;
}

const char* MsgId::text(const char* file, int line) const {
  return translate(key_, file, line, false);
}

// --- TransMap --------------------------------------------------------------------------------

TransMap::TransMap() : previous_(tIndex) {
  tIndex = this;
}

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
  Localize* catalogue = Localize::instance();
  {
    std::lock_guard<std::recursive_mutex> lock(catalogue->mutex());
    if (Translation* t = TransMap::current()->find(key)) return t->get(raw, key);
  }
  logMissing("Missing translation", key, file, line);
  return key;
}

const char* tryTranslate(const char* key, bool raw) {
  Localize* catalogue = Localize::instance();
  std::lock_guard<std::recursive_mutex> lock(catalogue->mutex());
  Translation* t = TransMap::current()->find(key);
  return t ? t->get(raw, key) : nullptr;
}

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
  static Localize catalogue;
  return &catalogue;
}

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

void Localize::addOverride(const char* language, const char* key, const char* text) {
  KeyMap& keys = languages_[language];
  auto it = keys.find(key);
  if (it == keys.end()) {
    ownedKeys_.emplace_back(key);
    it = keys.emplace(ownedKeys_.back().c_str(), Translation(nullptr)).first;
  } else if (it->second.owned()) {
    // A caller may still hold the old text: it stays until the catalogue goes.
    retiredTexts_.push_back(std::move(it->second.owned_));
  }
  Translation& t = it->second;
  t.owned_ = plat::String(text ? text : "");
  t.text_ = t.owned_.c_str();
  t.state_ = Translation::TR_UNSET;
  // The hint of addTranslation may point into a map that just changed.
  lastLanguage_ = nullptr;
}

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
      if (it != lang->second.end()) return it->second.get(true, it->first);
    }
  }
  logMissing("Missing plural translation", key, file, line);
  return key;
}

plat::String Localize::translatePlural(const char* key, unsigned count, const char* file,
                                       int line) {
  const char* text = plural(key, count, file, line);
  // Signed where it fits, as the counts of other texts are given ("%+D" needs a sign).
  if (count <= INT32_MAX) return formatText(text, static_cast<int>(count));
  return formatText(text, count);
}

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

void Localize::rebuildLocales() {
  const plat::String value = plat::params::locale.getValueString();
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
  plat::String joined = joinLocales(base);
  if (!(joined == lastLogged_)) {
    localizeLog().info("Locales %s", joined.c_str());
    lastLogged_ = std::move(joined);
  }
}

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

plat::String userAgentLocale() {
  if (!initialised.load()) return plat::String();
  plat::String all = Localize::instance()->getLocales();
  const char* colon = all.isNull() ? nullptr : std::strchr(all.c_str(), ':');
  return colon ? plat::String(all.c_str(), int(colon - all.c_str())) : all;
}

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
