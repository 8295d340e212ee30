/*
 * Wraps an inner datagram transport with per-packet sealing and replay protection. Each outgoing
 * packet is the low 32 bits of a 64-bit send counter (big-endian), then the sealed payload, then
 * the tag. receive rebuilds the full number relative to the last accepted one, rejects old or
 * repeated numbers with a bitmap window, and opens the packet. The number is marked only when open
 * succeeds. Handler registration with the inner transport follows this object's own handler, and
 * the size and bandwidth figures subtract overhead().
 */
#include <crypto/TaggedDgram.h>

#include <rdr/BigEndian.h>

#include <plat/Assertion.h>

#include <algorithm>

namespace crypto {

namespace {
constexpr int kMaxDatagram = 65535;
// Number of 32-bit words in the replay bitmap.
constexpr int kWords = TaggedDgram::kWindow / 32;
}  // namespace

TaggedDgram::TaggedDgram(plat::SharedPtr<io::Dgram> inner_, int tagLen)
    : io::DgramWrapper(inner_.get()), innerHold(std::move(inner_)), tagLen(tagLen) {
  // Initial buffers at most 1500 bytes; larger packets grow them through prepare.
  int size = std::clamp(inner->getMaxPayload(), 0, 1500);
  // At least one byte, so that an empty payload still comes with a pointer.
  recvBuf.resize(std::max(size, 1));
  sendBuf.resize(std::max(size, 1));
}

TaggedDgram::~TaggedDgram() {
  // Unregisters only when this object registered itself with the inner transport.
  if (handler) inner->setHandler(nullptr);
}

void TaggedDgram::send(const io::PacketBufs& bufs) {
  int64_t total = 0;
  for (int i = 0; i < bufs.count; ++i)
    total += bufs.bufs[i].length;
  PLAT_ASSERT(total <= kMaxDatagram);
  int len = static_cast<int>(total) + overhead();
  if (sendBuf.size < len) sendBuf.prepare(len);
  uint8_t* p = sendBuf.buf;
  // Only the low 32 bits go on the wire; the receiver reconstructs the rest.
  rdr::storeU32(p, static_cast<uint32_t>(sendSeq));
  // Layout matches receive: 4-byte header at p, payload at p + 4, tag at p + 4 + total.
  seal(bufs, rdr::Span{4, p}, p + 4, p + 4 + total);
  // Advanced after sealing, so each number is used for one packet only.
  ++sendSeq;
  io::Packet packet{len, p};
  inner->send(io::PacketBufs{1, &packet});
}

io::Packet TaggedDgram::receive() {
  for (;;) {
    io::Packet packet = inner->receive();
    // An empty packet with null data means nothing more is available; it is passed up as is.
    if (packet.length == 0 && !packet.data) return io::Packet{};
    // Too short or too long packets are dropped and the loop reads the next one.
    if (packet.length < overhead() || packet.length > kMaxDatagram) continue;

    const uint8_t* p = packet.data;
    uint32_t seq32 = rdr::loadU32(p);
    // Signed 32-bit distance from the last accepted number: lastSeq 0x100000005 and seq32 3 give
    // delta -2 and seq 0x100000003. lastSeq 0xFFFFFFFE and seq32 1 give delta 3 and seq
    // 0x100000001.
    int32_t delta = static_cast<int32_t>(seq32 - static_cast<uint32_t>(lastSeq));
    uint64_t seq;
    if (delta < 0) {
      uint64_t back = static_cast<uint64_t>(-int64_t(delta));
      // A distance reaching below zero cannot be a sent number.
      if (back > lastSeq) continue;
      seq = lastSeq - back;
    } else {
      // Beyond 2^64 - 2^32 the number could wrap: the stream must end long before.
      if (lastSeq + uint64_t(delta) > ~uint64_t(0) - 0xffffffffull) continue;
      seq = lastSeq + uint64_t(delta);
    }
    if (isReplay(seq)) continue;

    int n = packet.length - overhead();
    if (recvBuf.size < n) recvBuf.prepare(n);
    if (!open(rdr::Span{n, p + 4}, rdr::Span{4, p}, recvBuf.buf, rdr::Span{tagLen, p + 4 + n}, seq))
      continue;
    // Marked only after open succeeds, so a forged packet cannot move lastSeq or the window.
    markReceived(seq);
    return io::Packet{n, recvBuf.buf};
  }
}

bool TaggedDgram::isReplay(uint64_t seq) const {
  // Numbers below the window are treated as replays; numbers past its end count as unseen.
  if (seq < windowBase) return true;
  uint64_t pos = seq - windowBase;
  if (pos >= kWindow) return false;
  return (window[pos / 32] >> (pos % 32)) & 1;
}

void TaggedDgram::markReceived(uint64_t seq) {
  // The reference for decoding is the last accepted number, which may be lower than the highest
  // one seen.
  lastSeq = seq;
  if (seq >= windowBase + kWindow) {
    // Slide so that seq falls in the last word.
    uint64_t newFirst = seq / 32 - (kWords - 1);
    // The window slides so that seq lands in its last word. Words still inside the new range are
    // shifted down; the rest start cleared.
    uint64_t oldFirst = windowBase / 32;
    uint32_t moved[kWords] = {};
    // If the new first word lies past every old word, nothing is kept.
    if (newFirst < oldFirst + kWords) {
      uint64_t shift = newFirst - oldFirst;
      for (uint64_t w = shift; w < kWords; ++w)
        moved[w - shift] = window[w];
    }
    std::copy(moved, moved + kWords, window);
    // windowBase stays a multiple of 32.
    windowBase = newFirst * 32;
  }
  int64_t pos = static_cast<int64_t>(seq - windowBase);
  PLAT_ASSERT(pos >= 0);
  window[pos / 32] |= 1u << (pos % 32);
}

void TaggedDgram::setHandler(io::DgramHandler* h) {
  // The inner transport is told only on a change between having and not having a handler.
  if (!handler && h)
    inner->setHandler(this);
  else if (handler && !h)
    inner->setHandler(nullptr);
  handler = h;
}

void TaggedDgram::dgramReadable(io::Dgram*) {
  if (handler) handler->dgramReadable(this);
}

int TaggedDgram::getMaxPayload() {
  // Clamped so that a small inner payload does not give a negative figure.
  return std::max(inner->getMaxPayload() - overhead(), 0);
}

int TaggedDgram::getPayloadEstimate() {
  return std::max(inner->getPayloadEstimate() - overhead(), 0);
}

void TaggedDgram::setPayloadEstimate(int n) {
  // Adds the overhead back, the inverse of getPayloadEstimate.
  inner->setPayloadEstimate(n + overhead());
}

int64_t TaggedDgram::getBandwidth() {
  int payload = getMaxPayload();
  // Without a payload there is no share to take off: no figure.
  if (payload <= 0) return -1;
  return io::Dgram::scaleForOverhead(inner->getBandwidth(), payload, overhead());
}

}  // namespace crypto
