/*
 * Tests splitting a command line into arguments with parseCmdLine and joining arguments back with
 * joinCmdLine. It also runs a random join-then-split round trip and reads the process's own
 * arguments. The helpers convert between plat::String and std::string, so cases compare as plain
 * vectors.
 */
#include <plat/CmdLine.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The output vector starts empty here, so the result holds only this line's arguments.
std::vector<std::string> parse(const char* line) {
  std::vector<plat::String> out;
  plat::parseCmdLine(out, line);
  std::vector<std::string> result;
  for (const plat::String& s : out)
    result.emplace_back(s.c_str());
  return result;
}

std::string join(const std::vector<std::string>& args) {
  std::vector<const char*> p;
  for (const std::string& a : args)
    p.push_back(a.c_str());
  plat::String s = plat::joinCmdLine(p.data(), p.data() + p.size());
  // A null result, which an empty argument list gives, is shown as "<null>" to tell it apart from
  // an empty string.
  return s.isNull() ? "<null>" : s.c_str();
}

using Args = std::vector<std::string>;

}  // namespace

// Backslashes are literal unless a quote follows: two before a quote become one and start quoting,
// and one before a quote gives a literal quote. A closing quote does not end the argument, and an
// unclosed quote runs to the end of the line.
TEST(CmdLine, Split) {
  struct {
    const char* line;
    Args args;
  } cases[] = {
      {"a  b", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\b", {"a\\\\b"}},
      {"\"\"", {""}},
      {"x \"\"", {"x", ""}},
      {"\"ab\"cd", {"abcd"}},
      {"\"a\"\"b\"", {"ab"}},
      {"\t lead\ttab\t", {"lead", "tab"}},
      {"\"in quotes\tand\nlines\"", {"in quotes\tand\nlines"}},
      {"tail\\", {"tail\\"}},
      {"\"unclosed arg", {"unclosed arg"}},
      {"caf\xc3\xa9 \"\xe2\x82\xac 5\"", {"caf\xc3\xa9", "\xe2\x82\xac 5"}},
      {"", {}},
      {" \t ", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse(c.line), c.args) << c.line;

  // parseCmdLine appends to what the vector already holds.
  std::vector<plat::String> out{plat::String("kept")};
  plat::parseCmdLine(out, "more");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "more");
}

TEST(CmdLine, Join) {
  EXPECT_EQ(join({}), "<null>");
  EXPECT_EQ(join({"a b", "c"}), "\"a b\" c");
  EXPECT_EQ(join({"", "x"}), "\"\" x");
  EXPECT_EQ(join({"/dir/", "say \"hi\""}), "/dir/ \"say \\\"hi\\\"\"");
}

// Whatever the arguments, splitting the joined line gives them back.
TEST(CmdLine, JoinThenSplitRoundTrips) {
  // The alphabet includes every character that the quoting must handle: space, tab, quote,
  // backslash, newline, and a two-byte UTF-8 letter.
  const std::string alphabet[] = {"a", "Z", " ", "\t", "\"", "\\", "\n", "\xc3\xa9", "-", "="};
  std::mt19937 rng(20240302);
  for (int round = 0; round < 5000; round++) {
    // Each round has 1 to 6 arguments, each 0 to 8 pieces long, so empty arguments occur.
    Args args(1 + rng() % 6);
    for (std::string& a : args) {
      int len = rng() % 9;
      for (int i = 0; i < len; i++)
        a += alphabet[rng() % std::size(alphabet)];
    }
    std::string line = join(args);
    ASSERT_EQ(parse(line.c_str()), args) << "line: " << line;
  }
}

TEST(CmdLine, ProcessArgs) {
  std::vector<plat::String> own;
  // With nullptr, the running process's own command line is parsed, and its first element names
  // this test binary.
  plat::parseProcessCmdLine(own, nullptr);
  ASSERT_FALSE(own.empty());
  EXPECT_NE(std::string(own[0].c_str()).find("CmdLine_test"), std::string::npos);

  int argc = 0;
  char** argv = nullptr;
  // The line is split into an argv array of three that ends with a null pointer.
  plat::getProcessArgs(&argc, &argv, "prog -x \"two words\"");
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[2], "two words");
  EXPECT_EQ(argv[argc], nullptr);
}
