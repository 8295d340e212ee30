/*
 * Checks Regex::quote: metacharacters are escaped, the optional flag also escapes '/' and line
 * breaks for use inside /.../, null input gives null, and quoted text compiles back to a pattern
 * that matches the original exactly.
 */
#include <plat/DString.h>
#include <plat/Regex.h>

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(RegexQuote, Escapes) {
  EXPECT_STREQ(Regex::quote("a.b*c").c_str(), "a\\.b\\*c");
  EXPECT_STREQ(Regex::quote("1+1").c_str(), "\\u0031\\+1");
  EXPECT_STREQ(Regex::quote("a/b", true).c_str(), "a\\/b");
  EXPECT_STREQ(Regex::quote("a/b\n").c_str(), "a/b\n");
  EXPECT_STREQ(Regex::quote("\r\n\xE2\x80\xA8", true).c_str(), "\\r\\n\\u2028");
  EXPECT_STREQ(Regex::quote("a\xFF").c_str(), "a[]");
  EXPECT_TRUE(Regex::quote(nullptr).isNull());
  const char* nasty = "$()*+.?[\\]^{|}-/ 9\xC3\xA9";
  EXPECT_TRUE(Regex(Regex::quote(nasty).c_str()).fullMatch(nasty));
  const char* cursor = nullptr;
  String delimited = strFormat("/%s/", Regex::quote("a/\nb", true).c_str());
  cursor = delimited.c_str();
  EXPECT_TRUE(Regex::parseDelimited(cursor).fullMatch("a/\nb"));
}

}  // namespace
}  // namespace plat
