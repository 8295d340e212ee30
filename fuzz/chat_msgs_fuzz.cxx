// Chat messages from a viewer and the chat's records from a saved history or the server: each
// message of the input (a byte that picks the reader, a U16 length and the payload) goes to the
// extension "Chat2" on a connection with a permitted session, to a history reading its saved
// form, or to a record read as the user interface reads one. Only the stream's exceptions may
// come out; every text that gets through fits the limit and is valid UTF-8, and a history
// writes back the bytes it reads again.

#include <chat2/ChatMsg.h>
#include <chat2/server/SChat2Extension.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <plat/Exception.h>
#include <plat/utf8.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rfb/tests/ConnTestBase.h>
#include <rfb/tests/Recorder.h>

#include "testing/ChannelReaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace chat2;

void checkText(const char* text) {
  fuzz::checkText(text, kMaxTextLength);
}

struct Module : SChat2Extension::Callback, Chat2History::Callback {
  void viewerMsg(const char* text) override { add(ChatMsg::Viewer, text); }
  void auditMsg(const char* text) override { add(ChatMsg::Audit, text); }
  void viewerPending(bool) override {}
  void msgAdded(const ChatMsg& msg) override { checkText(msg.text.c_str()); }
  void msgsCleared() override {}
  void add(ChatMsg::Sender sender, const char* text) {
    checkText(text);
    history.add(std::make_unique<ChatMsg>(sender, text));
  }
  Chat2History history{this};
};

std::string saved(const Chat2History& history) {
  rdr::MemOutStream out;
  history.serializeOut(out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::TimerManager timers;
  Module module;
  SChat2Extension extension(&module);
  rfb::testing::Recorder rec;
  rfb::testing::TestSConnection conn(&rec);
  conn.setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions("")));
  extension.setActive(&conn, true);
  size_t pos = 0;
  while (pos + 3 <= size) {
    const int reader = data[pos] % 3;
    const size_t len = std::min<size_t>(size_t(data[pos + 1]) << 8 | data[pos + 2], size - pos - 3);
    pos += 3;
    rdr::MemInStream is(data + pos, static_cast<int>(len));
    pos += len;
    try {
      if (reader == 0) {
        extension.processMsg(is, &conn);
      } else if (reader == 1) {
        Module restored;
        restored.history.serializeIn(is);
        // What was read saves and reads back unchanged.
        const std::string once = saved(restored.history);
        Module again;
        rdr::MemInStream in(once.data(), static_cast<int>(once.size()));
        again.history.serializeIn(in);
        if (saved(again.history) != once) abort();
      } else {
        checkText(ChatMsg::readFrom(is)->text.c_str());
      }
    } catch (plat::Exception&) {
    }
  }
  if (module.history.msgs().size() > Chat2History::kMaxMsgs) abort();
  extension.setActive(&conn, false);
  return 0;
}
