// The receiving half of an SCTP association: in-order user data goes into an in-memory stream
// that the owner reads; chunks that arrive early wait in a reassembly queue (a ring addressed by
// TSN offset, with empty slots for the gaps) until the gap before them closes. It decides when
// to acknowledge (a lone packet after 40 ms, every second packet, gaps, refusals and window
// updates at once) and builds the SACK and the SHUTDOWN's cumulative acknowledgement.
//
// One stream, ordered, messages of one or more chunks (B and E bits). Owned by its association,
// on the association's thread.

#pragma once

#include <io/SctpPacket.h>

#include <plat/CircularVector.h>
#include <plat/RangeSet.h>
#include <plat/TimerManager.h>

#include <rdr/MemIoStream.h>

#include <cstdint>

namespace io {

class SctpIo;

class SctpInStream : public rdr::MemIoStream, public plat::Timer::Callback {
 public:
  static constexpr int32_t kInitialWindow = 8388608;
  static constexpr int kDelayedSackMs = 40;

  explicit SctpInStream(SctpIo* association);
  ~SctpInStream() override;

  // One acceptable DATA chunk. True when it was taken (delivered, queued, or consumed as stale
  // or unusable); immediate is set when it wants a SACK at once.
  bool processDataChunk(Packet chunk, bool& immediate);
  // After each packet: schedules or sends the SACK.
  void packetDone(int32_t dataChunks, bool anyTaken, bool immediate);
  // SHUTDOWN with the cumulative acknowledgement.
  void writeShutdownChunk(SctpPacketWriter& writer);
  // Places a due SACK into a packet being built; false when none is due or it does not fit.
  bool addPendingSack(SctpPacketWriter& writer, bool onlyIfRoom, int room);
  // Whether a SACK may ride in a packet with this much room.
  bool sackDue(int room) const { return sackTimer.isRunning() && room >= 16; }
  // The shutdown exchange began or the association failed: no SACK is due.
  void cancelSack();
  bool hasUnreadData() { return length() != pos(); }

  // The reader's checkpoint frees what it consumed, which reopens the window.
  void setCheckpoint() override;
  bool timerFired(plat::Timer* timer) override;

  int32_t advertisedRwnd = kInitialWindow;
  int32_t wasteAllowance = kInitialWindow;
  uint32_t nextTsn = 0;
  uint16_t nextSsn = 0;
  bool expectBegin = true;
  plat::CircularVector<SctpDataChunk> queue;
  plat::RangeSet receivedTsns;
  int32_t sackPending = 1;
  plat::Timer sackTimer{this};

 private:
  // A chunk whose TSN is nextTsn: false when it was refused (window).
  bool deliver(const SctpDataInfo& chunk, bool& immediate);
  bool enqueue(const SctpDataInfo& chunk, bool& immediate);
  void store(SctpDataChunk& slot, const SctpDataInfo& chunk);
  void drainQueue();
  bool sendSack();
  bool buildSack(SctpPacketWriter& writer, bool onlyIfRoom, int room);
  int32_t mtu() const;

  SctpIo* association;
  int32_t logLevel;
};

}  // namespace io
