// The growable string: a NUL-terminated UTF-8 text in a heap buffer whose capacity grows in
// powers of two. Text is assembled here and then used in place or handed over as a String.
// The length is kept, so a text built by many appends costs time in proportion to its size.

#pragma once

#include <plat/String.h>

#include <cstdarg>
#include <cstdint>
#include <map>

struct tm;

namespace plat {

// 8 for n below 8, else the smallest power of two not below n.
int roundUpPow2(int n);

class DString {
 public:
  DString() noexcept = default;
  explicit DString(const char* s) { append(s); }
  // Two or more arguments: printf formatting. (A template only so that a lone text picks the
  // constructor above.)
  template <typename = void>
  __attribute__((format(printf, 2, 3))) DString(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    appendFmtV(fmt, args);
    va_end(args);
  }
  DString(const DString& other) { assign(other); }
  DString(DString&& other) noexcept;
  ~DString() { delete[] buf_; }

  DString& operator=(const DString& other);
  DString& operator=(DString&& other) noexcept;
  void assign(const DString& other);

  // Null until anything was reserved.
  const char* c_str() const { return buf_; }
  // The buffer to write into; the length is counted again when next asked for.
  char* data() {
    length_ = -1;
    return buf_;
  }
  int capacity() const { return capacity_; }
  int length() const {
    if (length_ < 0) length_ = strLen(buf_);
    return length_;
  }
  bool empty() const { return !buf_ || !*buf_; }

  // Makes the text empty, keeping the buffer.
  void clear() {
    if (buf_) *buf_ = '\0';
    length_ = 0;
  }
  // Hands the buffer over; the string is left with no buffer.
  String takeString();

  void reserve(int len);

  DString& append(const char* s, int len = -1);
  DString& appendChar(int codePoint, int count = 1);
  DString& appendFmt(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  DString& appendFmtV(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));
  // Appends src with every occurrence of find (not empty) replaced; a null replacement deletes.
  DString& appendReplaced(const char* src, const char* find, const char* replacement);
  // Appends one command-line argument, quoted where needed so the Windows command-line rules
  // give it back unchanged; a space separates it from earlier text.
  DString& appendQuotedArg(const char* arg);

  void replace(const char* find, const char* replacement);
  // Replaces bytes [from, to) by the first len bytes of text, when 0 <= from <= to <= length.
  void replaceRange(int from, int to, const char* text, int len = -1);
  // Replaces invalid UTF-8 with U+FFFD; false (and no change) when the text was valid.
  bool makeValidUtf8();
  // Re-flows the text for a terminal of width columns; continuation lines get indent spaces.
  void wordWrap(int width, int indent);

  // Time texts (time.cxx). Each appends; on failure it appends "<date error>" in place of its
  // text and returns false.
  // "YYYY-MM-DDThh:mm:ss" of the fields, then with withMillis ".mmm" of t.
  bool formatIso(const tm& time, int64_t t, bool withMillis);
  // formatIso of t as UTC, then "Z".
  bool formatIsoUtc(int64_t t, bool withMillis);
  // formatIso of the local fields of t, then the offset "+hh:mm" or "-hh:mm".
  bool formatIsoLocal(const tm& local, int64_t t, bool withMillis);
  // strftime-style text (the localisation library's formatter, see plat/time.h).
  bool formatTime(const char* format, const tm& time);

 private:
  char* buf_ = nullptr;
  int capacity_ = 0;
  // -1 after data() handed out the buffer.
  mutable int length_ = 0;
};

// printf into a new String.
String strFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Expands $NAME and ${NAME} references in text into out: first from vars, then (when
// useEnvironment) from the environment; an unknown name throws "unknown environment variable:
// %s" when failOnUnknown, else expands to nothing. "$$" gives "$".
DString& expandVariables(DString& out, const char* text, const std::map<String, String>* vars,
                         bool failOnUnknown, bool useEnvironment);

}  // namespace plat
