// Override catalogues in a small subset of the gettext .po format.
//
// For every locale a locale list brings in, the catalogue "strings.<locale>.po" is read from the
// program's built-in resources and then from each override folder; its entries are stored under
// that locale and win over the compiled-in texts of the same keys. Only msgid, msgstr, quoted
// continuation lines, comments and empty lines are understood, in UTF-8. Errors are logged per
// line and never end the reading. Entries need no empty line between them; an entry of a kind
// not read (msgid_plural, msgctxt) is reported and dropped whole, so a text meant for one
// context never replaces the text of its msgid. Unlike GNU msgfmt, entries marked
// "fuzzy" are used (the flag is a comment like any other), and an empty msgstr is stored, so it
// hides the compiled-in text.

#pragma once

#include <plat/DString.h>

namespace rdr {
class InStream;
}

namespace loc {

class Localize;

// Reads the built-in resource of locale; true when it exists.
bool loadOverrideResource(const char* locale, Localize* catalogue);
// Reads folder/strings.<locale>.po when the locale is made of ASCII letters and "_" only and the
// file exists; true when it was read without an error of the stream.
bool loadOverrideFile(const char* folder, const char* locale, Localize* catalogue);
// Receives the entries of one source.
class PoEntrySink {
 public:
  virtual ~PoEntrySink() = default;
  virtual void addEntry(const char* key, const char* text) = 0;
};

// Reads every entry of one source; label names the source and locale the language in messages.
// Stream errors other than the end propagate.
void readPo(rdr::InStream& in, const char* label, const char* locale, PoEntrySink& sink);
// The same into the catalogue under locale; call with the catalogue's lock held.
void readPo(rdr::InStream& in, const char* label, const char* locale, Localize* catalogue);
// Appends the contents of the quoted string at line to buffer; null on success, else the error.
const char* parsePoString(const char* line, plat::DString& buffer);

}  // namespace loc
