/*
 * Resolves locale names and keeps the locale state of the process and of each thread. splitLocale
 * cuts a name into language and region; normalise adds a language's default region from
 * kDefaultRegions; parseLocaleList and expandLocaleList build the ordered lists that translation
 * lookup uses; chooseOsLocale keeps the first entry the system accepts. The process OS locale sits
 * behind a mutex. Each thread's setters form a stack: tSetter is the top and previous_ links
 * downward, so setters must be destroyed in reverse order of construction, which the destructor
 * asserts.
 */
#include <loc/LocaleSetter.h>

#include <loc/LocalizeLog.h>
#include <loc/OsLocaleSys.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string_view>

namespace loc {

namespace {

struct RegionEntry {
  const char* lang;
  const char* region;
};

// Sorted by language.
constexpr RegionEntry kDefaultRegions[] = {
    {"af", "ZA"}, {"be", "BY"}, {"bg", "BG"}, {"ca", "ES"}, {"cs", "CZ"}, {"da", "DK"},
    {"de", "DE"}, {"dz", "BT"}, {"el", "GR"}, {"en", "US"}, {"es", "ES"}, {"et", "EE"},
    {"fa", "IR"}, {"fi", "FI"}, {"fo", "FO"}, {"fr", "FR"}, {"ga", "IE"}, {"gu", "IN"},
    {"he", "IL"}, {"hi", "IN"}, {"hr", "HR"}, {"hu", "HU"}, {"hy", "AM"}, {"is", "IS"},
    {"it", "IT"}, {"iu", "CA"}, {"ja", "JP"}, {"ka", "GE"}, {"ko", "KR"}, {"lt", "LT"},
    {"lv", "LV"}, {"mk", "MK"}, {"mr", "IN"}, {"mt", "MT"}, {"nb", "NO"}, {"ne", "NP"},
    {"nl", "NL"}, {"nn", "NO"}, {"pl", "PL"}, {"pt", "BR"}, {"ro", "RO"}, {"ru", "RU"},
    {"sk", "SK"}, {"sl", "SI"}, {"sr", "RS"}, {"sv", "SE"}, {"th", "TH"}, {"to", "TO"},
    {"tr", "TR"}, {"uk", "UA"}, {"ur", "PK"}, {"uz", "UZ"}, {"vi", "VN"}, {"zh", "CN"},
};
// defaultRegion searches this table with lower_bound, so the table must stay sorted by language;
// adding an entry also means updating this count.
static_assert(std::size(kDefaultRegions) == 54);
static_assert(std::is_sorted(std::begin(kDefaultRegions), std::end(kDefaultRegions),
                             [](const RegionEntry& a, const RegionEntry& b) {
                               return std::string_view(a.lang) < std::string_view(b.lang);
                             }));

// The parts of one locale name: language up to the first of "_-.@", then, after "_" or "-",
// the region up to the next "." or "@".
struct LocaleParts {
  std::string_view lang;
  std::string_view region;
  bool hasRegion = false;
};

// For "de-AT.UTF-8@euro" the first separator is "-" at 2, so lang is "de" and region is "AT". For
// "de.UTF-8" the separator is ".", so there is no region. "de_" has a region flag with an empty
// region. A name without separators is all language.
LocaleParts splitLocale(std::string_view name) {
  LocaleParts parts;
  const size_t sep = name.find_first_of("_-.@");
  parts.lang = name.substr(0, sep);
  if (sep != std::string_view::npos && (name[sep] == '_' || name[sep] == '-')) {
    std::string_view rest = name.substr(sep + 1);
    parts.region = rest.substr(0, rest.find_first_of(".@"));
    parts.hasRegion = true;
  }
  return parts;
}

// The normalised name of one item: lang_REGION, lang_DEFAULT or lang; null for an empty
// language.
plat::String normalise(std::string_view item) {
  // "pt-BR.UTF-8" gives "pt_BR". "de" and "de_" both get the default region and give "de_DE". A
  // language outside the table, such as "xx", stays "xx". An empty item gives null, which
  // appendUnique drops.
  const LocaleParts parts = splitLocale(item);
  const std::string lang(parts.lang);
  if (parts.hasRegion && !parts.region.empty()) {
    return makeLocaleName(lang.c_str(), std::string(parts.region).c_str(), '_');
  }
  return makeLocaleName(lang.c_str(), nullptr, '_');
}

bool contains(const LocaleList& list, const char* name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Null names are dropped. A repeated name keeps the position of its first occurrence.
void appendUnique(LocaleList& list, plat::String name) {
  if (!name.isNull() && !contains(list, name.c_str())) list.push_back(std::move(name));
}

const OsLocale& constantC() {
  static const OsLocale c{"C", 0};
  return c;
}

// The process OS locale, "C" until the locale lists are first built.
struct ProcessOsLocale {
  std::mutex mutex;
  OsLocale record{"C", 0};
};
ProcessOsLocale& processRecord() {
  static ProcessOsLocale* p = new ProcessOsLocale;  // outlives every thread's last lookup
  return *p;
}

// The id is reset to 0 on every store, so the record always matches OsLocale's rule that id is 0.
void storeProcessOsLocale(plat::String name) {
  ProcessOsLocale& p = processRecord();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.record.name = std::move(name);
  p.record.id = 0;
}

// Top of the calling thread's setter stack; null outside every setter.
thread_local LocaleSetter* tSetter = nullptr;

}  // namespace

// The strcmp comparator orders entries the same way as the string_view order the static_assert
// checks. Only an exact language matches, so "de_DE" gives null.
const char* defaultRegion(const char* lang) {
  if (!lang) return nullptr;
  auto it = std::lower_bound(
      std::begin(kDefaultRegions), std::end(kDefaultRegions), lang,
      [](const RegionEntry& e, const char* l) { return std::strcmp(e.lang, l) < 0; });
  return it != std::end(kDefaultRegions) && std::strcmp(it->lang, lang) == 0 ? it->region : nullptr;
}

// ("en", nullptr, '-') gives "en-US" and ("xx", nullptr, '_') gives "xx". A region that is given
// but empty is not replaced by the default, so ("de", "", '_') gives "de".
plat::String makeLocaleName(const char* lang, const char* region, char separator) {
  if (!lang || !*lang) return {};
  if (!region) region = defaultRegion(lang);
  if (!region || !*region) return lang;
  return plat::strFormat("%s%c%s", lang, separator, region);
}

// "de_AT:fr::de-AT" appends de_AT and fr_FR. The empty item is dropped, and the second de_AT is a
// duplicate. The text after the last colon is handled before the loop ends, so a trailing colon
// only adds an empty item.
void parseLocaleList(const char* text, LocaleList& list) {
  if (!text) return;
  std::string_view rest(text);
  while (true) {
    const size_t colon = rest.find(':');
    appendUnique(list, normalise(rest.substr(0, colon)));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
}

// The length is checked before each byte is accepted, so 256 bytes pass and a 257th byte fails. An
// empty text passes.
bool isLocaleList(const char* text) {
  if (!text) return false;
  int n = 0;
  for (const char* p = text; *p; ++p, ++n) {
    const char c = *p;
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || std::strchr("_-.@:", c);
    if (!allowed || n >= kMaxLocaleList) return false;
  }
  return true;
}

// ["de_AT", "fr_FR"] gives de_AT, de, fr_FR, fr, en_US, en. The bare language is taken as it is
// and not normalised, so it stays "de" rather than becoming "de_DE".
LocaleList expandLocaleList(const LocaleList& list) {
  LocaleList out;
  for (const plat::String& locale : list) {
    appendUnique(out, locale);
    const LocaleParts parts = splitLocale(locale.c_str());
    if (parts.hasRegion) appendUnique(out, plat::String(parts.lang.data(), parts.lang.size()));
  }
  appendUnique(out, "en_US");
  appendUnique(out, "en");
  return out;
}

// Only the exact name "C" skips the system check. "POSIX" and every other name are normalised
// first, and a null or empty locale normalises to null and fails.
bool resolveOsLocale(const char* locale, plat::String& osName) {
  if (locale && std::strcmp(locale, "C") == 0) {
    osName = "C";
    return true;
  }
  const plat::String name = normalise(locale ? locale : "");
  return !name.isNull() && sys::resolveLocale(name.c_str(), osName);
}

// An empty list, or a list the system refuses entirely, leaves "C".
void chooseOsLocale(const LocaleList& list, plat::String& osName) {
  for (const plat::String& locale : list) {
    if (resolveOsLocale(locale.c_str(), osName)) return;
    localizeLog().info("No OS support for locale \"%s\"", locale.c_str());
  }
  osName = "C";
}

void setProcessOsLocale(const LocaleList& list) {
  plat::String name;
  chooseOsLocale(list, name);
  storeProcessOsLocale(std::move(name));
}

// name and id are reset first, so every early return leaves "C". "C.UTF-8" normalises to "C"
// because "C" has no default region. A locale the system lacks still goes into list, so its
// translations are used while the OS functions stay on "C".
void OsLocale::setFromUser(LocaleList& list) {
  id = 0;
  name = "C";
  const plat::String setting = sys::userLocaleSetting();
  if (setting.empty() || !isLocaleList(setting.c_str())) return;
  const plat::String locale = normalise(setting.c_str());
  // "C", "POSIX" and their ".UTF-8" forms name no language.
  if (locale.isNull() || locale == "C" || locale == "POSIX") return;
  if (!resolveOsLocale(locale.c_str(), name)) name = "C";
  appendUnique(list, locale);
}

void setProcessOsLocaleFromUser(LocaleList& list) {
  OsLocale user;
  user.setFromUser(list);
  storeProcessOsLocale(std::move(user.name));
}

// A copy is returned, so the caller never reads the record while another thread stores into it.
OsLocale processOsLocale() {
  ProcessOsLocale& p = processRecord();
  std::lock_guard<std::mutex> lock(p.mutex);
  return p.record;
}

plat::String userDefaultLocaleName() {
  OsLocale user;
  LocaleList ignored;
  user.setFromUser(ignored);
  return std::move(user.name);
}

// "de_DE.UTF-8@euro" gives "de_DE" and "de.UTF-8" gives "de". Unlike normalise, this adds no
// default region.
plat::String localeNameFromOs(const char* osName) {
  if (!osName || std::strcmp(osName, "C") == 0) return "C";
  const LocaleParts parts = splitLocale(osName);
  if (!parts.hasRegion || parts.region.empty())
    return plat::String(parts.lang.data(), parts.lang.size());
  return plat::strFormat("%.*s_%.*s", static_cast<int>(parts.lang.size()), parts.lang.data(),
                         static_cast<int>(parts.region.size()), parts.region.data());
}

bool setPreferredUiLanguages(const char* languages) {
  return sys::setLanguageList(languages);
}

// A first entry of "de_AT" gives "de_AT:de:de_DE". A first entry of "de_DE" gives "de_DE:de",
// because its region already is the default. errno is read right after the failing call, before
// anything else can change it.
void setUiLanguage(const LocaleList& list) {
  if (list.empty()) return;
  const char* first = list.front().c_str();
  const LocaleParts parts = splitLocale(first);
  const std::string lang(parts.lang);
  LocaleList languages;
  appendUnique(languages, first);
  appendUnique(languages, lang.c_str());
  const char* region = defaultRegion(lang.c_str());
  if (region && (!parts.hasRegion || parts.region != region))
    appendUnique(languages, plat::strFormat("%s_%s", lang.c_str(), region));
  plat::DString joined;
  for (const plat::String& l : languages) {
    if (!joined.empty()) joined.append(":");
    joined.append(l.c_str());
  }
  if (!setPreferredUiLanguages(joined.c_str())) {
    const plat::SystemException e("", errno);
    localizeLog().error("Failed to set UI language to '%s': %s", first, e.str());
  }
}

// --- LocaleSetter --------------------------------------------------------------------------

LocaleSetter::LocaleSetter(const char* locale)
    : osLocale_{"C", 0}, requested_(locale && *locale ? locale : nullptr), previous_(tSetter) {
  // An empty locale counts as none. A named locale gets a fresh TransMap, which installs itself as
  // the thread's index, and updateTransMap fills it with the expanded candidates. Without a name,
  // the OS locale is inherited but the thread's translation index stays whatever it was.
  if (!requested_.isNull()) localizeLog().verbose("setting locale %s", requested_.c_str());
  tSetter = this;
  if (!requested_.isNull()) {
    LocaleList candidates;
    parseLocaleList(requested_.c_str(), candidates);
    chooseOsLocale(candidates, osLocale_.name);
    index_ = std::make_unique<TransMap>();
    Localize::instance()->updateTransMap(candidates, index_.get());
  } else if (previous_) {
    osLocale_ = previous_->osLocale_;
  } else {
    osLocale_ = processOsLocale();
  }
  // The returned handle is the thread's locale before this setter; the destructor puts it back.
  previousThreadLocale_ = sys::useThreadLocale(osLocale_.name.c_str());
}

// index_ is released last. Its TransMap destructor asserts that it is the thread's top index, so
// any TransMap made inside this setter must already be gone.
LocaleSetter::~LocaleSetter() {
  LocaleSetter* thrInst = tSetter;
  PLAT_ASSERT(thrInst == this);
  sys::restoreThreadLocale(previousThreadLocale_);
  tSetter = previous_;
  if (!requested_.isNull()) localizeLog().verbose("restoring locale");
  index_.reset();
}

LocaleSetter* LocaleSetter::current() {
  return tSetter;
}

// Walks outward to the first setter that named a locale and returns a copy of that name.
plat::String currentLocale() {
  for (LocaleSetter* s = tSetter; s; s = s->previous())
    if (s->requested()) return s->requested();
  return Localize::instance()->getLocales();
}

// Outside every setter this gives "C", not the process OS locale. The reference points into the
// setter and is valid only while that setter lives.
const OsLocale& currentOsLocale() {
  LocaleSetter* s = tSetter;
  return s && !s->osLocale().name.isNull() ? s->osLocale() : constantC();
}

}  // namespace loc
