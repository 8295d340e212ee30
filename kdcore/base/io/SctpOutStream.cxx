/*
 * Sends the association's user data. Written bytes collect in a staging buffer. flush cuts them
 * into queued DATA chunks with consecutive TSNs. sendChunks packs chunks into batched packets,
 * marked retransmissions before unsent data, within the TSN span, BBR's window, the peer's window
 * and a byte budget, and sends them straight from the queue. SACKs and SHUTDOWNs remove or
 * gap-acknowledge chunks, count misses toward fast retransmission and feed the RTO and BBR. The T3
 * timer marks everything in flight for retransmission. bytesByState totals bytes per chunk state.
 */
#include <io/SctpOutStream.h>

#include <io/SctpIo.h>

#include <plat/BaseParameters.h>
#include <plat/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

namespace io {

namespace {
// addChunk refuses any chunk this many TSNs or more past cumAckTsn, measured by wrapping unsigned
// subtraction. With cumAckTsn 999, TSN 62437 is allowed and 62438 refused.
constexpr uint32_t kMaxTsnAhead = 61439;
using plat::kTicksPerMs;
}  // namespace

// The packets of one call, built in place and handed over together. A chunk's user data is not
// copied into its packet: the packet leaves as pieces, its own bytes around the data, which is
// taken from the transmit queue (unchanged until the call ends).
struct SctpOutStream::Batch {
  // One entry per built packet. firstTsn and holesEnd index the batch's shared tsns and holes
  // vectors, which gather and flushBatch walk in order.
  struct Built {
    int32_t data;     // its DATA bytes
    size_t firstTsn;  // its chunks in tsns
    size_t chunks;
    size_t holesEnd;  // its chunks' data are the holes up to this one
    // Recorded so that flushBatch can assert that the packets sent took the first marked chunks.
    bool rtxLeft;     // the retransmission cursor after it: more marked chunks, and the next
    uint32_t rtxNext;
  };
  // Where in a packet a chunk's data goes.
  struct Hole {
    // The byte offset in the packet where the chunk's user data belongs, as returned by
    // writeDataChunkLeavingData.
    int offset;
    Packet data;
  };

  // Each packet has its own kMaxPacket slot, so slots below kBatchPackets never overlap.
  uint8_t* slot(size_t i) { return bytes.get() + i * sctp::kMaxPacket; }
  // lists[0..count) as the pieces of each built packet.
  void gather(int count);

  std::unique_ptr<uint8_t[]> bytes{new uint8_t[size_t(kBatchPackets) * sctp::kMaxPacket]};
  std::vector<Built> built;
  std::vector<uint32_t> tsns;
  std::vector<Hole> holes;
  std::vector<Packet> pieces;
  std::vector<size_t> starts;  // each packet's first piece
  Packet views[kBatchPackets];
  PacketBufs lists[kBatchPackets];
};

// Builds each packet's scatter list from its own bytes and the chunk data for its holes. One hole
// cursor runs across all packets because holesEnd is cumulative. A 60-byte packet with one 20-byte
// hole at 28 becomes packet bytes 0 to 27, the 20 data bytes, then packet bytes 48 to 59. starts
// gets a final entry so that each piece count is a difference. lists are set only after every
// push_back, since growing pieces may move its storage.
void SctpOutStream::Batch::gather(int count) {
  pieces.clear();
  starts.clear();
  size_t hole = 0;
  for (int i = 0; i < count; ++i) {
    const Packet& whole = views[i];
    const size_t end = built[size_t(i)].holesEnd;
    starts.push_back(pieces.size());
    int at = 0;
    for (; hole < end; ++hole) {
      const Hole& h = holes[hole];
      if (h.offset > at) pieces.push_back(Packet{h.offset - at, whole.data + at});
      pieces.push_back(h.data);
      at = h.offset + h.data.length;
    }
    if (whole.length > at) pieces.push_back(Packet{whole.length - at, whole.data + at});
  }
  starts.push_back(pieces.size());
  for (int i = 0; i < count; ++i)
    lists[i] = PacketBufs{int(starts[size_t(i) + 1] - starts[size_t(i)]),
                          pieces.data() + starts[size_t(i)]};
}

// The state of one sendChunks call. At most one of failure and systemFailure is set, because each
// place that sets one resets the other.
struct SctpOutStream::SendState {
  SendState(int32_t mtu, int64_t now, int32_t maxBytes, int32_t windowLimit)
      : now(now), mtu(mtu), windowLimit(windowLimit), maxBytes(maxBytes) {}

  std::optional<SctpPacketWriter> writer;
  int64_t now;
  std::optional<plat::Exception> failure;
  std::optional<plat::SystemException> systemFailure;
  int32_t mtu;
  int32_t windowLimit;
  // A budget in DATA bytes. sendPacket ends the call once the budget left before a packet is not
  // above one mtu.
  int32_t maxBytes;
  // The next TSN marked for retransmission: range index and TSN.
  size_t rtxRange = 0;
  uint32_t rtxTsn = 0;
  plat::SmallVector<uint32_t, 16> chunks;
  int32_t packetData = 0;
  int32_t packetChunks = 0;
  // DATA bytes of the packets given to the batch. flushBatch subtracts the packets behind a failed
  // one.
  int32_t handedOver = 0;
  // The DATA bytes of the packets built and not yet handed over: they count as in flight.
  int32_t batchData = 0;
  // Set when markSent resends the oldest outstanding TSN, so that sendChunks restarts T3.
  bool restartT3 = false;
};

// Working values of one SACK or SHUTDOWN acknowledgement, gathered across processSack's passes and
// handed to BBR and the RTO estimator at the end.
struct SctpOutStream::SackContext {
  int64_t now = 0;
  uint32_t cum = 0;
  // The highest TSN the SACK reports: the last gap's end minus one, or cum when there are no gaps.
  uint32_t highest = 0;
  // The highest TSN this SACK newly acknowledges. It is found in a first pass because missing()
  // compares every chunk against it.
  uint32_t htna = 0;
  uint32_t firstMarked = 0;
  // Send time of the last acknowledged chunk still fit for an RTT sample; -1 means no sample.
  int64_t rttSendTime = -1;
  int32_t ackedBytes = 0;
  int32_t markedBytes = 0;
  int32_t priorInFlight = 0;
  bool fastRtx = false;
  bool restartT3 = false;
  bool haveNewest = false;
  BbrPacketState newest;

  // Keeps the send state with the most delivered data among the acknowledged chunks; BBR receives
  // that one.
  void noteSendState(const BbrPacketState& state) {
    if (!haveNewest || state.delivered > newest.delivered) {
      newest = state;
      haveNewest = true;
    }
  }
};

// staging is the stream's write buffer, framed by ptr and end until flush cuts its contents into
// chunks.
SctpOutStream::SctpOutStream(SctpIo* association)
    : maxBuffered(plat::params::maxOutBufferSize.getValue()),
      staging(new uint8_t[kStagingSize]),
      batch(new Batch),
      association(association),
      logger(association->getLogger()),
      logLevel(logger.level) {
  ptr = staging.get();
  end = ptr + kStagingSize;
}

SctpOutStream::~SctpOutStream() {
  stopTimers();
}

void SctpOutStream::stopTimers() {
  t3Timer.stop();
  bbr.pacingTimer.stop();
}

int32_t SctpOutStream::mtu() const {
  return association->packetSize();
}

// The largest DATA payload: the verified minimum MTU less kDataOverhead, used by cutIntoChunks as
// the chunk size.
int32_t SctpOutStream::getMaxPacketSize() {
  return association->getMtuModel().minMtu - kDataOverhead;
}

// Gated by the level copied at construction, so a later change to logger.level does not reach
// these lines.
void SctpOutStream::log(int32_t level, const char* format, ...) {
  if (logLevel < level) return;
  va_list args;
  va_start(args, format);
  association->getLogger().vtrace(level, format, args);
  va_end(args);
}

// Copies only the payload's used bytes, then every field after the payload in one block. The
// static_assert keeps this valid: data must come first and length directly after it. A 100-byte
// chunk copies 100 payload bytes instead of the whole array. A length outside 0 to kMaxData is
// clamped for the copy.
SctpOutChunk& SctpOutChunk::operator=(const SctpOutChunk& other) {
  static_assert(std::is_standard_layout_v<SctpOutChunk> &&
                offsetof(SctpOutChunk, length) == sizeof(data));
  if (this == &other) return *this;
  std::memcpy(data, other.data, size_t(std::clamp(other.length, 0, SctpDataChunk::kMaxData)));
  // Every field after the payload.
  constexpr size_t kFields = offsetof(SctpOutChunk, length);
  std::memcpy(reinterpret_cast<uint8_t*>(this) + kFields,
              reinterpret_cast<const uint8_t*>(&other) + kFields, sizeof(SctpOutChunk) - kFields);
  return *this;
}

void SctpOutStream::setChunkState(SctpOutChunk& chunk, int32_t state) {
  bytesByState[chunk.state] -= chunk.length;
  bytesByState[state] += chunk.length;
  chunk.state = state;
}

// The handshake's duration is the first RTT sample; it seeds the RTO, BBR and the datagram layer.
// With initialTsn 1000, the first chunk gets TSN 1000 and cumAckTsn starts at 999, meaning nothing
// is acknowledged yet.
void SctpOutStream::start(uint32_t peerArwnd, uint32_t initialTsn, int64_t handshakeStartTime) {
  int64_t now = plat::monotonicNow();
  int64_t rtt = now - handshakeStartTime;
  rtoEstimator.update(now, rtt);
  logger.trace(3, "Timing update from %.1f ms RT: RTO <- %d ms", double(rtt) / kTicksPerMs,
               rtoMs());
  Dgram* d = association->dgram();
  bbr.init(rtt, Dgram::scaleForOverhead(d->getBandwidth(), d->getMaxPayload(), kDataOverhead));
  d->setRtt(rtt);
  oldestTsn = nextTxTsn = nextTsn = initialTsn;
  cumAckTsn = recoveryExitPoint = initialTsn - 1;
  peerRwnd = static_cast<int32_t>(std::min<uint32_t>(peerArwnd, kMaxPeerRwnd));
  logger.trace(2, "Setting initial parameters: peerRwnd <- %d", peerRwnd);
}

// The room left before maxBuffered, never below zero.
int SctpOutStream::spaceLeft() {
  return std::max(maxBuffered - bytesPending(), 0);
}

// Called when staging is full. flush moves the staged bytes into chunks or throws. The caller may
// then write as many whole items as fit, and less than one item's space throws OutStreamFull.
int SctpOutStream::overrun(int itemSize, int nItems) {
  flush();
  int free = static_cast<int>(end - ptr);
  if (free < itemSize) throw rdr::OutStreamFull("OutStream full");
  return std::min(nItems, free / itemSize);
}

// Each non-established state throws with its own errno before anything is cut. The staged bytes
// are cut only as a whole: if they would pass maxBuffered, OutStreamFull leaves them staged.
// Outside loss recovery, data arriving at an empty queue starts BBR through dataQueued, while data
// behind a backlog only rechecks the pacing timer. The second throwIfFailed catches a failure
// raised during these steps.
void SctpOutStream::flush() {
  association->throwIfFailed();
  switch (association->getState()) {
    case SctpIo::kEstablished:
      break;
    case SctpIo::kClosed:
      throw plat::SystemException("Connection aborted by peer", ECONNRESET);
    case SctpIo::kShutdownPending:
    case SctpIo::kShutdownSent:
      throw plat::SystemException("Connection shutdown", ESHUTDOWN);
    default:
      throw plat::SystemException("Connection shutdown by peer", ECONNABORTED);
  }
  int staged = static_cast<int>(ptr - staging.get());
  if (staged == 0) return;
  if (spaceLeft() < staged) throw rdr::OutStreamFull("OutStream full");
  logger.trace(2, "=> Write %d bytes of new data", staged);
  int32_t pendingBefore = bytesPending();
  cutIntoChunks();
  if (!inLossRecovery) {
    int64_t now = plat::monotonicNow();
    if (pendingBefore > 0)
      bbr.checkPacingTimer(now);
    else
      bbr.dataQueued(now);
  }
  logger.trace(2, "<= (end write of new data)");
  association->throwIfFailed();
  if (bytesPending() < kWritableMark) association->markWritable();
}

// Each chunk holds at most getMaxPacketSize() bytes and gets the next TSN and SSN. If the last
// queued chunk is unsent and leaves at least 100 bytes of room (mss less its padded length less
// the 16-byte DATA header), the first new chunk is cut to that room. With mss 1200, an unsent
// 300-byte chunk at the back and 2000 staged bytes, room is 884, so the new chunks are 884 and
// 1116 bytes.
void SctpOutStream::cutIntoChunks() {
  const uint8_t* p = staging.get();
  int left = static_cast<int>(ptr - p);
  int mss = getMaxPacketSize();
  // A short unsent chunk at the back shares its packet with the start of the new data.
  int room = queue.empty() ? 0 : mss - sctp::padded(queue.back().length) - 16;
  bool share = room >= 100 && !queue.empty() && queue.back().unsent();
  int cut = left;
  while (left > 0) {
    int n = std::min(mss, left);
    if (share) n = std::min(n, room);
    share = false;
    queue.pushBack(SctpOutChunk());
    SctpOutChunk& chunk = queue.back();
    memcpy(chunk.data, p, n);
    chunk.length = n;
    chunk.tsn = nextTsn++;
    chunk.ssn = nextSsn++;
    chunk.nextTxTsnAtSend = chunk.tsn;
    p += n;
    left -= n;
  }
  chunkedBytes = rdr::posAdd(chunkedBytes, cut);
  bytesByState[SctpOutChunk::kUnsent] += cut;
  ptr = staging.get();
}

int32_t SctpOutStream::sendPackets(int64_t now, int32_t maxBytes) {
  logger.trace(2, "=> Sending packets, up to %d bytes", maxBytes);
  int32_t sent = sendChunks(now, maxBytes, bbr.cwnd, kNewData);
  logger.trace(2, "<= Done sending packets");
  return sent;
}

// Retransmissions go first, walking rtxableTsns with the cursor that addChunk advances. New data
// follows only in kNewData mode and only if no marked chunk was refused, so new data never
// overtakes a waiting retransmission. The last partial packet is then sent and the batch flushed.
// T3 starts if data was handed over and the timer was idle or the oldest TSN went again. Failures
// reach the association only after the timer is set.
int32_t SctpOutStream::sendChunks(int64_t now, int32_t maxBytes, int32_t windowLimit, Mode mode) {
  int32_t state = association->getState();
  if (state == SctpIo::kClosed || state < SctpIo::kEstablished) return 0;
  int32_t pendingBefore = bytesPending();
  SendState st(mtu(), now, maxBytes, windowLimit);
  startPacket(st);
  bool refused = false;
  if (!rtxableTsns.empty()) st.rtxTsn = rtxableTsns[0].start;
  while (st.rtxRange < rtxableTsns.size()) {
    SctpOutChunk& chunk = chunkAt(st.rtxTsn);
    PLAT_ASSERT(chunk.rtxable());
    if (!addChunk(st, chunk)) {
      refused = true;
      break;
    }
  }
  if (mode == kNewData && !refused) {
    for (uint32_t tsn = nextTxTsn; tsn != nextTsn; ++tsn) {
      SctpOutChunk& chunk = chunkAt(tsn);
      PLAT_ASSERT(chunk.unsent());
      if (!addChunk(st, chunk)) break;
    }
  }
  if (!st.chunks.empty()) {
    logger.trace(3, "Last packet, %d bytes", st.writer->length());
    sendPacket(st);
  }
  flushBatch(st);
  if (st.handedOver > 0 && (!t3Timer.isRunning() || st.restartT3)) {
    logger.trace(3, "Retransmitting packets in %dms", rtoMs());
    t3Timer.start(rtoMs());
  }
  if (st.systemFailure || st.failure) {
    const plat::Exception& e =
        st.systemFailure ? static_cast<const plat::Exception&>(*st.systemFailure) : *st.failure;
    logger.trace(1, "Failed to send data: %s", e.str());
    association->handleTransportError(e);
    return st.handedOver;
  }
  if (association->getState() == SctpIo::kEstablished && pendingBefore >= kWritableMark &&
      bytesPending() < kWritableMark)
    association->markWritable();
  return st.handedOver;
}

// Refuses, in this order: a TSN too far past cumAckTsn; a full congestion window, counting this
// call's batch; and a chunk larger than the peer's window, unless it can go alone as a probe. A
// full packet is sent first, and if that fails or uses up the budget the chunk waits. A chunk too
// big for an empty packet sets a failure. Only the DATA header is written; the user data becomes a
// hole, joined in at send time.
bool SctpOutStream::addChunk(SendState& st, SctpOutChunk& chunk) {
  if (chunk.tsn - cumAckTsn >= kMaxTsnAhead) return false;
  // The packets built in this call count as sent.
  const int32_t inFlight = bytesByState[SctpOutChunk::kInFlight] + st.batchData;
  if (inFlight >= st.windowLimit) {
    logger.trace(3, "Send capped by cwnd (cwnd=%d)", st.windowLimit);
    return false;
  }
  // With peerRwnd 500 and a 1000-byte chunk, the chunk goes only as a probe: nothing may be in
  // flight and the packet must be empty.
  if (peerRwnd - st.batchData < chunk.length) {
    // Chunks already in this packet count as in flight: one probe at a time.
    if (inFlight > 0 || !st.chunks.empty()) {
      logger.trace(3, "Send capped by Peer Rwnd");
      return false;
    }
    logger.trace(3, "Sending zero window probe");
  }
  int size = 16 + sctp::padded(chunk.length);
  if (st.writer->spaceLeft() < size && !st.chunks.empty()) {
    logger.trace(3, "Packet full, %d bytes", st.writer->length());
    if (!sendPacket(st)) return false;
  }
  if (st.writer->spaceLeft() < size) {
    st.systemFailure.reset();
    st.failure.emplace("Packet exceeds MTU");
    return false;
  }
  if (st.packetData == 0 && st.chunks.empty()) {
    // A SACK or heartbeat rides only once the packets before it went out, so that it stays due
    // when one of them did not.
    const int room = st.writer->spaceLeft() - size;
    if (!batch->built.empty() &&
        (association->receiveSide().sackDue(room) || association->heartbeatDue(room))) {
      if (!flushBatch(st)) return false;
      startPacket(st);
    }
    // Both the SACK and the heartbeat get the room left after this chunk, so bundling them never
    // pushes the DATA chunk out of the packet.
    if (association->receiveSide().addPendingSack(*st.writer, true, st.writer->spaceLeft() - size))
      ++st.packetChunks;
    if (association->addQueuedHeartbeat(*st.writer, st.writer->spaceLeft() - size))
      ++st.packetChunks;
  }
  logger.trace(3, "Sending %d-byte DATA chunk: TSN=%u, SSN=%u", chunk.length, chunk.tsn, chunk.ssn);
  const int at = st.writer->writeDataChunkLeavingData(
      false, association->getState() == SctpIo::kShutdownPending, chunk.tsn, chunk.streamId,
      chunk.ssn, chunk.length);
  batch->holes.push_back(Batch::Hole{at, Packet{chunk.length, chunk.data}});
  st.packetData += chunk.length;
  ++st.packetChunks;
  st.chunks.push_back(chunk.tsn);
  // Advances the retransmission cursor, jumping to the next range's start at a range's end. Unsent
  // chunks never move it.
  if (chunk.rtxable()) {
    PLAT_ASSERT(st.rtxRange < rtxableTsns.size() && st.rtxTsn == chunk.tsn);
    ++st.rtxTsn;
    if (st.rtxTsn == rtxableTsns[st.rtxRange].end) {
      ++st.rtxRange;
      if (st.rtxRange < rtxableTsns.size()) st.rtxTsn = rtxableTsns[st.rtxRange].start;
    }
  }
  return true;
}

// The writer takes the next free slot, index built.size(). Trimming holes to the last built
// packet's holesEnd drops the holes of a packet started but never sent.
void SctpOutStream::startPacket(SendState& st) {
  // A packet left unsent leaves no data behind.
  batch->holes.resize(batch->built.empty() ? 0 : batch->built.back().holesEnd);
  st.writer.emplace(batch->slot(batch->built.size()), st.mtu);
  st.writer->writeCommonHeader(association->getLocalPort(), association->getRemotePort(),
                               association->getPeerTag());
}

// Records the current packet in the batch and counts its data as handed over at once; the batch is
// flushed only when full. Returns false if that flush failed or if the budget before this packet
// was not above one mtu. With mtu 1200 and maxBytes 1150, the first packet ends the call.
bool SctpOutStream::sendPacket(SendState& st) {
  int32_t budgetBefore = st.maxBytes - st.handedOver;
  const size_t index = batch->built.size();
  batch->views[index] = st.writer->packet();
  batch->built.push_back(Batch::Built{st.packetData, batch->tsns.size(), st.chunks.size(),
                                      batch->holes.size(), st.rtxRange < rtxableTsns.size(),
                                      st.rtxTsn});
  batch->tsns.insert(batch->tsns.end(), st.chunks.begin(), st.chunks.end());
  st.handedOver += st.packetData;
  st.batchData += st.packetData;
  st.packetData = 0;
  st.packetChunks = 0;
  st.chunks.clear();
  bool sent = batch->built.size() < size_t(kBatchPackets) || flushBatch(st);
  startPacket(st);
  return sent && budgetBefore > st.mtu;
}

// Sends all built packets in one sendBatch call, which reports in sent how many left. Only those
// packets' chunks become in flight; the others keep their state and go again later. After a
// failure, packets behind the failing one come out of handedOver. A drop is only traced but still
// returns false, so the caller stops adding chunks. The cursor restarts at the first marked TSN,
// since markSent removed the sent ones.
bool SctpOutStream::flushBatch(SendState& st) {
  Batch& b = *batch;
  const int count = static_cast<int>(b.built.size());
  if (count == 0) return true;
  b.gather(count);
  int sent = 0;
  bool failed = true;
  try {
    association->dgram()->sendBatch(b.lists, count, sent);
    failed = false;
  } catch (DgramDropException& e) {
    logger.trace(1, "%s", e.str());
  } catch (plat::SystemException& e) {
    st.failure.reset();
    st.systemFailure.emplace(e);
  } catch (plat::Exception& e) {
    st.systemFailure.reset();
    st.failure.emplace(e);
  }
  for (int i = 0; i < sent; ++i) {
    const Batch::Built& p = b.built[size_t(i)];
    markSent(st, b.tsns.data() + p.firstTsn, p.chunks);
    // The chunks sent were the first marked ones, so the cursor after this packet is now the
    // first marked chunk.
    PLAT_ASSERT(p.rtxLeft == !rtxableTsns.empty() &&
                (!p.rtxLeft || p.rtxNext == rtxableTsns[0].start));
  }
  // The packet that failed was handed over; those after it never were.
  if (failed) {
    for (int i = sent + 1; i < count; ++i)
      st.handedOver -= b.built[size_t(i)].data;
  }
  st.rtxRange = 0;
  if (!rtxableTsns.empty()) st.rtxTsn = rtxableTsns[0].start;
  st.batchData = 0;
  // A packet being built keeps its holes.
  b.holes.erase(b.holes.begin(), b.holes.begin() + std::ptrdiff_t(b.built.back().holesEnd));
  b.built.clear();
  b.tsns.clear();
  return !failed;
}

// For each chunk sent: resending the oldest outstanding TSN flags a T3 restart, and BBR records
// the send. A marked chunk leaves rtxableTsns, and its bytes enter flight and leave the peer
// window. nextTxTsnAtSend keeps nextTxTsn as it stood at this send; missing() counts a miss only
// once a SACK reports at least that TSN. nextTxTsn advances only for the next new chunk.
void SctpOutStream::markSent(SendState& st, const uint32_t* tsns, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t tsn = tsns[i];
    SctpOutChunk& chunk = chunkAt(tsn);
    if (!chunk.unsent() && tsn == oldestTsn) st.restartT3 = true;
    bbr.onPacketSent(chunk.bbrState, st.now, chunk.length);
    if (chunk.rtxable()) rtxableTsns.remove(tsn);
    setChunkState(chunk, SctpOutChunk::kInFlight);
    peerRwnd -= chunk.length;
    if (chunk.transmitCount == 0) {
      chunk.firstSendTime = st.now;
      chunk.transmitCount = 1;
    } else {
      ++chunk.transmitCount;
    }
    chunk.nextTxTsnAtSend = nextTxTsn;
    if (tsn == nextTxTsn) ++nextTxTsn;
  }
}

// One RTO update from a send time, used both by SACK processing and by heartbeat echoes.
void SctpOutStream::addRttSample(int64_t now, int64_t sentTime) {
  rtoEstimator.update(now, now - sentTime);
  logger.trace(3, "Timing update from %.1f ms RT: RTO <- %d ms",
               double(now - sentTime) / kTicksPerMs, rtoMs());
}

// Runs on every acknowledgement before any chunk is touched. Fast recovery ends once cum reaches
// recoveryExitPoint; an exit point of 120 and cum 120 end it. Cwnd growth is restored once the
// highest reported TSN reaches recoveryRoundPoint, where 0 means none is set. Any acknowledgement
// ends the loss recovery that T3 started and resets the association's error count.
void SctpOutStream::recoveryBookkeeping(SackContext& ctx) {
  if (inFastRecovery && !tsnLess(ctx.cum, recoveryExitPoint)) {
    logger.trace(3, "Exiting Fast Recovery, exit point reached");
    inFastRecovery = false;
    bbr.exitRecovery();
  }
  if (inFastRecovery && recoveryRoundPoint != 0 && !tsnLess(ctx.highest, recoveryRoundPoint)) {
    recoveryRoundPoint = 0;
    bbr.restoreCwndGrowth();
  }
  if (inLossRecovery) {
    inLossRecovery = false;
    bbr.exitRecovery();
  }
  association->errors() = 0;
}

// Drops every chunk up to cum from the queue's front. With oldestTsn 100 and cum 102, TSNs 100,
// 101 and 102 go and T3 restarts. Gap-acknowledged chunks already gave their bytes and RTT sample
// when gap-acked, so only the others add them now.
void SctpOutStream::removeAcked(SackContext& ctx, uint32_t cum) {
  if (!queue.empty() && !tsnLess(cum, oldestTsn)) ctx.restartT3 = true;
  while (!queue.empty() && !tsnLess(cum, oldestTsn)) {
    SctpOutChunk& chunk = queue.front();
    ++chunksAcked;
    if (chunk.transmitCount > 1) ++chunksRetransmitted;
    if (chunk.state == SctpOutChunk::kGapAcked) {
      logger.trace(3, "Clearing chunk from queue: TSN=%u%s", chunk.tsn,
                   " (already acknowledged via gap Ack)");
    } else {
      ctx.ackedBytes += chunk.length;
      if (chunk.rttMeasurable) ctx.rttSendTime = chunk.firstSendTime;
      logger.trace(3, "Clearing chunk from queue: TSN=%u%s", chunk.tsn, "");
    }
    ctx.noteSendState(chunk.bbrState);
    if (chunk.rtxable()) rtxableTsns.remove(chunk.tsn);
    bytesByState[chunk.state] -= chunk.length;
    queue.removeFront(1);
    ++oldestTsn;
  }
}

// Returns false only for a cum at or past nextTxTsn; a malformed or stale SACK is ignored and
// returns true. The order matters: recovery bookkeeping sees the new cum, a first pass finds htna,
// acknowledged chunks leave the front, and a second pass handles gap acks and misses. During that
// pass cumAckTsn still holds the previous cum, which missing() compares with. The gaps are swapped
// into prevGaps for the next SACK's iterators.
bool SctpOutStream::processSack(Packet raw) {
  uint32_t cum = 0;
  uint32_t arwnd = 0;
  if (!parseSackChunk(raw, cum, arwnd, sackGaps)) {
    logger.trace(1, "Ignoring invalid SACK");
    return true;
  }
  if (tsnLess(cum, cumAckTsn)) {
    logger.trace(3, "Ignoring out-of-order SACK: TSN=%u", cum);
    return true;
  }
  // Acknowledging a TSN never sent: the peer is broken or lying.
  if (!tsnLess(cum, nextTxTsn)) return false;
  logger.trace(3, "-> Received SACK:");
  logger.trace(3, "    Cumulative TSN Ack=%u, Advertised Rwnd=%u", cum, arwnd);
  if (logLevel > 2) {
    for (size_t i = 0; i < sackGaps.size(); ++i)
      logger.trace(3, "        gap Ack [%u,%u]", sackGaps[i].start, sackGaps[i].end - 1);
  }
  SackContext ctx;
  ctx.now = plat::monotonicNow();
  ctx.cum = cum;
  ctx.highest = sackGaps.empty() ? cum : sackGaps.back().end - 1;
  ctx.htna = cum;
  ctx.firstMarked = cum;
  ctx.priorInFlight = bytesByState[SctpOutChunk::kInFlight];
  recoveryBookkeeping(ctx);
  for (SackDeltaIterator it(prevGaps, sackGaps, cum + 1, nextTxTsn, ctx.highest); !it.done();
       it.next()) {
    if (it.acked()) ctx.htna = it.tsn();
  }
  removeAcked(ctx, cum);
  for (SackDeltaIterator it(prevGaps, sackGaps, cum + 1, nextTxTsn, ctx.highest); !it.done();
       it.next()) {
    SctpOutChunk& chunk = chunkAt(it.tsn());
    if (it.acked())
      newlyAcked(ctx, chunk);
    else
      missing(ctx, chunk);
  }
  if (ctx.rttSendTime >= 0) addRttSample(ctx.now, ctx.rttSendTime);
  if (ctx.haveNewest) {
    BbrAck ack;
    ack.now = ctx.now;
    ack.packet = &ctx.newest;
    ack.ackedBytes = ctx.ackedBytes;
    ack.newlyLostBytes = ctx.markedBytes;
    ack.priorInFlight = ctx.priorInFlight;
    bbr.onAck(ack);
  }
  cumAckTsn = cum;
  sackGaps.swap(prevGaps);
  if (ctx.fastRtx) enterFastRecovery(ctx);
  updateT3(ctx.restartT3);
  // The usable window is the advertised one, capped at kMaxPeerRwnd less gap-acked bytes, minus
  // bytes in flight. A positive window below one mtu counts as zero: arwnd 10000 with 9500 in
  // flight and mtu 1200 gives 0. More in flight than advertised leaves the window negative.
  int64_t window = std::min<int64_t>(arwnd, kMaxPeerRwnd - bytesByState[SctpOutChunk::kGapAcked]) -
                   bytesByState[SctpOutChunk::kInFlight];
  if (window > 0 && window < mtu()) window = 0;
  peerRwnd = static_cast<int32_t>(window);
  bbr.resumePacing(ctx.now);
  if (logLevel >= 2) {
    logger.trace(2, "Stats: association loss %.1f%% (%llu/%llu)",
                 chunksAcked ? double(chunksRetransmitted) * 100 / double(chunksAcked) : 0.0,
                 static_cast<unsigned long long>(chunksRetransmitted),
                 static_cast<unsigned long long>(chunksAcked));
    logger.trace(2, "Stats: %.2f KiB unflushed, %.2f KiB in flight", bytesPending() / 1000.0,
                 bytesByState[SctpOutChunk::kInFlight] / 1000.0);
  }
  logger.trace(3, "<- (end of SACK)");
  return true;
}

// A chunk newly covered by a gap report leaves the retransmission set if it was marked. It then
// counts toward acked bytes, the RTT sample and BBR's newest send state.
void SctpOutStream::newlyAcked(SackContext& ctx, SctpOutChunk& chunk) {
  PLAT_ASSERT(chunk.inFlight() || chunk.rtxable());
  bool wasMarked = chunk.rtxable();
  logger.trace(3, "Acknowledged chunk via gap Ack: TSN=%u%s", chunk.tsn,
               wasMarked ? " (was marked for retransmission)" : "");
  if (wasMarked) rtxableTsns.remove(chunk.tsn);
  setChunkState(chunk, SctpOutChunk::kGapAcked);
  ctx.ackedBytes += chunk.length;
  if (chunk.rttMeasurable) ctx.rttSendTime = chunk.firstSendTime;
  ctx.noteSendState(chunk.bbrState);
}

// A withdrawn gap ack returns the chunk to flight. A miss counts only if the chunk is unmarked,
// has gone at most 3 times, and the SACK reports a TSN sent after its last send. It also needs a
// reason: revoked, below htna, or below highest while cum advanced. With nothing pending a miss
// counts 3 and marks at once. At 3 misses the chunk is marked, its bytes return to the peer
// window, and the first marked TSN is kept.
void SctpOutStream::missing(SackContext& ctx, SctpOutChunk& chunk) {
  PLAT_ASSERT(!chunk.unsent());
  bool revoked = chunk.state == SctpOutChunk::kGapAcked;
  if (revoked) setChunkState(chunk, SctpOutChunk::kInFlight);
  bool eligible =
      !chunk.rtxable() && chunk.transmitCount <= 3 && !tsnLess(ctx.highest, chunk.nextTxTsnAtSend);
  if (!revoked && !tsnLess(chunk.tsn, ctx.htna) &&
      (!tsnLess(chunk.tsn, ctx.highest) || !tsnLess(cumAckTsn, ctx.cum))) {
    logger.trace(3, "Chunk not acknowledged, no miss indication: TSN=%u", chunk.tsn);
  } else if (eligible) {
    const char* reason = revoked                        ? "Revoked acknowledgment"
                         : tsnLess(chunk.tsn, ctx.htna) ? "TSN less than HTNA"
                                                        : "Cumulative TSN Ack advanced during "
                                                          "Fast Recovery";
    logger.trace(3, "Counting miss indication for chunk: TSN=%u (%s)", chunk.tsn, reason);
    chunk.missCount += bytesPending() == 0 ? 3 : 1;
  } else {
    const char* reason = chunk.rtxable()           ? "already marked for retransmission"
                         : chunk.transmitCount > 3 ? "retransmitted too many times"
                                                   : "SACK not late enough";
    logger.trace(3, "Chunk not acknowledged, not eligible for retransmission: TSN=%u (%s)",
                 chunk.tsn, reason);
  }
  if (chunk.missCount >= 3) {
    logger.trace(3, "  Marking TSN=%u for retransmission", chunk.tsn);
    if (!ctx.fastRtx) {
      ctx.firstMarked = chunk.tsn;
      ctx.fastRtx = true;
    }
    chunk.missCount = 0;
    rtxableTsns.insert(chunk.tsn, chunk.tsn + 1);
    setChunkState(chunk, SctpOutChunk::kRtxable);
    ctx.markedBytes += chunk.length;
    peerRwnd += chunk.length;
  }
}

// On entry, the exit point is the last TSN sent. The round point is the lower of cum plus BBR's
// recovery-round packets and the first marked TSN; 0 means none, so it becomes 1. With cum 200, 10
// round packets and a first mark at 205, the round point is 205. Each call disables RTT sampling
// from the first mark on, then sends only marked chunks: up to four payloads, ignoring cwnd.
void SctpOutStream::enterFastRecovery(SackContext& ctx) {
  if (!inFastRecovery) {
    recoveryExitPoint = nextTxTsn - 1;
    inFastRecovery = true;
    uint32_t roundEnd = ctx.cum + static_cast<uint32_t>(bbr.recoveryRoundPackets());
    recoveryRoundPoint = tsnLess(roundEnd, ctx.firstMarked) ? roundEnd : ctx.firstMarked;
    if (recoveryRoundPoint == 0) recoveryRoundPoint = 1;
    logger.trace(2, "Entering Fast Recovery (exit point=%u)", recoveryExitPoint);
    bbr.enterFastRecovery(ctx.ackedBytes);
  }
  for (uint32_t tsn = ctx.firstMarked; tsn != nextTxTsn; ++tsn)
    chunkAt(tsn).rttMeasurable = false;
  logger.trace(3, "=> Sending Fast Retransmissions");
  sendChunks(ctx.now, 4 * getMaxPacketSize(), INT_MAX, kRetransmitOnly);
  logger.trace(3, "<= (end of sending Fast Retransmissions)");
}

// T3 stops once nothing is in flight or marked. Otherwise it restarts only when asked, so a
// running timer keeps its deadline.
void SctpOutStream::updateT3(bool restart) {
  if (bytesByState[SctpOutChunk::kInFlight] + bytesByState[SctpOutChunk::kRtxable] == 0) {
    t3Timer.stop();
  } else if (restart) {
    logger.trace(3, "Retransmitting packets in %dms", rtoMs());
    t3Timer.start(rtoMs());
  }
}

// Handles a SHUTDOWN's cumulative TSN as a SACK without gaps: acknowledged chunks leave and T3 is
// updated. No misses are counted, BBR gets no ack and the peer window is unchanged. Returns false
// for a cum at or past nextTxTsn.
bool SctpOutStream::processShutdownAck(uint32_t cum) {
  if (tsnLess(cum, cumAckTsn)) {
    logger.trace(3, "Ignoring out-of-order SHUTDOWN: TSN=%u", cum);
    return true;
  }
  if (!tsnLess(cum, nextTxTsn)) return false;
  SackContext ctx;
  ctx.now = plat::monotonicNow();
  ctx.cum = ctx.highest = ctx.htna = ctx.firstMarked = cum;
  ctx.priorInFlight = bytesByState[SctpOutChunk::kInFlight];
  recoveryBookkeeping(ctx);
  removeAcked(ctx, cum);
  cumAckTsn = cum;
  updateT3(ctx.restartT3);
  return true;
}

// Only t3Timer is handled here, and the result is false in every case.
bool SctpOutStream::timerFired(plat::Timer* timer) {
  if (timer == &t3Timer) handleT3();
  return false;
}

// With a non-negative peer window, each expiry counts an association error and times out past
// kMaxErrors; a negative window skips the count. The RTO backs off, and every in-flight chunk is
// marked with its bytes returned to the peer window. RTT sampling is disabled from the first
// marked chunk on. Loss recovery replaces fast recovery, BBR is told the marked bytes, and
// resending gets a budget of one payload.
void SctpOutStream::handleT3() {
  if (peerRwnd >= 0) {
    if (++association->errors() > SctpIo::kMaxErrors) {
      logger.trace(1, "Handling retransmission timer: timing out the connection");
      association->timeOut();
      return;
    }
  }
  rtoEstimator.backOff();
  logger.trace(2, "=> Handling retransmission timer: rto <- %d, error count <- %d, peer rwnd = %d",
               rtoMs(), association->errors(), peerRwnd);
  int32_t marked = 0;
  bool seenMarked = false;
  for (uint32_t tsn = oldestTsn; tsn != nextTxTsn; ++tsn) {
    SctpOutChunk& chunk = chunkAt(tsn);
    if (chunk.inFlight()) {
      logger.trace(3, "Marking chunk for retransmission: TSN=%u", tsn);
      peerRwnd += chunk.length;
      rtxableTsns.insert(tsn, tsn + 1);
      setChunkState(chunk, SctpOutChunk::kRtxable);
      chunk.missCount = 0;
      marked += chunk.length;
      seenMarked = true;
    }
    if (seenMarked) chunk.rttMeasurable = false;
  }
  if (!inLossRecovery) {
    inLossRecovery = true;
    inFastRecovery = false;
  }
  bbr.onRetransmissionTimeout(marked);
  logger.trace(3, "=> Resending data on expiry");
  sendChunks(plat::monotonicNow(), getMaxPacketSize(), bbr.cwnd, kRetransmitOnly);
  logger.trace(3, "<= (end of resending data)");
  logger.trace(2, "<= (end of retransmission timer)");
}

// New chunks are sent in TSN order, so the unsent ones sit at the queue's back and popping from
// there removes them all; staged bytes go too. nextTxTsn and nextTsn are pulled back to the
// queue's end, so the next chunk reuses the freed TSNs.
void SctpOutStream::discardUnsent() {
  while (!queue.empty() && queue.back().unsent()) {
    logger.trace(3, "Discarding untransmitted data: TSN=%u", queue.back().tsn);
    queue.popBack();
  }
  bytesByState[SctpOutChunk::kUnsent] = 0;
  ptr = staging.get();
  uint32_t endTsn = oldestTsn + static_cast<uint32_t>(queue.size());
  if (tsnLess(endTsn, nextTxTsn)) nextTxTsn = endTsn;
  if (tsnLess(endTsn, nextTsn)) nextTsn = endTsn;
}

// Normally 2.5 RTOs. It is longer when the pending bytes would need 2.5 times their drain time at
// BBR's bottleneck bandwidth. The result is clamped to 1 to 3000 ms: an RTO of 200 ms alone gives
// 500 ms, and one of 2000 ms gives 3000.
int32_t SctpOutStream::shutdownGuardTime() {
  int64_t g = static_cast<int64_t>(rtoMs() * 2.5);
  if (bytesPending() > 0 && bbr.btlBw > 0) {
    double need = std::min(bytesPending() * 2.5 / bbr.btlBw / kTicksPerMs, double(INT_MAX));
    g = std::max(g, static_cast<int64_t>(need));
  }
  return static_cast<int32_t>(std::clamp<int64_t>(g, 1, 3000));
}

}  // namespace io
