// The association's graceful end: the owner's shutdown, the SHUTDOWN, SHUTDOWN ACK and
// SHUTDOWN COMPLETE exchange in both directions, and the retransmission and guard timers.

#include <io/SctpIo.h>

#include <rdr/BigEndian.h>

#include <algorithm>
#include <cerrno>

namespace io {

namespace {
const char* boolText(bool b) {
  return b ? "true" : "false";
}
}  // namespace

// A second call can only drop the handler. For an established and reported association,
// kEstablished moves to kShutdownPending, discarding unsent data unless flush is set. In
// kShutdownPending or kShutdownReceived the guard timer starts, and the next shutdown chunk goes
// now if everything is acknowledged. In kShutdownSent or kShutdownAckSent the exchange already
// runs. The range test relies on the order of the state values.
void SctpIo::shutdown(bool flush, bool tellHandler) {
  owner_.check("SctpIo::shutdown");
  PLAT_ASSERT(!tellHandler || handler);
  if (shutdownRequested) {
    if (!tellHandler) handler = nullptr;
    return;
  }
  sctpIoLog.debug("shutdown %p, flush %s (tellHandler %s)", static_cast<void*>(this),
                  boolText(flush), boolText(tellHandler));
  logger.trace(2, "=> Received ULP shutdown(), state=%s", stateName(state));
  shutdownRequested = true;
  if (!tellHandler) handler = nullptr;
  readableTimer.stop();
  writableTimer.stop();
  peerClosedTimer.stop();
  if (state >= kEstablished && state <= kShutdownAckSent && establishedReported) {
    if (state == kEstablished) {
      logger.trace(2, "Changing state to %s", stateName(kShutdownPending));
      state = kShutdownPending;
      inStream.rdr::MemIoStream::shutdown();
      if (!flush) outStream.discardUnsent();
    }
    if (state == kShutdownPending || state == kShutdownReceived) {
      shutdownGuardTimer.start(outStream.shutdownGuardTime());
      if (outStream.allAcked()) sendShutdownIfDue();
    }
    logger.trace(2, "<= (end of shutdown)");
    return;
  }
  // Every other case, including an association in range but not yet reported, is abandoned with an
  // ABORT unless already closed. closeTimer at 0 lets the close run from the timer.
  if (state != kClosed) {
    logger.trace(2, "Changing state to %s: giving up on connection establishment",
                 stateName(kClosed));
    sendAbort("Abandoning connection attempt");
  }
  state = kClosed;
  closeTimer.start(0);
  stopProtocolTimers();
  logger.trace(2, "<= (end of shutdown)");
}

// This is the step out of the pending states; its callers here invoke it only once
// outStream.allAcked() holds. kShutdownPending sends SHUTDOWN. kShutdownReceived sends SHUTDOWN
// ACK, but only after the owner has also called shutdown. Any other state sends nothing.
void SctpIo::sendShutdownIfDue() {
  bool shutdownChunk;
  int32_t next;
  if (state == kShutdownPending) {
    // Restarted so that the guard period runs from the SHUTDOWN itself.
    shutdownGuardTimer.start(outStream.shutdownGuardTime());
    shutdownChunk = true;
    next = kShutdownSent;
  } else if (state == kShutdownReceived && shutdownRequested) {
    shutdownChunk = false;
    next = kShutdownAckSent;
  } else {
    return;
  }
  const char* name = shutdownChunk ? "SHUTDOWN" : "SHUTDOWN ACK";
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, packetSize());
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  if (shutdownChunk) {
    logger.trace(2, "-> Sending %s packet -> %u", name, peerTag);
    // The SHUTDOWN carries the receive side's cumulative TSN, so a separate pending SACK is
    // cancelled.
    inStream.writeShutdownChunk(writer);
    inStream.cancelSack();
    logger.trace(2, "<- (end of %s packet)", name);
  } else {
    logger.trace(2, "Sending %s packet -> %u", name, peerTag);
    writer.writeShutdownAckChunk();
  }
  logger.trace(2, "Changing state to %s (no more outstanding data)", stateName(next));
  state = next;
  // Keep-alives end once a shutdown chunk is out, and onHeartbeatAck no longer restarts this
  // timer.
  heartbeatTimer.stop();
  int rto = static_cast<int>(outStream.rtoEstimator.rto);
  logger.trace(3, "Resending %s in %dms", name, rto);
  // The first resend waits one RTO, and handleShutdownTimer doubles each later wait.
  shutdownTimer.start(rto);
  // A dropped one is sent again by shutdownTimer.
  sendControl(writer, name, {.drop = SendFailures::kDropped});
}

void SctpIo::onShutdown(Packet chunk) {
  // The 8 bytes are the chunk header plus the cumulative TSN ack at offset 4.
  if (chunk.length < 8) {
    logger.trace(1, "Ignoring invalid SHUTDOWN");
    return;
  }
  uint32_t cum = rdr::loadU32(chunk.data + 4);
  logger.trace(2, "-> Received SHUTDOWN: Cumulative TSN Ack=%u", cum);
  // Checked before anything changes: the peer may not acknowledge data never sent.
  if (!tsnLess(cum, outStream.nextTxTsn) && !tsnLess(cum, outStream.cumAckTsn)) {
    // Take nextTxTsn 100 and cumAckTsn 95. A cum of 100 or more is a violation, and 99 is
    // accepted. A cum of 90 passes here and is then ignored as stale by processShutdownAck, whose
    // refusal test matches this one.
    failProtocolViolation();
    logger.trace(2, "<- (end of SHUTDOWN)");
    return;
  }
  inStream.cancelSack();
  switch (state) {
    // The peer ends the association: input is shut and unsent data discarded. A reported
    // association tells its owner through readability or writability, then peerEnded. An
    // unreported one fails with ECONNRESET and skips the acknowledgement.
    case kEstablished:
      logger.trace(2, "Changing state to %s", stateName(kShutdownReceived));
      state = kShutdownReceived;
      inStream.rdr::MemIoStream::shutdown();
      outStream.discardUnsent();
      if (establishedReported) {
        if (notifyIfReadable)
          markReadable();
        else
          markWritable();
        if (!shutdownRequested) peerEnded();
      } else {
        fail(plat::SystemException("Received SHUTDOWN during establishment", ECONNRESET));
        logger.trace(2, "<- (end of SHUTDOWN)");
        return;
      }
      break;
    // The owner's SHUTDOWN never left, so sendShutdownIfDue below answers with SHUTDOWN ACK once
    // everything is acknowledged, since shutdownRequested is already set.
    case kShutdownPending:
      logger.trace(2, "Changing state to %s (simultaneous close, SHUTDOWN not sent)",
                   stateName(kShutdownReceived));
      state = kShutdownReceived;
      outStream.discardUnsent();
      break;
    // Both sides sent SHUTDOWN, so SHUTDOWN ACK goes now, with its own retransmission timer.
    // States with no case here only process the acknowledgement below.
    case kShutdownSent: {
      uint8_t buf[sctp::kMaxPacket];
      SctpPacketWriter writer(buf, packetSize());
      writer.writeCommonHeader(localPort, remotePort, peerTag);
      logger.trace(2, "Sending SHUTDOWN ACK packet -> %u", peerTag);
      writer.writeShutdownAckChunk();
      logger.trace(2, "Changing state to %s (simultaneous close)", stateName(kShutdownAckSent));
      state = kShutdownAckSent;
      int rto = static_cast<int>(outStream.rtoEstimator.rto);
      logger.trace(3, "Resending SHUTDOWN ACK in %dms", rto);
      shutdownTimer.start(rto);
      if (sendControl(writer, "SHUTDOWN ACK", {.drop = SendFailures::kDropped}) == Sent::kFailed) {
        logger.trace(2, "<- (end of SHUTDOWN)");
        return;
      }
      break;
    }
    case kShutdownReceived:
      logger.trace(3, "Processed SHUTDOWN acknowledgement only");
      break;
  }
  // The SHUTDOWN's cumulative TSN acknowledges data as a SACK would. Once nothing is left
  // unacknowledged, kShutdownReceived with the owner's shutdown replies with SHUTDOWN ACK.
  outStream.processShutdownAck(cum);
  if (outStream.allAcked()) sendShutdownIfDue();
  logger.trace(2, "<- (end of SHUTDOWN)");
}

// Ends the association from any state. SHUTDOWN COMPLETE is sent once and never resent, both
// shutdown timers stop, and closeTimer at 0 runs the close.
void SctpIo::onShutdownAck() {
  logger.trace(2, "-> Received SHUTDOWN ACK");
  bool simultaneous = state == kShutdownAckSent;
  if (state == kShutdownSent) inStream.cancelSack();
  logger.trace(2, "Changing state to %s%s", stateName(kClosed),
               simultaneous ? " (simultaneous close)" : "");
  state = kClosed;
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, packetSize());
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  logger.trace(2, "Sending SHUTDOWN COMPLETE packet -> %u", peerTag);
  writer.writeShutdownCompleteChunk();
  sendControl(writer, "SHUTDOWN COMPLETE", kTraceOnly);
  shutdownTimer.stop();
  shutdownGuardTimer.stop();
  closeTimer.start(0);
  logger.trace(2, "<- (end of SHUTDOWN ACK)");
}

// With the tag-reflected flag the verification tag must be the peer's own, otherwise ours. A
// mismatch is ignored with no state change.
void SctpIo::onShutdownComplete(uint32_t tag, uint8_t flags) {
  bool reflected = flags & sctp::kFlagTagReflected;
  if (tag != (reflected ? peerTag : myTag)) {
    logger.trace(1, "Ignoring invalid SHUTDOWN COMPLETE");
    return;
  }
  logger.trace(2, "-> Received SHUTDOWN COMPLETE");
  logger.trace(2, "Changing state to %s", stateName(kClosed));
  state = kClosed;
  shutdownTimer.stop();
  shutdownGuardTimer.stop();
  closeTimer.start(0);
  logger.trace(2, "<- (end of SHUTDOWN COMPLETE)");
}

// Each expiry counts an error before resending, and a count past kMaxErrors times out the
// connection. Each wait doubles the last one up to kMaxShutdownTimeoutMs: after a first wait of a
// 1000 ms RTO, the resends wait 2000, 4000 and 8000 ms. kShutdownAckSent resends SHUTDOWN ACK; any
// other state resends SHUTDOWN.
void SctpIo::handleShutdownTimer() {
  if (++errorCount > kMaxErrors) {
    logger.trace(1, "Handling shutdown retransmission timer: timing out the connection");
    timeOut();
    return;
  }
  logger.trace(2, "=> Handling shutdown retransmission timer: error count <- %d", errorCount);
  const char* name = state == kShutdownAckSent ? "SHUTDOWN ACK" : "SHUTDOWN";
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter writer(buf, packetSize());
  writer.writeCommonHeader(localPort, remotePort, peerTag);
  if (state == kShutdownAckSent) {
    logger.trace(2, "Sending %s packet -> %u", name, peerTag);
    writer.writeShutdownAckChunk();
  } else {
    logger.trace(2, "-> Sending %s packet -> %u", name, peerTag);
    inStream.writeShutdownChunk(writer);
    logger.trace(2, "<- (end of %s packet)", name);
  }
  int interval = std::min(shutdownTimer.intervalMs() * 2, kMaxShutdownTimeoutMs);
  logger.trace(3, "Resending %s in %dms", name, interval);
  shutdownTimer.start(interval);
  // A dropped one is sent again by shutdownTimer.
  sendControl(writer, name, {.drop = SendFailures::kDropped});
  logger.trace(2, "<= (end of shutdown retransmission timer)");
}

// Bounds the whole shutdown. In kShutdownPending with data still pending, unsent data is dropped
// and one more guard period is given. Any other expiry aborts with ETIMEDOUT.
void SctpIo::handleShutdownGuardTimer() {
  logger.trace(2, "=> Handling shutdown guard timer");
  if (state == kShutdownPending && outStream.bytesPending() > 0) {
    logger.trace(2, "Giving up on unflushed data and proceeding with shutdown");
    outStream.discardUnsent();
    shutdownGuardTimer.start(outStream.shutdownGuardTime());
    if (outStream.allAcked()) sendShutdownIfDue();
  } else {
    sendAbort("Shutdown timed out");
    fail(plat::SystemException("Shutdown timed out", ETIMEDOUT));
  }
  logger.trace(2, "<= (end of shutdown guard timer)");
}

}  // namespace io
