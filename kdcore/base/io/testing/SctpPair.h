// Two SCTP associations joined by an in-memory link, for tests, benchmarks and fuzzing: each
// end streams a byte pattern to the other and checks what it receives, so a run shows whether
// every byte arrived intact and in order.

#pragma once

#include <io/DgramSwitch.h>
#include <io/SctpIo.h>
#include <io/testing/LossyLink.h>

#include <plat/SharedPtr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace io::testing {

// The owner of one association: writes toSend bytes of the pattern, reads and checks the
// peer's, and notes what it was told.
class SctpEnd : public IoHandler {
 public:
  static uint8_t patternByte(int64_t i) { return static_cast<uint8_t>(i * 131 + (i >> 9)); }
  // The pattern repeats every kPatternPeriod bytes; patternAt(i) holds its bytes from i on, at
  // least kPatternRun of them, so that writing and checking cost a copy and a compare.
  static constexpr int kPatternPeriod = 1 << 17;
  static constexpr int kPatternRun = 1 << 16;
  static const uint8_t* patternAt(int64_t i);

  // Queues count more bytes of the pattern; they go out as the association takes them.
  void send(int64_t count);
  void ioReadable(Io* io) override;
  void ioWritable(Io* io) override;
  void ioShutdown(Io* io) override;
  void ioPeerClosed(Io*) override { ++peerClosed; }

  SctpIo* io = nullptr;
  int64_t toSend = 0;
  int64_t written = 0;
  int64_t received = 0;
  bool corrupt = false;
  bool endOfStream = false;
  bool writable = false;
  bool shutDown = false;
  int peerClosed = 0;  // times told of the peer's end
  std::optional<plat::Exception> readError;
  int readErrorCode = 0;  // errno of a SystemException read error
  // The association's error when it told ioShutdown (errno code, text).
  int errorCode = 0;
  std::string errorText;
  // Unsent data waits until fewer than this many bytes are pending.
  int32_t pendingLimit = 2 * 1024 * 1024;

 private:
  void pump();
};

// Sits under one end's switch: records the packets sent (when asked to), drops those the test
// names, and refuses (io::DgramDropException, as a full local queue does) those it names there.
class Tap : public DgramWrapper {
 public:
  explicit Tap(Dgram* inner) : DgramWrapper(inner) {}
  void send(const PacketBufs& bufs) override;
  // The recorded packets whose first chunk has this type.
  std::vector<std::vector<uint8_t>> withFirstChunk(uint8_t type) const;

  bool record = false;
  std::vector<std::vector<uint8_t>> sent;
  std::function<bool(Packet)> drop;
  std::function<bool(Packet)> refuse;
};

class SctpPair {
 public:
  static constexpr uint16_t kPort = 9899;

  SctpPair(const LinkConfig& aToB, const LinkConfig& bToA, uint64_t seed = 1);
  ~SctpPair();

  // Creates both associations and starts them as the test asks (either may stay unopened).
  void open(bool openA = true, bool openB = true, bool probing = false);
  bool established() const;

  LossyLink link;
  Tap tapA;
  Tap tapB;
  plat::SharedPtr<DgramSwitch> switchA;
  plat::SharedPtr<DgramSwitch> switchB;
  SctpEnd a;
  SctpEnd b;
};

}  // namespace io::testing
