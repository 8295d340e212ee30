/*
 * Builds each exception's message and type name in fixed arrays through bounded appends. The
 * formatting constructors hand their va_list to setMessageV, which replaces the message, and
 * appendFmtV adds ": " and more text after it. SystemException::setCode sets the type name
 * "System-<code>" and appends the system's error text and the number, first shortening the
 * caller's text so that suffix fits whole. StdlibException does the same from errno read at
 * construction. ExceptionText joins the type name and message for logs.
 */
#include <plat/Exception.h>

#include <plat/String.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat {

// Both arrays start as empty strings, so every later append, including those in derived
// constructors, extends a terminated string.
Exception::Exception() noexcept {
  message_[0] = '\0';
  typeName_[0] = '\0';
}

// Delegating first makes message_ terminated before the append; the text is copied verbatim, so a
// '%' in it is never read as a format.
Exception::Exception(const char* message) noexcept : Exception() {
  strAppend(message_, sizeof(message_), message);
}

Exception::~Exception() = default;

Exception& Exception::appendFmt(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  appendFmtV(fmt, args);
  va_end(args);
  return *this;
}

// The separator is added even to an empty message, which then reads ": text".
Exception& Exception::appendFmtV(const char* fmt, va_list args) noexcept {
  strAppend(message_, sizeof(message_), ": ");
  strAppendFmtV(message_, sizeof(message_), fmt, args);
  return *this;
}

Exception& Exception::setTypeName(const char* typeName) noexcept {
  // Clearing first makes this a replacement rather than an append.
  typeName_[0] = '\0';
  strAppend(typeName_, sizeof(typeName_), typeName);
  return *this;
}

void Exception::setMessageV(const char* fmt, va_list args) noexcept {
  // Any earlier message is discarded, so derived constructors can call this after the base
  // constructor has run.
  message_[0] = '\0';
  strAppendFmtV(message_, sizeof(message_), fmt, args);
}

ExceptionFmt::ExceptionFmt(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  setMessageV(fmt, args);
  va_end(args);
}

SystemException::SystemException(const char* message, int code) noexcept : Exception(message) {
  setCode(code);
}

void SystemException::setCode(int code) noexcept {
  errorCode = code;
  char type[kTypeNameSize] = "";
  strAppendFmt64(type, "System-%d", code);
  setTypeName(type);

  char text[kMessageSize];
  // GNU strerror_r: returns a pointer to the text, which may or may not be our buffer.
  const char* sys = strerror_r(code, text, sizeof(text));
  char suffix[kMessageSize] = "";
  strAppend(suffix, kMessageSize, sys);
  int len = strLen(suffix);
  // A trailing CR LF in the system text is dropped so that the number follows on the same line.
  if (len >= 2 && suffix[len - 2] == '\r' && suffix[len - 1] == '\n') suffix[len - 2] = '\0';
  // Negative codes show in hex (-1 gives " (ffffffff)"), others in decimal (2 gives " (2)").
  if (code < 0)
    strAppendFmtN(suffix, kMessageSize, " (%x)", static_cast<unsigned>(code));
  else
    strAppendFmtN(suffix, kMessageSize, " (%d)", code);

  // The system's text is what tells the failure: a long path before it is cut instead.
  char* msg = messageBuf();
  // With no caller text, the message is just the suffix, with no separator.
  if (*msg) {
    static constexpr char kCut[] = "...";
    // The room for the caller's text is 255 usable bytes minus the ": " separator minus the
    // suffix. With a 30-byte suffix, room is 223, so a 300-byte message keeps 220 bytes plus
    // "...".
    const int room = kMessageSize - 1 - 2 - strLen(suffix);
    int keep = strLen(msg);
    if (keep > room) {
      // The max keeps keep from going negative when the suffix alone nearly fills the buffer.
      keep = std::max(room - static_cast<int>(sizeof kCut - 1), 0);
      // Never inside a UTF-8 sequence.
      while (keep > 0 && (static_cast<unsigned char>(msg[keep]) & 0xC0) == 0x80)
        --keep;
      // Cutting at a lead byte drops the whole partial character.
      msg[keep] = '\0';
      strAppend(msg, kMessageSize, kCut);
    }
    strAppend(msg, kMessageSize, ": ");
  }
  strAppend(msg, kMessageSize, suffix);
}

// The message is formatted first and setCode then appends, so the shortening applies to the
// formatted text. va_start anchors on code because it is the last named parameter.
SystemExceptionFmt::SystemExceptionFmt(const char* fmt, int code, ...) noexcept {
  va_list args;
  va_start(args, code);
  setMessageV(fmt, args);
  va_end(args);
  setCode(code);
}

StdlibException::StdlibException(const char* fmt, ...) noexcept {
  // errno is read before formatting or any other call can overwrite it.
  errnoValue = errno;
  va_list args;
  va_start(args, fmt);
  setMessageV(fmt, args);
  va_end(args);
  char type[kTypeNameSize] = "";
  strAppendFmt64(type, "Stdlib-%d", errnoValue);
  setTypeName(type);
  char* msg = messageBuf();
  if (*msg) strAppend(msg, kMessageSize, ": ");
  char text[kMessageSize];
  // Here the system text simply follows the message, and the bounded appends drop whatever does
  // not fit at the end.
  strAppend(msg, kMessageSize, strerror_r(errnoValue, text, sizeof(text)));
  strAppendFmtN(msg, kMessageSize, " (%d)", errnoValue);
}

TimedOut::TimedOut(const char* message) noexcept : Exception(message) {
  setTypeName("TimedOut");
}

DynamicFnLoadFailed::DynamicFnLoadFailed(const char* function, const char* library) noexcept
    : Exception("Function %s not found in %s library", function, library) {
  setTypeName("DynamicFnLoadFailed");
}

ProtocolError::ProtocolError(const char* message, bool prefix) noexcept {
  setTypeName("ProtocolError");
  if (prefix) strAppend(messageBuf(), kMessageSize, "Protocol error: ");
  strAppend(messageBuf(), kMessageSize, message);
}

ProtocolError& ProtocolError::formatMessage(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  // No separator is added, unlike appendFmt.
  strAppendFmtV(messageBuf(), kMessageSize, fmt, args);
  va_end(args);
  return *this;
}

// The fallback is used only when the message is empty; a set type name gives, e.g., "[TimedOut]
// text".
ExceptionText::ExceptionText(const Exception& e, const char* fallback) noexcept {
  text_[0] = '\0';
  if (*e.typeName()) strAppendFmtN(text_, sizeof(text_), "[%s] ", e.typeName());
  strAppend(text_, sizeof(text_), *e.str() ? e.str() : fallback);
}

}  // namespace plat
