/*
 * Tests the message ProxyError builds as "Proxy error via <proxy>: <text> (<code>)". Without
 * explicit text, a known code serves as its own text and an unknown one reads "invalid". Copy
 * construction and assignment keep the code, proxy and message but leave the cause pointer null.
 */
#include <io/ProxyError.h>

#include <gtest/gtest.h>

namespace {

TEST(ProxyError, MessageFromCodeProxyAndText) {
  io::ProxyError known("ConnectFailed", "proxy.example:3128");
  EXPECT_STREQ(known.str(), "Proxy error via proxy.example:3128: ConnectFailed (ConnectFailed)");
  EXPECT_STREQ(known.typeName(), "ProxyError");
  EXPECT_STREQ(known.code(), "ConnectFailed");

  io::ProxyError unknown("Bogus", "p:1");
  EXPECT_STREQ(unknown.str(), "Proxy error via p:1: invalid (Bogus)");

  io::ProxyError given("BadProtocol", "p:1", "no reply");
  EXPECT_STREQ(given.str(), "Proxy error via p:1: no reply (BadProtocol)");
}

TEST(ProxyError, CopyKeepsEverythingButTheCause) {
  plat::Exception inner("refused");
  io::ProxyError e("BadConnection", "p:1");
  e.cause = &inner;
  io::ProxyError copy(e);
  // The copy does not inherit the pointer to inner, which lives only in this test's frame.
  EXPECT_EQ(copy.cause, nullptr);
  EXPECT_STREQ(copy.str(), e.str());
  EXPECT_STREQ(copy.code(), "BadConnection");
  EXPECT_EQ(copy.proxy, "p:1");
  io::ProxyError assigned("ConnectDenied", "q:2");
  assigned.cause = &inner;
  assigned = e;
  EXPECT_EQ(assigned.cause, nullptr);
  EXPECT_STREQ(assigned.code(), "BadConnection");
}

}  // namespace
