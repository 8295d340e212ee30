// The association's heartbeats: padded HEARTBEAT probes that search for the path's packet
// size, then keep-alives every 30 s that ride in outgoing data packets where they can.

#include <io/SctpIo.h>

#include <rdr/BigEndian.h>

#include <plat/time.h>

#include <algorithm>

namespace io {

namespace {
// A keep-alive's info is only its 8-byte monotonic send time. onHeartbeatAck uses the info length
// to tell a keep-alive echo from a probe echo.
constexpr int kHeartbeatInfoLen = 8;
// A probe's info adds the probed packet size as 2 big-endian bytes after the send time, so that an
// echo can be matched against probeSize.
constexpr int kProbeInfoLen = 10;
// This is the room a queued keep-alive needs in a data packet: 4 bytes of chunk header, 4 of
// parameter header and the 8-byte info. heartbeatDue turns down any smaller room.
constexpr int kHeartbeatChunkLen = 16;
// This bounds an RTT sample taken from an echoed send time. onHeartbeatAck clamps the echoed time
// into [now - this, now].
constexpr int64_t kMaxRttSample = 600'000'000;  // 60 s

}  // namespace

// Wait for a probe or keep-alive echo: the current RTO, truncated to whole ms, times 1.5 and
// truncated again. An RTO of 1000 ms gives 1500 ms, and one of 333 ms gives 499 ms.
int32_t SctpIo::probeTimeoutMs() const {
  return static_cast<int32_t>(static_cast<int32_t>(outStream.rtoEstimator.rto) * 1.5);
}

// A model whose bounds are verified and at most 50 bytes apart needs no search, so it goes
// straight to idle keep-alives. Otherwise the first probe leaves now, and its outcome picks the
// next timer.
void SctpIo::startHeartbeats() {
  if (mtuModel.verified && mtuModel.maxMtu - mtuModel.minMtu <= 50) {
    heartbeatMode = kIdle;
    heartbeatTimer.start(kIdleHeartbeatMs);
  } else {
    sendMtuProbe();
  }
}

// This sets only the mode. onHeartbeatAck then restarts the timer with the interval that fits it.
void SctpIo::updateHeartbeatMode() {
  heartbeatMode = mtuModel.isSettled() ? kIdle : kProbeDue;
}

// The buffer is kMaxPacket rather than packetSize(), because the PAD chunk grows the packet to the
// size under test. Timer, mode and probeSize are set before sending so that each catch can
// override them. A drop leaves the timer running and sets kProbeDue, so the probe is retried when
// it fires. A fragmentation error is a definite failure of this size, and any other error goes to
// handleTransportError.
void SctpIo::sendMtuProbe() {
  int32_t size = mtuModel.probeSize();
  logger.trace(2, "Sending HEARTBEAT chunk to probe MTU of %d", size);
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, sizeof(buf));
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  uint8_t info[kProbeInfoLen];
  rdr::storeU64(info, static_cast<uint64_t>(plat::monotonicNow()));
  rdr::storeU16(info + 8, static_cast<uint16_t>(size));
  writer.writeHeartbeatChunk(Packet{kProbeInfoLen, info});
  writer.writePadChunk(size);
  heartbeatTimer.start(probeTimeoutMs());
  heartbeatMode = kProbeSent;
  probeSize = size;
  try {
    sendPacket(writer);
  } catch (DgramDropException&) {
    logger.trace(1, "HEARTBEAT dropped");
    heartbeatMode = kProbeDue;
  } catch (DgramFragException& e) {
    logger.trace(1, "Failed to send HEARTBEAT: %s", e.str());
    probeFailed(size, true);
  } catch (plat::Exception& e) {
    logger.trace(1, "Failed to send HEARTBEAT: %s", e.str());
    handleTransportError(e);
  }
}

// The association is aborted with ETIMEDOUT when the model reports this failure, its lower bound
// already reaches the failed size and nothing was ever verified. Otherwise a settled model turns
// to idle keep-alives and an unsettled one tries another probe after kProbeDelayMs.
void SctpIo::probeFailed(int32_t size, bool definite) {
  if (mtuModel.probeFailed(size, definite) && mtuModel.minMtu >= size && !mtuModel.verified) {
    sendAbort("MTU verification failed");
    fail(plat::SystemException("MTU verification failed", ETIMEDOUT));
    return;
  }
  if (mtuModel.isSettled()) {
    heartbeatMode = kIdle;
    heartbeatTimer.start(kIdleHeartbeatMs);
  } else {
    heartbeatMode = kProbeDue;
    heartbeatTimer.start(kProbeDelayMs);
  }
}

// One timer serves the whole heartbeat cycle, and the mode says what its expiry means. A due probe
// waits out loss recovery. A queued keep-alive that found no data packet to ride in within
// kQueuedHeartbeatMs is sent alone; if dropped, it stays queued and is tried again after the same
// delay.
void SctpIo::handleHeartbeatTimer() {
  logger.trace(2, "=> Handling HEARTBEAT timer");
  switch (heartbeatMode) {
    case kProbeDue:
      if (outStream.inLossRecovery) {
        logger.trace(2, "MTU probe deferred due to congestion");
        heartbeatTimer.start(kProbeDelayMs);
      } else {
        sendMtuProbe();
      }
      break;
    case kProbeSent:
      logger.trace(2, "MTU probe HEARTBEAT timed out");
      probeFailed(probeSize, false);
      break;
    case kHeartbeatQueued: {
      uint8_t buf[sctp::kMaxPacket];
      SctpPacketWriter writer(buf, packetSize());
      writer.writeCommonHeader(localPort, remotePort, peerTag);
      uint8_t info[kHeartbeatInfoLen];
      rdr::storeU64(info, static_cast<uint64_t>(plat::monotonicNow()));
      writer.writeHeartbeatChunk(Packet{kHeartbeatInfoLen, info});
      logger.trace(2, "Sending queued HEARTBEAT packet -> %u", peerTag);
      switch (sendControl(writer, "HEARTBEAT",
                          {.drop = SendFailures::kResending, .resendMs = kQueuedHeartbeatMs})) {
        case Sent::kYes:
          heartbeatMode = kHeartbeatSent;
          heartbeatTimer.start(probeTimeoutMs());
          break;
        case Sent::kDropped:
          heartbeatTimer.start(kQueuedHeartbeatMs);
          break;
        case Sent::kFailed:
          break;
      }
      break;
    }
    // An unanswered keep-alive counts an error, backs off the RTO and falls through to queue the
    // next one. Once the count exceeds kMaxErrors, the connection times out instead.
    case kHeartbeatSent:
      if (++errorCount > kMaxErrors) {
        logger.trace(1, "Timing out the connection");
        timeOut();
        break;
      }
      outStream.rtoEstimator.backOff();
      logger.trace(2, "HEARTBEAT timed out: rto <- %d, error count <- %d",
                   static_cast<int>(outStream.rtoEstimator.rto), errorCount);
      [[fallthrough]];
    case kIdle:
      logger.trace(3, "Queuing HEARTBEAT for %dms", kQueuedHeartbeatMs);
      heartbeatTimer.start(kQueuedHeartbeatMs);
      heartbeatMode = kHeartbeatQueued;
      break;
  }
  logger.trace(2, "<= (end of HEARTBEAT timer)");
}

// Only a queued keep-alive whose timer still runs can ride in a data packet. sendShutdownIfDue
// stops that timer, which ends bundling.
bool SctpIo::heartbeatDue(int room) const {
  return heartbeatMode == kHeartbeatQueued && heartbeatTimer.isRunning() &&
         room >= kHeartbeatChunkLen;
}

// SctpOutStream::addChunk calls this at the start of a data packet, passing the room left after
// its DATA chunk. Riding here replaces the standalone send that kHeartbeatQueued's expiry would
// make, because the timer is restarted to wait for the echo.
bool SctpIo::addQueuedHeartbeat(SctpPacketWriter& writer, int room) {
  if (!heartbeatDue(room)) return false;
  logger.trace(3, "Sending HEARTBEAT chunk");
  uint8_t info[kHeartbeatInfoLen];
  rdr::storeU64(info, static_cast<uint64_t>(plat::monotonicNow()));
  writer.writeHeartbeatChunk(Packet{kHeartbeatInfoLen, info});
  heartbeatMode = kHeartbeatSent;
  heartbeatTimer.start(probeTimeoutMs());
  return true;
}

// Answers with a HEARTBEAT ACK that echoes the info unchanged. The buffer is the larger of
// packetSize() and the info plus 32 bytes, so a long info still fits the writer. The reply goes
// even in kShutdownAckSent, and a send error is only traced.
void SctpIo::onHeartbeat(Packet chunk) {
  Packet info;
  if (!parseHeartbeatInfo(chunk, info)) {
    logger.trace(1, "Ignoring invalid HEARTBEAT");
    return;
  }
  logger.trace(3, "-> Received HEARTBEAT");
  if (state == kShutdownAckSent)
    logger.trace(1, "Peer should not have sent HEARTBEAT in state %s", stateName(state));
  std::vector<uint8_t> buf(std::max(packetSize(), info.length + 32));
  SctpPacketWriter writer(buf.data(), static_cast<int>(buf.size()));
  logger.trace(2, "Sending HEARTBEAT ACK packet -> %u: %d bytes", peerTag, info.length);
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  writer.writeHeartbeatAckChunk(info);
  try {
    sendPacket(writer);
  } catch (plat::Exception& e) {
    logger.trace(1, "Failed to send HEARTBEAT ACK: %s", e.str());
  }
  logger.trace(3, "<- (end of HEARTBEAT)");
}

// An echo counts only while a probe or keep-alive is outstanding, and its info length must fit
// that kind. The echoed time is clamped, so a time ahead of now gives a zero RTT. For a probe,
// only an echo of the current probeSize raises the model; an echo of an earlier size still gives
// an RTT sample.
void SctpIo::onHeartbeatAck(Packet chunk) {
  if (heartbeatMode != kProbeSent && heartbeatMode != kHeartbeatSent) {
    logger.trace(1, "Ignoring unexpected HEARTBEAT ACK");
    return;
  }
  Packet info;
  int wanted = heartbeatMode == kProbeSent ? kProbeInfoLen : kHeartbeatInfoLen;
  if (!parseHeartbeatInfo(chunk, info) || info.length != wanted) {
    logger.trace(1, "Ignoring invalid HEARTBEAT ACK");
    return;
  }
  logger.trace(3, "-> Received HEARTBEAT ACK");
  int64_t now = plat::monotonicNow();
  int64_t sent = static_cast<int64_t>(rdr::loadU64(info.data));
  sent = std::clamp(sent, now - kMaxRttSample, now);
  outStream.addRttSample(now, sent);
  if (heartbeatMode == kProbeSent) {
    int32_t size = info.data[8] << 8 | info.data[9];
    if (size == probeSize) {
      mtuModel.confirm(probeSize);
      dgram()->setPayloadEstimate(mtuModel.minMtu);
      sctpIoLog.debug("Raising max payload estimate to %d", mtuModel.minMtu);
    }
    updateHeartbeatMode();
  } else {
    heartbeatMode = kIdle;
  }
  // The timer is restarted only if it still runs, so a heartbeat timer stopped by shutdown stays
  // stopped.
  if (heartbeatTimer.isRunning()) {
    int interval = heartbeatMode == kProbeDue ? kProbeDelayMs : kIdleHeartbeatMs;
    heartbeatTimer.start(interval);
    logger.trace(3, "Scheduled next HEARTBEAT in %dms", interval);
  }
  logger.trace(3, "<- (end of HEARTBEAT ACK)");
}

}  // namespace io
