// The readers of the chat's messages on the user-interface link (chat2/ChatMsgs.h), over bodies
// of any length: a body that ends early or holds too long a text may only fail the read, and
// every text read is valid UTF-8 within the chat's limit.

#include <chat2/ChatMsg.h>
#include <chat2/ChatMsgs.h>

#include "testing/ChannelReaders.h"

#include <cstddef>
#include <cstdint>

namespace {

namespace um = chat2::uimsg;

const std::vector<fuzz::ChannelReader> kReaders = {
    [](rdr::InStream& is) {
      std::unique_ptr<chat2::ChatMsg> m = um::readMsgAdded(is);
      if (!m) abort();
      fuzz::checkText(m->text.c_str(), chat2::kMaxTextLength);
    },
    [](rdr::InStream& is) { um::readPending(is); },
    [](rdr::InStream& is) {
      fuzz::checkText(um::readSendMessage(is).c_str(), chat2::kMaxTextLength);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::readOneMsg(data, size, kReaders);
  return 0;
}
