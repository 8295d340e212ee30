// Locale selection and per-thread locales.
//
// Locale names are lang_REGION ("de_DE"). Input may use "-" between language and region and may
// carry ".codeset" and "@modifier", which are dropped; a language alone gets its default region.
// The process has a base locale list (from "Locale", or the user's locale, always followed by
// en_US) and an operating-system locale for the text, number and date functions: "C" (none) or
// a name the C library accepts ("de_DE.UTF-8"). A LocaleSetter runs a block of code in another
// locale: it gives the thread its own translation index and its own OS locale until destroyed.

#pragma once

#include <loc/Localize.h>

#include <plat/String.h>

#include <memory>

namespace loc {

struct OsLocale {
  plat::String name;  // "C" or a C-library locale name
  int id = 0;         // no numeric locale ids here: always 0

  bool isC() const { return name.isNull() || name == "C"; }
  // The user's locale (LC_ALL, LC_MESSAGES, LANG): sets name to its OS form, or "C" when it has
  // none or the system lacks it, and appends its lang_REGION form to list when there is one.
  void setFromUser(LocaleList& list);
};

// The default region of a language ("de" -> "DE"), or null.
const char* defaultRegion(const char* lang);
// lang, separator and region (the default region when region is null); lang alone when there is
// no region or it is empty; null when lang is empty.
plat::String makeLocaleName(const char* lang, const char* region, char separator);
// Appends, without duplicates, the normalised name of every ":"-separated item of text.
void parseLocaleList(const char* text, LocaleList& list);
// Whether text can be a list of locale names: at most kMaxLocaleList bytes of ASCII letters,
// digits and "_-.@" separated by ":". Anything else (a setting that grew to megabytes, say,
// which would travel to every child in its environment) names no locale.
inline constexpr int kMaxLocaleList = 256;
bool isLocaleList(const char* text);
// Each locale followed by its bare language, then en_US and en; duplicates dropped.
LocaleList expandLocaleList(const LocaleList& list);

// The OS locale name of a locale: "C" stays "C"; otherwise the system must support it.
bool resolveOsLocale(const char* locale, plat::String& osName);
// The first entry the system supports ("C" when none); each refused one is logged.
void chooseOsLocale(const LocaleList& list, plat::String& osName);
void setProcessOsLocale(const LocaleList& list);
void setProcessOsLocaleFromUser(LocaleList& list);
// A copy of the process OS locale.
OsLocale processOsLocale();
// The OS name of the user's locale, "C" when there is none.
plat::String userDefaultLocaleName();
// The lang_REGION form of an OS locale name ("de_DE.UTF-8" -> "de_DE"); "C" stays "C".
plat::String localeNameFromOs(const char* osName);
// Makes child processes prefer the languages of list (the first locale, its language and its
// language's default locale) for their messages.
void setUiLanguage(const LocaleList& list);
// Sets the preference list ("de_AT:de:de_DE"); false with errno set on failure.
bool setPreferredUiLanguages(const char* languages);

class LocaleSetter {
 public:
  // With a locale: the thread uses that locale (and the languages it expands to) until the
  // setter is destroyed. Without one (null or empty): the thread keeps the innermost setter's
  // OS locale, or takes the process OS locale, so OS text functions can use it.
  explicit LocaleSetter(const char* locale = nullptr);
  ~LocaleSetter();
  LocaleSetter(const LocaleSetter&) = delete;
  LocaleSetter& operator=(const LocaleSetter&) = delete;

  const OsLocale& osLocale() const { return osLocale_; }
  // The locale given to the constructor, or null.
  const char* requested() const { return requested_.c_str(); }
  LocaleSetter* previous() const { return previous_; }
  // The calling thread's innermost setter, or null.
  static LocaleSetter* current();

 private:
  OsLocale osLocale_;
  plat::String requested_;
  LocaleSetter* previous_;
  std::unique_ptr<TransMap> index_;
  void* previousThreadLocale_;
};

// The requested locale of the innermost setter that has one, else Localize::getLocales.
plat::String currentLocale();
// The innermost setter's OS locale, else the constant "C" record (outside every setter).
const OsLocale& currentOsLocale();

}  // namespace loc
