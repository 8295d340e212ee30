// The exceptions of the stream family. A reader running over a non-blocking source sees
// BlockException when a unit is incomplete; the stream has then gone back to its checkpoint.

#pragma once

#include <plat/Exception.h>

namespace rdr {

// Reading would block. Carries no type name: it is flow control, not a failure.
class BlockException : public plat::Exception {
 public:
  explicit BlockException(const char* message = "Reading from InStream would block") noexcept
      : plat::Exception(message) {}
};

using plat::EndOfStream;

class ZlibEndOfStream : public EndOfStream {
 public:
  explicit ZlibEndOfStream(const char* message = "End of zlib stream") noexcept
      : EndOfStream(message) {
    setTypeName("ZlibEndOfStream");
  }
};

class EndOfMsg : public plat::Exception {
 public:
  explicit EndOfMsg(const char* message = "End of message") noexcept : plat::Exception(message) {
    setTypeName("EndOfMsg");
  }
};

class FrameException : public plat::Exception {
 public:
  explicit FrameException(const char* message) noexcept : plat::Exception(message) {
    setTypeName("FrameException");
  }
};

class StringTooLongException : public plat::Exception {
 public:
  explicit StringTooLongException(const char* message = "String exceeds maximum length") noexcept
      : plat::Exception(message) {
    setTypeName("StringTooLongException");
  }
};

class OutStreamFull : public plat::Exception {
 public:
  explicit OutStreamFull(const char* message = "OutStream full") noexcept
      : plat::Exception(message) {
    setTypeName("OutStreamFull");
  }
};

class PipeException : public plat::Exception {
 public:
  explicit PipeException(const char* message) noexcept : plat::Exception(message) {
    setTypeName("PipeException");
  }
};

// A malformed LEB128 value: more bytes than the value's width allows, or bits beyond it.
class LebException : public plat::Exception {
 public:
  explicit LebException(const char* message) noexcept : plat::Exception(message) {
    setTypeName("LebException");
  }
};

}  // namespace rdr
