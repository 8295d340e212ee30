// The exception family. Every failure is thrown as a plat::Exception (or a kind derived from
// it) and caught by reference to plat::Exception further up.
//
// An exception owns no heap memory: the message and type name live in fixed arrays, filled
// through the bounded appends, so building one cannot fail and never splits a UTF-8 sequence.

#pragma once

#include <cstdarg>

namespace plat {

class Exception {
 public:
  static constexpr int kMessageSize = 256;
  static constexpr int kTypeNameSize = 64;

  Exception() noexcept;
  // The text is copied as it is (no formatting).
  explicit Exception(const char* message) noexcept;
  // Two or more arguments: printf formatting. (A template only so that a lone text picks the
  // constructor above.)
  template <typename = void>
  __attribute__((format(printf, 2, 3))) Exception(const char* fmt, ...) noexcept : Exception() {
    va_list args;
    va_start(args, fmt);
    setMessageV(fmt, args);
    va_end(args);
  }
  Exception(const Exception&) noexcept = default;
  Exception& operator=(const Exception&) noexcept = default;
  virtual ~Exception();

  // Appends ": " and the printf output to the message.
  Exception& appendFmt(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
  Exception& appendFmtV(const char* fmt, va_list args) noexcept
      __attribute__((format(printf, 2, 0)));
  Exception& setTypeName(const char* typeName) noexcept;

  const char* str() const { return message_; }
  const char* typeName() const { return typeName_; }

 protected:
  char* messageBuf() { return message_; }
  void setMessageV(const char* fmt, va_list args) noexcept __attribute__((format(printf, 2, 0)));

 private:
  char message_[kMessageSize];
  char typeName_[kTypeNameSize];
};

// An exception whose message is always printf output.
class ExceptionFmt : public Exception {
 public:
  explicit ExceptionFmt(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
};

// A failure of a system call: the message gets the system's text for the error number and the
// number itself; the type name is "System-<code>". Codes are errno values.
class SystemException : public Exception {
 public:
  SystemException(const char* message, int code) noexcept;
  void setCode(int code) noexcept;

  int errorCode = 0;

 protected:
  SystemException() noexcept = default;
};

class SystemExceptionFmt : public SystemException {
 public:
  SystemExceptionFmt(const char* fmt, int code, ...) noexcept __attribute__((format(printf, 2, 4)));
};

// A failure of a C library call; takes errno when constructed.
class StdlibException : public Exception {
 public:
  explicit StdlibException(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

  int errnoValue = 0;
};

class TimedOut : public Exception {
 public:
  explicit TimedOut(const char* message) noexcept;
};

// The end of a file or stream was reached. Thrown by plat::fileRead and by the streams (which
// know it as rdr::EndOfStream).
class EndOfStream : public Exception {
 public:
  explicit EndOfStream(const char* message) noexcept : Exception(message) {
    setTypeName("EndOfStream");
  }
};

class DynamicFnLoadFailed : public Exception {
 public:
  DynamicFnLoadFailed(const char* function, const char* library) noexcept;
};

// A peer broke the protocol; it ends the connection that raised it. Typically thrown as
//   throw plat::ProtocolError().formatMessage("bad type %d", type);
class ProtocolError : public Exception {
 public:
  // With prefix set the message starts "Protocol error: ".
  explicit ProtocolError(const char* message = nullptr, bool prefix = false) noexcept;
  // Appends printf output to the message (no separator).
  ProtocolError& formatMessage(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
};

// The text form of an exception for logs: "[type] message", the bracket part only when a type
// name is set; the fallback stands in for an empty message.
class ExceptionText {
 public:
  explicit ExceptionText(const Exception& e, const char* fallback = nullptr) noexcept;
  const char* c_str() const { return text_; }

 private:
  char text_[Exception::kTypeNameSize + 3 + Exception::kMessageSize];
};

}  // namespace plat
