// Owned UTF-8 strings and the C-string functions used across the program.
//
// Lengths are int byte counts; a negative length means "up to the terminating NUL". Texts are
// handled byte by byte except where a function says it respects UTF-8 structure.

#pragma once

#include <compare>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <set>

namespace plat {

// --- allocation, length, comparison and search ---------------------------------------------

// A new[] copy of the first len bytes of s (stopping early at a NUL), or null for null s.
char* strDup(const char* s, int len = -1);
// A malloc'd copy of s, copied byte by byte (released with free), or null for null s.
char* secureStrDup(const char* s);

int strLen(const char* s);
int strLenN(const char* s, int len);

bool strStartsWith(const char* s, const char* prefix);
bool strStartsWithNoCase(const char* s, const char* prefix);
bool strEndsWith(const char* s, const char* suffix);
bool strEndsWithNoCase(const char* s, const char* suffix);
// First case-insensitive match of needle in s; s itself for a null or empty needle or null s.
const char* strFindNoCase(const char* s, const char* needle);
// Whether c occurs in [begin, end) before any NUL; a null end means up to the NUL.
bool strHasChar(const char* begin, const char* end, char c);
bool strHasNonBlank(const char* s);
// Three-way unsigned byte compare; null sorts before every text and equals null.
int strCmpNullSafe(const char* a, const char* b);
// Compares all n bytes with no early exit, for secrets.
bool constTimeEqual(const void* a, const void* b, size_t n);
// 64-bit FNV-1a; in-memory identification only, never stored or sent.
uint64_t strHash(const char* s);

// --- bounded appends into fixed-size buffers ---------------------------------------------------
//
// These never allocate, always leave buf NUL-terminated and never cut a UTF-8 sequence in half.

int strAppend(char* buf, int bufSize, const char* s, int len = -1);
int strAppendCodePoint(char* buf, int bufSize, int codePoint, int count = 1);
void strAppendFmtV(char* buf, int bufSize, const char* fmt, va_list args)
    __attribute__((format(printf, 3, 0)));
void strAppendFmtN(char* buf, int bufSize, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
char* strAppendFmt(char (&buf)[256], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
char* strAppendFmt64(char (&buf)[64], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
char* strAppendFmt16(char (&buf)[16], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Copies as much of src as fits (no UTF-8 cut); returns strlen(src).
int strCopy(char* dst, const char* src, int dstSize);

// Drops a partial UTF-8 sequence at the end of the region [p, p + size), whose last byte is
// reserved for the terminating NUL.
void strCutUtf8(char* p, int size);

// --- secrets ----------------------------------------------------------------------------------

void secureZero(void* p, size_t n);
void secureCopy(char* dst, const char* src, size_t n);

// --- owned strings ---------------------------------------------------------------------------

// An owned NUL-terminated UTF-8 text, or null (no string, distinct from the empty string).
class String {
 public:
  String() noexcept = default;
  String(const char* s, int len = -1) : buf_(strDup(s, len)) {}
  String(const String& other) : buf_(strDup(other.buf_)) {}
  String(String&& other) noexcept : buf_(other.buf_) { other.buf_ = nullptr; }
  ~String() { delete[] buf_; }

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(const char* s);

  // Takes ownership of a new[] array.
  static String adopt(char* p) noexcept {
    String s;
    s.buf_ = p;
    return s;
  }
  // Hands the array (new[]) over to the caller; the string becomes null.
  char* release() noexcept {
    char* p = buf_;
    buf_ = nullptr;
    return p;
  }

  const char* c_str() const { return buf_; }
  char* data() { return buf_; }
  bool isNull() const { return buf_ == nullptr; }
  bool empty() const { return buf_ == nullptr || *buf_ == '\0'; }
  int length() const { return strLen(buf_); }

  friend bool operator==(const String& a, const String& b) {
    return strCmpNullSafe(a.buf_, b.buf_) == 0;
  }
  friend bool operator==(const String& a, const char* b) { return strCmpNullSafe(a.buf_, b) == 0; }
  friend std::strong_ordering operator<=>(const String& a, const String& b) {
    return strCmpNullSafe(a.buf_, b.buf_) <=> 0;
  }
  friend std::strong_ordering operator<=>(const String& a, const char* b) {
    return strCmpNullSafe(a.buf_, b) <=> 0;
  }

 private:
  char* buf_ = nullptr;
};

// ASCII case-insensitive ordering of String keys, null first (header maps and the like).
struct StrCaseLess {
  bool operator()(const String& a, const String& b) const;
};

// An owned text that is overwritten with zeros before its memory is released.
class SecureString {
 public:
  SecureString() noexcept = default;
  explicit SecureString(const char* s, int len = -1) { assign(s, len); }
  SecureString(const SecureString& other) { assign(other.buf_); }
  SecureString(SecureString&& other) noexcept : buf_(other.buf_) { other.buf_ = nullptr; }
  ~SecureString() { replaceBuf(nullptr); }

  SecureString& operator=(const SecureString& other);
  SecureString& operator=(SecureString&& other) noexcept;

  void assign(const char* s, int len = -1);
  // Wipes the held text and takes ownership of p (a new[] array, or null).
  void replaceBuf(char* p) noexcept;

  const char* c_str() const { return buf_; }
  bool isNull() const { return buf_ == nullptr; }
  int length() const { return strLen(buf_); }

  // Byte order, null first, as for String: sets of secrets (a connection's pre-shared keys).
  friend bool operator==(const SecureString& a, const SecureString& b) {
    return strCmpNullSafe(a.buf_, b.buf_) == 0;
  }
  friend std::strong_ordering operator<=>(const SecureString& a, const SecureString& b) {
    return strCmpNullSafe(a.buf_, b.buf_) <=> 0;
  }

 private:
  char* buf_ = nullptr;
};

// --- in-place editing ------------------------------------------------------------------------

void strToLower(String& s);
void strToUpper(String& s);
void strToLowerAscii(String& s);
void strToUpperAscii(String& s);
// Blanks are exactly space, TAB, LF and CR.
void strTrimLeft(char* s);
void strTrimRight(char* s);
void strRemoveChars(char* s, const char* set);
// Inserts sep before every byte whose index is a positive multiple of n ("ab-cd-ef").
void strInsertEvery(String& s, char sep, int n);

// The control character a C-style escape letter stands for (a 7, b 8, f 12, n 10, r 13, t 9,
// v 11) when letters holds it; -1 otherwise. Each text format passes the letters it knows.
int controlEscapeValue(int letter, const char* letters = "abfnrtv");

// --- tokenisers ------------------------------------------------------------------------------
//
// They work on a cursor into a writable text, overwrite each consumed separator with NUL and
// return the token; the cursor becomes null when the text is used up. Without skipRepeats,
// adjacent separators yield empty tokens.

char* strTokNext(char** cursor, char sep, bool skipRepeats = false);
char* strTokAny(char** cursor, const char* seps, char* sepFound = nullptr,
                bool skipRepeats = false);
char* strTokStr(char** cursor, const char* sep, bool skipRepeats = false);
// Returns the part after the last sep and leaves the part before it at the cursor.
char* strSplitLast(char** cursor, char sep);
void strSkipChars(char** cursor, const char* set);
void strSkipRepeats(char** cursor, const char* sep, int sepLen = -1);

void splitToSet(const char* text, std::set<String>& out, char sep);
std::set<String> splitToSetNew(const char* text, char sep);

}  // namespace plat
