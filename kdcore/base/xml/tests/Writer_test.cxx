/*
 * Checks the output side of the xml library: escaping text, formatting trees plain or indented,
 * writing files with a byte-order mark and declaration, Base64 encoding and decoding, and reading
 * attribute text as numbers with defaults. Output is compared byte for byte. Written files are
 * also handed to outside parsers, which must accept them and read the same values back. Options
 * are process-wide, so the fixture restores the UTF-8 defaults after each test.
 */
#include <xml/Base64.h>
#include <xml/Node.h>
#include <xml/Parser.h>
#include <xml/Writer.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Writer : public ::testing::Test {
 protected:
  // Several tests change the encoding or white-space dropping, and this puts the defaults back.
  void TearDown() override { xml::setOptions(xml::EncodingUtf8, true, true, true); }
};

// Builds the string from the length that format reports rather than from the terminator. A null
// result gives an empty string.
std::string format(const xml::Node& n, bool pretty) {
  int length = -1;
  char* t = n.format(pretty, &length);
  std::string s = t ? std::string(t, length) : "";
  xml::freeText(t);
  return s;
}

TEST_F(Writer, Escaping) {
  xml::EscapeBuffer b;
  // All five XML special characters are escaped, and null yields an empty string.
  EXPECT_STREQ(b.escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_STREQ(b.escape(nullptr), "");
  // escape turns an invalid byte into a three-byte replacement sequence, while escapeRaw passes it
  // through and still escapes <.
  EXPECT_STREQ(b.escape("x\xFFy"), "x\xEF\xBF\xBDy");
  EXPECT_STREQ(b.escapeRaw("x\xFF<"), "x\xFF&lt;");
  // The two UTF-8 bytes stay as they are and & becomes &amp;, so 2 + 5 = 7.
  EXPECT_EQ(xml::EscapeBuffer::escapedLength("\xC3\xA9&"), 7);

  b.escape("a longer text & more");
  // The buffer only grows: a shorter text reuses the capacity left by a longer one, a longer text
  // enlarges it, and free() drops it to 0.
  int capacity = b.capacity();
  const char* first = b.escape("short");
  EXPECT_EQ(b.capacity(), capacity);  // reused
  b.escape("a much longer text than any before, & then some more");
  EXPECT_GT(b.capacity(), capacity);
  EXPECT_NE(first, nullptr);
  b.free();
  EXPECT_EQ(b.capacity(), 0);

  char dest[32];
  // escapeInto writes into the caller's array; the 14 characters and terminator fit in 32.
  EXPECT_STREQ(xml::escapeInto(dest, "<'>"), "&lt;&apos;&gt;");
}

TEST_F(Writer, FormattedAndPlain) {
  xml::Node config = xml::Node::createTop("config");
  config.addAttribute("a", "1");
  config.addChild("p").addText("x");
  config.addText("t");
  // Indented output puts each child on its own line, one tab per level, and ends with a newline,
  // while text inside p stays inline. Plain output adds no white space.
  EXPECT_EQ(format(config, true), "<config a=\"1\">\n\t<p>x</p>\n\tt\n</config>\n");
  EXPECT_EQ(format(config, false), "<config a=\"1\"><p>x</p>t</config>");

  xml::Node e = xml::Node::createTop("e");
  // A node with no content closes itself, and an attribute with a null value is written as a bare
  // name.
  EXPECT_EQ(format(e, false), "<e/>");
  e.addAttribute("flag", nullptr);
  e.addAttribute("v", "<&>");
  EXPECT_EQ(format(e, true), "<e flag v=\"&lt;&amp;&gt;\"/>\n");

  xml::Node two = xml::Node::createTop("two");
  two.addText("x");
  two.addText("y");
  two.addText("");
  two.addRaw("r<");
  // x and y each get a line, the empty text writes nothing, and a raw section added without
  // markers comes out as CDATA.
  EXPECT_EQ(format(two, true), "<two>\n\tx\n\ty\n\t<![CDATA[r<]]>\n</two>\n");

  // Without white-space dropping the flag writes no indentation.
  xml::setOptions(xml::EncodingUtf8, true, false, true);
  // With dropping off, the indented request yields the plain form.
  EXPECT_EQ(format(config, true), "<config a=\"1\"><p>x</p>t</config>");
}

TEST_F(Writer, DocumentsRoundTrip) {
  const char* doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<config>\n"
      "\t<int name=\"A\" min=\"1\">\n"
      "\t\t<value data=\"&lt;x&gt; &amp; &quot;y&quot;\" priority=\"10\"/>\n"
      "\t</int>\n"
      "\t<!--note-->\n"
      "\t<s>caf\xC3\xA9 \xE2\x98\xBA</s>\n"
      "</config>\n";
  // The indented form of the parsed document equals the input exactly, including the declaration,
  // comment and re-escaped entities. Parsing the plain form again gives the same indented text.
  xml::Node top = xml::Node::parse(doc);
  EXPECT_EQ(format(top, true), doc);
  xml::Node again = xml::Node::parse(format(top, false).c_str());
  EXPECT_EQ(format(again, true), doc);
}

TEST_F(Writer, WriteFile) {
  plat::test::TempDir dir;
  xml::Node config = xml::Node::parse("<config><v data=\"&amp;\xC3\xA9\"/>text</config>");
  std::string path = dir / "utf8.xml";
  // In UTF-8, writeFile puts a byte-order mark and a utf-8 declaration before the indented tree.
  EXPECT_EQ(config.writeFile(path.c_str()), xml::ErrorNone);
  EXPECT_EQ(plat::test::readFile(path),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<config>\n"
            "\t<v data=\"&amp;\xC3\xA9\"/>\n\ttext\n</config>\n");
  EXPECT_TRUE(plat::test::xmlWellFormed(path));
  EXPECT_STREQ(xml::Node::parseFile(path.c_str(), "config").child(0).getAttribute("data"),
               "&\xC3\xA9");

  // A document that starts with its declaration gets only the byte-order mark.
  xml::Node declaration = xml::Node::parse("<?xml version=\"1.0\"?><a/>");
  ASSERT_TRUE(declaration.isDeclaration());
  xml::Node top = declaration.parent();
  ASSERT_FALSE(top.isEmpty());
  ASSERT_EQ(top.getName(), nullptr);
  path = dir / "decl.xml";
  EXPECT_EQ(top.writeFile(path.c_str(), nullptr, false), xml::ErrorNone);
  EXPECT_EQ(plat::test::readFile(path), "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>");

  // In the legacy encoding no byte-order mark is written, and the declaration names ISO-8859-1
  // unless the second argument gives a name. Shift-JIS is named SHIFT-JIS.
  xml::setOptions(xml::EncodingLegacy, true, true, true);
  path = dir / "legacy.xml";
  EXPECT_EQ(xml::Node::createTop("a").writeFile(path.c_str()), xml::ErrorNone);
  EXPECT_EQ(plat::test::readFile(path), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a/>\n");
  EXPECT_EQ(xml::Node::createTop("a").writeFile(path.c_str(), "windows-1252"), xml::ErrorNone);
  EXPECT_EQ(plat::test::readFile(path),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<a/>\n");
  xml::setOptions(xml::EncodingShiftJis, true, true, true);
  EXPECT_EQ(xml::Node::createTop("a").writeFile(path.c_str()), xml::ErrorNone);
  EXPECT_EQ(plat::test::readFile(path), "<?xml version=\"1.0\" encoding=\"SHIFT-JIS\"?>\n<a/>\n");

  // A missing folder fails on opening and /dev/full on writing, while an empty node returns
  // ErrorNone.
  EXPECT_EQ(config.writeFile((dir / "no/such/dir.xml").c_str()), xml::ErrorCannotOpenWriteFile);
  EXPECT_EQ(config.writeFile("/dev/full"), xml::ErrorCannotWriteFile);
  EXPECT_EQ(xml::Node().writeFile(path.c_str()), xml::ErrorNone);
}

// Trees built through the interface, with every special character in names' values and texts,
// must come out as XML that other parsers accept and read back the same.
TEST_F(Writer, OutputIsWellFormedForOtherParsers) {
  plat::test::TempDir dir;
  // The attribute and texts hold quotes, &, < and >, and item's text holds "]]>", which XML does
  // not allow unescaped in character data.
  xml::Node root = xml::Node::createTop("root");
  root.addAttribute("q", "\"double\" & 'single' <tag>");
  root.addText("a < b && c > d; \"quoted\" 'x' \xE2\x82\xAC \xF0\x9F\x98\x80");
  xml::Node item = root.addChild("item");
  item.addAttribute("empty", "");
  item.addText("]]> stays text");
  root.addRaw("cdata <with> & specials");
  root.addRaw("a comment", "<!--", "-->");
  root.addChild("leaf");
  // Plain and indented output alike must pass the well-formedness check and give Python back the
  // same attribute q and the same text of the first child.
  for (bool pretty : {true, false}) {
    std::string path = dir.write(pretty ? "pretty.xml" : "plain.xml", format(root, pretty));
    SCOPED_TRACE(plat::test::readFile(path));
    EXPECT_TRUE(plat::test::xmlWellFormed(path));
    std::string out = plat::test::runPeerOk(
        "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; "
        "r = E.parse(sys.argv[1]).getroot(); "
        "sys.stdout.write(r.get(\"q\") + \"|\" + r[0].text)' '" +
        path + "'");
    EXPECT_EQ(out, "\"double\" & 'single' <tag>|]]> stays text");
  }
}

TEST_F(Writer, Base64) {
  xml::Base64Buffer b;
  auto bytes = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  // Three bytes make four characters, one and two bytes are padded with == and =, and no bytes
  // give an empty string.
  EXPECT_STREQ(b.encode(bytes("abc"), 3), "YWJj");
  EXPECT_STREQ(b.encode(bytes("a"), 1), "YQ==");
  EXPECT_STREQ(b.encode(bytes("ab"), 2), "YWI=");
  EXPECT_STREQ(b.encode(bytes(""), 0), "");

  std::vector<unsigned char> data(55);
  for (int i = 0; i < 55; ++i)
    data[i] = static_cast<unsigned char>(i * 37);
  // 54 bytes encode to 72 characters. With line breaks on, a newline follows, making 73.
  std::string line = b.encode(data.data(), 54, true);
  EXPECT_EQ(line.size(), 73u);
  EXPECT_EQ(line[72], '\n');
  // The length includes the terminator: 72 plus newline plus terminator is 74, and 73 without line
  // breaks.
  EXPECT_EQ(xml::base64EncodedLength(54, true), 74);
  EXPECT_EQ(xml::base64EncodedLength(54, false), 73);
  EXPECT_EQ(xml::base64EncodedLength(0, false), 5);
  std::string encoded = b.encode(data.data(), 55, true);
  EXPECT_EQ(encoded.size() + 1, static_cast<size_t>(xml::base64EncodedLength(55, true)));

  int size = 0;
  xml::Error e;
  // Decoding the 55-byte encoding, line break included, gives back the original bytes.
  const unsigned char* decoded = b.decode(encoded.c_str(), &size, &e);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(e, xml::ErrorNone);
  EXPECT_EQ(std::vector<unsigned char>(decoded, decoded + size), data);

  EXPECT_EQ(xml::base64DecodedSize("YQ==", &e), 1);
  EXPECT_EQ(e, xml::ErrorNone);
  // The stray fifth character of "YWJjZ" is ignored with WarningBase64DataSize, and an illegal *
  // gives 0 with ErrorBase64IllegalChar.
  EXPECT_EQ(xml::base64DecodedSize("YWJjZ", &e), 3);
  EXPECT_EQ(e, xml::WarningBase64DataSize);
  EXPECT_EQ(xml::base64DecodedSize("YW*j", &e), 0);
  EXPECT_EQ(e, xml::ErrorBase64IllegalChar);
  EXPECT_EQ(xml::base64DecodedSize(nullptr, &e), 0);

  unsigned char out[4];
  EXPECT_EQ(xml::base64DecodeInto("YQ==", out, 1, &e), 2);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(xml::base64DecodeInto("YQ==", out, 2, &e), 1);
  EXPECT_EQ(e, xml::WarningBase64Truncated);
  EXPECT_EQ(xml::base64DecodeInto("YWJj", out, 2, &e), 0);
  EXPECT_EQ(e, xml::ErrorBase64OutputTooSmall);
  EXPECT_EQ(xml::base64DecodeInto(" YW\nJj\t", out, 3, &e), 2);
  EXPECT_EQ(xml::base64DecodeInto("YW", out, 3, &e), 1);
  EXPECT_EQ(xml::base64DecodeInto("Y!==", out, 3, &e), 0);
  EXPECT_EQ(e, xml::ErrorBase64IllegalChar);

  // A null text decodes to an empty result of size 0, while an empty string and an all-illegal
  // text give nullptr.
  EXPECT_STREQ(reinterpret_cast<const char*>(b.decode(nullptr, &size)), "");
  EXPECT_EQ(size, 0);
  EXPECT_EQ(b.decode("", &size), nullptr);
  EXPECT_EQ(b.decode("@@@@", &size, &e), nullptr);
  // The extra character of "YWJjZ" makes decode warn of truncation but still return data.
  ASSERT_NE(b.decode("YWJjZ", &size, &e), nullptr);
  EXPECT_EQ(e, xml::WarningBase64Truncated);
}

// A "=" inside the text stops the decoding; the size is what was written, never the stale
// bytes of an earlier, longer result in the same buffer.
TEST_F(Writer, Base64StoppedEarlyReportsWhatWasWritten) {
  xml::Base64Buffer b;
  int size = 0;
  // Leaves six bytes in the buffer so that stale bytes would show in the results checked below.
  ASSERT_NE(b.decode("ZGVmZ2hp", &size), nullptr);  // "defghi" fills the buffer first
  struct Case {
    const char* text;
    const char* bytes;
  };
  // Each text has = after a complete group, and only the bytes before it are kept: "YQ==" gives a,
  // "YWI=" ab and "YWJjYQ==" abca.
  const Case cases[] = {{"YQ==YWJj", "a"}, {"YWI=YWJj", "ab"}, {"YWJjYQ==ZGVm", "abca"}};
  for (const Case& c : cases) {
    xml::Error e = xml::ErrorNone;
    const unsigned char* out = b.decode(c.text, &size, &e);
    ASSERT_NE(out, nullptr) << c.text;
    EXPECT_EQ(e, xml::WarningBase64Truncated) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), size), c.bytes) << c.text;
    // The terminator sits right after the written bytes; for "a" that is index 1, where the
    // earlier decoding had left e.
    EXPECT_EQ(out[size], 0) << c.text;
  }
}

TEST_F(Writer, ValuesWithDefault) {
  // Null or empty text gives the default and a numeric prefix is read. Text with no digits gives 0
  // rather than the default.
  EXPECT_EQ(xml::asInt(nullptr, 7), 7);
  EXPECT_EQ(xml::asInt("", 7), 7);
  EXPECT_EQ(xml::asInt("12x", 7), 12);
  EXPECT_EQ(xml::asInt("x", 7), 0);
  // Out-of-range values are clamped to the 32-bit limits, for asLong as well.
  EXPECT_EQ(xml::asInt("99999999999", 7), 2147483647);
  EXPECT_EQ(xml::asLong("-99999999999", 7), -2147483648L);
  // asByte parses a number (65 gives A), whereas asChar takes the first character and uses the
  // default only for empty text.
  EXPECT_EQ(xml::asByte("65", 'z'), 'A');
  EXPECT_EQ(xml::asChar("xy", 'z'), 'x');
  EXPECT_EQ(xml::asChar("", 'z'), 'z');
  EXPECT_DOUBLE_EQ(xml::asDouble("2.5e1", 1.0), 25.0);
  EXPECT_DOUBLE_EQ(xml::asDouble(nullptr, 1.5), 1.5);
  // asText uses the default only for null and returns an empty string as is.
  EXPECT_STREQ(xml::asText(nullptr, "d"), "d");
  EXPECT_STREQ(xml::asText("", "d"), "");
}

}  // namespace
