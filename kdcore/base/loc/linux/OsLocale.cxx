// Locales of the C library: a locale is supported when newlocale accepts its UTF-8 form; a
// thread's locale is switched with uselocale; the user's locale comes from the environment, and
// child processes learn the preferred languages from LANGUAGE.

#include <loc/OsLocaleSys.h>

#include <plat/DString.h>

#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace loc::sys {

namespace {

// Numbers keep the "C" form inside every setter: code that prints numbers for files and wire
// formats must not start writing decimal commas because a person prefers them.
constexpr int kCategories = LC_ALL_MASK & ~LC_NUMERIC_MASK;

// Locale objects by name, made once and kept for the life of the process (a thread may use
// one until it exits).
class LocaleCache {
 public:
  static LocaleCache& instance() {
    static LocaleCache* cache = new LocaleCache;
    return *cache;
  }

  locale_t get(const char* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = locales_.find(name);
    if (it != locales_.end()) return it->second;
    locale_t base = newlocale(LC_ALL_MASK, "C", locale_t{});
    locale_t made = base ? newlocale(kCategories, name, base) : locale_t{};
    if (!made) {
      if (base) freelocale(base);
      made = c();
    }
    locales_.emplace(name, made);
    return made;
  }

 private:
  locale_t c() {
    if (!c_) c_ = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c_;
  }

  std::mutex mutex_;
  std::map<std::string, locale_t, std::less<>> locales_;
  locale_t c_ = locale_t{};
};

}  // namespace

bool resolveLocale(const char* localeName, plat::String& osName) {
  const plat::String name = plat::strFormat("%s.UTF-8", localeName);
  locale_t l = newlocale(LC_ALL_MASK, name.c_str(), locale_t{});
  if (!l) return false;
  freelocale(l);
  osName = name;
  return true;
}

plat::String userLocaleSetting() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

void* useThreadLocale(const char* osName) {
  const locale_t l = LocaleCache::instance().get(osName && *osName ? osName : "C");
  return l ? uselocale(l) : uselocale(locale_t{});
}

void restoreThreadLocale(void* previous) {
  uselocale(static_cast<locale_t>(previous));
}

bool setLanguageList(const char* languages) {
  const char* old = std::getenv("LANGUAGE");
  if (old && std::strcmp(old, languages) == 0) return true;
  return setenv("LANGUAGE", languages, 1) == 0;
}

}  // namespace loc::sys
