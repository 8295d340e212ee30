/*
 * Tests an encrypting, authenticating wrapper around a datagram path by running two wrapped ends
 * over a connected pair of queues. Link keys each end to send under one nonce base and receive
 * under the other. It exposes the inner queues so tests can read the wire bytes sent and push
 * altered, cut or replayed copies into the receiving queue, then check what receive() hands back.
 * The tests fix the wire form: a 4-byte big-endian sequence header and 16 bytes of tag around the
 * payload, which Python's AES-GCM opens with nonce base plus sequence.
 */
#include <crypto/AesGcmDgram.h>

#include <plat/tests/Peer.h>

#include <io/testing/QueueDgram.h>
#include "Hex.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace crypto {
namespace {

using io::testing::QueueDgram;
using test::hex;
using test::span;
using test::unhex;

// One key for both directions, with a separate nonce base for each direction.
const std::string kKey = unhex("4c7a0b4f34c1c0f69e4d2e1a8c6f3b5d");
const std::string kNonceA = unhex("0102030405060708090a0b0c");
const std::string kNonceB = unhex("f1f2f3f4f5f6f7f8f9fafbfc");

const uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// Gives the tests the sender's sequence number.
class TestDgram : public AesGcmDgram {
 public:
  using AesGcmDgram::AesGcmDgram;
  using AesGcmDgram::sendSeq;
};

// Two ends over a queue pair: a sends with nonce A, b receives with it, and the other way with B.
struct Link {
  // innerA and innerB keep the raw queue pointers only for inspection; ownership passes to the
  // SharedPtr given to each wrapper. Connecting the queues both ways makes a's sends land in
  // innerB->queue, which b reads, and also recorded in innerA->sent.
  Link() {
    auto* qa = new QueueDgram;
    auto* qb = new QueueDgram;
    qa->connect(qb);
    qb->connect(qa);
    innerA = qa;
    innerB = qb;
    a = std::make_unique<TestDgram>(plat::SharedPtr<io::Dgram>(qa));
    b = std::make_unique<TestDgram>(plat::SharedPtr<io::Dgram>(qb));
    // Each direction is keyed on both ends with the same nonce base: A from a to b, B from b to a.
    a->setKey(span(kKey), bytes(kNonceA), AesGcmDgram::DIR_OUT);
    b->setKey(span(kKey), bytes(kNonceA), AesGcmDgram::DIR_IN);
    b->setKey(span(kKey), bytes(kNonceB), AesGcmDgram::DIR_OUT);
    a->setKey(span(kKey), bytes(kNonceB), AesGcmDgram::DIR_IN);
  }
  void send(const std::string& payload) {
    io::Packet p = span(payload);
    a->send(io::PacketBufs{1, &p});
  }
  // Everything b accepts now.
  std::vector<std::string> received() {
    // Loops until receive() returns null data; an empty payload comes back with non-null data and
    // length 0, so it is collected and does not end the loop.
    std::vector<std::string> got;
    for (io::Packet p = b->receive(); p.data; p = b->receive())
      got.emplace_back(reinterpret_cast<const char*>(p.data), p.length);
    return got;
  }

  QueueDgram* innerA;
  QueueDgram* innerB;
  std::unique_ptr<TestDgram> a, b;
};

TEST(AesGcmDgram, SealsAndOpens) {
  Link link;
  link.send("hello");
  link.send("");
  // Each datagram carries 20 bytes of overhead, the 4-byte sequence header and the tag: "hello"
  // gives 25 bytes and the empty payload exactly 20. Sequence numbers start at 0 and rise by one
  // per send.
  EXPECT_EQ(link.innerA->sent[0].size(), 5u + 20);
  EXPECT_EQ(hex(link.innerA->sent[0].substr(0, 4)), "00000000");
  EXPECT_EQ(hex(link.innerA->sent[1].substr(0, 4)), "00000001");
  EXPECT_EQ(link.innerA->sent[1].size(), 20u);
  io::Packet p = link.b->receive();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data), p.length), "hello");
  // A datagram of exactly the overhead is an empty payload, not "none waiting".
  p = link.b->receive();
  EXPECT_EQ(p.length, 0);
  EXPECT_NE(p.data, nullptr);
  p = link.b->receive();
  EXPECT_EQ(p.length, 0);
  EXPECT_EQ(p.data, nullptr);
}

// Pieces of odd lengths make the same datagram as the same bytes in one piece.
TEST(AesGcmDgram, PiecesEqualOnePiece) {
  Link one, pieces;
  // With a fixed seed, the 28-byte payload is split 5, 20, 3, so the middle piece crosses the
  // 16-byte AES block boundary.
  std::mt19937 rng(2);
  std::string payload = test::randomBytes(rng, 5 + 20 + 3);
  one.send(payload);
  io::Packet parts[] = {{5, bytes(payload)}, {20, bytes(payload) + 5}, {3, bytes(payload) + 25}};
  pieces.a->send(io::PacketBufs{3, parts});
  // Both links share key and nonce base and start at sequence 0, so their first datagrams must be
  // the same bytes.
  EXPECT_EQ(one.innerA->sent[0], pieces.innerA->sent[0]);
  std::string many = test::randomBytes(rng, 100);
  std::vector<io::Packet> singles;
  for (int i = 0; i < 100; ++i)
    singles.push_back(io::Packet{1, bytes(many) + i});
  // A hundred one-byte pieces make one datagram, received after the first.
  pieces.a->send(io::PacketBufs{100, singles.data()});
  EXPECT_EQ(pieces.received(), (std::vector<std::string>{payload, many}));
}

TEST(AesGcmDgram, DropsForgedDamagedShortAndReplayed) {
  Link link;
  link.send("first");
  std::string good = link.innerB->queue.front();
  // The damaged copies are cut to 19 bytes, below the 20 of overhead, given one byte more, or
  // given one byte less; then every byte, header included, gets one bit flipped.
  std::vector<std::string> bad = {good.substr(0, 19), good + "x", good.substr(0, good.size() - 1)};
  for (size_t i = 0; i < good.size(); ++i) {
    std::string flipped = good;
    flipped[i] ^= 0x10;
    bad.push_back(flipped);
  }
  for (const std::string& d : bad)
    link.innerB->queue.push_back(d);
  // good is still first in b's queue, so "first" is accepted once and this later copy is a replay.
  // Every bad copy and the replay must be dropped without blocking "second".
  link.innerB->queue.push_back(good);  // a replay
  link.send("second");
  EXPECT_EQ(link.received(), (std::vector<std::string>{"first", "second"}));
}

// Datagrams arriving in any order inside the window are accepted once; those 256 or more below
// the newest are dropped.
TEST(AesGcmDgram, ReplayWindow) {
  Link link;
  for (int i = 0; i < 600; ++i)
    link.send(std::to_string(i));
  std::vector<std::string> wire(link.innerB->queue.begin(), link.innerB->queue.end());
  link.innerB->queue.clear();
  // Queues the chosen sequence numbers in the given order and returns what b accepts.
  auto deliver = [&](std::initializer_list<int> seqs) {
    for (int s : seqs)
      link.innerB->queue.push_back(wire[s]);
    std::vector<std::string> got;
    for (const std::string& g : link.received())
      got.push_back(g);
    return got;
  };
  // The second copies of 3 and 5 are dropped. 0 is accepted although it is older than 5.
  EXPECT_EQ(deliver({5, 3, 4, 3, 0, 5}), (std::vector<std::string>{"5", "3", "4", "0"}));
  // Once 300 is the newest, 44 and 45 lie too far below it and are dropped. 100 and 299 are
  // accepted, and the second 300 is a duplicate.
  EXPECT_EQ(deliver({300, 44, 45, 100, 299, 300}), (std::vector<std::string>{"300", "100", "299"}));
  // The same holds with 599 as the newest: 343 and 344 are dropped, 400 and 598 accepted.
  EXPECT_EQ(deliver({599, 343, 344, 400, 598}), (std::vector<std::string>{"599", "400", "598"}));
  std::vector<int> shuffled;
  for (int i = 500; i < 598; ++i)
    shuffled.push_back(i);
  // 500 to 597 are all unseen and lie within 99 of 599, so each is accepted whatever the order.
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
  for (int s : shuffled)
    link.innerB->queue.push_back(wire[s]);
  std::vector<std::string> got = link.received();
  EXPECT_EQ(got.size(), shuffled.size());
}

// The 4 sequence bytes wrap after 2^32 datagrams; the 64-bit number, and with it the nonce, goes
// on counting, and the receiver rebuilds it.
TEST(AesGcmDgram, SequenceWrap) {
  Link link;
  // Each step stays below 2^31, the furthest a receiver can follow.
  for (uint64_t jump :
       {uint64_t(1) << 30, (uint64_t(1) << 31) + (uint64_t(1) << 29), (uint64_t(1) << 32) - 2}) {
    // The three jumps send at 2^30, 2^31+2^29 and 2^32-2, each step under 2^31. w0 then goes out
    // at 2^32-1 (header ffffffff, sent[3]) and w1 at 2^32 (header 00000000, sent[4]). After w3 at
    // 2^32+2, sendSeq is 2^32+3.
    link.a->sendSeq = jump;
    link.a->setKey(span(kKey), bytes(kNonceA), AesGcmDgram::DIR_OUT);
    link.send("jump");
  }
  for (int i = 0; i < 4; ++i)
    link.send("w" + std::to_string(i));
  EXPECT_EQ(link.received(),
            (std::vector<std::string>{"jump", "jump", "jump", "w0", "w1", "w2", "w3"}));
  EXPECT_EQ(hex(link.innerA->sent[3].substr(0, 4)), "ffffffff");
  EXPECT_EQ(hex(link.innerA->sent[4].substr(0, 4)), "00000000");
  EXPECT_EQ(link.a->sendSeq, (uint64_t(1) << 32) + 3);
}

// Python opens our datagrams with nonce base + s and seals its own the same way.
TEST(AesGcmDgram, InteroperatesWithPython) {
  Link link;
  // a sends at 2^32-1 and 2^32, so Python sees headers ffffffff and 00000000 and needs the full
  // sequence number to form each nonce.
  link.a->sendSeq = (uint64_t(1) << 32) - 1;
  link.a->setKey(span(kKey), bytes(kNonceA), AesGcmDgram::DIR_OUT);
  link.send("before the wrap");
  link.send("after the wrap");
  std::vector<std::string> lines;
  uint64_t seq = (uint64_t(1) << 32) - 1;
  for (const std::string& d : link.innerA->sent)
    lines.push_back(std::to_string(seq++) + " " + hex(d));
  // The last line asks Python to seal "from python" at sequence 7 under base B, the base a
  // receives with. The 4 header bytes are also the additional data.
  lines.push_back("7 " + hex(std::string("from python")));
  std::vector<std::string> python = plat::test::runPython(
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "key, base = bytes.fromhex('" +
          hex(kKey) + "'), bytes.fromhex('" + hex(kNonceB) +
          "')\n"
          "def nonce(b, s): return ((int.from_bytes(b, 'little') + s) % (1 << 96)).to_bytes(12, "
          "'little')\n"
          "lines = sys.stdin.read().split('\\n')[:-1]\n"
          "for line in lines[:-1]:\n"
          "    s, d = line.split(); s, d = int(s), bytes.fromhex(d)\n"
          "    a = bytes.fromhex('" +
          hex(kNonceA) +
          "')\n"
          "    print(AESGCM(key).decrypt(nonce(a, s), d[4:], d[:4]).decode())\n"
          "s, p = lines[-1].split(); s = int(s); hdr = s.to_bytes(4, 'big')\n"
          "print((hdr + AESGCM(key).encrypt(nonce(base, s), bytes.fromhex(p), hdr)).hex())\n",
      lines);
  ASSERT_EQ(python.size(), 3u);
  EXPECT_EQ(python[0], "before the wrap");
  EXPECT_EQ(python[1], "after the wrap");
  link.innerA->queue.push_back(unhex(python[2]));
  io::Packet p = link.a->receive();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data), p.length), "from python");
}

TEST(AesGcmDgram, SizesRatesAndForwarding) {
  Link link;
  link.innerA->bandwidth = 1000000;
  EXPECT_EQ(link.a->getMaxPayload(), 1452);
  // The inner bandwidth less the overhead's share, in integer arithmetic: 1000000 - 20000000/1452
  // = 1000000 - 13774 = 986226.
  EXPECT_EQ(link.a->getBandwidth(), 1000000 - 1000000 * 20 / 1452);
  link.a->setPayloadEstimate(1000);
  // The estimate goes down with the overhead added, 1000 + 20, and reads back without it.
  EXPECT_EQ(link.innerA->estimate, 1020);
  EXPECT_EQ(link.a->getPayloadEstimate(), 1000);
  link.innerA->bandwidth = -1;
  EXPECT_EQ(link.a->getBandwidth(), -1);
  link.innerA->maxPayload = 10;
  // An inner maximum below the 20 bytes of overhead leaves no payload, and the bandwidth is then
  // reported as -1 even when the inner path gives one.
  EXPECT_EQ(link.a->getMaxPayload(), 0);
  link.innerA->bandwidth = 5000;
  EXPECT_EQ(link.a->getBandwidth(), -1);
  EXPECT_STREQ(link.a->getPeerName(), "peer::1");
  EXPECT_STREQ(link.a->getPeerEndpoint(), "peer::1");
  EXPECT_STREQ(link.a->getLocalEndpoint(), "local::2");
}

// Counts readiness calls and keeps the Dgram each call named.
struct Counter : io::DgramHandler {
  void dgramReadable(io::Dgram* from) override {
    ++calls;
    last = from;
  }
  int calls = 0;
  io::Dgram* last = nullptr;
};

// The wrapper registers with its inner path while it has a handler, passes readiness on, and
// leaves the inner path to its other owners.
TEST(AesGcmDgram, HandlerAndOwnership) {
  auto* inner = new QueueDgram;
  plat::SharedPtr<io::Dgram> hold(inner);
  Counter counter;
  {
    AesGcmDgram d(hold);
    d.setHandler(&counter);
    // Setting a handler registers the wrapper itself with the inner path, and readiness from the
    // inner path is passed on naming the wrapper, not the queue.
    EXPECT_EQ(inner->handler, &d);
    inner->handler->dgramReadable(inner);
    EXPECT_EQ(counter.calls, 1);
    EXPECT_EQ(counter.last, &d);
    d.setHandler(nullptr);
    EXPECT_EQ(inner->handler, nullptr);
    // Registered again so that the end of the scope shows destruction unregisters too.
    d.setHandler(&counter);
  }
  EXPECT_EQ(inner->handler, nullptr);
  // Once the wrapper is gone, only hold still refers to the queue.
  EXPECT_TRUE(hold.unique());
}

}  // namespace
}  // namespace crypto
