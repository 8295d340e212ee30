// An authenticated datagram path over an unreliable one. Each datagram carries
//   U32 sequence (low 32 bits of the sender's 64-bit count), the sealed payload, tagLen bytes
// of tag. Forged, damaged, replayed and too old datagrams are dropped without a sound; the
// sizes the inner path reports shrink by the overhead. The sealing is left to a subclass.

#pragma once

#include <io/Dgram.h>

#include <plat/MBuf.h>
#include <plat/SharedPtr.h>

namespace crypto {

class TaggedDgram : public io::DgramWrapper, public io::DgramHandler {
 public:
  // Sequence numbers accepted below the newest one.
  static constexpr int kWindow = 256;

  TaggedDgram(plat::SharedPtr<io::Dgram> inner, int tagLen);
  ~TaggedDgram() override;

  void send(const io::PacketBufs& bufs) override;
  // The next authentic payload, valid until the next call; length 0 and null when none waits.
  io::Packet receive() override;
  void setHandler(io::DgramHandler* handler) override;
  int getMaxPayload() override;
  int getPayloadEstimate() override;
  void setPayloadEstimate(int n) override;
  int64_t getBandwidth() override;

  void dgramReadable(io::Dgram* from) override;

 protected:
  // Encrypts the payload pieces to out and writes the tag; header holds the 4 sequence bytes.
  virtual void seal(const io::PacketBufs& bufs, rdr::Span header, uint8_t* out, uint8_t* tag) = 0;
  // Decrypts body to out and answers whether the tag is authentic.
  virtual bool open(rdr::Span body, rdr::Span header, uint8_t* out, rdr::Span tag,
                    uint64_t seq) = 0;

  bool isReplay(uint64_t seq) const;
  void markReceived(uint64_t seq);

  uint64_t sendSeq = 0;

 private:
  int overhead() const { return tagLen + 4; }

  plat::SharedPtr<io::Dgram> innerHold;
  int tagLen;
  uint64_t lastSeq = 0;
  uint64_t windowBase = 0;
  uint32_t window[kWindow / 32] = {};
  io::DgramHandler* handler = nullptr;
  plat::MBuf<uint8_t> recvBuf;
  plat::MBuf<uint8_t> sendBuf;
};

}  // namespace crypto
