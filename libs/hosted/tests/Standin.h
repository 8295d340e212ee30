// The cloud stand-in (its codecs, package writer and HTTPS services) as a peer for the cloud
// client's tests.

#pragma once

#include <plat/Json.h>
#include <plat/JsonReader.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hosted::test {

inline const char* const kStandinDir = "/work/shared/cloud";

// Runs a Python script that can import the stand-in's modules (bed, package, pki...).
inline std::string standinPython(const std::string& script, const std::string& args = {}) {
  return plat::test::python(
      std::string("import sys\nsys.path.insert(0, '") + kStandinDir + "')\n" + script, "", args);
}

// A running stand-in (HTTPS services with a throw-away CA, and its control port) for one test.
class StandinServer {
 public:
  explicit StandinServer(const std::vector<std::string>& options = {"--session", "123456789"}) {
    std::vector<std::string> argv{"/usr/bin/python3", std::string(kStandinDir) + "/standin.py",
                                  "serve", "--dir", dir_.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    child_ = std::make_unique<plat::test::Child>(argv);
    const std::string ready = child_->readLine();
    EXPECT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    info_ = plat::JsonValue::asObjectPtr(
        plat::jsonParseText(plat::String(plat::test::readFile(dir_ / "standin.json").c_str())));
  }

  // A text of standin.json ("base_url", "package"...), of its "urls", or of its first session.
  std::string info(const char* name) const { return text(*info_, name); }
  std::string url(const char* name) const { return text(*info_->get("urls")->asObject(), name); }
  std::string session(const char* name) const {
    return text(*info_->getArray("sessions")->begin()->get()->asObject(), name);
  }

  // One line per request the services saw: "<route> <method> <status> <auth scheme> <action
  // id> <violation count>", then one "  violation: ..." line per violation.
  std::vector<std::string> requestLog() const {
    return plat::test::lines(standinPython(
        "import json, urllib.request\n"
        "log = json.load(urllib.request.urlopen(sys.argv[1] + '/_test/log'))['requests']\n"
        "for e in log:\n"
        "    ids = [v for n, v in e['headers'] if n.lower() == 'kandrel-api-action-id']\n"
        "    auth = (e.get('auth') or {}).get('scheme') or '-'\n"
        "    print(e['route'], e['method'], e['status'], auth, ids[0] if ids else '-',\n"
        "          len(e['violations']))\n"
        "    for v in e['violations']:\n"
        "        print('  violation:', v)\n",
        "'" + info("control_url") + "'"));
  }

  // A call of the test API on the control port; the response body.
  std::string control(const std::string& method, const std::string& path,
                      const std::string& json = {}) const {
    return standinPython(
        "import urllib.request\n"
        "data = sys.argv[3].encode() if len(sys.argv) > 3 else None\n"
        "r = urllib.request.Request(sys.argv[2], data=data, method=sys.argv[1],\n"
        "    headers={'Content-Type': 'application/json'})\n"
        "print(urllib.request.urlopen(r).read().decode())\n",
        "'" + method + "' '" + info("control_url") + path + "'" +
            (json.empty() ? std::string() : " '" + json + "'"));
  }

 private:
  static std::string text(const plat::JsonObject& object, const char* name) {
    plat::JsonString* s = object.getString(name);
    return s && s->c_str() ? s->c_str() : "";
  }

  plat::test::TempDir dir_;
  std::unique_ptr<plat::test::Child> child_;
  plat::SharedPtr<plat::JsonObject> info_;
};

}  // namespace hosted::test
