// A viewer's connection for tests of a server extension: version 5 of the test protocol, past
// the initialisation, with a session holding the given permissions, and the payloads of the
// extension messages the server wrote to it, by extension name. The test protocol must be
// registered for major version 5 (rfb::testing::TestProtoFactory).

#pragma once

#include <io/testing/FeedIo.h>
#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <rfb/tests/ConnTestBase.h>

#include <memory>
#include <string>
#include <vector>

namespace score::test {

struct ExtViewer {
  explicit ExtViewer(const char* permissions, rfb::Rect fb = rfb::Rect(0, 0, 1280, 800)) {
    conn.accept(&io);
    conn.sendVersion();
    io.feed("RFB 005.000\n");
    drain();
    io.feed(std::string("\x80\x03\x00\x10\x01", 5));
    drain();
    io.take();
    conn.fbRect = fb;
    setPermissions(permissions);
  }
  void setPermissions(const char* permissions, const char* userName = nullptr) {
    auto session = std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions(permissions));
    if (userName) session->setUserName(userName);
    conn.setSession(std::move(session));
  }
  void drain() {
    while (conn.processMsg()) {
    }
  }
  // The payloads of the messages of extension name written since the last call.
  std::vector<std::string> heard(const char* name) {
    std::vector<std::string> out;
    const std::string all = io.take();
    size_t pos = 0;
    while (pos + 2 <= all.size()) {
      const size_t len = (size_t(uint8_t(all[pos])) & 0x7F) << 8 | uint8_t(all[pos + 1]);
      const std::string body = all.substr(pos + 2, len);
      pos += 2 + len;
      const size_t nameLen = uint8_t(body[2]);
      if (body.compare(3, nameLen, name) == 0) out.push_back(body.substr(3 + nameLen));
    }
    return out;
  }

  io::testing::HeldFeedIo io;
  rfb::testing::Recorder rec;
  rfb::testing::TestSConnection conn{&rec};
};

}  // namespace score::test
