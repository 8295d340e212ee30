// The connectivity checks of a peer-to-peer cloud connection, and then the datagram path they
// chose. Every pair of a local sender and a remote candidate of the same family is probed with
// authenticated check packets, paced so that routers that throttle new port mappings are not
// flooded; once a pair has exchanged a request and a reply in both directions, the controlling
// side activates the best such pair and the controlled side confirms. From then on the object
// is the io::Dgram and io::DgramSwitch of that pair: the SCTP association (and the RTP channel)
// send through it, and what arrives with a registered port header goes to its acceptor.
//
// Check packet: 0x32, a type (0 request, 1 reply, 2 request and reply), 16-byte request id and a
// flag, for type 2 the answered id and flag, then the first 16 bytes of HMAC-SHA-256 over all
// that. The MAC keys are derived from the two 16-byte secrets of the offer exchange: packets go
// out under the local secret's key and are accepted under the peer's.
//
// Owner thread only: senders, timers and the handler all run on the loop of one thread.

#pragma once

#include <hosted/native/IceSender.h>

#include <io/Dgram.h>
#include <io/DgramSwitch.h>

#include <plat/ConfigParameter.h>
#include <plat/MBuf.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <rdr/Span.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace crypto {
class Hmac;
}

namespace hosted {

extern plat::IntParameter hostedIceInterval;
extern plat::IntParameter hostedIceHandshakes;

// The outcome of the checks, reported once. Either call may destroy the IceDgram.
class IceHandler {
 public:
  virtual ~IceHandler() = default;
  // A pair is active and both ends agree on it: the IceDgram now carries data.
  virtual void iceSucceeded() = 0;
  virtual void iceFailed(const plat::Exception& e) = 0;
};

// The wire form of the check packets, apart from the engine so that it can be tested and fuzzed
// on its own.
namespace ice {

inline constexpr uint8_t kCheckMagic = 0x32;
inline constexpr int kIdLength = 16;
inline constexpr int kMacLength = 16;
inline constexpr int kShortLength = 35;  // request, reply
inline constexpr int kLongLength = 52;   // request and reply
inline constexpr int kSecretLength = 16;

enum CheckType : uint8_t { kRequest = 0, kReply = 1, kRequestReply = 2 };

struct Check {
  uint8_t type = kRequest;
  // Request (and request and reply): the sender's id and its active flag. Reply: the answered
  // id and its flag echoed.
  uint8_t id[kIdLength] = {};
  uint8_t flag = 0;
  // Request and reply only: the answered request.
  uint8_t answeredId[kIdLength] = {};
  uint8_t answeredFlag = 0;
};

// The 64-byte MAC key of a 16-byte secret; a secret of any other length throws.
plat::MBuf<unsigned char> checkKey(rdr::Span secret);

// Writes the packet with its MAC into out (kLongLength bytes at least); returns its length.
int writeCheck(const Check& check, crypto::Hmac& mac, uint8_t* out);
// True, with the fields, for a packet of the right length and type whose MAC verifies.
bool readCheck(io::Packet packet, crypto::Hmac& mac, Check& out);

}  // namespace ice

class IceDgram : public io::Dgram,
                 public io::DgramSwitch,
                 private plat::Timer::Callback,
                 private IceSender::Handler {
 public:
  enum Role { ICE_CONTROLLER = 0, ICE_CONTROLLED = 1 };
  // Remote candidates taken from one answer, and at most from discovery.
  static constexpr int kMaxRemotes = 20;
  static constexpr int kDirectWaitMs = 1000;
  static constexpr int kActivationRetryMs = 200;
  static constexpr int kGraceMs = 1500;

  // localEndpoint may be null; the handler must outlive the checks.
  IceDgram(int role, const char* localEndpoint, bool discovery, IceHandler* handler);
  ~IceDgram() override;
  IceDgram(const IceDgram&) = delete;
  IceDgram& operator=(const IceDgram&) = delete;

  void setPeerNames(const char* peerName, const char* peerAddress);

  // Pairs every sender with every remote of its family and starts the checks; this object
  // becomes each sender's handler. Both secrets must be 16 bytes, else it throws before
  // anything starts.
  void start(const std::vector<IceSenderPtr>& senders, const std::vector<IceRemotePtr>& remotes,
             const plat::MBuf<unsigned char>& localSecret,
             const plat::MBuf<unsigned char>& peerSecret);
  // Ends the checks without a report; an active path keeps working.
  void stop();

  // The active pair, as the cloud connection describes its path; null (empty) without one.
  const char* getPairPeerText();
  const char* getPairToText();
  const char* getPairViaText();
  rdr::Span getPairRelayBuffer();
  IceSender* getActiveSender();
  bool isStopped() const { return stopped; }

  // io::Dgram: the active pair's transport.
  void send(const io::PacketBufs& bufs) override;
  void sendBatch(const io::PacketBufs* datagrams, int count, int& sent) override;
  io::Packet receive() override;
  void setHandler(io::DgramHandler* handler) override;
  const char* getPeerName() override;
  const char* getDescription() override { return getPeerName(); }
  const char* getPeerEndpoint() override { return getPeerName(); }
  const char* getPeerAddress() override;
  const char* getLocalEndpoint() override;
  int getMaxPayload() override;
  int getPayloadEstimate() override { return payloadEstimate; }
  void setPayloadEstimate(int n) override;
  int64_t getRtt() override { return rtt; }
  void setRtt(int64_t value) override { rtt = value; }
  int64_t getBandwidth() override;

  // io::DgramSwitch
  void addAcceptor(io::PacketAcceptor* acceptor, uint16_t localPort, uint16_t remotePort,
                   bool add) override;
  io::Dgram* getDgram() override { return this; }

 private:
  struct Pair;
  using PairPtr = plat::SharedPtr<Pair>;

  bool timerFired(plat::Timer* timer) override;
  void packetReceived(IceSender* sender, io::Packet packet, const IceRemotePtr& source) override;
  void packetTooLarge(IceSender* sender, const io::DgramFragException& e) override;
  void receiveFailed(IceSender* sender, const plat::Exception& e) override;

  PairPtr makePair(const IceSenderPtr& sender, int senderIndex, const IceRemotePtr& remote,
                   int remoteIndex);
  void sortChecking();
  bool discover(const IceRemotePtr& source);
  PairPtr findPair(IceSender* sender, IceRemote* source);
  void pace();
  void processCheck(const PairPtr& pair, const ice::Check& check);
  // False when the handler was told (this object may be gone).
  bool requestPart(const PairPtr& pair, const uint8_t* id, uint8_t flag);
  void replyPart(const PairPtr& pair, const uint8_t* id, uint8_t flag);
  void exchanged(const PairPtr& pair);
  void activateControlling();
  // True when it activated and told the handler.
  bool activateControlled(const PairPtr& pair);
  void checksDone();
  void transportError(IceSender* sender, const plat::Exception& e);
  void fail(const plat::Exception& e);
  void releaseUnusedSenders();

  void sendRequest(Pair& pair);
  void sendReply(Pair& pair, const uint8_t* id, uint8_t flag);
  void sendRequestAndReply(Pair& pair, const uint8_t* id, uint8_t flag);
  void sendCheck(Pair& pair, const ice::Check& check);

  bool isRelayed(const Pair& pair) const;
  static bool before(const PairPtr& a, const PairPtr& b);

  plat::OwnerThread owner;
  plat::String peerName;
  plat::String peerAddress;
  plat::String localEndpoint;
  int role;
  bool discovery;
  IceHandler* iceHandler;
  std::unique_ptr<crypto::Hmac> sendMac;
  std::unique_ptr<crypto::Hmac> verifyMac;
  std::vector<IceSenderPtr> senders;
  std::vector<PairPtr> checking;
  std::vector<PairPtr> exchangedPairs;
  PairPtr active;
  std::vector<IceRemotePtr> remotes;
  plat::Timer paceTimer{this};
  plat::Timer directWaitTimer{this};
  plat::Timer activationTimer{this};
  plat::Timer graceTimer{this};
  int pass = 0;
  int activationAttempts = 0;
  bool stopped = false;
  io::PortAcceptors acceptors;
  int payloadEstimate = 0;
  int64_t rtt = 0;
};

}  // namespace hosted
