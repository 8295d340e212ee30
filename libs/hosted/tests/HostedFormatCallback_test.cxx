#include <hosted/Bed.h>
#include <hosted/HostedFormatCallback.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace hosted;

namespace {

plat::MBuf<unsigned char> bytesOf(const std::string& s) {
  plat::MBuf<unsigned char> b;
  b.assign(static_cast<int>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
  return b;
}

plat::MBuf<unsigned char> encoded(const BedValue& v) {
  plat::MBuf<unsigned char> out;
  bedEncode(v, out);
  return out;
}

}  // namespace

TEST(HostedFormatCallback, ChoosesTheFormatByContentType) {
  BedMap map;
  map.setString("a", "x");
  const plat::MBuf<unsigned char> bed = encoded(map);
  const plat::MBuf<unsigned char> json = bytesOf(R"({"a":1})");
  EXPECT_STREQ(BedFormatCallback::instance.format(kBedMediaType, bed).c_str(),
               "{\n  \"a\" \"x\"\n}");
  EXPECT_STREQ(JsonFormatCallback::instance.format(kBedMediaType, bed).c_str(),
               "{\n  \"a\" \"x\"\n}");
  EXPECT_STREQ(JsonFormatCallback::instance.format("application/json", json).c_str(),
               "{\n  \"a\":1\n}");
  EXPECT_STREQ(JsonFormatCallback::instance.format(nullptr, json).c_str(), "{\n  \"a\":1\n}");
  EXPECT_EQ(std::string(BedFormatCallback::instance.format(kBedMediaType, json).c_str())
                .rfind("<not BED-encoded data: ", 0),
            0u);
  EXPECT_EQ(std::string(JsonFormatCallback::instance.format("application/json", bed).c_str())
                .rfind("<not JSON-encoded data: ", 0),
            0u);
}

// Secret fields are hidden, also in BED application data that the text form shows decoded.
TEST(HostedFormatCallback, RedactsSecrets) {
  BedMap inner;
  inner.set("any/rfb-psk", BedPtr(new BedOpaque("0123456789abcdef", 16)));
  inner.setString("any/name", "kept");
  const plat::MBuf<unsigned char> innerBytes = encoded(inner);
  BedMap outer;
  outer.set("rns/shared-secret", BedPtr(new BedOpaque("SECRETSECRET", 12)));
  outer.set("any/application-data", BedPtr(new BedOpaque(innerBytes.buf, innerBytes.size)));
  BedSeq* list = new BedSeq;
  BedMap* element = new BedMap;
  element->setString("stn/password", "hunter2");
  list->add(BedPtr(element));
  outer.set("list", BedPtr(list));
  const std::string text = BedFormatCallback::instance
                               .format(kBedMediaType, redactSecrets(kBedMediaType, encoded(outer)))
                               .c_str();
  EXPECT_NE(text.find("\"kept\""), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("MDEyMzQ1Njc4OWFiY2RlZg"), std::string::npos) << text;  // the psk
  EXPECT_EQ(text.find("U0VDUkVUU0VDUkVU"), std::string::npos) << text;        // the secret
  int redacted = 0;
  for (size_t at = text.find("<redacted>"); at != std::string::npos;
       at = text.find("<redacted>", at + 1))
    ++redacted;
  EXPECT_EQ(redacted, 3) << text;

  const std::string json =
      JsonFormatCallback::instance
          .format("application/json",
                  redactSecrets(
                      "application/json",
                      bytesOf(R"({"serverSecret":"s1","n":[{"principalToken":"t"}],"id":"x"})")))
          .c_str();
  EXPECT_EQ(json.find("s1"), std::string::npos) << json;
  EXPECT_EQ(json.find("\"t\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"x\""), std::string::npos) << json;
  // Neither BED nor JSON: unchanged, and the formatter shows none of it.
  const plat::MBuf<unsigned char> other = bytesOf("password=1");
  EXPECT_EQ(redactSecrets("text/plain", other).size, other.size);
}

// Application data nested in application data: each level of the text form shows its inner
// levels again, so the depth that is read is bounded (deeper data is redacted whole), and the
// text grows in step with the body rather than with its square.
TEST(HostedFormatCallback, DeeplyNestedApplicationDataStaysBounded) {
  auto nest = [](int levels, const char* secret) {
    BedMap innermost;
    innermost.setString("any/name", secret);
    plat::MBuf<unsigned char> bytes = encoded(innermost);
    for (int i = 0; i < levels; ++i) {
      BedMap m;
      m.set("any/application-data", BedPtr(new BedOpaque(bytes.buf, bytes.size)));
      bytes = encoded(m);
    }
    return bytes;
  };
  // Within the bound the innermost text is shown decoded and kept.
  std::string text = BedFormatCallback::instance
                         .format(kBedMediaType, redactSecrets(kBedMediaType, nest(3, "inner")))
                         .c_str();
  EXPECT_NE(text.find("\"inner\""), std::string::npos) << text;
  // Beyond it, what is not read is not shown: neither as text nor as its encoding.
  text = BedFormatCallback::instance
             .format(kBedMediaType, redactSecrets(kBedMediaType, nest(4, "deep")))
             .c_str();
  EXPECT_EQ(text.find("deep"), std::string::npos) << text;
  EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;

  const plat::MBuf<unsigned char> deep = nest(3000, "x");
  const size_t shown = strlen(BedFormatCallback::instance.format(kBedMediaType, deep).c_str());
  EXPECT_LT(shown, size_t(deep.size) * 10);
  EXPECT_LT(redactSecrets(kBedMediaType, deep).size, deep.size);
}
