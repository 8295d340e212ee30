// Fakes around the connectivity-check engine for its tests and fuzz target: secrets and their
// check MACs, remotes named by plain texts, a sender that records what it sends, and a handler
// that notes the outcome.

#pragma once

#include <hosted/native/IceDgram.h>

#include <crypto/Hmac.h>

#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hosted::test {

// A secret of size bytes, each fill.
inline plat::MBuf<unsigned char> secret(uint8_t fill, int size = ice::kSecretLength) {
  // Fills SecretBytes with size copies of fill and returns them as the MBuf; secret(7) gives
  // kSecretLength bytes, each of value 7.
  plat::SecretBytes s;
  std::vector<unsigned char> bytes(size, fill);
  s.assign(size, bytes.data());
  return s;
}

// The MAC that checks are signed with under that secret.
inline std::unique_ptr<crypto::Hmac> macFor(const plat::MBuf<unsigned char>& s) {
  // The HMAC key is not the secret itself but the key ice::checkKey derives from it, so a test's
  // MAC matches only checks that the engine signs under the same secret.
  plat::MBuf<unsigned char> key = ice::checkKey(rdr::Span{s.size, s.buf});
  return std::make_unique<crypto::Hmac>(256, key.buf, key.size);
}

// A remote candidate known by its text alone.
struct FakeRemote : IceRemote {
  // via may be null, and getToText then returns null as well.
  FakeRemote(std::string endpoint, int family, const char* via)
      : endpoint(std::move(endpoint)), family(family), via(via) {}
  const char* getEndpoint() override { return endpoint.c_str(); }
  int getFamily() override { return family; }
  const char* getViaText() override { return via; }
  const char* getToText() override { return via ? "to-text" : nullptr; }
  int64_t getBandwidth() override { return -1; }
  // Endpoints are compared by their text alone; family and via play no part.
  bool sameEndpoint(IceRemote* other) override { return endpoint == other->getEndpoint(); }

  std::string endpoint;
  int family;
  const char* via;
};

inline IceRemotePtr fakeRemote(const std::string& endpoint, int family = AF_INET,
                               const char* via = nullptr) {
  return IceRemotePtr(new FakeRemote(endpoint, family, via));
}

struct Sent {
  std::string from;
  std::string to;
  std::vector<uint8_t> bytes;
};

// Appends every packet to the caller's log; the vector is held by reference, so it must outlive
// the sender.
struct FakeSender : IceSender {
  FakeSender(std::string local, std::vector<Sent>& log, int family = AF_INET,
             const char* relay = nullptr)
      : local(std::move(local)), log(log), family(family), relay(relay) {}
  void setHandler(Handler* h) override { handler = h; }
  void sendTo(const io::PacketBufs& packet, IceRemote* r) override {
    Sent s{local, r->getEndpoint(), {}};
    // All of the packet's buffers are joined in order into one byte record.
    for (int i = 0; i < packet.count; ++i)
      s.bytes.insert(s.bytes.end(), packet.bufs[i].data,
                     packet.bufs[i].data + packet.bufs[i].length);
    log.push_back(std::move(s));
  }
  // Always succeeds and keeps only the most recent endpoint.
  bool connectTo(IceRemote* r) override {
    connectedTo = r->getEndpoint();
    return true;
  }
  void prepareRemote(IceRemote* r) override { prepared.push_back(r->getEndpoint()); }
  int getMaxPayload() override { return 1200; }
  int64_t getBandwidth(IceRemote*) override { return 5000; }
  const char* getLocalEndpoint() override { return local.c_str(); }
  int getLocalFamily() override { return family; }
  const char* getRelayServerEndpoint() override { return relay; }
  // Gives a relayed endpoint only when a relay server was given, in step with
  // getRelayServerEndpoint.
  const char* getRelayedEndpoint() override { return relay ? "relayed:1" : nullptr; }
  rdr::Span getRelayBuffer() override { return rdr::Span{}; }
  // Two senders share a transport only if they are the same object.
  bool sameTransport(IceSender* other) override { return other == this; }
  bool pathMtuProbing() override { return false; }

  std::string local;
  std::vector<Sent>& log;
  int family;
  const char* relay;
  Handler* handler = nullptr;
  std::string connectedTo;
  std::vector<std::string> prepared;
};

// Counts successes and keeps the text of each failure, so a test can check that exactly one
// outcome happened.
struct IceOutcome : IceHandler {
  void iceSucceeded() override { ++succeeded; }
  void iceFailed(const plat::Exception& e) override { failures.push_back(e.str()); }
  int succeeded = 0;
  std::vector<std::string> failures;
};

}  // namespace hosted::test
