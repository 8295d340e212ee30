// The sending half of an SCTP association: the owner's byte stream is cut into DATA chunks of
// at most one MSS, which wait in a transmit queue (a ring addressed by TSN offset) until the
// peer acknowledges them cumulatively. The congestion model asks for bursts; SACKs move chunks
// to gap-acknowledged or marked for retransmission, fast recovery resends the marked ones at
// once and the T3 timer the rest. Zero-window probing and loss statistics for the log.
//
// The packets of one burst are built first and handed to the path together (io::Dgram::
// sendBatch); a chunk counts as sent once its packet went out, exactly as if each packet had
// been sent the moment it was full.
//
// One stream, ordered, every chunk a whole message. Owned by its association, on its thread.

#pragma once

#include <io/BbrModel.h>
#include <io/RtoEstimator.h>
#include <io/SctpLogger.h>
#include <io/SctpPacket.h>

#include <plat/CircularVector.h>
#include <plat/Exception.h>
#include <plat/RangeSet.h>
#include <plat/SmallVector.h>
#include <plat/TimerManager.h>

#include <rdr/OutStream.h>

#include <cstdint>
#include <memory>

namespace io {

class SctpIo;

struct SctpOutChunk {
  enum State { kUnsent = 0, kInFlight = 1, kGapAcked = 2, kRtxable = 3 };

  // The payload is left unset (it is written before use), and a copy takes only the bytes in
  // use, so that making, clearing and moving the queue's slots costs no more than their fields.
  SctpOutChunk() {}
  SctpOutChunk(const SctpOutChunk& other) { *this = other; }
  SctpOutChunk& operator=(const SctpOutChunk& other);

  bool unsent() const { return state == kUnsent; }
  bool inFlight() const { return state == kInFlight; }
  bool rtxable() const { return state == kRtxable; }

  uint8_t data[SctpDataChunk::kMaxData];
  int32_t length = 0;
  uint32_t tsn = 0;
  uint16_t ssn = 0;
  uint16_t streamId = 0;
  BbrPacketState bbrState;
  int32_t state = kUnsent;
  int32_t transmitCount = 0;
  int64_t firstSendTime = 0;
  uint32_t nextTxTsnAtSend = 0;
  int32_t missCount = 0;
  bool rttMeasurable = true;
};

class SctpOutStream : public rdr::OutStream, public plat::Timer::Callback, public BbrCallback {
 public:
  static constexpr int kStagingSize = 16384;
  static constexpr int32_t kMaxPeerRwnd = 8388608;
  // Below this much unsent data the owner is told it may write again.
  static constexpr int32_t kWritableMark = 1048576;
  static constexpr int kDataOverhead = 28;
  // Packets built before they are handed to the path.
  static constexpr int kBatchPackets = 64;

  explicit SctpOutStream(SctpIo* association);
  ~SctpOutStream() override;

  // The handshake completed.
  void start(uint32_t peerArwnd, uint32_t initialTsn, int64_t handshakeStartTime);
  // False when the SACK acknowledges data never sent (the association aborts).
  bool processSack(Packet chunk);
  bool processShutdownAck(uint32_t cumulativeAck);
  bool allAcked() const { return queue.empty(); }
  void discardUnsent();
  int32_t shutdownGuardTime();
  void addRttSample(int64_t now, int64_t sentTime);
  // The association failed.
  void stopTimers();

  // rdr::OutStream
  // Wraps as stream positions do: an association outlives 2 GiB.
  int length() override { return rdr::posAdd(chunkedBytes, ptr - staging.get()); }
  void flush() override;
  int bytesPending() override { return bytesByState[SctpOutChunk::kUnsent]; }
  // Sent and not yet at the peer. Gap-acknowledged data is there, though its reader waits for
  // a lost chunk: a peer that takes data while a loss is repaired is still taking it.
  int bytesInTransit() override {
    return bytesByState[SctpOutChunk::kInFlight] + bytesByState[SctpOutChunk::kRtxable];
  }
  int spaceLeft() override;
  bool shutdown() override { return false; }
  int overrun(int itemSize, int nItems) override;

  // BbrCallback
  int32_t sendPackets(int64_t now, int32_t maxBytes) override;
  int32_t getMaxPacketSize() override;
  int32_t getBytesInFlight() override { return bytesByState[SctpOutChunk::kInFlight]; }
  int32_t getBytesQueued() override { return bytesPending(); }
  int32_t getBytesToRetransmit() override { return bytesByState[SctpOutChunk::kRtxable]; }
  int32_t getPacketsInFlight() override { return static_cast<int32_t>(nextTxTsn - oldestTsn); }
  void log(int32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

  bool timerFired(plat::Timer* timer) override;

  int32_t maxBuffered;
  uint32_t nextTsn = 0;
  uint32_t cumAckTsn = 0;
  uint32_t recoveryExitPoint = 0;
  uint32_t recoveryRoundPoint = 0;
  uint16_t nextSsn = 0;
  plat::RangeList prevGaps;
  plat::RangeList sackGaps;
  int32_t peerRwnd = 0;
  bool inLossRecovery = false;
  bool inFastRecovery = false;
  BbrModel bbr{this};
  RtoEstimator rtoEstimator{3000, 1000, 60000, 4};
  uint32_t oldestTsn = 0;
  uint32_t nextTxTsn = 0;
  plat::RangeSet rtxableTsns;
  plat::CircularVector<SctpOutChunk> queue{128};
  uint64_t chunksAcked = 0;
  uint64_t chunksRetransmitted = 0;
  int32_t chunkedBytes = 0;
  int32_t bytesByState[4] = {0, 0, 0, 0};
  plat::Timer t3Timer{this};

 private:
  struct SendState;
  struct SackContext;
  struct Batch;
  enum Mode { kNewData = 0, kRetransmitOnly = 3 };

  SctpOutChunk& chunkAt(uint32_t tsn) { return queue[tsn - oldestTsn]; }
  void setChunkState(SctpOutChunk& chunk, int32_t state);
  void cutIntoChunks();
  int32_t sendChunks(int64_t now, int32_t maxBytes, int32_t windowLimit, Mode mode);
  bool addChunk(SendState& st, SctpOutChunk& chunk);
  // A new packet in the next free batch slot, with its common header.
  void startPacket(SendState& st);
  // Closes the packet being built; hands the batch over when it is full. False when a packet
  // did not go out, or when the burst's budget is spent.
  bool sendPacket(SendState& st);
  // Hands the built packets to the path and marks the chunks of those that went out as sent;
  // false when one did not.
  bool flushBatch(SendState& st);
  void markSent(SendState& st, const uint32_t* tsns, size_t count);
  void recoveryBookkeeping(SackContext& ctx);
  void removeAcked(SackContext& ctx, uint32_t cum);
  void newlyAcked(SackContext& ctx, SctpOutChunk& chunk);
  void missing(SackContext& ctx, SctpOutChunk& chunk);
  void enterFastRecovery(SackContext& ctx);
  void handleT3();
  void updateT3(bool restart);
  int32_t mtu() const;
  int32_t rtoMs() const { return static_cast<int32_t>(rtoEstimator.rto); }

  std::unique_ptr<uint8_t[]> staging;
  std::unique_ptr<Batch> batch;
  SctpIo* association;
  SctpLogger& logger;
  int32_t logLevel;
};

}  // namespace io
