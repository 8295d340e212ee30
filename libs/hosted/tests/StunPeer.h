// The cloud's STUN service for tests: the stand-in's STUN responder run on loopback and the
// discovery result that names it. Test threads only.

#pragma once

#include <hosted/Bed.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hosted::test {

// The cloud stand-in's STUN responder on loopback, with the given settings (JSON). It prints
// its port, user name and password, then serves until it is ended.
class StunPeer {
 public:
  explicit StunPeer(const std::string& settings) {
    static const char* kScript =
        "import asyncio, json, sys, threading\n"
        "sys.path.insert(0, '/work/shared/cloud')\n"
        "import stun\n"
        "settings = json.loads(sys.argv[1])\n"
        "async def main():\n"
        "    r = await stun.StunResponder(lambda: settings, threading.Lock()).start('127.0.0.1')\n"
        "    user, password = r.credentials()\n"
        "    print(r.port, user, password, flush=True)\n"
        "    await asyncio.sleep(3600)\n"
        "asyncio.run(main())\n";
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // also when the test dies
      dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      execl("/usr/bin/python3", "python3", "-c", kScript, settings.c_str(), nullptr);
      _exit(127);
    }
    ::close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char user[128] = {}, password[128] = {};
    EXPECT_EQ(fscanf(f, "%d %127s %127s", &port, user, password), 3);
    fclose(f);
    this->user = user;
    this->password = password;
  }
  ~StunPeer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  int port = 0;
  std::string user;
  std::string password;

 private:
  pid_t pid_ = -1;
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
