// The control channel client's readers of the server's replies, over arbitrary bodies.

#include <smisc/CtrlMsgs.h>

#include <rdr/InStream.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  rdr::MemInStream in(data + 1, static_cast<int>(size - 1));
  try {
    if (data[0] & 1) {
      plat::ParamMap config;
      smisc::ctrlmsg::readConfigLines(in, config);
    } else {
      std::vector<score::ConnectionInfo> list;
      smisc::ctrlmsg::readConnectionsReply(in, list);
    }
  } catch (plat::Exception&) {
  }
  return 0;
}
