// The cloud's STUN service for tests: the stand-in's STUN responder run on loopback and the
// discovery result that names it. Test threads only.

#pragma once

#include <hosted/Bed.h>
#include <hosted/tests/CloudFolder.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hosted::test {

// The cloud stand-in's STUN responder on loopback (of the calling thread's network namespace),
// with the given settings (JSON). It prints its port, user name and password, then serves until
// it is ended.
class StunPeer {
  static constexpr const char* kScript =
      "import asyncio, json, threading\n"
      "import stun\n"
      "settings = json.loads(sys.argv[1])\n"
      "async def main():\n"
      "    r = await stun.StunResponder(lambda: settings, threading.Lock()).start('127.0.0.1')\n"
      "    user, password = r.credentials()\n"
      "    print(r.port, user, password, flush=True)\n"
      "    await asyncio.sleep(3600)\n"
      "asyncio.run(main())\n";

 public:
  explicit StunPeer(const std::string& settings)
      : child_({"/usr/bin/python3", "-c", cloudImportPath() + kScript, settings}) {
    const std::string line = child_.readLine();
    char user[128] = {}, password[128] = {};
    EXPECT_EQ(sscanf(line.c_str(), "%d %127s %127s", &port, user, password), 3) << line;
    this->user = user;
    this->password = password;
  }

  int port = 0;
  std::string user;
  std::string password;

 private:
  plat::test::Child child_;
};

inline BedPtr stunResult(int port, const std::string& user, const std::string& password,
                         int addressLength = 4, int64_t validFor = 3600) {
  static const unsigned char kLoopback[5] = {127, 0, 0, 1, 0};
  BedMap* params = new BedMap;
  BedPtr paramsPtr(params);
  params->set("any/valid-for-secs", BedPtr(new BedInt(validFor)));
  params->setString("stn/att-username", user.c_str());
  params->setString("stn/password", password.c_str());
  params->set("any/port", BedPtr(new BedInt(port)));
  params->set("any/ip-address", BedPtr(new BedOpaque(kLoopback, addressLength)));
  BedMap* status = new BedMap;
  BedPtr statusPtr(status);
  status->set("stn/stun-params", paramsPtr);
  BedMap* result = new BedMap;
  BedPtr resultPtr(result);
  result->set("dsy/status", statusPtr);
  return resultPtr;
}

}  // namespace hosted::test
