// The operating system's side of locale selection (implemented in linux/).

#pragma once

#include <plat/String.h>

namespace loc::sys {

// The system's name of the UTF-8 locale lang_REGION (or lang), when the system has it.
bool resolveLocale(const char* localeName, plat::String& osName);
// The user's locale setting as the environment gives it (LC_ALL, LC_MESSAGES, LANG), or null.
plat::String userLocaleSetting();
// Makes the calling thread's C library use osName ("C" included) for everything but numbers;
// returns what restoreThreadLocale needs.
void* useThreadLocale(const char* osName);
void restoreThreadLocale(void* previous);
// The language preference list inherited by child processes; false with errno on failure.
bool setLanguageList(const char* languages);

}  // namespace loc::sys
