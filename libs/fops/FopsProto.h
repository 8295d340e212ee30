// The data sub-protocol of file operations: file contents in windowed chunks, keyed by the
// 64-bit id of the transfer. The receiver grants windows (DataReq) and ends with Complete or
// CancelByReceiver; the sender answers with DataChunk or gives up with CancelBySender.
//
// FopsProto reads the five messages and hands them to the local endpoints, and stands for the
// remote endpoints: calling its DataSender or DataReceiver operations sends the message. Every
// outgoing message passes a guard: once one was left unfinished by an exception, the carrier
// holds a partial message and nothing more is sent for the object's life.

#pragma once

#include <rdr/BufferedOutStream.h>
#include <rdr/ByteReader.h>
#include <rdr/Span.h>

#include <plat/Exception.h>
#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace fops {

// "%u.%u": low half, then high half.
struct IdText {
  explicit IdText(uint64_t id);
  const char* c_str() const { return text; }
  char text[24];
};

uint64_t readId(rdr::InStream& in);
void writeId(rdr::OutStream& out, uint64_t id);
// An error record: message and type name as short strings, both empty for success.
plat::Exception readError(rdr::InStream& in);
void writeError(rdr::OutStream& out, const plat::Exception& e);

class DataSender {
 public:
  virtual ~DataSender() = default;
  // The sender may send up to the absolute position pos.
  virtual void dataReq(uint64_t id, uint64_t pos) = 0;
  virtual void cancelByReceiver(uint64_t id, const plat::Exception& error) = 0;
  virtual void complete(uint64_t id) {}
};

class DataReceiver {
 public:
  virtual ~DataReceiver() = default;
  // bytes are valid during the call only.
  virtual void dataChunk(uint64_t id, uint64_t pos, rdr::Span bytes) = 0;
  virtual void cancelBySender(uint64_t id, const plat::Exception& error) = 0;
};

class FopsProto : public DataSender, public DataReceiver {
 public:
  class Writer {
   public:
    virtual ~Writer() = default;
    // Opens a message of the carrier with the type written; the fields follow.
    virtual rdr::OutStream& startMsg(const char* type) = 0;
    virtual void endMsg() = 0;
  };

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual DataSender* getDataSender() = 0;
    virtual DataReceiver* getDataReceiver() = 0;
  };

  using StepFn = bool (FopsProto::*)(rdr::InStream&);

  FopsProto(Writer* writer, Callback* callback);
  ~FopsProto() override;

  // The remote sender's operations (sent to the peer).
  void dataReq(uint64_t id, uint64_t pos) override;
  void cancelByReceiver(uint64_t id, const plat::Exception& error) override;
  void complete(uint64_t id) override;
  // The remote receiver's operations (sent to the peer).
  void dataChunk(uint64_t id, uint64_t pos, rdr::Span bytes) override;
  void cancelBySender(uint64_t id, const plat::Exception& error) override;

  // For one of the five data types: selects its handler as the next step and returns true.
  bool dispatchDataMsg(const char* type);

  bool discarding() const { return discarding_; }

 protected:
  // Stores the next step; null means the next step reads a message type.
  virtual void setState(StepFn step) = 0;

  rdr::OutStream& startMsg(const char* type);
  void endMsg();

  uint32_t version_ = 0;

 private:
  bool stepDataReq(rdr::InStream& in);
  bool stepDataChunk(rdr::InStream& in);
  bool stepComplete(rdr::InStream& in);
  bool stepCancelBySender(rdr::InStream& in);
  bool stepCancelByReceiver(rdr::InStream& in);

  Writer* writer_;
  Callback* callback_;
  bool inMessage_ = false;
  bool discarding_ = false;
  rdr::NullOutStream sink_;
  // The DataChunk being read.
  uint64_t chunkId_ = 0;
  uint64_t chunkPos_ = 0;
  bool inChunk_ = false;
  rdr::ByteReader chunkBytes_;
  // Where a chunk that spans several arrivals is collected, kept from chunk to chunk.
  std::vector<uint8_t> chunkBuffer_;
};

}  // namespace fops
