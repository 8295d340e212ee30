/*
 * Encodes the five data messages for the peer and decodes incoming ones as resumable steps.
 * dispatchDataMsg stores a step through setState. Each step reads its fields, clears the state
 * before calling the local endpoint, and returns true. A DataChunk step returns false while its
 * bytes are still arriving and is called again later. Outgoing messages pass through startMsg and
 * endMsg, which track whether one is open. If one was left open, they switch to a null sink for
 * the rest of the object's life.
 */
#include <fops/FopsProto.h>

#include <fops/FopsTexts.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdio>
#include <cstring>

namespace fops {

namespace {
plat::LogSrc& vlog = logs::fopsProto;
// The largest chunk the senders send (a window never grows past 1 MiB either).
constexpr uint32_t kMaxSentChunk = 1048576;
}  // namespace

IdText::IdText(uint64_t id) {
  // For example, id 0x0000000500000002 prints as "2.5".
  snprintf(text, sizeof text, "%u.%u", unsigned(id & 0xffffffffu), unsigned(id >> 32));
}

uint64_t readId(rdr::InStream& in) {
  uint64_t low = in.readU32();
  uint64_t high = in.readU32();
  // The low word comes first on the wire. Low 2 and high 5 give 0x500000002.
  return high << 32 | low;
}

void writeId(rdr::OutStream& out, uint64_t id) {
  out.writeU32(static_cast<uint32_t>(id));
  out.writeU32(static_cast<uint32_t>(id >> 32));
}

plat::Exception readError(rdr::InStream& in) {
  plat::String message = in.readShortString();
  plat::String type = in.readShortString();
  // An absent string is taken as empty, for both the message and the type name.
  plat::Exception e(message.c_str() ? message.c_str() : "");
  e.setTypeName(type.c_str() ? type.c_str() : "");
  return e;
}

void writeError(rdr::OutStream& out, const plat::Exception& e) {
  out.writeShortString(e.str());
  out.writeShortString(e.typeName());
}

FopsProto::FopsProto(Writer* writer, Callback* callback) : writer_(writer), callback_(callback) {}

FopsProto::~FopsProto() = default;

rdr::OutStream& FopsProto::startMsg(const char* type) {
  if (inMessage_) {
    // The last message was cut short by an exception: the carrier holds a partial message.
    discarding_ = true;
    inMessage_ = false;
  }
  if (discarding_) {
    vlog.debug("Discarding outgoing message %s", type);
    // Fields go into sink_ and are dropped. inMessage_ stays false, so the matching endMsg returns
    // without touching the carrier.
    return sink_;
  }
  inMessage_ = true;
  return writer_->startMsg(type);
}

void FopsProto::endMsg() {
  // This returns early for a discarded message, so no frame is ended that was never started.
  if (!inMessage_) return;
  inMessage_ = false;
  writer_->endMsg();
}

void FopsProto::dataReq(uint64_t id, uint64_t pos) {
  rdr::OutStream& out = startMsg("DataReq");
  writeId(out, id);
  out.writeU64(pos);
  endMsg();
}

void FopsProto::cancelByReceiver(uint64_t id, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("CancelByReceiver");
  writeId(out, id);
  writeError(out, error);
  endMsg();
}

void FopsProto::complete(uint64_t id) {
  rdr::OutStream& out = startMsg("Complete");
  writeId(out, id);
  endMsg();
}

void FopsProto::dataChunk(uint64_t id, uint64_t pos, rdr::Span bytes) {
  rdr::OutStream& out = startMsg("DataChunk");
  writeId(out, id);
  out.writeU64(pos);
  out.writeU32(static_cast<uint32_t>(bytes.length));
  out.writeBytes(bytes.data, bytes.length);
  endMsg();
}

void FopsProto::cancelBySender(uint64_t id, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("CancelBySender");
  writeId(out, id);
  writeError(out, error);
  endMsg();
}

bool FopsProto::dispatchDataMsg(const char* type) {
  StepFn step = nullptr;
  if (strcmp(type, "DataReq") == 0)
    step = &FopsProto::stepDataReq;
  else if (strcmp(type, "DataChunk") == 0)
    step = &FopsProto::stepDataChunk;
  else if (strcmp(type, "Complete") == 0)
    step = &FopsProto::stepComplete;
  else if (strcmp(type, "CancelBySender") == 0)
    step = &FopsProto::stepCancelBySender;
  else if (strcmp(type, "CancelByReceiver") == 0)
    step = &FopsProto::stepCancelByReceiver;
  // An unknown type leaves the state untouched and returns false, so the caller can try its own
  // message types.
  if (!step) return false;
  setState(step);
  return true;
}

bool FopsProto::stepDataReq(rdr::InStream& in) {
  uint64_t id = readId(in);
  uint64_t pos = in.readU64();
  // The state is cleared before the endpoint runs, so the next step reads a message type whatever
  // the endpoint does.
  setState(nullptr);
  callback_->getDataSender()->dataReq(id, pos);
  return true;
}

bool FopsProto::stepComplete(rdr::InStream& in) {
  uint64_t id = readId(in);
  setState(nullptr);
  callback_->getDataSender()->complete(id);
  return true;
}

bool FopsProto::stepCancelBySender(rdr::InStream& in) {
  uint64_t id = readId(in);
  plat::Exception error = readError(in);
  setState(nullptr);
  callback_->getDataReceiver()->cancelBySender(id, error);
  return true;
}

bool FopsProto::stepCancelByReceiver(rdr::InStream& in) {
  uint64_t id = readId(in);
  plat::Exception error = readError(in);
  setState(nullptr);
  callback_->getDataSender()->cancelByReceiver(id, error);
  return true;
}

bool FopsProto::stepDataChunk(rdr::InStream& in) {
  if (!inChunk_) {
    uint64_t id = readId(in);
    uint64_t pos = in.readU64();
    uint32_t len = in.readU32();
    // The top bit is refused, and so is any length at or above the limit. With the default of
    // 4194304, a 4194303-byte chunk passes and a 4194304-byte one throws.
    if ((len & 0x80000000u) || len >= static_cast<uint32_t>(params::maxChunkSize.getValue()))
      throw plat::ProtocolError("Fops chunk too large", true);
    // The header is taken: a resumed step goes on with the bytes.
    in.setCheckpoint();
    chunkId_ = id;
    chunkPos_ = pos;
    inChunk_ = true;
    if (len > 0) {
      // Chunks up to the senders' largest are collected in one buffer that stays: no
      // allocation, regrowth or fresh pages per chunk. A larger one, which only a raised limit
      // admits, gets a buffer that grows as its bytes arrive.
      uint8_t* buffer = nullptr;
      if (len <= kMaxSentChunk) {
        if (chunkBuffer_.size() < len) chunkBuffer_.resize(len);
        buffer = chunkBuffer_.data();
      }
      chunkBytes_.init(&in, static_cast<int>(len), buffer);
    }
  }
  rdr::Span bytes;
  // A zero-length chunk never starts the reader, so an empty span is handed over at once.
  if (!chunkBytes_.idle()) {
    bytes = chunkBytes_.read(false);
    // A null span means the bytes are not all in yet. inChunk_ stays set, so the resumed step
    // skips the header.
    if (!bytes.data) return false;
  }
  // The scope spans the endpoint call, which matches the rule that bytes are valid only during
  // that call.
  rdr::ByteReader::Scope scope(&chunkBytes_);
  // This is cleared before the callback, so the next DataChunk starts by reading a fresh header.
  inChunk_ = false;
  setState(nullptr);
  callback_->getDataReceiver()->dataChunk(chunkId_, chunkPos_, bytes);
  return true;
}

}  // namespace fops
