// The readers of the messages between a failed start's box and a later failed start
// (nbSvr/StartFailureMsgs.h), over bodies of any length: a body that ends early or holds too
// long a text may only fail the read, and every text read is valid UTF-8 within the limit.

#include <nbSvr/StartFailureMsgs.h>

#include "testing/ChannelReaders.h"

#include <cstddef>
#include <cstdint>

namespace {

namespace sf = nbSvr::startfailmsg;

const std::vector<fuzz::ChannelReader> kReaders = {
    [](rdr::InStream& is) { fuzz::checkText(sf::readFailed(is).c_str(), sf::kMaxText); },
    [](rdr::InStream& is) { sf::readAnswer(is); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::readOneMsg(data, size, kReaders);
  return 0;
}
