/*
 * Checks MBuf, a sized array with a `secure` flag: when assign reuses or reallocates storage, and
 * that a reused secure array's unused tail is zeroed. Also checks that the flag follows the data
 * through copies, moves and SecretBytes. The conversion tests cover UTF-8 and UTF-16 through
 * setMultiByte and the converting constructor, including terminators, replacement characters and
 * unsupported code pages throwing SystemException. The SharedPtr and SharedArray tests count
 * destructor runs to check that only the last holder deletes, across casts, vector reallocation
 * and moves.
 */
#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/SharedPtr.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace plat {
namespace {

// `secure` is set before assign, so the flag is already in place when the bytes arrive.
MBuf<unsigned char> filled(int n, unsigned char value, bool secure) {
  MBuf<unsigned char> b;
  b.secure = secure;
  std::vector<unsigned char> bytes(n, value);
  b.assign(n, bytes.data());
  return b;
}

// The cases expect growing to reallocate. Shrinking reuses the array unless it has at least 128
// elements and the new size is under half. So 200→120 and 127→10 reuse, while 200→50 and 128→63
// reallocate.
TEST(MBuf, ReallocatesOnlyWhenTooSmallOrMostlyUnused) {
  std::vector<unsigned char> src(200, 0x11);
  struct Case {
    int oldSize, newSize;
    bool reuses;
  } cases[] = {{200, 50, false},  {200, 120, true}, {100, 10, true},
               {100, 101, false}, {128, 63, false}, {127, 10, true}};
  for (const Case& c : cases) {
    MBuf<unsigned char> b = filled(c.oldSize, 0xAA, true);
    unsigned char* before = b.buf;
    b.assign(c.newSize, src.data());
    EXPECT_EQ(b.size, c.newSize);
    EXPECT_EQ(b.buf == before, c.reuses) << c.oldSize << "->" << c.newSize;
    EXPECT_TRUE(b.secure);
    if (c.reuses) {
      // The unused tail of a reused secure array is wiped.
      for (int i = c.newSize; i < c.oldSize; ++i)
        ASSERT_EQ(before[i], 0) << i;
    }
  }
  MBuf<unsigned char> plain = filled(100, 0xAA, false);
  plain.assign(10, src.data());
  EXPECT_EQ(plain.buf[50], 0xAA);  // not secure: the tail is left alone
}

TEST(MBuf, SecureFlagTravelsWithTheSecret) {
  MBuf<unsigned char> secret = filled(16, 0x5A, true);
  // A copy gets its own array with the same bytes and the secure flag.
  MBuf<unsigned char> copy(secret);
  EXPECT_TRUE(copy.secure);
  EXPECT_EQ(copy.size, 16);
  EXPECT_NE(copy.buf, secret.buf);
  EXPECT_EQ(memcmp(copy.buf, secret.buf, 16), 0);

  MBuf<unsigned char> target;
  target = secret;
  EXPECT_TRUE(target.secure);

  // The source loses its array but keeps its flag. moveAssign below takes both the pointer and the
  // flag.
  MBuf<unsigned char> moved(std::move(copy));
  EXPECT_TRUE(moved.secure);
  EXPECT_TRUE(copy.secure);  // NOLINT(bugprone-use-after-move): keeps its flag
  EXPECT_EQ(copy.size, 0);
  EXPECT_EQ(copy.buf, nullptr);

  MBuf<unsigned char> plain = filled(4, 1, false);
  unsigned char* taken = secret.buf;
  plain.moveAssign(secret);
  EXPECT_EQ(plain.buf, taken);
  EXPECT_TRUE(plain.secure);
  EXPECT_EQ(secret.size, 0);

  plain.clear();
  EXPECT_EQ(plain.buf, nullptr);
  EXPECT_EQ(plain.size, 0);
}

// A secret stays wiped wherever it goes, also when a callee taking an MBuf moves plain bytes in.
TEST(MBuf, ASecretBufferStaysSecure) {
  // Assigning plain bytes into SecretBytes, or adopting them, leaves `secure` set, and copies made
  // afterwards keep it.
  SecretBytes secret(8);
  EXPECT_TRUE(secret.secure);
  EXPECT_EQ(secret.size, 8);
  auto takePlain = [](MBuf<unsigned char>& out) { out = filled(4, 1, false); };
  takePlain(secret);
  EXPECT_TRUE(secret.secure);
  EXPECT_EQ(secret.size, 4);
  SecretBytes adopted(filled(2, 3, false));
  EXPECT_TRUE(adopted.secure);
  MBuf<unsigned char> copy = adopted;
  EXPECT_TRUE(copy.secure);
}

TEST(MBuf, AssignWithMinimumSizeAndFromItself) {
  MBuf<unsigned char> b = filled(4, 7, false);
  MBuf<unsigned char> c;
  // assign with a minimum size copies the 4 bytes and zero-fills up to 10.
  c.assign(b, 10);
  EXPECT_EQ(c.size, 10);
  EXPECT_EQ(c.buf[3], 7);
  EXPECT_EQ(c.buf[4], 0);
  c.assign(c, 300);  // grows from its own contents
  EXPECT_EQ(c.size, 300);
  EXPECT_EQ(c.buf[0], 7);
  // The source overlaps the buffer. Bytes 2 and 3 are the copied 7s.
  c.assign(2, c.buf + 2);
  EXPECT_EQ(c.size, 2);
  EXPECT_EQ(c.buf[0], 7);
  EXPECT_EQ(c.buf[1], 7);
  // A size of 0 frees the array.
  c.assign(0, nullptr);
  EXPECT_EQ(c.buf, nullptr);

  MBuf<char16_t> w;
  const char16_t src[] = u"abc";
  w.resize(2, src);
  EXPECT_EQ(w.size, 2);
  EXPECT_EQ(w.buf[1], u'b');
  w.resize(0);
  EXPECT_EQ(w.buf, nullptr);
}

TEST(TextConversion, Utf8ToUtf16) {
  MBuf<char16_t> w;
  w.setMultiByte("");
  ASSERT_EQ(w.size, 1);
  EXPECT_EQ(w.buf[0], 0);
  w.setMultiByte(nullptr);
  EXPECT_EQ(w.size, 0);
  EXPECT_EQ(w.buf, nullptr);
  // With the flag true, conversion stops at the terminator, giving 'a' plus the terminator. With
  // false, all three bytes including the embedded NUL convert, and a terminator is added, so the
  // size is 4.
  w.setMultiByte("a", CP_UTF8, 3, true);
  EXPECT_EQ(w.size, 2);
  EXPECT_EQ(std::u16string(w.buf), u"a");
  w.setMultiByte("a\0b", CP_UTF8, 3, false);
  EXPECT_EQ(w.size, 4);
  EXPECT_EQ(w.buf[2], u'b');

  w.setMultiByte("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  EXPECT_EQ(std::u16string(w.buf), u"caf\u00e9 \u20ac \U0001F600");
  // Seven single units, plus a surrogate pair for the emoji, plus the terminator, gives 10.
  EXPECT_EQ(w.size, 10);
  w.setMultiByte("x\xFFy", CP_ACP);
  EXPECT_EQ(std::u16string(w.buf), u"x\uFFFDy");

  // The failed conversion leaves an empty string, and the error text starts with "MB2W: ".
  EXPECT_THROW(w.setMultiByte("abc", 1252), SystemException);
  EXPECT_EQ(w.buf[0], 0);
  try {
    w.setMultiByte("abc", 437);
  } catch (const SystemException& e) {
    EXPECT_TRUE(std::string(e.str()).starts_with("MB2W: "));
  }
}

TEST(TextConversion, Utf16ToUtf8) {
  MBuf<char> a(u"caf\u00e9 \U0001F600", CP_UTF8);
  EXPECT_STREQ(a.buf, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // The bytes are 3 + 2 + 1 + 4, plus the terminator, giving 11.
  EXPECT_EQ(a.size, 11);
  // Each lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  MBuf<char> b(lone, CP_UTF8);
  EXPECT_STREQ(b.buf,
               "a\xEF\xBF\xBD"
               "b\xEF\xBF\xBD");
  MBuf<char> c(nullptr, CP_UTF8);
  EXPECT_EQ(c.size, 0);
  MBuf<char> d(u"", CP_UTF8);
  EXPECT_EQ(d.size, 1);
  // Only the first two units convert. release hands the array to String::adopt.
  MBuf<char> e(u"abcdef", CP_UTF8, 2);
  EXPECT_STREQ(e.buf, "ab");
  String s = String::adopt(e.release());
  EXPECT_STREQ(s.c_str(), "ab");
  EXPECT_THROW(MBuf<char>(u"abc", 1252), SystemException);
}

// Each destructor run adds one to the shared counter. It is virtual, so deleting through Counted
// also runs derived destructors.
struct Counted {
  explicit Counted(int* deletions) : deletions(deletions) {}
  virtual ~Counted() { ++*deletions; }
  int* deletions;
};
struct DerivedCounted : Counted {
  using Counted::Counted;
};

TEST(SharedPtr, LastHolderDeletesOnce) {
  int deletions = 0;
  SharedPtr<Counted> a(new Counted(&deletions));
  SharedPtr<Counted> b(a), c;
  c = b;
  EXPECT_FALSE(a.unique());
  a.reset();
  b.reset();
  EXPECT_EQ(deletions, 0);
  EXPECT_TRUE(c.unique());
  c.reset();
  EXPECT_EQ(deletions, 1);
  // Resetting an already empty holder deletes nothing again.
  c.reset();  // alone with a null pointer: nothing to delete
  EXPECT_EQ(deletions, 1);

  SharedPtr<Counted> d(new Counted(&deletions));
  // resetTo deletes the old object, and self-assignment deletes nothing.
  d.resetTo(new Counted(&deletions));
  EXPECT_EQ(deletions, 2);
  auto& same = d;
  d = same;
  EXPECT_EQ(deletions, 2);
}

TEST(SharedPtr, RelatedTypesShareOneRingAndVectorsMoveHolders) {
  int deletions = 0;
  {
    SharedPtr<DerivedCounted> derived(new DerivedCounted(&deletions));
    SharedPtr<Counted> base(derived);
    EXPECT_EQ(base.get(), derived.get());
    // Casting from an rvalue empties the source but keeps the object shared with `derived`.
    SharedPtr<DerivedCounted> back = SharedPtr<DerivedCounted>::staticCast(std::move(base));
    EXPECT_EQ(base.get(), nullptr);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(back.get(), derived.get());
    derived.reset();
    EXPECT_EQ(deletions, 0);

    std::vector<SharedPtr<Counted>> holders;
    for (int i = 0; i < 50; ++i)
      holders.push_back(SharedPtr<Counted>(back));  // reallocates
    back.reset();
    holders.erase(holders.begin(), holders.begin() + 49);
    EXPECT_EQ(deletions, 0);
    EXPECT_TRUE(holders[0].unique());
  }
  // Leaving the scope drops the last holder, which deletes the object exactly once.
  EXPECT_EQ(deletions, 1);
}

TEST(SharedArray, SharesBytesWithLength) {
  SharedArray<> a(new unsigned char[3]{1, 2, 3}, 3);
  SharedArray<> b = a;
  EXPECT_EQ(b.length(), 3);
  EXPECT_EQ(b[2], 3);
  // b still owns the bytes after a is reset. Moving leaves b with length 0 and c as the only
  // holder.
  a.reset();
  EXPECT_EQ(b[0], 1);
  SharedArray<> c(std::move(b));
  EXPECT_EQ(b.length(), 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(c.unique());
}

}  // namespace
}  // namespace plat
