// One SCTP association over a datagram switch, offered as a connection: the input stream is
// the receive side, the output stream the send side. Both ends open actively (an INIT meeting
// an INIT is answered statelessly with a state cookie), the INIT is padded to the smallest
// packet size worth trying and heartbeats with PAD chunks look for larger ones, and the
// SHUTDOWN exchange ends it gracefully.
//
// The creator constructs it, sets pmtuProbing and calls connect; the owner installs a handler
// and finally calls shutdown, after which the association ends and deletes itself (the owner
// never deletes it). Errors that end it are SystemExceptions with errno codes: ECONNRESET for
// a peer's abort, ETIMEDOUT for every time-out, ECONNABORTED and ESHUTDOWN for writes after a
// shutdown. Notifications come from zero-delay timers, never from inside a call; a peer's
// SHUTDOWN or ABORT is told as ioPeerClosed, also to an owner that reads nothing.
//
// Owner thread only: the thread whose loop runs its timers and on which the switch delivers.

#pragma once

#include <io/DgramSwitch.h>
#include <io/Io.h>
#include <io/MtuModel.h>
#include <io/SctpInStream.h>
#include <io/SctpLogger.h>
#include <io/SctpOutStream.h>
#include <io/SctpPacket.h>

#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace io {

// What became of a control packet that an association handed to its path.
enum class SctpSent { kYes, kDropped, kFailed };

// How an association takes a control packet that did not go out.
struct SctpSendFailures {
  // A full local queue (io::DgramDropException), which the caller's timer answers by sending
  // again: traced like any failure, as "<name> dropped", or as "<name> dropped, resending in
  // <resendMs>ms" (level 1).
  enum Drop { kAsFailure, kDropped, kResending } drop = kAsFailure;
  int resendMs = 0;
  // Any other failure traces "Failed to send <name>: <error>" at level and, when fatal, is a
  // transport error.
  bool fatal = true;
  int level = 1;
};

class SctpIo : public Io, public plat::Timer::Callback, public PacketAcceptor {
 public:
  enum State {
    kCookieWait = 0,
    kCookieEchoed = 1,
    kEstablished = 2,
    kShutdownPending = 3,
    kShutdownSent = 4,
    kShutdownReceived = 5,
    kShutdownAckSent = 6,
    kClosed = 7,
  };
  enum HeartbeatMode {
    kProbeDue = 0,
    kProbeSent = 1,
    kIdle = 2,
    kHeartbeatQueued = 3,
    kHeartbeatSent = 4,
  };

  class ProgressCallback {
   public:
    // The peer answered the first INIT.
    virtual void initAckReceived(SctpIo* io) = 0;

   protected:
    virtual ~ProgressCallback() = default;
  };

  static constexpr int kHandshakeTimeoutMs = 500;
  static constexpr int kMaxHandshakeRetries = 5;
  static constexpr int kMaxErrors = 10;
  static constexpr int kIdleHeartbeatMs = 30000;
  static constexpr int kProbeDelayMs = 500;
  static constexpr int kQueuedHeartbeatMs = 1000;
  static constexpr int kMaxShutdownTimeoutMs = 60000;

  SctpIo(uint16_t localPort, uint16_t remotePort);

  static const char* stateName(int32_t state);

  // Starts the active open; once, in CLOSED.
  void connect(const plat::SharedPtr<DgramSwitch>& dgramSwitch, ProgressCallback* progress);
  // Aborts ("Abandoning shutdown attempt") and deletes every association of the process that
  // is still alive; for the end of the process, on the associations' thread.
  static void abandonAll();

  // io::Io
  void setHandler(IoHandler* handler, bool notifyIfReadable) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  plat::SharedPtr<DgramSwitch> getDgramSwitch() override { return dgramSwitch; }
  const char* getDescription() override;
  const char* getPeerName() override;
  const char* getPeerEndpoint() override;
  const char* getPeerAddress() override;
  const char* getLocalEndpoint() override;
  void setTimeout(int) override {}

  // io::PacketAcceptor
  void packetReceived(Packet packet) override;
  void receiveError(const plat::Exception& e) override;

  bool timerFired(plat::Timer* timer) override;

  // For the two sides.
  int32_t getState() const { return state; }
  uint16_t getLocalPort() const { return localPort; }
  uint16_t getRemotePort() const { return remotePort; }
  uint32_t getPeerTag() const { return peerTag; }
  uint32_t getMyTag() const { return myTag; }
  const MtuModel& getMtuModel() const { return mtuModel; }
  SctpLogger& getLogger() { return logger; }
  int32_t& errors() { return errorCount; }
  // The error that closed the association; null until then.
  const plat::Exception* getError() const { return storedError.get(); }
  bool isShutdownRequested() const { return shutdownRequested; }
  // The size of the packets this association builds: minMtu, 1500 when that is not positive,
  // never more than 1500.
  int32_t packetSize() const;
  // The path the switch sends on.
  Dgram* dgram() { return dgramSwitch->getDgram(); }
  void sendPacket(const SctpPacketWriter& writer);

  using Sent = SctpSent;
  using SendFailures = SctpSendFailures;
  static constexpr SendFailures kTraceOnly{.fatal = false};
  Sent sendControl(const SctpPacketWriter& writer, const char* name,
                   const SendFailures& failures = {});
  void markWritable();
  void throwIfFailed();
  void handleTransportError(const plat::Exception& e);
  void timeOut();
  bool addQueuedHeartbeat(SctpPacketWriter& writer, int room);
  // Whether a queued heartbeat would ride in a packet with this much room.
  bool heartbeatDue(int room) const;
  void sendShutdownIfDue();
  // A DATA chunk arrived that no reader will take: the owner is gone.
  void abortUnreadData();

  SctpInStream& receiveSide() { return inStream; }
  SctpOutStream& sendSide() { return outStream; }

  bool pmtuProbing = false;

 private:
  ~SctpIo() override;

  struct Registry;

  void sendInit(bool first);
  void handleHandshakeTimer(bool init);
  void processChunks(const SctpCommonHeader& header, Packet packet);
  bool accepts(uint8_t type, uint32_t tag, uint8_t flags) const;
  void onInit(uint32_t tag, Packet chunk);
  void onInitAck(Packet chunk);
  void onCookieEcho(uint32_t tag, Packet chunk);
  void onCookieAck();
  bool onAbort(uint32_t tag, uint8_t flags, Packet chunk);
  void onSack(Packet chunk);
  void enterEstablished();
  // The owner may still be told of the connection (established or its end).
  bool deliversToOwner() const;
  void sendAbort(const char* reason);
  void sendUnrecognizedChunkError(Packet chunk);
  void sendCookieWhileShuttingDownError();
  void fail(const plat::Exception& e);
  // The peer ended the association (SHUTDOWN or ABORT): its owner hears it once.
  void peerEnded();
  // Every timer of the protocol and of both sides (not the owner's notifications).
  void stopProtocolTimers();
  void failProtocolViolation();

  // Heartbeats and path-MTU probing.
  void startHeartbeats();
  void sendMtuProbe();
  void probeFailed(int32_t size, bool definite);
  void updateHeartbeatMode();
  void handleHeartbeatTimer();
  void onHeartbeat(Packet chunk);
  void onHeartbeatAck(Packet chunk);
  int32_t probeTimeoutMs() const;

  // Shutdown.
  void onShutdown(Packet chunk);
  void onShutdownAck();
  void onShutdownComplete(uint32_t tag, uint8_t flags);
  void handleShutdownTimer();
  void handleShutdownGuardTimer();

  plat::OwnerThread owner_;
  int32_t state = kClosed;
  int32_t heartbeatMode = kProbeDue;
  int32_t errorCount = 0;
  bool establishedReported = false;
  std::unique_ptr<plat::Exception> storedError;
  uint16_t localPort;
  uint16_t remotePort;
  uint32_t myTag = 0;
  uint32_t peerTag = 0;
  uint32_t myInitialTsn = 0;
  int32_t handshakeRetries = 0;
  plat::SecretBytes cookieSecret;
  int64_t initSentTime = 0;
  std::vector<uint8_t> peerCookie;
  plat::Timer initTimer{this};
  plat::Timer cookieTimer{this};
  plat::Timer shutdownTimer{this};
  plat::Timer shutdownGuardTimer{this};
  plat::Timer heartbeatTimer{this};
  MtuModel mtuModel;
  int32_t probeSize = 0;
  IoHandler* handler = nullptr;
  bool notifyIfReadable = false;
  bool shutdownRequested = false;
  plat::Timer closeTimer{this};
  plat::Timer readableTimer{this};
  plat::Timer writableTimer{this};
  plat::Timer peerClosedTimer{this};
  bool peerHasEnded = false;
  bool peerCloseTold = false;
  SctpLogger logger;
  SctpInStream inStream;
  SctpOutStream outStream;
  plat::SharedPtr<DgramSwitch> dgramSwitch;
  ProgressCallback* progressCallback = nullptr;
};

}  // namespace io
