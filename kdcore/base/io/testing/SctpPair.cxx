/*
 * SctpEnd is the handler of one SctpIo. It sends a counted run of a repeating byte pattern and
 * checks what it reads against the same pattern by offset, noting corruption, end of stream and
 * errors. A Tap sits between a port switch and a LossyLink end: it can refuse packets or drop them
 * silently, and it records what passes. SctpPair builds the link, then the taps, then the
 * switches, and open creates associations on a fixed port. established holds once both ends have
 * had ioWritable.
 */
#include <io/testing/SctpPair.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace io::testing {

void SctpEnd::send(int64_t count) {
  toSend += count;
  if (io && writable) pump();
}

// The table is one period plus one run long, so the pointer for any offset has at least
// kPatternRun bytes after it. Example: offset kPatternPeriod + 3 maps to table + 3.
const uint8_t* SctpEnd::patternAt(int64_t i) {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(kPatternPeriod + kPatternRun);
    for (size_t j = 0; j < t.size(); ++j)
      t[j] = patternByte(static_cast<int64_t>(j));
    return t;
  }();
  return table.data() + i % kPatternPeriod;
}

// Each pass stops when all is written or when the stream holds pendingLimit bytes unsent. A full
// output ends the pass quietly, and the next ioWritable resumes it.
void SctpEnd::pump() {
  rdr::OutStream* out = io->getOutStream();
  try {
    while (written < toSend && out->bytesPending() < pendingLimit) {
      int n = static_cast<int>(std::min<int64_t>(toSend - written, 16384));
      out->writeBytes(patternAt(written), n);
      written += n;
      out->flush();
    }
  } catch (rdr::OutStreamFull&) {
  }
}

void SctpEnd::ioReadable(Io* from) {
  rdr::InStream* in = from->getInStream();
  try {
    // Each step takes at most kPatternRun bytes, so the comparison stays inside the pattern table.
    // The checkpoint is set after each piece is consumed.
    while (int n = in->available(kPatternRun, false)) {
      const uint8_t* p = in->getPtr();
      if (std::memcmp(p, patternAt(received), static_cast<size_t>(n)) != 0) corrupt = true;
      in->setptr(p + n);
      received += n;
      in->setCheckpoint();
    }
  } catch (rdr::EndOfStream&) {
    endOfStream = true;
  } catch (plat::Exception& e) {
    readError.emplace(e);
    if (auto* sys = dynamic_cast<plat::SystemException*>(&e)) readErrorCode = sys->errorCode;
  }
}

void SctpEnd::ioWritable(Io*) {
  writable = true;
  pump();
}

void SctpEnd::ioShutdown(Io*) {
  shutDown = true;
  if (const plat::Exception* e = io->getError()) {
    if (auto* sys = dynamic_cast<const plat::SystemException*>(e)) errorCode = sys->errorCode;
    errorText = e->str();
  }
  // With io cleared, a later send only adds to toSend.
  io = nullptr;
}

void Tap::send(const PacketBufs& bufs) {
  // The packet whole, however many pieces it came in.
  std::vector<uint8_t> whole;
  for (int i = 0; i < bufs.count; ++i)
    whole.insert(whole.end(), bufs.bufs[i].data, bufs.bufs[i].data + bufs.bufs[i].length);
  const Packet p{static_cast<int>(whole.size()), whole.data()};
  // A refused packet throws before it is recorded. A dropped packet is still recorded, then goes
  // no further.
  if (refuse && refuse(p)) throw DgramDropException();
  if (record) sent.emplace_back(p.data, p.data + p.length);
  if (drop && drop(p)) return;
  inner->send(bufs);
}

std::vector<std::vector<uint8_t>> Tap::withFirstChunk(uint8_t type) const {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& p : sent) {
    // Byte 12 is the first byte after the 12-byte SCTP common header, which is the first chunk's
    // type.
    if (p.size() > 12 && p[12] == type) out.push_back(p);
  }
  return out;
}

SctpPair::SctpPair(const LinkConfig& aToB, const LinkConfig& bToA, uint64_t seed)
    : link(aToB, bToA, seed),
      tapA(link.a()),
      tapB(link.b()),
      switchA(new DgramPortSwitch(&tapA)),
      switchB(new DgramPortSwitch(&tapB)) {}

SctpPair::~SctpPair() {
  // Whatever is still open goes now, then the switches, before the taps and the link.
  SctpIo::abandonAll();
  switchA.reset();
  switchB.reset();
}

void SctpPair::open(bool openA, bool openB, bool probing) {
  for (auto [end, sw, wanted] :
       {std::tuple{&a, &switchA, openA}, std::tuple{&b, &switchB, openB}}) {
    if (!wanted) continue;
    end->io = new SctpIo(kPort, kPort);
    end->io->pmtuProbing = probing;
    end->io->connect(*sw, nullptr);
    end->io->setHandler(end, true);
  }
}

bool SctpPair::established() const {
  return a.writable && b.writable;
}

}  // namespace io::testing
