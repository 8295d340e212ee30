/*
 * Checks that the client derives each request's origin from its URL, with the scheme in lower case
 * and the default port dropped, and that a connector for an https origin asks the TLS factory
 * exactly once with the expected server name, or with none for an IP literal. Origins without a
 * scheme, or with another scheme, get no connector.
 */
#include <http/native/NativeHttpClient.h>
#include <http/native/NativeHttpRequest.h>

#include <io/IoConnector.h>
#include <os/AppInfo.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace http {
namespace {

// Records the server names it is asked for and hands the inner connector back unchanged.
class RecordingSslFactory : public SslConnectorFactory {
 public:
  explicit RecordingSslFactory(std::vector<std::string>* names) : names(names) {}
  std::unique_ptr<io::IoConnector> makeConnector(std::unique_ptr<io::IoConnector> inner,
                                                 const char* serverName) override {
    // A null server name is recorded as "(none)"; handing the inner connector back leaves
    // makeConnector a non-null result.
    names->push_back(serverName ? serverName : "(none)");
    return inner;
  }

 private:
  std::vector<std::string>* names;
};

TEST(NativeHttpClient, TlsServerNameOfEachOrigin) {
  os::AppInfo::set("Nimbrel", "Kandrel");
  std::vector<std::string> names;
  NativeHttpClient client(std::make_unique<RecordingSslFactory>(&names));
  struct {
    const char* url;
    const char* origin;
    const char* serverName;
  } cases[] = {
      {"https://Example.com/", "https://Example.com", "Example.com::443"},
      {"HTTPS://example.com:443/a", "https://example.com", "example.com::443"},
      {"https://example.com:8443/", "https://example.com:8443", "example.com::8443"},
      {"https://10.0.0.1/", "https://10.0.0.1", "(none)"},
      {"https://[::1]:444/", "https://[::1]:444", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto request = client.createRequest("GET", c.url);
    auto* native = dynamic_cast<NativeHttpRequest*>(request.get());
    ASSERT_TRUE(native);
    EXPECT_STREQ(native->getOrigin(), c.origin);
    names.clear();
    // names is emptied first, so each origin's single call is checked on its own.
    EXPECT_TRUE(client.makeConnector(c.origin));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], c.serverName);
  }
  // A bare host with no scheme and an unsupported scheme both give null.
  EXPECT_FALSE(client.makeConnector("example.com"));
  EXPECT_FALSE(client.makeConnector("ftp://example.com"));
  EXPECT_EQ(client.getSslFactory() != nullptr, true);
}

}  // namespace
}  // namespace http
