// Connectivity-check packets from the peer, against the engine in either role. Most inputs are
// signed here with the peer's key, so that the pair states, discovery and activation are reached
// and not only the MAC check. The engine must answer only with well-formed packets signed with
// its own key, and report its outcome at most once.
//
// Input: a first byte (bit 0 controlled role, bit 1 discovery), then records of a control byte,
// a length and that many bytes. Control bits 0-1 pick the source endpoint (3 means a new one),
// bit 2 signs the bytes as a check body, bit 3 lets length x 10 ms pass instead of a packet,
// bit 4 puts the id of the engine's last packet where the body answers a request.

#include <hosted/native/IceDgram.h>
#include <hosted/native/tests/FakeIce.h>

#include <crypto/Hmac.h>

#include <io/testing/LossyLink.h>

#include <plat/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hosted;
  if (size < 1 || size > 20000) return 0;
  io::testing::SimClock sim;
  static std::unique_ptr<crypto::Hmac> ownMac = test::macFor(test::secret(1));
  static std::unique_ptr<crypto::Hmac> peerMac = test::macFor(test::secret(2));

  std::vector<test::Sent> sent;
  IceSenderPtr sender(new test::FakeSender("local", sent));
  test::IceOutcome outcome;
  int newSources = 0;
  {
    IceDgram dgram(data[0] & 1 ? IceDgram::ICE_CONTROLLED : IceDgram::ICE_CONTROLLER, nullptr,
                   data[0] & 2, &outcome);
    dgram.start({sender}, {test::fakeRemote("r0"), test::fakeRemote("r1")}, test::secret(1),
                test::secret(2));
    size_t at = 1;
    while (at + 2 <= size) {
      const uint8_t control = data[at];
      const int length = data[at + 1];
      at += 2;
      if (control & 8) {
        sim.runFor(length * 10 * plat::kTicksPerMs);
        continue;
      }
      const int n = int(std::min<size_t>(length, size - at));
      std::vector<uint8_t> packet(data + at, data + at + n);
      at += n;
      if ((control & 16) && !sent.empty()) {
        const int offset = packet.size() >= 2 && packet[1] == ice::kRequestReply ? 19 : 2;
        if (int(packet.size()) >= offset + ice::kIdLength)
          memcpy(packet.data() + offset, sent.back().bytes.data() + 2, ice::kIdLength);
      }
      if (control & 4) {
        uint8_t digest[32];
        peerMac->reset();
        peerMac->update(packet.data(), int(packet.size()));
        peerMac->finish(digest, sizeof(digest));
        packet.insert(packet.end(), digest, digest + ice::kMacLength);
      }
      const int source = control & 3;
      IceRemotePtr from = test::fakeRemote(source == 3 ? "new" + std::to_string(newSources++)
                                                       : "r" + std::to_string(source % 2));
      auto* fake = static_cast<test::FakeSender*>(sender.get());
      if (fake->handler)
        fake->handler->packetReceived(sender.get(), io::Packet{int(packet.size()), packet.data()},
                                      from);
    }
    sim.runFor(10000 * plat::kTicksPerMs);
  }
  if (static_cast<test::FakeSender*>(sender.get())->handler) abort();
  for (const test::Sent& s : sent) {
    ice::Check check;
    if (!ice::readCheck(io::Packet{int(s.bytes.size()), s.bytes.data()}, *ownMac, check)) abort();
  }
  if (outcome.succeeded + outcome.failures.size() > 1) abort();
  return 0;
}
