/*
 * Receives DATA for one association. processDataChunk either delivers a chunk whose TSN is nextTsn
 * into the memory stream and then drains queued chunks that have become next, or stores an early
 * chunk in the TSN-addressed queue. advertisedRwnd shrinks as bytes are stored or written, and
 * grows back as queued chunks drain or the reader's checkpoint frees them. wasteAllowance bounds
 * the unused bytes of queue slots, and receivedTsns lists queued TSNs for gap reports. packetDone,
 * the SACK timer and addPendingSack share sackPending, the count of packets not yet acknowledged.
 */
#include <io/SctpInStream.h>

#include <io/SctpIo.h>

#include <algorithm>
#include <cstring>

namespace io {

namespace {
// Each queue slot is sized for the largest DATA payload one chunk can carry.
constexpr int32_t kSlotSize = SctpDataChunk::kMaxData;
// Bounds how many TSNs the queue may span and how far from its front a chunk may land.
constexpr uint32_t kMaxQueueSpan = 65535;
}  // namespace

SctpInStream::SctpInStream(SctpIo* association)
    : association(association), logLevel(association->getLogger().level) {}

SctpInStream::~SctpInStream() = default;

int32_t SctpInStream::mtu() const {
  return association->getMtuModel().minMtu;
}

bool SctpInStream::processDataChunk(Packet raw, bool& immediate) {
  SctpLogger& log = association->getLogger();
  SctpDataInfo chunk;
  if (!parseDataChunk(raw, chunk)) {
    log.trace(1, "Ignoring invalid DATA chunk");
    return false;
  }
  log.trace(3, "-> Received DATA: TSN=%u, SID=%u, SSN=%u, PPID=%u, IUBE=%d%d%d%d", chunk.tsn,
            chunk.streamId, chunk.ssn, chunk.ppid, (chunk.flags >> 3) & 1, (chunk.flags >> 2) & 1,
            (chunk.flags >> 1) & 1, chunk.flags & 1);
  // Already delivered, so the chunk is counted as taken and dropped.
  if (tsnLess(chunk.tsn, nextTsn)) {
    log.trace(3, "<- (end of DATA, stale TSN)");
    return true;
  }
  bool chunkImmediate = false;
  // In order: deliver it, then pull in any queued chunks that now follow it, flush the stream and
  // tell the owner data is readable.
  if (chunk.tsn == nextTsn) {
    if (!deliver(chunk, chunkImmediate)) {
      immediate = chunkImmediate;
      log.trace(3, "<- (end of DATA)");
      return false;
    }
    drainQueue();
    rdr::MemIoStream::flush();
    association->markReadable();
  } else if (!enqueue(chunk, chunkImmediate)) {
    immediate = chunkImmediate;
    log.trace(3, "<- (end of DATA)");
    return false;
  }
  // The peer's SACK-IMMEDIATELY bit wins over what delivery or queueing decided.
  if (chunk.flags & sctp::kFlagImmediate) {
    log.trace(3, "Scheduling immediate SACK, SACK-IMMEDIATELY requested");
    immediate = true;
  } else {
    immediate = chunkImmediate;
  }
  log.trace(3, "<- (end of DATA)");
  return true;
}

bool SctpInStream::deliver(const SctpDataInfo& chunk, bool& immediate) {
  SctpLogger& log = association->getLogger();
  // Chunks for other streams and unordered chunks are consumed without reaching the reader.
  if (chunk.streamId != 0) {
    log.trace(3, "Ignoring chunk for SID=%u", chunk.streamId);
    return true;
  }
  if (chunk.flags & sctp::kFlagUnordered) {
    log.trace(3, "Ignoring Unordered chunk");
    return true;
  }
  // A refused chunk is not taken, and the immediate SACK tells the peer the current window.
  if (chunk.data.length > advertisedRwnd) {
    log.trace(3, "Scheduling immediate SACK, data exceeds rwnd");
    immediate = true;
    return false;
  }
  bool begin = chunk.flags & sctp::kFlagBegin;
  // A beginning chunk may carry an SSN at or ahead of nextSsn in 16-bit serial order, while any
  // other chunk must carry exactly nextSsn. For example, with nextSsn 65535, SSN 2 gives a
  // difference of 3 (high bit clear) and is accepted. SSN 65534 gives 65535 (high bit set) and is
  // ignored.
  bool outOfSequence =
      begin ? (static_cast<uint16_t>(chunk.ssn - nextSsn) & 0x8000) != 0 : chunk.ssn != nextSsn;
  if (outOfSequence) {
    log.trace(3, "Ignoring chunk with unexpected SSN");
    return true;
  }
  // After an E chunk the next one must have B; inside a message it must not.
  if (begin != expectBegin) {
    log.trace(3, "Ignoring chunk with unexpected Beginning bit");
    return true;
  }
  log.trace(3, "Returning next chunk: TSN=%u SSN=%u", chunk.tsn, chunk.ssn);
  if (association->getState() == SctpIo::kEstablished) {
    // The window shrinks by what the reader has not yet consumed; setCheckpoint gives it back.
    writeBytes(chunk.data.data, chunk.data.length);
    advertisedRwnd -= chunk.data.length;
  } else {
    // The owner has shut the connection down: nobody will read this, and acknowledging it
    // would tell the peer it was delivered.
    association->abortUnreadData();
  }
  bool end = chunk.flags & sctp::kFlagEnd;
  // Only the last chunk of a message moves nextSsn on and makes the next chunk a beginning.
  expectBegin = end;
  ++nextTsn;
  nextSsn = static_cast<uint16_t>(chunk.ssn + (end ? 1 : 0));
  return true;
}

bool SctpInStream::enqueue(const SctpDataInfo& chunk, bool& immediate) {
  SctpLogger& log = association->getLogger();
  // A queue slot holds one packet's worth; a larger chunk can only be taken in order.
  if (chunk.data.length > kSlotSize) {
    log.trace(1, "Not queueing oversized DATA chunk: TSN=%u, %d bytes", chunk.tsn,
              chunk.data.length);
    immediate = true;
    return false;
  }
  if (chunk.data.length > advertisedRwnd) {
    log.trace(3, "Scheduling immediate SACK, data exceeds rwnd");
    immediate = true;
    return false;
  }
  // Every slot charges kSlotSize minus its stored length against wasteAllowance. drainQueue hands
  // that back when the slot leaves.
  int64_t waste = kSlotSize - chunk.data.length;
  if (!queue.empty()) {
    uint32_t first = queue.front().tsn;
    int64_t len = static_cast<int64_t>(queue.size());
    // The offset from the queue front is taken as signed 32-bit, so it stays correct across TSN
    // wrap.
    int64_t d = static_cast<int32_t>(chunk.tsn - first);
    if (d >= 0 && d < len) {
      SctpDataChunk& slot = queue[static_cast<size_t>(d)];
      if (slot.present) {
        log.trace(3, "Chunk already queued: TSN=%u", chunk.tsn);
        return false;
      }
      // The gap slot was charged a full kSlotSize when created; the stored bytes are now handed
      // back.
      wasteAllowance += chunk.data.length;
      store(slot, chunk);
      return true;
    }
    // The queue must stay under 65535 slots, with the new TSN within 65535 of the front.
    if (len > static_cast<int64_t>(kMaxQueueSpan) - 1 || d < -int64_t(kMaxQueueSpan) ||
        d > int64_t(kMaxQueueSpan)) {
      log.trace(3, "Dropping packet due to excessive queue depth");
      return false;
    }
    // k counts the empty gap slots needed. For example, with front TSN 100 and length 3, TSN 105
    // gives d = 5 and k = 2 (slots 103 and 104); TSN 97 gives d = -3 and k = 2 (slots 98 and 99).
    int64_t k = d < 0 ? -d - 1 : d - len;
    waste += kSlotSize * k;
    if (wasteAllowance >= waste) {
      queue.reserve(static_cast<size_t>(len + k + 1));
      SctpDataChunk empty;
      if (d < 0) {
        // Pushed highest first, so after the chunk's own slot goes in front the queue runs upward
        // from chunk.tsn.
        for (int64_t i = k; i >= 1; --i) {
          empty.tsn = chunk.tsn + static_cast<uint32_t>(i);
          queue.pushFront(empty);
        }
        empty.tsn = chunk.tsn;
        queue.pushFront(empty);
        wasteAllowance -= static_cast<int32_t>(waste);
        store(queue.front(), chunk);
      } else {
        // Pushed lowest first, so the chunk's slot ends up last.
        for (int64_t i = k; i >= 1; --i) {
          empty.tsn = chunk.tsn - static_cast<uint32_t>(i);
          queue.pushBack(empty);
        }
        empty.tsn = chunk.tsn;
        queue.pushBack(empty);
        wasteAllowance -= static_cast<int32_t>(waste);
        store(queue.back(), chunk);
      }
      return true;
    }
  } else if (wasteAllowance >= waste) {
    // An empty queue gets a single slot for this chunk, charged only its unused bytes.
    SctpDataChunk slot;
    slot.tsn = chunk.tsn;
    queue.pushBack(slot);
    wasteAllowance -= static_cast<int32_t>(waste);
    store(queue.back(), chunk);
    return true;
  }
  // Reached when the allowance cannot pay for the slots needed.
  log.trace(3, "Scheduling immediate SACK, data exceeds wasted space allowance");
  immediate = true;
  return false;
}

void SctpInStream::store(SctpDataChunk& slot, const SctpDataInfo& chunk) {
  // Queued bytes count against the window from the moment they are stored.
  advertisedRwnd -= chunk.data.length;
  memcpy(slot.data, chunk.data.data, chunk.data.length);
  slot.length = chunk.data.length;
  slot.tsn = chunk.tsn;
  slot.ssn = chunk.ssn;
  slot.streamId = chunk.streamId;
  slot.flags = chunk.flags;
  slot.present = true;
  // Half-open range [tsn, tsn + 1), removed again when the slot drains.
  receivedTsns.insert(chunk.tsn, chunk.tsn + 1);
  association->getLogger().trace(3, "Queued chunk for reassembly: TSN=%u", chunk.tsn);
}

void SctpInStream::drainQueue() {
  while (!queue.empty()) {
    SctpDataChunk& first = queue.front();
    // The front can never fall behind nextTsn, since delivery consumes slots in TSN order.
    PLAT_ASSERT(!tsnLess(first.tsn, nextTsn));
    if (first.tsn != nextTsn) break;
    // Returns this slot's charge, whether or not it holds a chunk.
    wasteAllowance += kSlotSize - first.length;
    if (first.present) {
      // Restored before deliver, which checks and subtracts the window again; otherwise the chunk
      // would be counted twice and could be refused.
      advertisedRwnd += first.length;
      SctpDataInfo info;
      info.flags = first.flags;
      info.tsn = first.tsn;
      info.streamId = first.streamId;
      info.ssn = first.ssn;
      info.data = Packet{first.length, first.data};
      bool immediate = false;
      bool accepted = deliver(info, immediate);
      PLAT_ASSERT(accepted);
    }
    receivedTsns.remove(first.tsn);
    queue.popFront();
    // Delivering may have aborted the association (data after shutdown), and then nothing more is
    // delivered.
    if (association->getState() == SctpIo::kClosed) break;
  }
}

void SctpInStream::setCheckpoint() {
  // Stream positions are 32-bit and wrap, so the bytes released are the wrapped difference taken
  // as signed.
  uint32_t before = static_cast<uint32_t>(checkpointPos);
  rdr::MemIoStream::setCheckpoint();
  // Positions wrap after 2 GiB; the distance does not.
  auto released = static_cast<int32_t>(static_cast<uint32_t>(checkpointPos) - before);
  if (released <= 0) return;
  // The window was below four MTUs before this release (below 4800 for an MTU of 1200). Reopening
  // it is announced at once rather than waiting for the next packet.
  bool low = advertisedRwnd < 4 * mtu();
  advertisedRwnd += released;
  if (low && association->getState() != SctpIo::kClosed) {
    association->getLogger().trace(2,
                                   "Scheduling immediate SACK, space released from receive "
                                   "buffers");
    sackTimer.start(0);
    // At least one pending SACK, so the timer sends rather than treating the burst as already
    // acknowledged.
    sackPending = std::max(sackPending, 1);
  }
}

void SctpInStream::packetDone(int32_t dataChunks, bool anyTaken, bool immediate) {
  // Packets without DATA, or a closed association, change nothing.
  if (dataChunks == 0 || association->getState() == SctpIo::kClosed) return;
  SctpLogger& log = association->getLogger();
  // sackPending starts at 1, so the first data packet makes it 2 and is acknowledged at once.
  // After that, every second packet is acknowledged at once.
  ++sackPending;
  const char* reason = nullptr;
  if (association->getState() == SctpIo::kShutdownSent)
    reason = "SHUTDOWN-SENT";
  else if (!queue.empty())
    reason = "gap in queue";
  else if (!anyTaken)
    reason = "all DATA chunks in packet already received";
  else if (immediate || sackPending >= 2)
    reason = sackPending >= 3 ? "SACK already pending" : "immediate SACK requested for chunk";
  if (!reason) {
    if (sackTimer.isRunning()) {
      log.trace(3, "Marking SACK pending, SACK already scheduled");
    } else {
      log.trace(3, "Marking SACK pending, sending SACK in %dms", kDelayedSackMs);
      sackTimer.start(kDelayedSackMs);
    }
    return;
  }
  log.trace(3, "Scheduling immediate SACK, %s", reason);
  // A stopped timer or a delayed one is restarted at zero delay. One already at zero delay is left
  // alone, until three packets are pending; then the SACK goes out now.
  if (!sackTimer.isRunning() || sackTimer.intervalMs() != 0) {
    sackTimer.start(0);
  } else if (sackPending < 3) {
    log.trace(3, "  (SACK timer already started, coalescing)");
  } else {
    log.trace(3, "  (SACK timer already started, handling now)");
    if (sendSack()) sackPending = 0;
  }
}

void SctpInStream::cancelSack() {
  sackTimer.stop();
  sackPending = 0;
}

bool SctpInStream::timerFired(plat::Timer* timer) {
  // Only the SACK timer is handled here.
  if (timer != &sackTimer) return false;
  SctpLogger& log = association->getLogger();
  log.trace(3, "=> Handling SACK timer");
  if (sackPending == 0)
    log.trace(3, "Already SACKed end of burst");
  else if (sendSack())
    sackPending = 0;
  log.trace(3, "<= (end of SACK timer)");
  return false;
}

bool SctpInStream::sendSack() {
  SctpLogger& log = association->getLogger();
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, association->packetSize());
  writer.writeCommonHeader(association->getLocalPort(), association->getRemotePort(),
                           association->getPeerTag());
  log.trace(3, "-> Sending SACK packet -> %u", association->getPeerTag());
  buildSack(writer, false, writer.spaceLeft());
  log.trace(3, "<- (end of SACK packet)");
  // Nothing beyond the common header was built, so there is nothing to send and nothing left due.
  if (writer.length() <= sctp::kCommonHeaderLen) return true;
  switch (association->sendControl(
      writer, "SACK", {.drop = SctpIo::SendFailures::kResending, .resendMs = kDelayedSackMs})) {
    case SctpIo::Sent::kYes:
      return true;
    // The datagram was dropped locally: try again after the delayed-SACK interval, leaving
    // sackPending set.
    case SctpIo::Sent::kDropped:
      sackTimer.start(kDelayedSackMs);
      return false;
    case SctpIo::Sent::kFailed:
      return false;
  }
  return false;
}

bool SctpInStream::addPendingSack(SctpPacketWriter& writer, bool onlyIfRoom, int room) {
  // A SACK rides along only while the SACK timer runs. The timer is left running; when it fires it
  // finds sackPending at 0 and sends nothing.
  if (!sackTimer.isRunning() || !buildSack(writer, onlyIfRoom, room)) return false;
  sackPending = 0;
  return true;
}

bool SctpInStream::buildSack(SctpPacketWriter& writer, bool onlyIfRoom, int room) {
  SctpLogger& log = association->getLogger();
  int n = static_cast<int>(receivedTsns.size());
  bool sack = true;
  bool shutdown = false;
  // In SHUTDOWN-SENT the SHUTDOWN carries the cumulative acknowledgement, and a SACK is added only
  // when gap ranges exist.
  if (association->getState() == SctpIo::kShutdownSent) {
    if (onlyIfRoom) return false;
    shutdown = true;
    sack = n > 0;
  }
  // The SACK needs 16 bytes, SHUTDOWN 8 and each gap range 4. For example, three ranges without
  // SHUTDOWN need 28; with room 24 only (24 - 16) / 4 = 2 ranges are kept.
  int need = (sack ? 16 : 0) + (shutdown ? 8 : 0) + 4 * n;
  if (room < need) {
    if (onlyIfRoom) return false;
    n = std::max((room - 16 * sack - 8 * shutdown) / 4, 0);
  }
  if (shutdown) writeShutdownChunk(writer);
  if (!sack) return true;
  // Trailing ranges whose last TSN lies more than 65535 past nextTsn are left out, since gap
  // offsets are 16-bit.
  while (n > 0 && static_cast<uint32_t>(receivedTsns[n - 1].end - 1 - nextTsn) > 65535)
    --n;
  uint32_t ackTsn = nextTsn - 1;
  PLAT_ASSERT(n == 0 || tsnLess(ackTsn + 1, receivedTsns[0].start));
  // A window under one MTU is advertised as 0.
  int32_t arwnd = advertisedRwnd < mtu() ? 0 : advertisedRwnd;
  log.trace(3, "Sending SACK chunk, Cumulative TSN Ack=%u, Advertised Rwnd=%u", ackTsn,
            static_cast<uint32_t>(arwnd));
  writer.writeSackChunk(ackTsn, static_cast<uint32_t>(arwnd), receivedTsns.ranges(), n);
  // The log level is read once at construction.
  if (logLevel > 2) {
    for (int i = 0; i < n; ++i)
      log.trace(3, "    gap ACK [%u, %u]", receivedTsns[i].start, receivedTsns[i].end - 1);
  }
  return true;
}

void SctpInStream::writeShutdownChunk(SctpPacketWriter& writer) {
  // Acknowledges everything up to the TSN before nextTsn.
  association->getLogger().trace(3, "Sending SHUTDOWN chunk, Cumulative TSN Ack=%u", nextTsn - 1);
  writer.writeShutdownChunk(nextTsn - 1);
}

}  // namespace io
