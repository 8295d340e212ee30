// The test TURN server (fake_turn.py) on loopback with fixed credentials, and the log helper of
// the TURN tests.

#pragma once

#include <io/IpInfo.h>

#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/Peer.h>

#include <rdr/Span.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>

#include <string>
#include <vector>

namespace hosted::test {

// Bytes that no log line may show.
inline const std::string kTurnUser = "turn-user";
inline const std::string kTurnToken = std::string("\x00\x10tok-SECRET-en", 15);
inline const std::string kTurnKey = "mac-key-SECRET-2026!";

inline rdr::Span span(const std::string& s) {
  return rdr::Span{int(s.size()), reinterpret_cast<const uint8_t*>(s.data())};
}

class FakeTurn {
 public:
  // options: the server's JSON options (see fake_turn.py).
  explicit FakeTurn(const std::string& options = "{}")
      : child_({"/usr/bin/python3", NB_SOURCE_ROOT "/libs/hosted/tests/fake_turn.py", kTurnUser,
                plat::test::hex(kTurnToken), plat::test::hex(kTurnKey), options}) {
    std::string line = child_.readLine();
    EXPECT_EQ(line.rfind("port ", 0), 0u) << line;
    port = line.size() > 5 ? std::stoi(line.substr(5)) : 0;
  }

  io::IpInfo address() const { return io::IpInfo(port, true, AF_INET); }
  // The server's next event line ("" after ms).
  std::string event(int ms = 20000) { return child_.readLine(ms); }

  int port = 0;

 private:
  plat::test::Child child_;
};

// Collects the lines of the given log sources at debug level and above.
class LogLines {
 public:
  explicit LogLines(const char* sources) : dest_("turn-collect") {
    std::string spec;
    for (const char* p = sources; *p;) {
      const char* comma = std::strchr(p, ',');
      std::string name = comma ? std::string(p, comma) : std::string(p);
      spec += (spec.empty() ? "" : ",") + name + ":turn-collect:110";
      p = comma ? comma + 1 : p + name.size();
    }
    plat::applyLogParameter(spec.c_str());
  }
  ~LogLines() { plat::applyLogParameter(""); }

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
    for (const std::string& t : texts())
      for (const std::string& secret : {std::string("SECRET"), plat::test::hex(kTurnToken)})
        EXPECT_EQ(t.find(secret), std::string::npos) << t;
  }

 private:
  plat::test::CollectDest dest_;
  std::vector<std::string> texts_;
};

}  // namespace hosted::test
