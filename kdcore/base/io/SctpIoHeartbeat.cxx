// The association's heartbeats: padded HEARTBEAT probes that search for the path's packet
// size, then keep-alives every 30 s that ride in outgoing data packets where they can.

#include <io/SctpIo.h>

#include <plat/time.h>

#include <algorithm>

namespace io {

namespace {
constexpr int kHeartbeatInfoLen = 8;
constexpr int kProbeInfoLen = 10;
constexpr int kHeartbeatChunkLen = 16;
constexpr int64_t kMaxRttSample = 600'000'000;  // 60 s

void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

uint64_t getU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = v << 8 | p[i];
  return v;
}
}  // namespace

int32_t SctpIo::probeTimeoutMs() const {
  return static_cast<int32_t>(static_cast<int32_t>(outStream.rtoEstimator.rto) * 1.5);
}

void SctpIo::startHeartbeats() {
  if (mtuModel.verified && mtuModel.maxMtu - mtuModel.minMtu <= 50) {
    heartbeatMode = kIdle;
    heartbeatTimer.start(kIdleHeartbeatMs);
  } else {
    sendMtuProbe();
  }
}

void SctpIo::updateHeartbeatMode() {
  heartbeatMode = mtuModel.isSettled() ? kIdle : kProbeDue;
}

void SctpIo::sendMtuProbe() {
  int32_t size = mtuModel.probeSize();
  logger.trace(2, "Sending HEARTBEAT chunk to probe MTU of %d", size);
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, sizeof(buf));
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  uint8_t info[kProbeInfoLen];
  putU64(info, static_cast<uint64_t>(plat::monotonicNow()));
  info[8] = static_cast<uint8_t>(size >> 8);
  info[9] = static_cast<uint8_t>(size);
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
      putU64(info, static_cast<uint64_t>(plat::monotonicNow()));
      writer.writeHeartbeatChunk(Packet{kHeartbeatInfoLen, info});
      logger.trace(2, "Sending queued HEARTBEAT packet -> %u", peerTag);
      try {
        sendPacket(writer);
        heartbeatMode = kHeartbeatSent;
        heartbeatTimer.start(probeTimeoutMs());
      } catch (DgramDropException&) {
        logger.trace(1, "HEARTBEAT dropped, resending in %dms", kQueuedHeartbeatMs);
        heartbeatTimer.start(kQueuedHeartbeatMs);
      } catch (plat::Exception& e) {
        logger.trace(1, "Failed to send HEARTBEAT: %s", e.str());
        handleTransportError(e);
      }
      break;
    }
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

bool SctpIo::addQueuedHeartbeat(SctpPacketWriter& writer, int room) {
  if (heartbeatMode != kHeartbeatQueued || !heartbeatTimer.isRunning() || room < kHeartbeatChunkLen)
    return false;
  logger.trace(3, "Sending HEARTBEAT chunk");
  uint8_t info[kHeartbeatInfoLen];
  putU64(info, static_cast<uint64_t>(plat::monotonicNow()));
  writer.writeHeartbeatChunk(Packet{kHeartbeatInfoLen, info});
  heartbeatMode = kHeartbeatSent;
  heartbeatTimer.start(probeTimeoutMs());
  return true;
}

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
  int64_t sent = static_cast<int64_t>(getU64(info.data));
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
  if (heartbeatTimer.isRunning()) {
    int interval = heartbeatMode == kProbeDue ? kProbeDelayMs : kIdleHeartbeatMs;
    heartbeatTimer.start(interval);
    logger.trace(3, "Scheduled next HEARTBEAT in %dms", interval);
  }
  logger.trace(3, "<- (end of HEARTBEAT ACK)");
}

}  // namespace io
