// The sealed-datagram receiver over arbitrary datagrams, mixed with properly sealed ones (sent
// with sequence jumps and damage chosen by the input) so that the replay window and the
// sequence rebuilding are reached.

#include <crypto/AesGcmDgram.h>
#include <io/testing/QueueDgram.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const uint8_t kNonce[12] = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};

class Sender : public crypto::AesGcmDgram {
 public:
  using AesGcmDgram::AesGcmDgram;
  using AesGcmDgram::sendSeq;
};

}  // namespace

// Entries: a type byte and a length byte, then that many bytes. Type bit 0: seal them (else
// they are a raw datagram); bits 1-3: move the sender's sequence number on by 2^(4k) - 1;
// bit 4: flip a bit of the sealed datagram.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* wire = new io::testing::QueueDgram;
  auto* senderWire = new io::testing::QueueDgram;
  senderWire->connect(wire);
  crypto::AesGcmDgram receiver{plat::SharedPtr<io::Dgram>(wire)};
  Sender sender{plat::SharedPtr<io::Dgram>(senderWire)};
  receiver.setKey(rdr::Span{16, kKey}, kNonce, crypto::AesGcmDgram::DIR_IN);
  sender.setKey(rdr::Span{16, kKey}, kNonce, crypto::AesGcmDgram::DIR_OUT);
  while (size >= 2) {
    int type = data[0];
    size_t len = std::min<size_t>(data[1], size - 2);
    const uint8_t* body = data + 2;
    if (type & 1) {
      int jump = (type >> 1) & 7;
      if (jump) {
        sender.sendSeq += (uint64_t(1) << (4 * jump)) - 1;
        sender.setKey(rdr::Span{16, kKey}, kNonce, crypto::AesGcmDgram::DIR_OUT);
      }
      io::Packet p{static_cast<int>(len), body};
      sender.send(io::PacketBufs{1, &p});
      if ((type & 16) && !wire->queue.empty()) {
        std::string& d = wire->queue.back();
        d[(type * 7 + len) % d.size()] ^= 1 << (type % 8);
      }
    } else {
      wire->queue.emplace_back(reinterpret_cast<const char*>(body), len);
    }
    for (io::Packet p = receiver.receive(); p.data; p = receiver.receive()) {
    }
    data += 2 + len;
    size -= 2 + len;
  }
  return 0;
}
