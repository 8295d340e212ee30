// The way to the peer when no peer-to-peer path works: a TCP connection to the cloud's data relay,
// on which this side names the relay session, proves that it knows the session's shared secret
// and waits until the relay has joined the peer; the connection then carries the peer's bytes
// and is handed over as the result.
//
// Every message is a frame of type, version (0) and payload length, one byte each, then the
// payload; the client opens with a 16-byte magic text. Main thread only.

#pragma once

#include <io/Io.h>
#include <io/IoConnector.h>

#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>

namespace rdr {
class InStream;
}

namespace hosted {

// The end of a connection to the relay, in the relay's handshake and after it (type name and
// message): the relay closes it when the peer leaves and when it goes away itself.
extern const char* const kRelayClosedType;  // "RelayClosed"
extern const char* const kRelayClosedText;  // "The data relay closed the connection"

// The relay refused the session: "Session rejected: " and the reason's text.
class DataRelayException : public plat::Exception {
 public:
  explicit DataRelayException(int reason) noexcept;
};

// The frame types of both directions.
enum class RelayFrameType : uint8_t {
  Session = 0,
  ChallengeResponse = 1,
  KeepAlive = 2,
  StartTransferAck = 3,
  Failed = 128,
  Challenge = 129,
  KeepAliveAck = 130,
  StartTransfer = 131,
};

struct RelayFrame {
  uint8_t type = 0;
  plat::MBuf<unsigned char> payload;
};

// Reads one whole frame; rdr::BlockException (the stream back at the frame's start) while it
// has not all arrived. A version other than 0 throws "Unsupported protocol version".
void readRelayFrame(rdr::InStream& in, RelayFrame& frame);

class DataRelayConnector : public io::IoConnectorBase,
                           private io::IoConnected,
                           private io::IoHandler {
 public:
  static constexpr char kMagic[] = "KANDREL DATA-RLY";
  static constexpr int kMagicLength = sizeof(kMagic) - 1;
  static constexpr int kKeepAliveMs = 5000;
  static constexpr int kMinChallenge = 10;
  static constexpr int kMaxPayload = 0xff;

  enum class State { Created, Connecting, SessionSent, ChallengeAnswered, Transferred, Failed };

  // underlying makes the TCP connection to the relay. The session id and the shared secret are
  // copied into wiping buffers.
  DataRelayConnector(std::unique_ptr<io::IoConnector> underlying,
                     const plat::MBuf<unsigned char>& sessionId,
                     const plat::MBuf<unsigned char>& sharedSecret);
  ~DataRelayConnector() override;

  // The longest wait for the relay to join the peer, from the TCP connection on; -1 (the
  // default) for none. Set before start.
  void setPeerJoinTimeout(int ms) { peerJoinTimeout_ = ms; }

  State state() const { return state_; }
  static const char* stateName(State state);

 protected:
  void startAttempt() override;
  void cancel() override {}

 private:
  struct TimerCallback : plat::Timer::Callback {
    explicit TimerCallback(DataRelayConnector* owner) : owner(owner) {}
    bool timerFired(plat::Timer* timer) override { return owner->relayTimerFired(timer); }
    DataRelayConnector* owner;
  };

  void connected(io::IoConnector* connector, io::Io* io) override;
  void connectFailed(io::IoConnector* connector, plat::Exception& error) override;
  void ioReadable(io::Io* io) override;
  void ioShutdown(io::Io* io) override;
  bool relayTimerFired(plat::Timer* timer);

  // False once the connection was handed over or the attempt failed.
  bool handleFrame(const RelayFrame& frame);
  void sendFrame(RelayFrameType type, const plat::MBuf<unsigned char>& payload);
  void answerChallenge(const plat::MBuf<unsigned char>& challenge);
  // Releases everything, then reports. The last thing the connector does.
  void fail(const plat::Exception& error);

  plat::SecretBytes sessionId_;
  plat::SecretBytes sharedSecret_;
  std::unique_ptr<io::IoConnector> underlyingConnector_;
  io::IoPtr underlyingIo_{nullptr, false, false};
  int peerJoinTimeout_ = -1;
  State state_ = State::Created;
  TimerCallback timerCallback_{this};
  plat::Timer keepAliveTimer_{&timerCallback_};
  plat::Timer peerJoinTimer_{&timerCallback_};
};

}  // namespace hosted
