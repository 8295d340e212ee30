// The receiving side of a sealed byte stream (see TaggedOutStream for the record layout). The
// readers above see plain bytes, and a byte becomes readable only once the tag of its record
// has been verified. The record's cryptography is left to a subclass.
//
// buf holds, in order: bytes already read but kept for a rewind (checkpoint to ptr), unread
// plain bytes (ptr to end), then processedLen bytes of the current record that are decrypted
// but not yet authenticated. pendingBuf holds the current record's body as received.

#pragma once

#include <plat/MBuf.h>
#include <plat/String.h>
#include <rdr/InStream.h>
#include <rdr/Serializable.h>

namespace crypto {

class TaggedInStream : public rdr::InStream, public rdr::Serializable {
 public:
  static constexpr int kDefaultBufSize = 16800;
  static constexpr int MAX_TAG_LEN = 64;
  // The largest buffer a transferred state may ask for.
  static constexpr int kMaxBufSize = 1 << 20;

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void streamResumed(TaggedInStream* stream) = 0;
  };

  // bufSize 0 means kDefaultBufSize. Sets in's checkpoint.
  TaggedInStream(rdr::InStream* in, int tagLen, int bufSize = 0, Callback* callback = nullptr);
  ~TaggedInStream() override;

  int pos() override { return rdr::posAdd(static_cast<int>(offset), ptr - buf.buf); }

  // Bytes kept or unread, a record under way, or a stopped stream: the key must not change now.
  bool dataRemaining() const { return checkpointPtr < end || inMsg || stopped; }
  // Restarts a stopped stream: with an error text every later read fails with it; without one
  // the processed bytes become readable. Then tells the callback.
  void resume(const char* error);
  void setCallback(Callback* cb) { callback = cb; }

  // The buffer positions and counts, then the kept and unread bytes and the pending body. The
  // reading side checks every value against its bounds before using any of it.
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;

 protected:
  bool overrun(int nBytes) override;

  // Begins a record whose additional data are the 2 length bytes.
  virtual void startRecord(const uint8_t* header, int len) = 0;
  // n more body bytes have arrived at p in pendingBuf.
  virtual void processData(const uint8_t* p, int n) = 0;
  // True when the record is authentic.
  virtual bool checkTag(const uint8_t* tag) = 0;
  // Whether a transferred state's record progress is one this subclass can continue from.
  virtual bool consistentProgress(int remainingBody, int processed, int pending) const {
    return true;
  }

  bool inMsg = false;
  int remaining = 0;
  int processedLen = 0;
  int pendingLen = 0;
  int bufSize;
  plat::SecretBytes buf;
  plat::SecretBytes pendingBuf;

 private:
  void compact();
  void serializePtrOut(rdr::OutStream& out, const uint8_t* p);
  int serializePtrIn(rdr::InStream& in);

  rdr::InStream* in;
  Callback* callback;
  plat::String pendingError;
  int tagLen;
  uint32_t offset = 0;
  bool stopped = false;
};

}  // namespace crypto
