// The clipboard readers of both sides ("serverCutText" on the server's "Ui" channel,
// "clientCutText" and "enableClipboard" on the user interface's), over arbitrary frames
// delivered in chunks whose sizes come from the input. Lengths over the cap end the channel.

#include <smisc/Clipboard.h>
#include <smisc/Features.h>

#include <score/tests/FuzzCore.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Setup : score::test::CoreSetup {
  Setup() {
    new smisc::SFeatureClipboard(&manager);
    attach();
  }
  io::MsgIpc uiChannel{nullptr, "server", false, false};
  // Never enabled (no desktop starts here), so it opens no display.
  smisc::SUiClipboard uiSide{&uiChannel};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = new Setup;
  if (size < 1) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  const int chunk = 1 + (data[0] >> 1) % 64;
  score::test::feedChannel(data[0] & 1 ? &setup->uiChannel : setup->core.getUiIpc(), input, chunk);
  return 0;
}
