// The XML parser: a forgiving single-pass reader for small configuration and markup documents.
//
// No DTD processing, namespaces or validation. A missing or mismatched end tag is a warning
// (the tree is still returned); comments, CDATA and DOCTYPE sections are kept verbatim as raw
// sections; names compare without regard to ASCII case. Failures are codes with fixed texts and
// a line and column, never exceptions.
//
// "<PRE>" up to "</PRE>", in capitals exactly, is a raw section too: documents written for this
// reader carry preformatted text there (code, logs, tables of aligned columns), whose "<", "&"
// and white space must survive unparsed and untrimmed; the writer puts it back the same way.
// Any other spelling ("<pre>") is an ordinary element.
//
// "<?name data?>" (the XML declaration or a processing instruction) becomes a declaration node:
// its data as attributes when it has their form, else whole as one attribute without value.
// Inside an element it ends at its "?>"; before the first element it stays open, so the
// document becomes its content and the root element's parent is the declaration.
//
// The options are process-wide and unsynchronised: parses and option changes must not run on
// two threads at once.

#pragma once

#include <xml/Node.h>

namespace xml {

enum Error : int {
  ErrorNone = 0,
  WarningUnmatchedEndTag = 1,
  WarningNoTag = 2,
  ErrorNoData = 3,
  ErrorMissingStartTagName = 4,
  ErrorMissingEndTagName = 5,
  ErrorUnmatchedEndTag = 6,
  ErrorUnmatchedClearTag = 7,
  ErrorUnexpectedToken = 8,
  ErrorNoElements = 9,
  ErrorFileNotFound = 10,
  ErrorFirstTagNotFound = 11,
  ErrorUnknownCharacterEntity = 12,
  ErrorCharacterCodeAbove255 = 13,
  ErrorCharConversion = 14,
  ErrorCannotOpenWriteFile = 15,
  ErrorCannotWriteFile = 16,
  WarningBase64DataSize = 17,
  ErrorBase64IllegalChar = 18,
  WarningBase64Truncated = 19,
  ErrorBase64OutputTooSmall = 20,
  // Elements nested deeper than kMaxDepth.
  ErrorTooDeep = 21,
};

struct Results {
  Error error = ErrorNone;
  int line = 0;  // both from 1; 0 when no position applies
  int column = 0;
};

enum CharEncoding : int {
  EncodingError = 0,
  EncodingUtf8 = 1,
  EncodingLegacy = 2,  // any single-byte code page
  EncodingShiftJis = 3,
  EncodingGb2312 = 4,
  EncodingBig5 = 5,
  EncodingGbk = 6,
};

// Sets the three flags and, for an encoding 1 to 6, the encoding; returns 1 (encoding left
// unchanged) for any other encoding value, else 0.
int setOptions(CharEncoding encoding, bool guessWide, bool dropWhiteSpace, bool removeComments);

const char* errorText(int error);
const char* version();

// Guesses the encoding of a document from its first bytes (0 for fewer than 25), optionally
// reading its encoding declaration.
CharEncoding detectEncoding(const void* buffer, int length, bool useDeclaration);

// --- shared with the writer ----------------------------------------------------------------------

CharEncoding currentEncoding();
bool dropsWhiteSpace();
// Bytes of the character at p by the current encoding's lead-byte table, never past a NUL; 0 at
// the NUL.
int charLength(const char* p);

}  // namespace xml
