// Texts shown to people are written in the code as translation keys and looked up where they
// are shown. The localisation library installs its catalogue lookup here; until it does, the
// English texts of the keys that the base libraries use answer, so help and error texts read
// properly in every process.

#pragma once

namespace plat {

// A translation key where a plain text could stand as well, e.g. a parameter's description.
struct LocKey {
  const char* key;
};

// The lookup the localisation library provides: the text of key in the calling thread's
// language, or the key itself when no language knows it. raw is set when the text is used as
// a format for arguments.
using Translator = const char* (*)(const char* key, const char* file, int line, bool raw);

// Installs the lookup (null restores the built-in English texts).
void setTranslator(Translator translator);

const char* translate(const char* key, bool raw = false, const char* file = __builtin_FILE(),
                      int line = __builtin_LINE());

// The built-in English text of key, or null.
const char* englishText(const char* key);

}  // namespace plat
