// Every reader of the agent pipe, both directions, over arbitrary frames delivered in chunks
// whose sizes come from the input. Descriptors come from a fake shared-memory provider: a token
// names a fresh memory file whose size and seals the token chooses. Faulty input must close
// the channel, never assert or touch memory it should not.

#include <svr/AgentMsgs.h>
#include <svr/AgentPixelBuffer.h>
#include <svr/tests/AgentFeedIo.h>

#include <io/MsgIpc.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

namespace am = svr::agentmsg;

// One reader is registered under every message name; it keeps one parser per stateful message, so
// state carries across frames of the same kind.
struct Reader : io::MsgIpc::Reader {
  am::UpdateInfoReader update;
  am::CursorImageReader cursor;
  am::MonitorsUpdatedReader monitors;
  am::SetParamsReader params;
  am::BlobReader blob;
  am::RegionReader region;
  rfb::Region blank;

  // The stateful readers' results go back to the channel; every other branch returns true.
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    std::string n = name;
    if (n == am::kFbUpdate) return update.read(body);
    if (n == am::kSetCursorImage) return cursor.read(body);
    if (n == am::kMonitorsUpdated) return monitors.read(body);
    if (n == am::kSetParams) return params.read(body);
    if (n == am::kServerCutText || n == am::kClientCutText) {
      // A failed read is passed back; after a successful one the blob is reset so the next cut
      // text starts empty.
      if (!blob.read(body)) return false;
      blob.reset();
    } else if (n == am::kSetBlankRegion) {
      region.read(body);
      blank = region.region;
    } else if (n == am::kSetPixelBuffer) {
      am::SetPixelBuffer m = am::readSetPixelBuffer(body);
      if (m.shm) {
        // The descriptor's memory is wrapped and the whole rectangle filled, so a stride or
        // rectangle larger than that memory shows as a write out of bounds.
        svr::AgentPixelBuffer pb(m.pf, m.rect, m.stride, std::move(m.shm));
        pb.fillRect(pb.getRect(), 0x12345678);
      }
    } else if (n == am::kInitRectAndPf) {
      am::RectAndPf m = am::readInitRectAndPf(body);
      // Built with no memory and zero stride, so only the rectangle and pixel format reach the
      // constructor.
      svr::AgentPixelBuffer pb(m.pf, m.rect, 0, nullptr);
    } else if (n == am::kCloseClients) {
      am::readCloseClients(body);
    } else if (n == am::kSetColourMapEntries) {
      am::readSetColourMapEntries(body);
    } else if (n == am::kDesktopFailure) {
      am::readDesktopFailure(body);
    } else if (n == am::kPointerEvent) {
      am::readPointerEvent(body);
    } else if (n == am::kKeyEvent) {
      am::readKeyEvent(body);
    } else if (n == am::kCaptureFailMsg) {
      am::readCaptureFailMsg(body);
    } else if (n == am::kSetCursorPos) {
      am::readSetCursorPos(body);
    } else if (n == am::kInit) {
      am::readInit(body);
    }
    return true;
  }
};

struct Owner : io::MsgIpc::Callback {
  bool closed = false;
  void msgIpcClosed(io::MsgIpc&) override { closed = true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Chunk size 1 to 64 from the first byte, e.g. 69 gives 69 % 64 + 1 = 6.
  int chunk = 1 + data[0] % 64;
  Owner owner;
  io::MsgIpc ipc(&owner, "Agent", false, false);
  Reader reader;
  for (const char* name :
       {am::kFbUpdate, am::kSetCursorImage, am::kMonitorsUpdated, am::kSetParams,
        am::kServerCutText, am::kClientCutText, am::kSetBlankRegion, am::kSetPixelBuffer,
        am::kInitRectAndPf, am::kCloseClients, am::kSetColourMapEntries, am::kDesktopFailure,
        am::kPointerEvent, am::kKeyEvent, am::kCaptureFailMsg, am::kSetCursorPos, am::kInit})
    ipc.addReader(name, &reader);
  auto* io = new svr::test::AgentFeedIo(2000);
  ipc.accept(io);
  // The rest of the input is fed in chunks; the lambda stops feeding once the owner has seen a
  // close or the channel is no longer connected.
  io->feedAll(std::string(reinterpret_cast<const char*>(data + 1), size - 1), chunk,
              [&] { return !owner.closed && ipc.connected(); });
  return 0;
}
