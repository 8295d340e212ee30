// The readers of the file browser's messages on the user-interface link (nbFops/FopsLinkMsgs.h;
// the lists they carry have fops_lists), over bodies of any length: a body that ends early or
// holds too long a path may only fail the read, and every text read is valid UTF-8.

#include <nbFops/FopsLinkMsgs.h>

#include "testing/ChannelReaders.h"

#include <cstddef>
#include <cstdint>

namespace {

namespace lm = nbFops::linkmsg;

constexpr size_t kMaxPath = nbFops::kMaxStringLength;

const std::vector<fuzz::ChannelReader> kReaders = {
    [](rdr::InStream& is) { fuzz::checkText(lm::readFopsUi(is).serverId.c_str()); },
    [](rdr::InStream& is) { fuzz::checkText(lm::readPathMsg(is).c_str(), kMaxPath); },
    [](rdr::InStream& is) { fuzz::checkText(lm::readListFiles(is).path.c_str(), kMaxPath); },
    [](rdr::InStream& is) { lm::readIdMsg(is); },
    [](rdr::InStream& is) { lm::readTwoIds(is); },
    [](rdr::InStream& is) { fuzz::checkText(lm::readIdError(is).text.c_str()); },
    [](rdr::InStream& is) { fuzz::checkText(lm::readEndpoint(is).pipeName.c_str()); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::readOneMsg(data, size, kReaders);
  return 0;
}
