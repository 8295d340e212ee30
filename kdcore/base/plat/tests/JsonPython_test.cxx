// Differential test against Python's json module: generated integer-only documents (and
// mutations of them) are read by our reader and written back by our writer; Python reads the
// same documents and our output, and both must give the same values. A document Python
// refuses must be refused by us too.

#include <plat/Exception.h>
#include <plat/JsonReader.h>

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>

#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>

namespace plat {
namespace {

using test::hex;

// Builds random JSON texts whose numbers are all integers. All randomness comes from one seeded
// mt19937, so a given seed always yields the same sequence of documents and mutations.
class DocumentGenerator {
 public:
  explicit DocumentGenerator(uint32_t seed) : rng_(seed) {}

  std::string document() { return blank() + value(0) + blank(); }

  // One random edit: a byte deleted, replaced or inserted.
  std::string mutate(std::string doc) {
    static const char bytes[] = "{}[],:\"\\ -019etfnu\x7f\x01\xff\xc3";
    // at ranges over 0..size, so an insert can also append at the end. An erase or replace with at
    // == size returns the document unchanged.
    size_t at = pick(doc.size() + 1);
    // sizeof bytes - 1 leaves out the string's terminating zero byte.
    char b = bytes[pick(sizeof bytes - 1)];
    switch (pick(3)) {
      case 0:
        if (at < doc.size()) doc.erase(at, 1);
        break;
      case 1:
        if (at < doc.size()) doc[at] = b;
        break;
      default:
        doc.insert(at, 1, b);
    }
    return doc;
  }

 private:
  // Gives a value in [0, n); n must not be zero.
  size_t pick(size_t n) { return rng_() % n; }

  std::string blank() {
    // Three of the seven entries are empty, so there is a 3 in 7 chance of no whitespace at all.
    static const char* const blanks[] = {"", "", "", " ", "\n", "\t ", "\r\n  "};
    return blanks[pick(std::size(blanks))];
  }

  std::string value(int depth) {
    // Below depth 6 any of the nine cases can be chosen. From depth 6 on, k stays under 6, so only
    // scalars are made, and containers nest at most six deep.
    size_t k = pick(depth < 6 ? 9 : 6);
    switch (k) {
      case 0:
        return "null";
      case 1:
        return pick(2) ? "true" : "false";
      case 2:
      case 3:
        return number();
      case 4:
      case 5:
        return string();
      case 6:
      case 7:
        return array(depth);
      default:
        return object(depth);
    }
  }

  std::string number() {
    switch (pick(6)) {
      case 0:
        return "0";
      case 1:
        return "9223372036854775807";
      case 2:
        return "-9223372036854775808";
      case 3:
        // rng_ yields 32-bit values, so subtracting 2^31 spreads them over [-2^31, 2^31); for
        // example, a draw of 0 gives -2147483648.
        return std::to_string(static_cast<int64_t>(rng_()) - 2147483648LL);
    }
    // Two 32-bit draws fill 64 bits. The arithmetic right shift by 0..62 keeps the sign and varies
    // the magnitude; a shift of 62 leaves only -2..1.
    uint64_t v = (static_cast<uint64_t>(rng_()) << 32) | rng_();
    return std::to_string(static_cast<int64_t>(v) >> pick(63));
  }

  std::string string() {
    static const char* const pieces[] = {"a",
                                         "Z",
                                         " ",
                                         "\\\"",
                                         "\\\\",
                                         "\\/",
                                         "\\b",
                                         "\\f",
                                         "\\n",
                                         "\\r",
                                         "\\t",
                                         "\\u0041",
                                         "\\u00e9",
                                         "\\u20AC",
                                         "\\uFFFD",
                                         "\\u001f",
                                         "\\uD83D\\uDE00",
                                         "\\udbff\\udffd",
                                         "\xC3\xA9",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "~",
                                         "{",
                                         "]",
                                         ":",
                                         ","};
    std::string s = "\"";
    // Zero to seven pieces; zero gives an empty string literal.
    for (size_t n = pick(8); n > 0; --n)
      s += pieces[pick(std::size(pieces))];
    return s + "\"";
  }

  std::string array(int depth) {
    std::string s = "[" + blank();
    size_t n = pick(5);
    for (size_t i = 0; i < n; ++i) {
      if (i) s += "," + blank();
      s += value(depth + 1) + blank();
    }
    return s + "]";
  }

  std::string object(int depth) {
    std::string s = "{" + blank();
    size_t n = pick(5);
    std::set<std::string> names;
    for (size_t i = 0; i < n; ++i) {
      std::string name = string();
      // Skipped names add nothing, so an object may hold fewer than n members. The comma test
      // therefore counts names rather than using i.
      if (!names.insert(name).second) continue;  // the reader refuses repeated names
      if (names.size() > 1) s += "," + blank();
      s += name + blank() + ":" + blank() + value(depth + 1) + blank();
    }
    return s + "}";
  }

  std::mt19937 rng_;
};

TEST(JsonPython, AgreesWithPythonsJsonModule) {
  DocumentGenerator gen(4711);
  int accepted = 0, mutatedAccepted = 0, cases = 0;
  std::ostringstream f;
  // Each case adds one line: a mutation flag, the document in hex, and our rewritten text in hex,
  // or "-" when our reader refused the document.
  for (int i = 0; i < 3000; ++i) {
    std::string doc = gen.document();
    // Every third case, starting with the first, is mutated, which gives 1000 of the 3000.
    bool mutated = i % 3 == 0;
    if (mutated) doc = gen.mutate(doc);
    std::string ours = "-";
    try {
      JsonTextReader reader(doc.data(), static_cast<int>(doc.size()));
      ours = hex(reader.readDocument()->toText().c_str());
      (mutated ? mutatedAccepted : accepted)++;
    } catch (const JsonException& e) {
      // Unmutated documents are valid by construction, so refusing one is a failure. Mutated ones
      // may be refused.
      if (!mutated) ADD_FAILURE() << e.str() << " for " << doc;
    }
    // Hex keeps spaces and newlines in the documents from breaking the one-line, space-separated
    // format.
    f << (mutated ? '1' : '0') << ' ' << hex(doc) << ' ' << ours << '\n';
    ++cases;
  }
  EXPECT_GT(mutatedAccepted, 50);  // the mutations also reach the writer

  std::string script = std::string(NB_SOURCE_ROOT) + "/kdcore/base/plat/tests/json_python.py";
  // The script reads the case lines; success means exit status 0 and exactly "ok" followed by the
  // case count.
  test::PeerRun run = test::runOnCases("/usr/bin/python3 '" + script + "'", f.str());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "ok " + std::to_string(cases) + "\n");
}

}  // namespace
}  // namespace plat
