// The readers of the server core's own messages on the user-interface link (score/UiMsgs.h),
// over bodies of any length: a body that ends early may only fail the read, and every text read
// is one the program can show.

#include <score/UiMsgs.h>

#include "testing/ChannelReaders.h"

#include <cstddef>
#include <cstdint>

namespace {

namespace um = score::uimsg;

const std::vector<fuzz::ChannelReader> kReaders = {
    [](rdr::InStream& is) { um::readFlagMsg(is); },
    [](rdr::InStream& is) { fuzz::checkText(um::readTextMsg(is).c_str()); },
    [](rdr::InStream& is) {
      const score::ConnectionInfo info = um::readAddRemConn(is).info;
      for (const plat::String* s : {&info.userName, &info.description, &info.peerName,
                                    &info.localEndpoint, &info.permissions, &info.extra})
        fuzz::checkText(s->c_str());
    },
    [](rdr::InStream& is) {
      const std::vector<um::FeatureEntry> features = um::readUpdateFeatures(is);
      if (features.size() > 65535) abort();
      for (const um::FeatureEntry& f : features)
        fuzz::checkText(f.name.c_str());
    },
    [](rdr::InStream& is) { um::readUpdateCoreStatus(is); },
    [](rdr::InStream& is) {
      const um::DisconnClient m = um::readDisconnClient(is);
      fuzz::checkText(m.peerEndpoint.c_str());
      fuzz::checkText(m.localEndpoint.c_str());
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::readOneMsg(data, size, kReaders);
  return 0;
}
