// The cloud stand-in as a peer for tests: started in its own folder on loopback, its settings
// read from standin.json, its test API reached over the plain-HTTP control port. Test threads
// only; every call blocks.

#pragma once

#include <hosted/HostedClientConfig.h>
#include <hosted/HostedDiscovery.h>
#include <hosted/HostedRequest.h>
#include <hosted/tests/CloudFolder.h>

#include <io/FdManager.h>

#include <os/AppInfo.h>

#include <plat/Json.h>
#include <plat/JsonReader.h>
#include <plat/tests/Child.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace hosted::test {

// Runs a Python script that can import the stand-in's modules; its output.
inline std::string standinPython(const std::string& script, const std::string& args = {});

class CloudStandin {
 public:
  // args: further options of "serve" (for example "--session 123456789").
  explicit CloudStandin(const std::vector<std::string>& args = {}) {
    // Cloud requests carry the application's identity.
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel", "Nimbrel");
    std::vector<std::string> argv = {"/usr/bin/python3", cloudFolder() + "/standin.py", "serve",
                                     "--dir", dir.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    plat::test::Child::Options options;
    options.stopSignal = SIGTERM;
    process_ = std::make_unique<plat::test::Child>(argv, options);
    const std::string line = process_->readLine();
    process_->closeOutput();
    bool ready = line.rfind("ready ", 0) == 0;
    EXPECT_TRUE(ready) << "the cloud stand-in did not start: " << line;
    if (!ready) return;
    info = plat::JsonValue::asObjectPtr(
        plat::jsonParseText(plat::test::readFile(dir / "standin.json").c_str()));
    controlPort = static_cast<int>(info->get("control_port")->asNumber()->value);
  }
  CloudStandin(const CloudStandin&) = delete;
  CloudStandin& operator=(const CloudStandin&) = delete;

  bool running() const { return bool(info); }
  std::string get(const char* key) const { return info->getString(key)->c_str(); }
  std::string url(const char* key) const {
    return info->get("urls")->asObject()->getString(key)->c_str();
  }
  // A text of the first session made with "--session".
  std::string session(const char* key) const {
    return (*info->getArrayRef("sessions")->begin())->asObject()->getString(key)->c_str();
  }
  std::string baseUrl() const { return get("base_url"); }
  std::string packagePath() const { return get("package"); }
  std::string readPackage() const { return plat::test::readFile(packagePath()); }

  // A package of this stand-in written by its make-package command with more options (for
  // example "--config-count 8 --no-initial-discovery"); returns its bytes.
  std::string makePackage(const std::string& options) {
    std::string out = dir / "custom.pkg";
    std::string command = "/usr/bin/python3 " + cloudFolder() + "/standin.py make-package --out '" +
                          out + "' --ca '" + get("ca") + "' --base-url " + baseUrl() + " " +
                          options + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return plat::test::readFile(out);
  }

  // A client configuration over package bytes (the stand-in's own package when empty), with the
  // host credentials of the first "--session" when there is one.
  plat::SharedPtr<HostedClientConfig> clientConfig(const std::string& package = {}) {
    std::string bytes = package.empty() ? readPackage() : package;
    plat::MBuf<unsigned char> buf;
    buf.assign(static_cast<int>(bytes.size()),
               reinterpret_cast<const unsigned char*>(bytes.data()));
    plat::SharedPtr<HostedClientConfig> config(
        new HostedClientConfig(nullptr, buf, nullptr, nullptr, nullptr, nullptr));
    if (info->getArrayRef("sessions")->size() > 0)
      config->setPrincipal(session("host_principal").c_str(), session("host_password").c_str(),
                           session("host_token").c_str(), nullptr);
    return config;
  }

  // One call of the test API: the status and the body.
  int call(const char* method, const std::string& path, const std::string& json,
           std::string* body = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(controlPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      ::close(fd);
      return -1;
    }
    std::string request = std::string(method) + " " + path +
                          " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(json.size()) + "\r\n\r\n" + json;
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;)
      response.append(buf, n);
    ::close(fd);
    size_t head = response.find("\r\n\r\n");
    if (body) *body = head == std::string::npos ? "" : response.substr(head + 4);
    int status = -1;
    sscanf(response.c_str(), "HTTP/1.%*d %d", &status);
    return status;
  }
  // The log's times are fractions, which read as 0.
  plat::JsonPtr callJson(const char* method, const std::string& path,
                         const std::string& json = {}) {
    std::string body;
    EXPECT_EQ(call(method, path, json, &body), 200) << method << " " << path << ": " << body;
    return plat::JsonTextReader(body.c_str(), false).readDocument();
  }

  void addFault(const std::string& rule) { callJson("POST", "/_test/faults", rule); }
  void configure(const std::string& settings) { callJson("PUT", "/_test/config", settings); }
  void clearLog() { callJson("DELETE", "/_test/log"); }
  plat::SharedPtr<plat::JsonArray> log(const std::string& query = {}) {
    return plat::JsonValue::asObjectPtr(callJson("GET", "/_test/log" + query))
        ->getArray("requests");
  }
  std::string logText() {
    std::string body;
    call("GET", "/_test/log.txt", {}, &body);
    return body;
  }
  // The stored audit events: the service each came through and its (name, value) pairs.
  struct AuditEvent {
    std::string service;
    std::vector<std::pair<std::string, std::string>> parameters;
  };
  std::vector<AuditEvent> auditEvents() {
    std::vector<AuditEvent> result;
    plat::JsonPtr stored = callJson("GET", "/_test/audit");
    for (const plat::JsonPtr& e : *stored->asObject()->getArrayRef("events")) {
      AuditEvent& event = result.emplace_back();
      event.service = e->asObject()->getString("service")->c_str();
      for (const plat::JsonPtr& p : *e->asObject()->getArrayRef("parameters")) {
        std::vector<plat::String> pair = p->asArray()->toStringVector();
        EXPECT_EQ(pair.size(), 2u);
        event.parameters.emplace_back(pair.at(0).c_str(), pair.at(1).c_str());
      }
    }
    return result;
  }
  // "route method target status" of each logged request, and the violations found.
  std::vector<std::string> requests(int* violations = nullptr) {
    std::vector<std::string> result;
    if (violations) *violations = 0;
    const plat::SharedPtr<plat::JsonArray> entries = log();
    for (const plat::JsonPtr& e : *entries) {
      plat::JsonObject* o = e->asObject();
      plat::JsonPtr status = o->get("status");
      result.push_back(std::string(o->getString("route")->c_str()) + " " +
                       o->getString("method")->c_str() + " " + o->getString("target")->c_str() +
                       " " +
                       (dynamic_cast<plat::JsonNull*>(status.get())
                            ? "-"
                            : std::to_string(status->asNumber()->value)));
      if (violations) *violations += o->get("violations")->asArray()->size();
    }
    return result;
  }

  plat::test::TempDir dir;
  plat::SharedPtr<plat::JsonObject> info;
  int controlPort = 0;

 private:
  std::unique_ptr<plat::test::Child> process_;
};

inline std::string standinPython(const std::string& script, const std::string& args) {
  return plat::test::python(cloudImportPath() + script, "", args);
}

// A test against the stand-in: the test's loop, the stand-in, and a client configuration with
// its request context over the stand-in's package.
class CloudTest : public ::testing::Test {
 protected:
  explicit CloudTest(const std::vector<std::string>& options = {"--session", "123456789"})
      : standin(options) {}
  void SetUp() override {
    ASSERT_TRUE(standin.running());
    useClient();
  }
  // A new configuration and context over package bytes (the stand-in's package when empty).
  void useClient(const std::string& package = {}) {
    config = standin.clientConfig(package);
    context = plat::SharedPtr<HostedRequestContext>(new HostedRequestContext(config, nullptr));
  }

  io::FdManager loop;
  CloudStandin standin;
  plat::SharedPtr<HostedClientConfig> config;
  plat::SharedPtr<HostedRequestContext> context;
};

// A CloudTest with service discovery over its client.
class CloudDiscoveryTest : public CloudTest {
 protected:
  using CloudTest::CloudTest;
  void SetUp() override {
    CloudTest::SetUp();
    if (HasFatalFailure()) return;
    discovery = plat::SharedPtr<HostedDiscovery>(new HostedDiscovery(config, context));
  }

  plat::SharedPtr<HostedDiscovery> discovery;
};

}  // namespace hosted::test
