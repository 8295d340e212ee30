/*
 * Checks how a hosted failure becomes an identifier and a message, and how the retry delay grows.
 * A HostedException joins a stage, an error identifier and an optional detail into "Hosted <stage>
 * error[: detail]". The fromHttpStatus and fromCause factories map an HTTP status or a caught
 * exception onto that shape, and restage gives a stage to an exception that has none.
 * HostedBackoff hands out delays that double up to a given maximum.
 */
#include <hosted/HostedBackoff.h>
#include <hosted/HostedException.h>

#include <http/HttpStatus.h>
#include <io/ProxyError.h>

#include <gtest/gtest.h>

#include <string>

using namespace hosted;

TEST(HostedException, MessagesAndIdentifiers) {
  // A null identifier falls back to GeneralError, and with no detail the message ends at "error"
  // with no colon.
  HostedException none(kStageBootstrap, nullptr);
  EXPECT_STREQ(none.errorId(), "GeneralError");
  EXPECT_STREQ(none.str(), "Hosted Bootstrap error");
  EXPECT_STREQ(none.typeName(), "Hosted");

  EXPECT_STREQ(HostedException(kStageDiscovery, kErrNetwork).str(),
               "Hosted Discovery error: Network failure");
  // An identifier with no known text adds no detail to the message.
  EXPECT_STREQ(HostedException(kStageConnectionBroker, "DIRNbSessionGone").str(),
               "Hosted Connection-Broker error");
  // An explicit detail replaces the text that the identifier would give.
  EXPECT_STREQ(HostedException(kStageApplication, kErrBed, "odd").str(),
               "Hosted Application error: odd");

  const std::string longId(40, 'x');
  // Identifiers are cut to 31 bytes, so 40 'x' keep 31 and the terminator fits a 32-byte buffer.
  EXPECT_EQ(std::string(HostedException(1, longId.c_str()).errorId()), longId.substr(0, 31));
  // A two-byte sequence straddling the cut is dropped whole.
  const std::string utf8Id = std::string(30, 'a') + "\xc3\xa9";
  EXPECT_EQ(std::string(HostedException(1, utf8Id.c_str()).errorId()), std::string(30, 'a'));

  // A default exception has stage 0 and an empty message, yet still reports GeneralError.
  HostedException def;
  EXPECT_EQ(def.stage(), 0);
  EXPECT_STREQ(def.errorId(), "GeneralError");
  EXPECT_STREQ(def.str(), "");
}

TEST(HostedException, FromCauses) {
  HostedException tooMany =
      HostedException::fromHttpStatus(kStageDiscovery, 429, "Too Many Requests", "slow down");
  EXPECT_STREQ(tooMany.errorId(), "HTTPTooManyRequests");
  EXPECT_STREQ(tooMany.str(), "Hosted Discovery error: slow down");

  // Without a detail the message falls back to "HTTP " followed by the reason phrase.
  HostedException notFound = HostedException::fromHttpStatus(kStageDiscovery, 404, "Not Found");
  EXPECT_STREQ(notFound.errorId(), "HTTPNotFound");
  EXPECT_STREQ(notFound.str(), "Hosted Discovery error: HTTP Not Found");

  struct {
    int status;
    const char* reason;
    const char* id;
  } ids[] = {{502, "Bad Gateway", "HTTPBadGateway"},
             {599, nullptr, "HTTPUnknownError"},
             {-1, nullptr, "Network"},
             {503, "Service Unavailable", "HTTPServiceUnavailable"}};
  for (const auto& c : ids) {
    char id[32];
    httpStatusErrorId(id, c.status, c.reason);
    EXPECT_STREQ(id, c.id) << c.status;
  }

  // A plain exception counts as a network failure, and its own text follows the "Network failure"
  // detail.
  plat::Exception refused("Connection refused");
  HostedException net = HostedException::fromCause(kStageBootstrap, refused);
  EXPECT_STREQ(net.errorId(), "Network");
  EXPECT_STREQ(net.str(), "Hosted Bootstrap error: Network failure: Connection refused");
  // A proxy error still reports Network, but the proxy's own error name stays readable through
  // proxyError.
  io::ProxyError auth("AuthenticationRequired", "proxy.test:3128");
  HostedException proxy = HostedException::fromCause(kStageBootstrap, auth);
  EXPECT_STREQ(proxy.errorId(), "Network");
  EXPECT_STREQ(proxy.proxyError(), "AuthenticationRequired");
  EXPECT_EQ(std::string(proxy.str()),
            std::string("Hosted Bootstrap error: Network failure: ") + auth.str());

  // An HTTP status chooses the identifier and appends no cause message.
  HostedException limited =
      HostedException::fromCause(kStageDiscovery, http::HttpError(429), "slow down");
  EXPECT_STREQ(limited.errorId(), "HTTPTooManyRequests");
  EXPECT_STREQ(limited.str(), "Hosted Discovery error: slow down");
  EXPECT_STREQ(HostedException::fromCause(kStageDiscovery, http::HttpError(404)).str(),
               "Hosted Discovery error: HTTP Not Found");
  EXPECT_STREQ(HostedException::fromCause(kStageDiscovery, http::HttpError(502)).errorId(),
               "HTTPBadGateway");
  EXPECT_STREQ(HostedException::fromCause(kStageDiscovery, http::HttpError(-1)).errorId(),
               "Network");
}

TEST(HostedException, RestageAndBootstrap) {
  HostedException two(kStageBootstrap, "BTPNoBootstrap");
  // An exception that already has a stage keeps it and its identifier, so restage only fills in
  // what is missing.
  HostedException kept = HostedException::restage(kStageConnectionBroker, two);
  EXPECT_EQ(kept.stage(), kStageBootstrap);
  EXPECT_STREQ(kept.errorId(), "BTPNoBootstrap");
  // A default exception, with stage 0, takes the new stage.
  HostedException filled = HostedException::restage(kStageConnectionBroker, HostedException());
  EXPECT_STREQ(filled.str(), "Hosted Connection-Broker error");
  EXPECT_STREQ(filled.errorId(), "GeneralError");

  // The bootstrap form fixes the stage to Bootstrap and picks the detail from the identifier.
  EXPECT_STREQ(HostedBootstrapException("BTPBootstrapLimit").str(),
               "Hosted Bootstrap error: Gave up after too many attempts");
}

TEST(HostedBackoff, DoublesUpToTheMaximumAndResets) {
  HostedBackoff b;
  for (int expected : {5, 10, 20, 40, 60, 60})
    EXPECT_EQ(b.next(60), expected);
  // After reset the sequence starts again at 5.
  b.reset();
  EXPECT_EQ(b.next(60), 5);
  // After scheduleReset the doubling goes on from the last delay, so the next one is 10 and not 5.
  b.scheduleReset();
  EXPECT_EQ(b.next(60), 10);  // the reset lies a minute ahead
}
