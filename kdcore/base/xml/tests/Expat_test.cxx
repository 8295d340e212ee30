// Well-formed documents must give the same elements, attributes and text as Python's expat.
//
// The parser runs with white-space dropping off, so texts compare byte for byte. Left out of
// the generated documents are the places where this parser knowingly differs from a conforming
// one: carriage returns and tabs or line feeds in attribute values (expat normalises them),
// processing instructions inside elements, and DTD entity declarations.

#include <xml/Node.h>
#include <xml/Parser.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Joins the documents in one input file and the results in the script's output; no document
// contains it.
constexpr char kSeparator = '\x1e';

// Prints each document's canonical form: tag, attributes in order, text before the first child,
// then each child followed by its tail; a parse failure gives an ERROR entry instead of stopping
// the run.
constexpr const char* kCanonicalScript = R"(
import sys, xml.etree.ElementTree as ET
def canon(e, out):
    out.append('(' + e.tag)
    for k, v in e.attrib.items():
        out.append(' @' + k + '=' + v)
    if e.text:
        out.append(' T' + e.text)
    for c in e:
        canon(c, out)
        if c.tail:
            out.append(' T' + c.tail)
    out.append(')')
docs = open(sys.argv[1], 'rb').read().split(b'\x1e')
results = []
for d in docs:
    try:
        out = []
        canon(ET.fromstring(d), out)
        results.append(''.join(out))
    except ET.ParseError as e:
        results.append('ERROR ' + str(e))
sys.stdout.buffer.write('\x1e'.join(results).encode('utf-8'))
)";

// The same canonical form from our tree: comments dropped, CDATA joined with the text around it.
void canon(const xml::Node& e, std::string& out) {
  out += '(';
  out += e.getName();
  for (int i = 0; i < e.attributeCount(); ++i)
    out += std::string(" @") + e.attributeName(i) + "=" + e.attributeValue(i);
  std::string text;
  auto flush = [&] {
    if (!text.empty()) out += " T" + text;
    text.clear();
  };
  // Contents are indexed after the attributes, so the loop starts at attributeCount. Text and
  // CDATA gather and are flushed before each child and at the end, as ElementTree's text and tail:
  // <a>one<!--c-->two<![CDATA[<three>]]>four</a> gives (a Tonetwo<three>four).
  for (int i = e.attributeCount(); i < e.contentCount(); ++i) {
    xml::Contents c = e.contents(i);
    if (c.kind == xml::ContentText) {
      text += c.text;
    } else if (c.kind == xml::ContentRaw) {
      // Other raw sections, such as comments, are left out, as ElementTree drops them.
      if (std::string(c.raw.openMarker) == "<![CDATA[") text += c.raw.value;
    } else if (c.kind == xml::ContentElement) {
      flush();
      canon(c.child, out);
    }
  }
  flush();
  out += ')';
}

// The document's root element: below the unnamed top node and the XML declaration.
xml::Node rootElement(xml::Node n) {
  // DOCTYPE and comments are raw sections, not children, so the first child that is not a
  // declaration is the root element; a node holding only a declaration descends into it.
  while (!n.isEmpty() && (!n.getName() || n.isDeclaration())) {
    xml::Node next;
    for (int i = 0; i < n.childCount() && next.isEmpty(); ++i)
      if (!n.child(i).isDeclaration()) next = n.child(i);
    n = next.isEmpty() ? n.child(0) : next;
  }
  return n;
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string document() {
    std::string d;
    // Declaration one time in three, DOCTYPE one in five, each comment one in four.
    if (pick(3) == 0) d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (pick(5) == 0) d += "<!DOCTYPE root>\n";
    if (pick(4) == 0) d += "<!-- head -->\n";
    element(d, "root", 0);
    if (pick(4) == 0) d += "\n<!-- tail -->";
    return d;
  }

 private:
  // Uniform over 0 to n - 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    // Multi-byte UTF-8, named and numeric references including ones above 255 and outside the BMP,
    // and markup characters legal in character data; no bare < or &.
    static const char* const pieces[] = {
        "word",
        " ",
        "\n",
        "caf\xC3\xA9",
        "\xE2\x98\xBA",
        "\xF0\x9F\x98\x80",
        "&amp;",
        "&lt;",
        "&gt;",
        "&quot;",
        "&apos;",
        "&#233;",
        "&#x263A;",
        "&#65;",
        "&#x1F600;",
        ">",
        "\"",
        "'",
        "a=b",
        "x/y",
        "]",
        "\t",
        "?",
        "-",
    };
    std::string s;
    for (int n = pick(6); n > 0; --n)
      s += pieces[pick(static_cast<int>(std::size(pieces)))];
    // "]]>" can form from the "]" and ">" pieces; a space after "]]" breaks it: "]]]>" becomes
    // "]]] >".
    for (size_t at; (at = s.find("]]>")) != std::string::npos;)
      s.insert(at + 2, " ");  // not allowed in character data
    return s;
  }

  std::string attributeValue(char quote) {
    static const char* const pieces[] = {"v",        " ", "&amp;", "&lt;", "&#233;",
                                         "\xC3\xA9", ">", "/",     "=",    "&#x263A;"};
    std::string s;
    for (int n = pick(4); n > 0; --n)
      s += pieces[pick(static_cast<int>(std::size(pieces)))];
    // Ends with the other quote character, so every value holds a quote that is legal inside the
    // chosen one.
    s += quote == '"' ? "'" : "\"";
    return s;
  }

  void element(std::string& d, const std::string& name, int depth) {
    d += "<" + name;
    int attributes = pick(4);
    for (int i = 0; i < attributes; ++i) {
      char quote = pick(2) ? '"' : '\'';
      // Names at0, at1, at2 stay distinct; the separator is a space or a line feed with indent.
      d += (pick(2) ? " " : "\n  ") + std::string("at") + std::to_string(i) + "=" + quote +
           attributeValue(quote) + quote;
    }
    // Elements at depth 5 always self-close, bounding nesting at six levels.
    if (depth > 4 || pick(5) == 0) {
      d += pick(2) ? "/>" : " />";
      return;
    }
    d += ">";
    for (int n = pick(5); n > 0; --n) {
      switch (pick(5)) {
        case 0:
          d += text();
          break;
        case 1:
          // CDATA may hold <, & and >, which must come through unparsed.
          d += "<![CDATA[" + std::string(pick(2) ? "a<b&c>" : "") + text() + "]]>";
          break;
        case 2:
          // A comment with "<" inside checks that comments are skipped as raw text.
          d += "<!--" + std::string(pick(2) ? " note " : "x<y") + "-->";
          break;
        default:
          // Names ea, eb or ec plus "-1.x_" exercise '-', digits, '.' and '_' in names.
          element(d, std::string("e") + static_cast<char>('a' + pick(3)) + "-1.x_", depth + 1);
      }
    }
    d += "</" + name + ">";
  }

  std::mt19937 rng_;
};

TEST(Expat, AgreesOnWellFormedDocuments) {
  // Encoding UTF-8 with white-space dropping off, so texts compare byte for byte.
  xml::setOptions(xml::EncodingUtf8, true, false, true);
  std::vector<std::string> docs = {
      "<a/>",
      "<a b=\"1\" c='2'>text</a>",
      "<?xml version=\"1.0\"?>\n<config>\n  <int name=\"x\"/>\n</config>\n",
      "<a>one<!--c-->two<![CDATA[<three>]]>four</a>",
      "<a>&#65;&amp;&#x263A;&#x10FFFF;</a>",
      "<r><x>1</x>\n<y>2</y></r>",
      "<!DOCTYPE r><r v='\"'>'</r>",
      "<a b = \"1\"\n   c='&lt;&gt;'></a   >",
  };
  // A fixed seed keeps the 400 generated documents the same on every run.
  Generator g(20240521);
  for (int i = 0; i < 400; ++i)
    docs.push_back(g.document());

  plat::test::TempDir dir;
  std::string joined;
  for (size_t i = 0; i < docs.size(); ++i)
    joined += (i ? std::string(1, kSeparator) : "") + docs[i];
  std::string input = dir.write("docs", joined);
  std::string script = dir.write("canon.py", kCanonicalScript);
  plat::test::PeerRun run =
      plat::test::runPeer("/usr/bin/python3 '" + script + "' '" + input + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& output = run.out;

  std::vector<std::string> expected;
  size_t start = 0;
  // Splits on the separator; the piece after the last one is the final result.
  for (size_t at; (at = output.find(kSeparator, start)) != std::string::npos; start = at + 1)
    expected.push_back(output.substr(start, at - start));
  expected.push_back(output.substr(start));
  ASSERT_EQ(expected.size(), docs.size());

  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i]);
    // A generated document that expat rejects stops the test, since only well-formed input is
    // compared.
    ASSERT_EQ(expected[i].rfind("ERROR", 0), std::string::npos) << expected[i];
    xml::Results r;
    xml::Node n = xml::Node::parse(docs[i].c_str(), nullptr, &r);
    EXPECT_EQ(r.error, xml::ErrorNone) << xml::errorText(r.error);
    std::string ours;
    xml::Node root = rootElement(n);
    ASSERT_FALSE(root.isEmpty());
    canon(root, ours);
    EXPECT_EQ(ours, expected[i]);
  }
  // Options are process-wide, so white-space dropping is turned back on for later tests.
  xml::setOptions(xml::EncodingUtf8, true, true, true);
}

}  // namespace
