/*
 * Runs the client side of the data-relay handshake over a connection made by the underlying
 * connector. connected writes the magic and the SESSION frame. ioReadable reads whole frames and
 * passes each to handleFrame. handleFrame answers CHALLENGE with a hash of secret, session id and
 * challenge, and on START_TRANSFER it acknowledges and hands the connection on through
 * reportConnected. Two timers share one callback: a keep-alive every kKeepAliveMs and an optional
 * peer-join limit.
 */
#include <hosted/native/DataRelayConnector.h>

#include <crypto/Sha.h>

#include <plat/LogSrc.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdio>

namespace hosted {

const char* const kRelayClosedType = "RelayClosed";
const char* const kRelayClosedText = "The data relay closed the connection";

namespace {

plat::LogSrc vlog("DataRelay");

// The text of a FAILED frame's reason.
struct ReasonText {
  // Reasons 0 to 3 have texts; any other byte value, up to 255, becomes "unknown reason N", which
  // fits the 40-character buffer.
  explicit ReasonText(int reason) {
    static const char* const kTexts[] = {"Invalid message", "Unknown session Id",
                                         "Invalid response to challenge",
                                         "Timeout waiting for peer"};
    if (reason >= 0 && reason < 4)
      snprintf(text, sizeof(text), "%s", kTexts[reason]);
    else
      snprintf(text, sizeof(text), "unknown reason %d", reason);
  }
  char text[40];
};

plat::Exception protocolError() {
  return plat::Exception("Server protocol error");
}

}  // namespace

DataRelayException::DataRelayException(int reason) noexcept
    : plat::Exception("Session rejected: %s", ReasonText(reason).text) {}

void readRelayFrame(rdr::InStream& in, RelayFrame& frame) {
  // The checkpoint comes before the type byte, so a frame that has only partly arrived is later
  // re-read from its start.
  in.setCheckpoint();
  const uint8_t type = in.readU8();
  const uint8_t version = in.readU8();
  const uint8_t length = in.readU8();
  if (version != 0) throw plat::Exception("Unsupported protocol version");
  frame.type = type;
  // The one-byte length keeps every payload at 255 bytes or fewer.
  in.readMBuf(frame.payload, length);
}

DataRelayConnector::DataRelayConnector(std::unique_ptr<io::IoConnector> underlying,
                                       const plat::MBuf<unsigned char>& sessionId,
                                       const plat::MBuf<unsigned char>& sharedSecret)
    : underlyingConnector_(std::move(underlying)) {
  sessionId_.assign(sessionId);
  sharedSecret_.assign(sharedSecret);
}

DataRelayConnector::~DataRelayConnector() {
  keepAliveTimer_.stop();
  peerJoinTimer_.stop();
  underlyingIo_.reset();
  underlyingConnector_.reset();
}

const char* DataRelayConnector::stateName(State state) {
  switch (state) {
    case State::Created:
      return "Created";
    case State::Connecting:
      return "Connecting";
    case State::SessionSent:
      return "SessionSent";
    case State::ChallengeAnswered:
      return "ChallengeAnswered";
    case State::Transferred:
      return "Transferred";
    case State::Failed:
      return "Failed";
  }
  return "?";
}

void DataRelayConnector::startAttempt() {
  // A frame cannot carry it: fail before connecting at all.
  if (sessionId_.size > kMaxPayload) {
    fail(plat::Exception("Data-Relay session id of %d bytes is too long", sessionId_.size));
    return;
  }
  state_ = State::Connecting;
  underlyingConnector_->start(this);
}

void DataRelayConnector::connected(io::IoConnector*, io::Io* io) {
  vlog.debug("Underlying %s connection established",
             underlyingConnector_->getMethodName(false).c_str());
  // This connector becomes the connection's handler and owner; the connector that made it is no
  // longer needed.
  io->setHandler(this, true);
  underlyingIo_.reset(io);
  underlyingConnector_.reset();
  try {
    io->getOutStream()->writeBytes(kMagic, kMagicLength);
    sendFrame(RelayFrameType::Session, sessionId_);
  } catch (plat::Exception& e) {
    fail(e);
    return;
  }
  // The state advances only once both the magic and SESSION were written; the peer-join limit
  // counts from here.
  state_ = State::SessionSent;
  if (peerJoinTimeout_ >= 0) peerJoinTimer_.start(peerJoinTimeout_);
  keepAliveTimer_.start(kKeepAliveMs);
}

void DataRelayConnector::connectFailed(io::IoConnector*, plat::Exception& error) {
  // Only the connector is held at this point, so the failure is reported without fail's cleanup.
  state_ = State::Failed;
  reportFailure(error);
}

void DataRelayConnector::ioReadable(io::Io*) {
  try {
    // Frames that arrived together are handled together: nothing else would wake the reader.
    while (underlyingIo_) {
      RelayFrame frame;
      readRelayFrame(*underlyingIo_->getInStream(), frame);
      if (!handleFrame(frame)) return;
    }
  } catch (rdr::BlockException&) {
  } catch (rdr::EndOfStream&) {
    // The connection reports its end through ioShutdown.
    throw;
  } catch (plat::Exception& e) {
    fail(e);
  }
}

bool DataRelayConnector::handleFrame(const RelayFrame& frame) {
  const int length = frame.payload.size;
  switch (static_cast<RelayFrameType>(frame.type)) {
    case RelayFrameType::Failed:
      // A FAILED frame must carry exactly one reason byte; any other length counts as a protocol
      // error below.
      if (length != 1) break;
      {
        DataRelayException rejected(frame.payload.buf[0]);
        vlog.debug("received FAILED: %s", rejected.str());
        fail(rejected);
      }
      return false;
    case RelayFrameType::Challenge:
      // A challenge is accepted only once, right after SESSION, and needs at least kMinChallenge
      // (10) bytes.
      if (state_ != State::SessionSent || length < kMinChallenge) break;
      vlog.debug("received CHALLENGE");
      // The state changes before the answer is sent, so if sending throws, ioReadable's fail
      // reports it from ChallengeAnswered.
      state_ = State::ChallengeAnswered;
      answerChallenge(frame.payload);
      return true;
    case RelayFrameType::KeepAliveAck:
      if (length != 0) break;
      vlog.debug("received KEEP_ALIVE_ACK");
      return true;
    case RelayFrameType::StartTransfer: {
      if (state_ != State::ChallengeAnswered || length != 0) break;
      vlog.debug("received START_TRANSFER");
      // The acknowledgment must go out while underlyingIo_ still owns the connection, because
      // sendFrame writes through it.
      sendFrame(RelayFrameType::StartTransferAck, {});
      keepAliveTimer_.stop();
      peerJoinTimer_.stop();
      state_ = State::Transferred;
      io::Io* io = underlyingIo_.release();
      // The handler is cleared before the connection is handed on, so no further reads arrive
      // here.
      io->setHandler(nullptr, true);
      reportConnected(io);
      return false;
    }
    default:
      break;
  }
  vlog.debug("Unexpected frame %d of %d bytes in state %s", frame.type, length, stateName(state_));
  throw protocolError();
}

void DataRelayConnector::answerChallenge(const plat::MBuf<unsigned char>& challenge) {
  // The response is a 160-bit hash of shared secret, session id and challenge, fed in that order;
  // a different order gives a different response.
  crypto::Sha sha(160, true);
  sha.update(sharedSecret_.buf, sharedSecret_.size);
  sha.update(sessionId_.buf, sessionId_.size);
  sha.update(challenge.buf, challenge.size);
  plat::MBuf<unsigned char> response;
  sha.finish(response);
  sendFrame(RelayFrameType::ChallengeResponse, response);
}

// Example: a 10-byte Session payload goes out as bytes 0, 0, 10, followed by the payload; each
// frame is flushed at once.
void DataRelayConnector::sendFrame(RelayFrameType type, const plat::MBuf<unsigned char>& payload) {
  if (payload.size > kMaxPayload) throw plat::Exception("Data-Relay frame payload too long");
  rdr::OutStream& out = *underlyingIo_->getOutStream();
  out.writeU8(static_cast<uint8_t>(type));
  out.writeU8(0);
  out.writeU8(static_cast<uint8_t>(payload.size));
  if (payload.size > 0) out.writeBytes(payload.buf, payload.size);
  out.flush();
}

void DataRelayConnector::ioShutdown(io::Io*) {
  // The connection deletes itself after this call.
  underlyingIo_.release();
  plat::Exception closed(kRelayClosedText);
  closed.setTypeName(kRelayClosedType);
  fail(closed);
}

bool DataRelayConnector::relayTimerFired(plat::Timer* timer) {
  // The peer-join limit ends the attempt; any other timer is the keep-alive.
  if (timer == &peerJoinTimer_) {
    fail(plat::Exception("Peer did not join Data-Relay session"));
    return false;
  }
  try {
    sendFrame(RelayFrameType::KeepAlive, {});
  } catch (plat::Exception& e) {
    fail(e);
    return false;
  }
  return true;
}

void DataRelayConnector::fail(const plat::Exception& error) {
  plat::Exception reported(error);
  vlog.debug("Data-Relay attempt failed in state %s: %s", stateName(state_), reported.str());
  // The connection and timers are released before the report, because reporting is the connector's
  // last step.
  underlyingIo_.reset();
  peerJoinTimer_.stop();
  keepAliveTimer_.stop();
  state_ = State::Failed;
  reportFailure(reported);
}

}  // namespace hosted
