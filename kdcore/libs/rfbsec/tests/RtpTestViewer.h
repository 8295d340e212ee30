// The viewer's end of an RTP video road, for tests and benchmarks: it reports every 20 ms, NACKs
// each gap once, and hands every RTP packet it receives to onPacket.
#pragma once

#include <rtp/ReceptionStats.h>
#include <rtp/RtpPacket.h>

#include <io/Dgram.h>

#include <plat/TimerManager.h>
#include <plat/time.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace rfb::test {

// Reads every datagram from the Dgram and splits RTCP from RTP: sender reports feed `stats` for
// the round trip, and each RTP packet updates `stats` and adds any skipped sequence numbers to
// `missing_`. Every 20 ms `timerFired` sends one compound packet: a receiver report, plus a NACK
// for the oldest missing numbers, which are then dropped from the list. The constructor takes the
// Dgram's handler slot and the destructor clears it, so the Dgram must outlive the viewer.
class RtpTestViewer : public io::DgramHandler, public plat::Timer::Callback {
 public:
  RtpTestViewer(io::Dgram* dgram, uint32_t ssrc) : dgram_(dgram), ssrc_(ssrc) {
    dgram_->setHandler(this);
    timer_.start(20);
  }
  ~RtpTestViewer() override { dgram_->setHandler(nullptr); }

  std::function<void(const rtp::RtpReader&, const io::Packet&)> onPacket;

  void dgramReadable(io::Dgram* from) override {
    const int64_t now = plat::monotonicNow();
    for (io::Packet p = from->receive(); p.data; p = from->receive()) {
      if (rtp::isRtcp(p.data, p.length)) {
        // The sender's reports: their time comes back in ours, for the round trip.
        if (reader_.parse(p.data, p.length)) {
          for (int i = 0; i < reader_.size(); ++i)
            if (reader_[i].packetType == rtp::kRtcpSr)
              stats.srReceived(reader_[i].ntpTimestamp, now);
        }
        continue;
      }
      rtp::RtpReader r;
      if (!r.parse(p.data, p.length)) continue;
      // A first packet or a new SSRC restarts the statistics, so gaps are counted only within the
      // stream now being received.
      if (!stats.started || r.ssrc != stats.remoteSsrc) stats.reset(r.ssrc);
      if (stats.started) {
        // The signed 16-bit difference survives wraparound: with expectedSeq 65534 and sequence 1
        // it pushes 65534, 65535 and 0. A late or repeated packet gives a difference of zero or
        // less and adds nothing.
        for (uint16_t s = stats.expectedSeq; static_cast<int16_t>(r.sequence - s) > 0; ++s)
          missing_.push_back(s);
      }
      stats.update(r, now, nullptr, log_);
      if (onPacket) onPacket(r, p);
    }
  }

  bool timerFired(plat::Timer*) override {
    // Nothing is sent before the first RTP packet, since the report block and NACK need the remote
    // stream.
    if (!stats.started) return true;
    rtp::RtcpWriter w;
    const rtp::ReportBlock block = stats.makeReportBlock(plat::monotonicNow());
    w.writeReceiverReport(ssrc_, &block, 1);
    if (!missing_.empty()) {
      // At most 100 entries per report; the rest wait for later ticks.
      const size_t n = std::min<size_t>(missing_.size(), 100);
      // The length is the two SSRC words plus one word per entry; each entry has a zero bitmask,
      // so it names exactly one packet.
      w.writeHeader(false, rtp::kFmtNack, rtp::kRtcpRtpfb, static_cast<uint16_t>(2 + n));
      w.writeU32(ssrc_);
      w.writeU32(stats.remoteSsrc);
      for (size_t i = 0; i < n; ++i) {
        w.writeU16(missing_[i]);
        w.writeU16(0);
      }
      // Only the numbers just sent are removed.
      missing_.erase(missing_.begin(), missing_.begin() + long(n));
      ++nacks;
    }
    const io::Packet out{w.length(), w.data()};
    dgram_->send(io::PacketBufs{1, &out});
    return true;
  }

  rtp::ReceptionStats stats;
  int nacks = 0;

 private:
  io::Dgram* const dgram_;
  const uint32_t ssrc_;
  plat::Timer timer_{this};
  rtp::RtcpReader reader_;
  rtp::RtpDebugLog log_{0};
  std::vector<uint16_t> missing_;
};

}  // namespace rfb::test
