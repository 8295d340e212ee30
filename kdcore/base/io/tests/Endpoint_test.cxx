#include <io/Endpoint.h>

#include <plat/BaseParameters.h>
#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace io {
namespace {

std::string str(const plat::String& s) {
  return s.isNull() ? "<null>" : s.c_str();
}

// The key's message as the exception carries it.
std::string errorOf(const char* key) {
  return EndpointInvalid(key).str();
}

TEST(Endpoint, FormatTable) {
  struct Case {
    const char* host;
    int port, base, range;
    const char* text;
  } cases[] = {
      {"::1", 5000, -1, -1, "[::1]::5000"},          {"[::1]", 5000, -1, -1, "[::1]::5000"},
      {"192.0.2.1", 5000, -1, 0, "192.0.2.1:5000"},  {"example", 5901, 5900, 100, "example:1"},
      {"example", 6100, 5900, 100, "example::6100"}, {"example", 5900, 5900, 100, "example"},
      {"example", 443, 443, 0, "example"},           {nullptr, 80, -1, 0, ":80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(formatEndpoint(c.host, c.port, c.base, c.range)), c.text) << c.text;
  }
}

TEST(Endpoint, ParseTable) {
  struct Case {
    const char* text;
    int base, range;
    const char* host;  // null: error
    int port;
    const char* errorKey;
  } cases[] = {
      {"example:1", 5900, 100, "example", 5901, nullptr},
      {"example::1", 5900, 100, "example", 1, nullptr},
      {"example:100", 5900, 100, "example", 100, nullptr},
      {"example:0", 5900, 100, "example", 5900, nullptr},
      {"example", 5900, 100, "example", 5900, nullptr},
      {"example:", 5900, 100, "example", 5900, nullptr},
      {"example::", 5900, 100, "example", 5900, nullptr},
      {"::1", -1, 0, "localhost", 1, nullptr},
      {"[::1]:443", -1, 0, "[::1]", 443, nullptr},
      {"[2001:db8::1]", 443, 0, "[2001:db8::1]", 443, nullptr},
      {":443", 80, 0, "localhost", 443, nullptr},
      {"", 80, 0, "localhost", 80, nullptr},
      {"", -1, 0, nullptr, 0, "io_error_endpoint_empty"},
      {"[]:80", -1, 0, nullptr, 0, "io_error_endpoint_empty"},
      {"example:65536", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
      {"example:99999999999999999999", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
      {"example:0", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
      {"example:-5", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
      {"example:12ab", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
      {"example", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
      {"example:::1", -1, 0, nullptr, 0, "io_error_endpoint_badport"},
      {"[::1:80", -1, 0, nullptr, 0, "io_error_endpoint_bracket"},
      {"[::1]x:80", -1, 0, nullptr, 0, "io_error_endpoint_general"},
      {"ex[am]ple:80", -1, 0, nullptr, 0, "io_error_endpoint_general"},
      {"[a[b]:80", -1, 0, nullptr, 0, "io_error_endpoint_general"},
  };
  for (const Case& c : cases) {
    plat::String host("stale");
    int port = -7;
    if (c.host) {
      EXPECT_NO_THROW(parseEndpoint(c.text, &host, &port, c.base, c.range)) << c.text;
      EXPECT_EQ(str(host), c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      try {
        parseEndpoint(c.text, &host, &port, c.base, c.range);
        ADD_FAILURE() << "no error for " << c.text;
      } catch (const EndpointInvalid& e) {
        EXPECT_EQ(std::string(e.str()), errorOf(c.errorKey)) << c.text;
        EXPECT_STREQ(e.typeName(), "EndpointInvalid");
      }
      EXPECT_TRUE(host.isNull()) << "host is only filled for a valid text: " << c.text;
    }
  }
}

TEST(Endpoint, HostWithoutPortAndUserTexts) {
  plat::String host;
  parseEndpoint("example", &host, nullptr, -1, 0);
  EXPECT_EQ(str(host), "example");
  EXPECT_THROW(parseEndpoint("example:80", &host, nullptr, -1, 0), EndpointInvalid);

  EXPECT_EQ(errorOf("io_error_endpoint_bracket"), "Invalid endpoint: unmatched \"[\" in host");
  EXPECT_EQ(errorOf("io_error_endpoint_badescape"), "Invalid endpoint: incorrect % escape");
}

TEST(Endpoint, NormaliseAndBrackets) {
  EXPECT_EQ(str(normaliseEndpoint("proxy:8080", 8080)), "proxy");
  EXPECT_EQ(str(normaliseEndpoint("proxy::3128", 8080)), "proxy:3128");
  EXPECT_EQ(str(normaliseEndpoint("[::1]:8080", 8080)), "[::1]");
  EXPECT_EQ(str(normaliseEndpoint("[::1]:3128", 8080)), "[::1]:3128");

  EXPECT_EQ(str(bracketHost("fe80::1")), "[fe80::1]");
  EXPECT_EQ(str(bracketHost("[fe80::1]")), "[fe80::1]");
  EXPECT_EQ(str(bracketHost("host")), "host");
  EXPECT_TRUE(bracketHost(nullptr).isNull());
  EXPECT_EQ(str(unbracketHost("[fe80::1]")), "fe80::1");
  EXPECT_EQ(str(unbracketHost("host")), "host");
  EXPECT_THROW(unbracketHost("[fe80::1"), EndpointInvalid);
  EXPECT_THROW(unbracketHost("["), EndpointInvalid);
}

TEST(Endpoint, PercentEncodings) {
  // blank, tilde, slash, a two-byte letter
  const char* text = "a b~c/\xc3\xa9";
  EXPECT_EQ(str(percentEncode(text, false)), "a%20b%7Ec%2F\xc3\xa9");
  EXPECT_EQ(str(percentEncode(text, true)), "a%20b%7Ec%2F%C3%A9");
  EXPECT_EQ(str(percentEncode("*-._", true)), "*-._");
  EXPECT_TRUE(percentEncode(nullptr, true).isNull());

  EXPECT_EQ(str(uriEscape("a b!\x01\x7f\"#%/:<>?@[\\]^`{|}\xc3\xa9")),
            "a b!%01%7F%22%23%25%2F%3A%3C%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D\xc3\xa9");

  EXPECT_EQ(str(percentDecode("a%2fb+c%41", false)), "a/b+cA");
  EXPECT_EQ(str(percentDecode("a+b", true)), "a b");
  // A NUL would cut the text: "user%00admin" is refused rather than read as "user".
  for (const char* bad : {"%", "%4", "%g1", "a%1g", "%00", "user%00admin"}) {
    try {
      percentDecode(bad, false);
      ADD_FAILURE() << bad;
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), "Bad percent encoding");
    }
  }
  EXPECT_EQ(str(decodeEndpointPart("x%FFy", false)), "x\xef\xbf\xbdy");
  EXPECT_THROW(decodeEndpointPart("%zz", false), EndpointInvalid);
  EXPECT_THROW(EndpointUri("http://user%00admin:pw@host/"), plat::Exception);
}

TEST(Endpoint, PercentEncodeMatchesPython) {
  std::vector<std::string> inputs = {"plain",          "two words", "a~b/c?d=e&f",
                                     "caf\xc3\xa9 %+", "123456789", "!'()*-._"};
  // Python keeps "~" unreserved; the product's encoding escapes it.
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, urllib.parse\n"
      "for line in sys.stdin:\n"
      "    s = line.rstrip('\\n')\n"
      "    print(urllib.parse.quote(s, safe='*').replace('~', '%7E'))\n",
      inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(str(percentEncode(inputs[i].c_str(), true)), expected[i]) << inputs[i];
  }
}

TEST(Endpoint, UriParts) {
  EndpointUri u("HTTPS://us%65r:p%40ss@[2001:db8::1]:8443//a/b?x=1&y=%20#frag");
  EXPECT_EQ(str(u.scheme), "https");
  EXPECT_EQ(str(u.user), "user");
  EXPECT_STREQ(u.password.c_str(), "p@ss");
  EXPECT_EQ(str(u.host), "[2001:db8::1]:8443");
  EXPECT_EQ(str(u.path), "a/b");
  EXPECT_EQ(str(u.query), "x=1&y=%20");
  EXPECT_EQ(str(u.fragment), "frag");

  EndpointUri noScheme("host:80/p");
  EXPECT_TRUE(noScheme.scheme.isNull());
  EXPECT_EQ(str(noScheme.host), "host:80");
  EXPECT_EQ(str(noScheme.path), "p");

  EndpointUri userOnly("user@");
  EXPECT_EQ(str(userOnly.user), "user");
  EXPECT_TRUE(userOnly.password.isNull());
  EXPECT_EQ(str(userOnly.host), "");
  EXPECT_EQ(str(userOnly.path), "");

  EndpointUri bare("http://host?q#f");
  EXPECT_EQ(str(bare.path), "");
  EXPECT_EQ(str(bare.query), "q");
  EXPECT_EQ(str(bare.fragment), "f");

  EndpointUri hostOnly("http://host");
  EXPECT_EQ(str(hostOnly.path), "");
  EXPECT_TRUE(hostOnly.query.isNull());

  EndpointUri none(nullptr);
  EXPECT_TRUE(none.host.isNull());

  struct Bad {
    const char* text;
    const char* key;
  } bad[] = {
      {"http://[::1/x", "io_error_endpoint_bracket"},
      {"http://u:p:q@host", "io_error_endpoint_general"},
      {"http://u%zz@host", "io_error_endpoint_badescape"},
  };
  for (const Bad& b : bad) {
    try {
      EndpointUri parsed(b.text);
      ADD_FAILURE() << b.text;
    } catch (const EndpointInvalid&) {
      ADD_FAILURE() << "URI errors are plain exceptions: " << b.text;
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.typeName(), "EndpointInvalid");
      EXPECT_EQ(std::string(e.str()), errorOf(b.key)) << b.text;
    }
  }
}

// The scheme is compared and lowered as the URI parser reads it, in any letter case, and only
// where a "://" follows it.
TEST(Endpoint, UrlSchemes) {
  struct Case {
    const char* url;
    bool https;
    const char* lowered;
  } cases[] = {
      {"https://h/p", true, "https://h/p"},
      {"Https://H/P?Q", true, "https://H/P?Q"},
      {"HTTPS://h", true, "https://h"},
      {"http://h/", false, "http://h/"},
      {"httpsx://h", false, "httpsx://h"},
      {"https:/h", false, "https:/h"},
      {"HTTPS:h", false, "HTTPS:h"},
      {"Host/https://x", false, "Host/https://x"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isHttpsUrl(c.url), c.https) << c.url;
    EXPECT_EQ(str(lowerUrlScheme(c.url)), c.lowered);
  }
  EXPECT_TRUE(hasUrlScheme("File:///etc/x", "file"));
  EXPECT_FALSE(hasUrlScheme("https://h", "http"));
  EXPECT_FALSE(isHttpsUrl(nullptr));
  EXPECT_TRUE(lowerUrlScheme(nullptr).isNull());
}

TEST(Endpoint, UriMatchesPython) {
  std::vector<std::string> uris = {
      "https://example.com/directory/1.0/viewers/123?teamId=a%20b#top",
      "http://user:secret@proxy.example:3128/",
      "HTTP://[2001:db8::5]:80/p/q?x=1",
      "socks5://u%40x:p%3Ad@10.0.0.1:1080",
      "https://host.example",
      "https://h/a/b/c;params?k=v&k2=v2",
  };
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, urllib.parse as U\n"
      "for line in sys.stdin:\n"
      "    p = U.urlsplit(line.rstrip('\\n'))\n"
      "    host = p.netloc.rpartition('@')[2]\n"
      "    user = U.unquote(p.username) if p.username is not None else '<null>'\n"
      "    pw = U.unquote(p.password) if p.password is not None else '<null>'\n"
      "    print('|'.join([p.scheme, user, pw, host, p.path.lstrip('/'), p.query or '<null>',\n"
      "                    p.fragment or '<null>']))\n",
      uris);
  ASSERT_EQ(expected.size(), uris.size());
  for (size_t i = 0; i < uris.size(); ++i) {
    EndpointUri u(uris[i].c_str());
    std::string got = str(u.scheme) + "|" + str(u.user) + "|" +
                      (u.password.isNull() ? "<null>" : u.password.c_str()) + "|" + str(u.host) +
                      "|" + str(u.path) + "|" + str(u.query) + "|" + str(u.fragment);
    EXPECT_EQ(got, expected[i]) << uris[i];
  }
}

TEST(Endpoint, Query) {
  QueryMap q = parseQuery("a=1&b=x%20y;c=&d=e=f", false);
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(str(q[plat::String("a")]), "1");
  EXPECT_EQ(str(q[plat::String("b")]), "x y");
  EXPECT_EQ(str(q[plat::String("c")]), "");
  EXPECT_EQ(str(q[plat::String("d")]), "e=f");
  EXPECT_EQ(str(parseQuery("v=a+b", true)[plat::String("v")]), "a b");
  EXPECT_EQ(str(parseQuery("v=a+b", false)[plat::String("v")]), "a+b");

  for (const char* bad : {"a=1&", "a=1&&b=2", "a", "=1", "a=1&a=2", "", "a=%zz"}) {
    try {
      parseQuery(bad, false);
      ADD_FAILURE() << bad;
    } catch (const EndpointInvalid&) {
      ADD_FAILURE() << "query errors are plain exceptions: " << bad;
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.typeName(), "EndpointInvalid") << bad;
      EXPECT_EQ(std::string(e.str()), errorOf("io_error_endpoint_general")) << bad;
    }
  }
}

TEST(Endpoint, QueryMatchesPython) {
  std::vector<std::string> queries = {"a=1&b=x%20y;c=", "k=%C3%A9&z=+plus+", "only=one"};
  // The oracle splits at "&" and ";" itself: parse_qsl takes one separator only.
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, re, urllib.parse as U\n"
      "for line in sys.stdin:\n"
      "    pairs = [p.split('=', 1) for p in re.split('[&;]', line.rstrip('\\n'))]\n"
      "    pairs = [(U.unquote_plus(k), U.unquote_plus(v)) for k, v in pairs]\n"
      "    print('|'.join(k + '=' + v for k, v in sorted(pairs)))\n",
      queries);
  ASSERT_EQ(expected.size(), queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    std::string got;
    for (const auto& [k, v] : parseQuery(queries[i].c_str(), true))
      got += (got.empty() ? "" : "|") + str(k) + "=" + str(v);
    EXPECT_EQ(got, expected[i]) << queries[i];
  }
}

TEST(Endpoint, UriPathAndProductUri) {
  EXPECT_EQ(str(makeUriPath("a/b", "x=1")), "/a/b?x=1");
  EXPECT_EQ(str(makeUriPath("/a", "")), "/a");
  EXPECT_EQ(str(makeUriPath("/a", nullptr)), "/a");
  EXPECT_EQ(str(makeUriPath("", nullptr)), "/");

  plat::params::productUri.setFromString("https://product.example", 10);
  EXPECT_STREQ(productUri("/profile").c_str(), "https://product.example/profile");
  plat::params::productUri.unset(10, false);
}

}  // namespace
}  // namespace io
