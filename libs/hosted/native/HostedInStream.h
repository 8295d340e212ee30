// The input stream a cloud connection hands its owner: a window onto whatever inner connection
// carries the bytes at the moment. The owner keeps one stream while the path underneath is
// built or replaced; positions keep counting across inner streams. Owner thread only.

#pragma once

#include <hosted/HostedException.h>

#include <rdr/InStream.h>

#include <optional>

namespace hosted {

class HostedInStream : public rdr::InStream {
 public:
  HostedInStream() = default;
  ~HostedInStream() override;

  // Mirrors inner from its current read point on; null detaches (reads then block).
  void setUnderlying(rdr::InStream* inner);
  // What the end of the inner stream means, when that is not the peer leaving: the reader then
  // gets a plat::Exception of that type name and message in place of the end of stream.
  void setEndCause(const char* typeName, const char* message);
  rdr::InStream* getUnderlying() const { return inner_; }
  // A failure the reader gets at its next read, in place of any bytes from then on.
  void fail(const HostedException& error);

  int pos() override;
  void setCheckpoint() override;
  void rewind() override;
  bool atEnd() override;
  [[noreturn]] void throwEnd() override;

 protected:
  bool overrun(int nBytes) override;

 private:
  // Moves the inner stream to this stream's read point.
  void commit();
  // Takes the inner stream's window.
  void take();
  // Inside a handler of the inner stream's end: that end, or the cause set for it.
  [[noreturn]] void rethrowEnd() const;

  rdr::InStream* inner_ = nullptr;
  const char* endType_ = nullptr;
  const char* endMessage_ = nullptr;
  // Position of the inner stream's position 0 in this stream's numbering.
  int offset_ = 0;
  std::optional<HostedException> failure_;
};

}  // namespace hosted
