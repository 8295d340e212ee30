/*
 * Implements a video sender's packet queues. Encoded packets wait in sendQueue until the BBR model
 * calls sendPackets. They then become records in inFlightPkts, move to rtodPkts once their RTO
 * passes, and move to possLostPkts when a receiver report shows loss among them. processAck turns
 * each report into BBR acknowledgements and RTO samples, and collects the regions that may have
 * been lost once an end-of-frame packet is acknowledged. findNacked maps NACKed sequence numbers
 * back to their records. bytesQueued, bytesInFlight and copyPkts are updated with each move
 * between queues.
 */
#include <rtp/VideoSendQueue.h>

#include <io/Dgram.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rtp {

namespace {

plat::LogSrc vlog("RtpVideoSender");
plat::IntParameter maxSendRate("_RtpVideoMaxSendRate",
                               "Ceiling of the RTP video send rate in bytes per second (-1: none)",
                               -1, true, nullptr, -1, INT_MAX);
plat::IntParameter rttVarMultiplier("RtpRtoRttVarMultiplier",
                                    "Weight of the round-trip variation in the RTP video "
                                    "retransmission time-out",
                                    4, true, nullptr, 1, 100);

// Caps the packet count that processAck turns into loss bytes, so loss is valued at most 1000
// times avgPacketSize.
constexpr int kMaxLossPackets = 1000;
constexpr double kMaxDrainTime = 8.64e11;  // one day

// 16-bit serial numbers: a is after b.
bool after(uint16_t a, uint16_t b) {
  // The difference is read as signed, so the order holds across wrap-around: after(2, 65535) is
  // true because 2 - 65535 is 3 as int16, and after(65535, 2) is false.
  return static_cast<int16_t>(a - b) > 0;
}

}  // namespace

VideoSender::Queue::Queue(VideoSender* s)
    : sender(s), bbr(this), rto(1000, 150, 60000, rttVarMultiplier.getValue()) {
  io::Dgram* dgram = sender->track()->dgram();
  // Without a datagram channel the model starts with a round trip of 0, and with a rate of -1
  // unless _RtpVideoMaxSendRate sets one.
  const int64_t rtt = dgram ? dgram->getRtt() : 0;
  int64_t rate = maxSendRate.getValue();
  if (rate == -1) rate = dgram ? dgram->getBandwidth() : -1;
  bbr.init(rtt, rate);
}

VideoSender::Queue::~Queue() = default;

void VideoSender::Queue::log(int32_t level, const char* format, ...) {
  RtpDebugLog& dl = sender->debugLog();
  if (!dl.enabled(level)) return;
  // Nothing is formatted when the level is off, and vsnprintf cuts a message at 255 characters.
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  dl.print(level, "%s", text);
}

void VideoSender::Queue::logQueues(const char* where) {
  log(2, "Send queue: %dB (%u pkts) (%s)", bytesQueued, unsigned(sendQueue.size()), where);
  log(2, "In flight: %dB (%u pkts) (%s)", bytesInFlight, unsigned(inFlightPkts.size()), where);
}

int32_t VideoSender::Queue::getMaxPacketSize() {
  return sender->track()->maxRtpPayload();
}

void VideoSender::Queue::enqueuePackets(VideoPackets& packets, int64_t now) {
  // At debug level only, logs one line per run of consecutive packets sharing an RTP timestamp,
  // giving their first and last sequence numbers and total bytes.
  if (sender->debugLog().enabled(2)) {
    for (size_t i = 0; i < packets.size();) {
      size_t j = i;
      int bytes = 0;
      for (; j < packets.size() && packets[j].timestamp == packets[i].timestamp; ++j)
        bytes += packets[j].length();
      log(2, "Queued pkts %hu -> %hu (%dB, %u ts)", uint16_t(packets[i].extSeq),
          uint16_t(packets[j - 1].extSeq), bytes, packets[i].timestamp);
      i = j;
    }
  }
  // Packets are moved out, so the caller's vector is cleared rather than left holding emptied
  // packets. hasCopies packets stay counted until popInFlightAndRtodPackets takes them.
  for (VideoPacket& p : packets) {
    bytesQueued += p.length();
    if (p.hasCopies) ++copyPkts;
    sendQueue.pushBack(std::move(p));
  }
  packets.clear();
  log(2, "Send queue: %dB (%u pkts) (enqueuePackets)", bytesQueued, unsigned(sendQueue.size()));
  bbr.dataQueued(now);
}

int32_t VideoSender::Queue::sendPackets(int64_t now, int32_t maxBytes) {
  // The byte budget is the smaller of what the caller allows and what the congestion window
  // leaves, never below 0. The loop checks it before each packet, so the last packet may
  // overshoot: with a limit of 1000 and 1200-byte packets, one 1200-byte packet goes out.
  const int32_t limit = std::max(0, std::min(maxBytes, bbr.cwnd - bytesInFlight));
  int32_t sent = 0;
  int count = 0;
  uint32_t firstExt = 0, lastExt = 0;
  io::Dgram* dgram = sender->track()->dgram();
  while (sent < limit && !sendQueue.empty()) {
    VideoPacket p = sendQueue.popFront();
    // Sequence numbers leave in order with no gaps, which lets findNacked index inFlightPkts by
    // distance from its front.
    PLAT_ASSERT(inFlightPkts.empty() ||
                uint16_t(p.extSeq) == uint16_t(inFlightPkts.back().seq + 1));
    // The record joins inFlightPkts and the byte counts move before the send, so a send that
    // throws still leaves the packet in flight, to be acknowledged, timed out or NACKed.
    inFlightPkts.pushBack(SentPkt());
    SentPkt& rec = inFlightPkts.back();
    rec.region = std::move(p.region);
    rec.hasCopies = p.hasCopies;
    rec.endOfFrame = p.endOfFrame;
    rec.len = p.length();
    rec.seq = uint16_t(p.extSeq);
    rec.frameNumber = p.frameNumber;
    bytesInFlight += rec.len;
    bytesQueued -= rec.len;
    bbr.onPacketSent(rec.send, now, rec.len);
    sent += rec.len;
    if (count++ == 0) firstExt = p.extSeq;
    lastExt = p.extSeq;
    try {
      if (!dgram) throw plat::Exception("No datagram channel");
      const io::Packet buf{p.length(), p.data.data()};
      dgram->send(io::PacketBufs{1, &buf});
    } catch (plat::Exception& e) {
      char text[256] = "";
      plat::strCopy(text, plat::ExceptionText(e).c_str(), sizeof text);
      // An error is logged only when its text differs from the last one, so a lasting failure does
      // not log once per packet; the loop stops at the first failure.
      if (lastSendError.isNull() || strcmp(lastSendError.c_str(), text) != 0) {
        vlog.error("Error sending RTP packet: %s", text);
        lastSendError = plat::String(text);
      }
      break;
    }
  }
  if (count == 0) {
    log(2, "Sent nothing (%dB limit)", limit);
  } else {
    log(2, "Sent pkts %hu -> %hu (%d pkts, %dB total, %dB limit)", uint16_t(firstExt),
        uint16_t(lastExt), count, sent, limit);
  }
  logQueues("bbrSendTxQueue");
  // The sender updates its counters here, restarts its RTO timer and may request the next frame.
  sender->sentPackets(now, count, sent, lastExt);
  return sent;
}

void VideoSender::Queue::recordRto(int64_t now) {
  const int64_t rtoTicks = int64_t(rtoMs()) * plat::kTicksPerMs;
  // Front records were sent first, so the walk stops at the first one still within its RTO. The
  // bytes of moved records leave bytesInFlight; rtodPkts keeps the records for acks and NACKs.
  while (!inFlightPkts.empty() && inFlightPkts.front().send.sentTime + rtoTicks <= now) {
    bytesInFlight -= inFlightPkts.front().len;
    rtodPkts.pushBack(inFlightPkts.popFront());
  }
  log(2, "In flight: %dB (%u pkts) (recordRto)", bytesInFlight, unsigned(inFlightPkts.size()));
  // Only on entry into RTO recovery, up to 4 RTO'd packets are counted for rtcpReport to see
  // delivered before recovery ends.
  if (bbr.recovery != io::BbrModel::kRtoRecovery)
    recoveryPktsLeft = std::min<int32_t>(static_cast<int32_t>(rtodPkts.size()), 4);
  bbr.onRetransmissionTimeout(0);
  // After the time-out the model is offered at most one packet's worth of bytes, still bounded by
  // the congestion window.
  sendPackets(now, getMaxPacketSize());
}

int32_t VideoSender::Queue::popInFlightAndRtodPackets(int n, bool toPossLost, int& mark) {
  int32_t bytes = 0;
  int fromFlight = 0;
  for (int i = 0; i < n; ++i) {
    // RTO'd records are older than every in-flight one, so they go first. Only in-flight records
    // add bytes, because RTO'd ones already left bytesInFlight in recordRto.
    const bool rtod = !rtodPkts.empty();
    if (!rtod && inFlightPkts.empty()) break;
    SentPkt p = rtod ? rtodPkts.popFront() : inFlightPkts.popFront();
    if (!rtod) {
      bytes += p.len;
      ++fromFlight;
    }
    // mark ends as the frame number of the last end-of-frame packet popped, or keeps the caller's
    // value if none was popped.
    if (p.endOfFrame) mark = p.frameNumber;
    if (p.hasCopies) --copyPkts;
    if (toPossLost) possLostPkts.pushBack(std::move(p));
  }
  bytesInFlight -= bytes;
  // Only in-flight bytes feed the average: 3 packets totalling 3600 bytes give 1200.
  if (bytes > 0) avgPacketSize = bytes / fromFlight;
  log(2, "In flight: %dB (%u pkts) (popInFlightAndRtodPackets)", bytesInFlight,
      unsigned(inFlightPkts.size()));
  return bytes;
}

bool VideoSender::Queue::collectPossLost(uint16_t mark, rfb::Region& region) {
  // Runs once per new end-of-frame mark. Records of frames up to the mark leave possLostPkts.
  // Records of later frames stay, but their regions are still added, since their packets may also
  // have been lost.
  if (mark == lastFrameMark) return false;
  while (!possLostPkts.empty() && !after(possLostPkts.front().frameNumber, mark))
    region.unite(possLostPkts.popFront().region);
  for (size_t i = 0; i < possLostPkts.size(); ++i)
    region.unite(possLostPkts[i].region);
  lastFrameMark = mark;
  return true;
}

VideoSender::Queue::AckResult VideoSender::Queue::processAck(int64_t now, int64_t latency,
                                                             int acked, int lost) {
  AckResult r;
  // Loss is valued as packets times the last average packet size, with the packet count capped at
  // kMaxLossPackets. lost is negative when the receiver's loss count drops.
  const int32_t lossBytes = std::min(std::abs(lost), kMaxLossPackets) * avgPacketSize;
  // A negative count, or a report that acknowledges nothing and shows no drop in loss, is not
  // accepted; the caller then keeps its old report base.
  if (acked < 0) return r;
  if (acked == 0) {
    if (lost >= 0) return r;
    // Nothing is newly acknowledged but losses dropped, so the bytes of the packets no longer
    // counted lost go to the model as acknowledged.
    io::BbrAck ack;
    ack.now = now;
    ack.ackedBytes = lossBytes;
    ack.priorInFlight = bytesInFlight;
    bbr.onAck(ack);
    r.accepted = true;
    return r;
  }
  int mark = lastFrameMark;
  if (lost < acked) {
    // Finds the newest acknowledged record, counting across rtodPkts first and then inFlightPkts;
    // the caller caps acked at their combined size. Its send time gives the RTO sample.
    const size_t index = size_t(acked) - 1;
    const SentPkt& newest =
        index < rtodPkts.size() ? rtodPkts[index] : inFlightPkts[index - rtodPkts.size()];
    const io::BbrPacketState send = newest.send;
    const int64_t rtt = now - send.sentTime;
    rto.update(now, rtt);
    log(2, "RTO interval: %dms (packet RTT %fms)", rtoMs(), double(rtt) / plat::kTicksPerMs);
    const int32_t inFlightBefore = bytesInFlight;
    // Example: 5 packets are acknowledged with 5000 in-flight bytes, 2 are newly lost, and the
    // average is 1000, giving 3000 bytes acknowledged and 2000 newly lost. With any new loss,
    // every popped record goes to possLostPkts.
    r.bytesAcked = (lost < 0 ? lossBytes : 0) + popInFlightAndRtodPackets(acked, lost > 0, mark) -
                   (lost > 0 ? lossBytes : 0);
    if (r.bytesAcked > 0) {
      io::BbrAck ack;
      ack.now = now;
      ack.packet = &send;
      ack.ackedBytes = r.bytesAcked;
      ack.newlyLostBytes = lost > 0 ? lossBytes : 0;
      ack.priorInFlight = inFlightBefore;
      ack.rtt = latency > 0 ? latency : INT64_MAX;
      bbr.onAck(ack);
    }
  } else {
    // With as many losses as acknowledgements or more, nothing counts as delivered: every popped
    // record may be lost, and the model gets no acknowledgement.
    popInFlightAndRtodPackets(acked, true, mark);
  }
  r.lossNoticed = collectPossLost(uint16_t(mark), r.region);
  r.accepted = true;
  return r;
}

void VideoSender::Queue::findNacked(const plat::SmallVector<uint16_t, 17>& sequences,
                                    const std::function<void(const SentPkt&, Where)>& found) {
  static const char* const kWhere[] = {"not found", "found in possLostPkts", "found in rtodPkts",
                                       "found in inFlightPkts"};
  // Searches possLostPkts (step 1), then rtodPkts (step 2), then inFlightPkts (step 3). from and
  // step only move forward, so a number lower than an earlier one is not looked for in an earlier
  // queue. A number missing from inside a queue's range is reported not found.
  size_t from = 0;
  int step = 1;
  // Found possLostPkts records leave in one pass at the end: one erase each would make a long
  // NACK quadratic in the queue's length.
  std::vector<size_t> taken;
  for (uint16_t seq : sequences) {
    Where where = kNotFound;
    if (step == 1) {
      // Binary search, in serial-number order, for the first record not before seq.
      size_t lo = from, hi = possLostPkts.size();
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (after(seq, possLostPkts[mid].seq))
          lo = mid + 1;
        else
          hi = mid;
      }
      from = lo;
      if (lo == possLostPkts.size()) {
        step = 2;
      } else if (possLostPkts[lo].seq == seq) {
        log(2, "Received NACK: %hu %s", seq, kWhere[kPossLost]);
        found(possLostPkts[lo], kPossLost);
        // Taken: the search goes on after it, so a repeated number is not found again.
        taken.push_back(lo);
        from = lo + 1;
        continue;
      }
    }
    if (step == 2) {
      if (!rtodPkts.empty() && !after(seq, rtodPkts.back().seq)) {
        // Sequence numbers in rtodPkts and inFlightPkts are contiguous, so the distance from the
        // front is the index: a front of 65530 and a seq of 3 give d = 9. A seq before the front
        // gives d < 0 and is not found.
        const int16_t d = static_cast<int16_t>(seq - rtodPkts.front().seq);
        if (d >= 0) {
          PLAT_ASSERT(rtodPkts[size_t(d)].seq == seq);
          where = kRtod;
          log(2, "Received NACK: %hu %s", seq, kWhere[where]);
          found(rtodPkts[size_t(d)], where);
          continue;
        }
      } else {
        step = 3;
      }
    }
    if (step == 3 && !inFlightPkts.empty() && !after(seq, inFlightPkts.back().seq)) {
      const int16_t d = static_cast<int16_t>(seq - inFlightPkts.front().seq);
      if (d >= 0) {
        PLAT_ASSERT(inFlightPkts[size_t(d)].seq == seq);
        where = kInFlight;
        log(2, "Received NACK: %hu %s", seq, kWhere[where]);
        found(inFlightPkts[size_t(d)], where);
        continue;
      }
    }
    log(2, "Received NACK: %hu %s", seq, kWhere[kNotFound]);
  }
  if (taken.empty()) return;
  // Compacts in place from the first taken index, with taken in ascending order. Example: of 6
  // records with 1 and 3 taken, records 2, 4 and 5 move to 1, 2 and 3, and the last 2 are dropped.
  size_t kept = taken.front();
  for (size_t i = kept, t = 0; i < possLostPkts.size(); ++i) {
    if (t < taken.size() && taken[t] == i)
      ++t;
    else
      possLostPkts[kept++] = std::move(possLostPkts[i]);
  }
  while (possLostPkts.size() > kept)
    possLostPkts.popBack();
}

int64_t VideoSender::Queue::drainTime() const {
  // Returns 0 when nothing is queued or the model has no pacing rate yet; otherwise queued bytes
  // over the rate, capped at one day.
  if (sendQueue.empty() || bbr.pacingRate <= 0) return 0;
  return static_cast<int64_t>(std::clamp(double(bytesQueued) / bbr.pacingRate, 0.0, kMaxDrainTime));
}

void VideoSender::Queue::discardPackets() {
  // Clears every queue and its counters; avgPacketSize, lastFrameMark and the RTO estimate are
  // kept.
  if (sender->debugLog().enabled(2) && !sendQueue.empty())
    log(2, "Discarded pkts %hu -> %hu", uint16_t(sendQueue.front().extSeq),
        uint16_t(sendQueue.back().extSeq));
  sendQueue.clear();
  inFlightPkts.clear();
  rtodPkts.clear();
  possLostPkts.clear();
  copyPkts = bytesQueued = bytesInFlight = 0;
  logQueues("discardPackets");
}

}  // namespace rtp
