// The named-message reader over arbitrary frames and names, delivered in chunks whose sizes
// come from the input, with readers that read fields, stop part-way or ask to be called again.

#include <io/MsgIpc.h>
#include <io/testing/FeedIo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using io::testing::FeedIo;

struct Reader : io::MsgIpc::Reader {
  int calls = 0;
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    switch (name[0] % 4) {
      case 0:
        body.readString(4096);
        return true;
      case 1:
        body.readU32();
        body.readShortString();
        return true;
      case 2:
        return ++calls % 3 == 0;  // not done yet, twice
      default:
        return true;  // leaves the body
    }
  }
};

struct Owner : io::MsgIpc::Callback {
  bool closed = false;
  void msgIpcClosed(io::MsgIpc&) override { closed = true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int chunk = 1 + data[0] % 64;
  Owner owner;
  io::MsgIpc ipc(&owner, "fuzz", false, false);
  ipc.replyBadMsg = data[1] & 1;
  ipc.closeOnGarbage = data[1] & 2;
  Reader reader;
  for (const char* name : {"a", "b", "c", "d", "echo"})
    ipc.addReader(name, &reader);
  if (data[1] & 4) ipc.addReader(nullptr, &reader);
  auto* io = new FeedIo(300 + data[1]);
  ipc.accept(io);
  io->feedAll(std::string(reinterpret_cast<const char*>(data + 2), size - 2), chunk,
              [&] { return !owner.closed && ipc.connected(); });
  return 0;
}
