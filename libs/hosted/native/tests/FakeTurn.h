// The test TURN server (fake_turn.py) on loopback with fixed credentials, and the log helper of
// the TURN tests.

#pragma once

#include <hosted/native/HostedStun.h>
#include <hosted/native/StunMessage.h>

#include <io/FdManager.h>
#include <io/IpInfo.h>
#include <io/UdpDgram.h>
#include <io/tests/RunLoop.h>

#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>

#include <rdr/Span.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>

#include <string>
#include <vector>

namespace hosted::test {

// Bytes that no log line may show.
inline const std::string kTurnUser = "turn-user";
// Built with an explicit length of 15 because the token begins with a zero byte, where the
// C-string constructor would stop.
inline const std::string kTurnToken = std::string("\x00\x10tok-SECRET-en", 15);
inline const std::string kTurnKey = "mac-key-SECRET-2026!";

// A view over the string's bytes, not a copy, so the string must outlive the Span.
inline rdr::Span span(const std::string& s) {
  return rdr::Span{int(s.size()), reinterpret_cast<const uint8_t*>(s.data())};
}

class FakeTurn {
 public:
  // options: the server's JSON options (see fake_turn.py).
  explicit FakeTurn(const std::string& options = "{}")
      : child_({"/usr/bin/python3", NB_SOURCE_ROOT "/libs/hosted/native/tests/fake_turn.py",
                kTurnUser, plat::test::hex(kTurnToken), plat::test::hex(kTurnKey), options}) {
    // The server's first line must read "port N"; a line of 5 characters or fewer leaves port at
    // 0, and a non-numeric N makes std::stoi throw.
    std::string line = child_.readLine();
    EXPECT_EQ(line.rfind("port ", 0), 0u) << line;
    port = line.size() > 5 ? std::stoi(line.substr(5)) : 0;
  }

  io::IpInfo address() const { return io::IpInfo(port, true, AF_INET); }
  // The server's next event line ("" after ms).
  std::string event(int ms = plat::test::kWaitCapMs) { return child_.readLine(ms); }

  int port = 0;

 private:
  plat::test::Child child_;
};

// An allocation made with the library's own codec, as the reservation makes it.
struct Allocation {
  UdpDgramPtr socket;
  io::IpInfo relayed;
  // Kept when the response carries no lifetime attribute.
  int lifetime = 300;
};

inline Allocation allocate(io::FdManager& manager, const io::IpInfo& server) {
  Allocation a;
  a.socket = UdpDgramPtr(new io::UdpDgram(io::IpInfo(0, true, AF_INET)));
  const uint8_t tid[kStunTransactionIdSize] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  StunMessage m(StunAllocate, StunRequest, tid);
  // 17 is the IP protocol number of UDP.
  m.add(StunAttribute::integer(StunRequestedTransport, 17));
  m.add(StunAttribute::data(StunAccessToken, kTurnToken.data(), int(kTurnToken.size())));
  m.add(StunAttribute::text(StunUsername, kTurnUser.c_str()));
  // writeMessage fills in the integrity value using kTurnKey.
  m.add(StunAttribute::integrity());
  StunWriter w;
  w.writeMessage(m, int(kTurnKey.size()), span(kTurnKey).data);
  io::Packet request{w.length(), w.data()};
  a.socket->sendTo(io::PacketBufs{1, &request}, server);
  bool got = false;  // runUntil asks once more at the end
  bool done = io::test::runUntil(manager, [&] {
    // Once the single response has been handled, later calls, including runUntil's final one,
    // return true without reading another packet.
    if (got) return true;
    io::Packet p = a.socket->receive();
    if (!p.length) return false;
    got = true;
    // Parsed with the same key, so the response's integrity attribute is checked as well.
    StunMessage r = parseStunMessage(p.length, p.data, int(kTurnKey.size()), span(kTurnKey).data);
    StunAttrSpec expected[] = {{StunLifetime, true},
                               {StunXorRelayedAddress},
                               {StunXorMappedAddress, true},
                               {StunMessageIntegrity}};
    EXPECT_TRUE(r.valid && r.clazz == StunSuccessResponse && r.matchAttributes(expected));
    a.relayed = expected[1].bound->toIpInfo();
    // In the expected list the relayed address is required while the lifetime is optional, so only
    // the lifetime needs a guard.
    if (expected[0].bound) a.lifetime = int(expected[0].bound->number);
    return true;
  });
  EXPECT_TRUE(done);
  return a;
}

// Collects the lines of the given log sources at debug level and above.
class LogLines {
 public:
  explicit LogLines(const char* sources) : dest_("turn-collect") {
    std::string logParam;
    // Turns a comma list into one log parameter: "Turn,Stun" becomes
    // "Turn:turn-collect:110,Stun:turn-collect:110"; a trailing comma leaves p on the terminator
    // and ends the loop, and an empty list clears the routing.
    for (const char* p = sources; *p;) {
      const char* comma = std::strchr(p, ',');
      std::string name = comma ? std::string(p, comma) : std::string(p);
      logParam += (logParam.empty() ? "" : ",") + name + ":turn-collect:110";
      p = comma ? comma + 1 : p + name.size();
    }
    plat::applyLogParameter(logParam.c_str());
  }
  ~LogLines() { plat::applyLogParameter(""); }

  // takeTexts drains the destination, so texts_ accumulates every line, and repeated calls to
  // has() still see earlier lines.
  const std::vector<std::string>& texts() {
    for (std::string& t : dest_.takeTexts())
      texts_.push_back(std::move(t));
    return texts_;
  }
  bool has(const std::string& prefix) {
    for (const std::string& t : texts())
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // No line shows any of the secret texts.
  void expectNoSecrets() {
    // "SECRET" occurs in both the token and the key, and the hex form catches the token being
    // logged as hex.
    for (const std::string& t : texts())
      for (const std::string& secret : {std::string("SECRET"), plat::test::hex(kTurnToken)})
        EXPECT_EQ(t.find(secret), std::string::npos) << t;
  }

 private:
  plat::test::CollectDest dest_;
  std::vector<std::string> texts_;
};

}  // namespace hosted::test
