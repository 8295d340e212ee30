/*
 * Tests the BED codec against fixed encodings and against its own decoder. Cases cover golden
 * bytes for maps and integers, round trips that keep unknown types byte for byte, the exact
 * message of each decode failure, and secret reads that wipe their input. Further cases cover
 * date-time field checks, nesting and size limits, duplicate keys in large maps, media type
 * checks, raw lookup of one map value and the text form. Helpers turn hex into bytes, encode to
 * upper-case hex and catch a decode's error message, so most cases compare strings. The last test
 * runs the Python reference codec both ways and is skipped when its script cannot be read.
 */
#include <hosted/Bed.h>
#include <hosted/tests/CloudFolder.h>

#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/time.h>

#include <rdr/Exception.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

using namespace hosted;

namespace {

using Bytes = std::vector<uint8_t>;

// The cloud stand-in's codec, the reference for the encoding and the text form.
const std::string kReferenceCodec = test::cloudFolder() + "/bed.py";

Bytes fromHex(const std::string& hex) {
  const std::string bytes = plat::test::unhex(hex);
  return Bytes(bytes.begin(), bytes.end());
}

// Upper-case, as the reference codec writes it.
std::string toHex(const uint8_t* p, int n) {
  std::string s = plat::test::hex(p, n);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string encodeHex(const BedValue& v) {
  plat::MBuf<unsigned char> out;
  bedEncode(v, out);
  return toHex(out.buf, out.size);
}

// wholeMap demands that the whole input be one map: trailing bytes or a top value that is not a
// map make the read fail.
BedPtr decode(const Bytes& b, const char* contentType = nullptr, bool wholeMap = false) {
  BedReader r(b.data(), static_cast<int>(b.size()));
  return r.read(contentType, wholeMap);
}

// The message a decode fails with, or "" when it succeeds.
std::string decodeError(const Bytes& b, bool wholeMap = false) {
  try {
    decode(b, nullptr, wholeMap);
    return "";
  } catch (BedException& e) {
    // Every decode failure is expected to report the type name HostedBED, whatever its message.
    EXPECT_STREQ(e.typeName(), "HostedBED");
    return e.str();
  }
}

class MaxBedSizeScope {
 public:
  // Sets maxBedSize for the scope and restores the earlier value on exit, both at level 100, so
  // the lowered limit cannot leak into other tests.
  explicit MaxBedSizeScope(int v) : old_(maxBedSize.getValue()) { maxBedSize.setValue(v, 100); }
  ~MaxBedSizeScope() { maxBedSize.setValue(old_, 100); }

 private:
  int old_;
};

// Wraps integer 1 in the given number of one-element sequences; nestedSeq(2) is a sequence holding
// a sequence holding 1, and nestedSeq(0) is the bare integer.
BedPtr nestedSeq(int levels) {
  BedPtr v(new BedInt(1));
  for (int i = 0; i < levels; ++i) {
    BedPtr s(new BedSeq);
    s->asSeq().add(v);
    v = s;
  }
  return v;
}

}  // namespace

TEST(Bed, GoldenEncodings) {
  BedPtr map(new BedMap);
  map->asMap().set("a", BedPtr(new BedInt(1)));
  EXPECT_EQ(encodeHex(*map),
            "E00102800161"
            "0101");
  map->asMap().setString("b", "a");
  EXPECT_EQ(encodeHex(*map),
            "E00104800161010180016200"
            "00");

  // Values on both sides of each change in operand width: 127 and 128, -128 and -129, then 32768,
  // 2^31 and INT64_MIN; each must encode to its hex and decode back to itself.
  struct Case {
    int64_t value;
    const char* hex;
  } ints[] = {{127, "017F"},
              {128, "210080"},
              {-129, "21FF7F"},
              {-128, "0180"},
              {32768, "4100008000"},
              {int64_t{1} << 31, "610000000080000000"},
              {INT64_MIN, "618000000000000000"}};
  for (const Case& c : ints) {
    EXPECT_EQ(encodeHex(BedInt(c.value)), c.hex) << c.value;
    EXPECT_EQ(decode(fromHex(c.hex))->asInt().value, c.value) << c.hex;
  }
  EXPECT_EQ(encodeHex(BedBool(true)), "0301");
  // For a 300-character text only the first three bytes, its header, are compared.
  EXPECT_EQ(encodeHex(BedString(std::string(300, 'x').c_str())).substr(0, 6), "A0012C");
}

TEST(Bed, RoundTripKeepsValuesAndUnknownBytes) {
  BedPtr root(new BedMap);
  BedMap& m = root->asMap();
  // A leap day two seconds before midnight plus 123 ms, so the clone must keep the milliseconds.
  const int64_t t = plat::makeTime(2024, 2, 29, 23, 59, 58) + 123 * plat::kTicksPerMs;
  m.set("time", BedPtr(new BedTime(t)));
  m.set("bin", BedPtr(new BedOpaque("\x00\x01\xff", 3)));
  m.set("flag", BedPtr(new BedBool(false)));
  m.setString("text", "caf\xc3\xa9 \"q\"");
  m.set("list", bedSeqFromStringSet({"b", "a", "text"}));
  BedPtr copy = root->clone();
  EXPECT_EQ(copy->asMap().get("time").asTime().time, t);
  EXPECT_EQ(copy->asMap().get("bin").asOpaque().bytes.size, 3);
  EXPECT_STREQ(copy->asMap().get("text").asString().c_str(), "caf\xc3\xa9 \"q\"");
  // The set comes back sorted, whatever order the sequence was built in.
  EXPECT_EQ(bedSeqToStringSet(copy->asMap().getSeqOrEmpty("list")),
            (std::set<std::string>{"a", "b", "text"}));
  // A missing key yields an empty sequence here, whereas get throws.
  EXPECT_TRUE(copy->asMap().getSeqOrEmpty("none").elements.empty());
  EXPECT_EQ(encodeHex(*copy), encodeHex(*root));
  // A boolean read as an integer throws BedBadType rather than being converted.
  EXPECT_THROW(copy->asMap().get("flag").asInt(), BedBadType);
  EXPECT_STREQ(
      [&] {
        try {
          copy->asMap().get("nope");
        } catch (BedException& e) {
          return std::string(e.str());
        }
        return std::string();
      }()
          .c_str(),
      "BED key 'nope' not found");

  // A boolean with a 2-byte operand, a date-time with a 4-byte one, an unknown variable type and
  // an unknown composite survive a read and write byte for byte.
  const std::string unknown = "E1 0104 230001 4200000001 8503616263 E2 0101 0101";
  BedPtr u = decode(fromHex(unknown));
  std::string expect;
  // Strips the spaces so the expected hex matches encodeHex's unbroken output.
  for (char c : unknown)
    if (c != ' ') expect += c;
  EXPECT_EQ(encodeHex(*u), expect);
}

TEST(Bed, DecodeErrors) {
  struct Case {
    const char* hex;
    const char* message;
  } cases[] = {
      {"E0 0103 800161 0101 0102", "BED map bad length"},
      {"E0 0104 800178 0101 0000 0102", "BED decode error"},
      {"0000", "BED decode error"},                  // back-reference before any text
      {"0302", "BED decode error"},                  // boolean operand 2
      {"8002C328", "BED decode error"},              // invalid UTF-8
      {"E0 0102 0101 0101", "Unexpected BED type"},  // key not a text
      {"E1 800178", "Unexpected BED type"},          // count not an integer
      {"E1 01FF", "BED composite bad length"},       // negative count
      {"E1 0102 0101", "Truncated BED"},
      {"80", "Truncated BED"},
      {"C0 7FFFFFFF", "BED variable data too large"},
  };
  // decodeError returns an empty string on success, so a case that wrongly decodes shows up as a
  // message mismatch.
  for (const Case& c : cases)
    EXPECT_EQ(decodeError(fromHex(c.hex)), c.message) << c.hex;
  // With wholeMap set, a complete map followed by one more byte fails, and so does a top value
  // that is not a map.
  EXPECT_EQ(decodeError(fromHex("E00100 00"), true), "Trailing bytes after BED");
  EXPECT_EQ(decodeError(fromHex("E10100"), true), "Unexpected BED type");
}

TEST(Bed, ReadSecretMarksEveryOpaqueValueAndWipesItsInput) {
  // Copies into a fresh array so the wipe does not touch the encoded buffer, which is reused
  // below.
  auto wrap = [](const uint8_t* data, int n) {
    plat::SharedArray<> body(new unsigned char[n], n);
    memcpy(body.get(), data, n);
    return body;
  };
  auto wiped = [](const plat::SharedArray<>& body) {
    return std::all_of(body.get(), body.get() + body.length(), [](uint8_t b) { return b == 0; });
  };
  BedMap doc;
  doc.set("stn/mac-key", BedPtr(new BedOpaque("key", 3)));
  BedMap* inner = new BedMap;
  inner->set("stn/att-access-token", BedPtr(new BedOpaque("token", 5)));
  doc.set("rns/turn-params", BedPtr(inner));
  plat::MBuf<unsigned char> encoded;
  bedEncode(doc, encoded);
  plat::SharedArray<> body = wrap(encoded.buf, encoded.size);
  // Opaque values are marked secure at any depth: the token sits inside a nested map.
  BedPtr read = bedReadSecret(body, nullptr);
  EXPECT_TRUE(read->asMap().get("stn/mac-key").asOpaque().bytes.secure);
  const BedMap& params = read->asMap().get("rns/turn-params").asMap();
  EXPECT_TRUE(params.get("stn/att-access-token").asOpaque().bytes.secure);
  EXPECT_TRUE(wiped(body));
  // A document that fails to decode is wiped as well.
  plat::SharedArray<> truncated = wrap(encoded.buf, encoded.size - 1);
  EXPECT_THROW(bedReadSecret(truncated, nullptr), BedException);
  EXPECT_TRUE(wiped(truncated));
}

TEST(Bed, DateTimeValidation) {
  // Packs the fields from the top: year at bit 47 (17 bits), month at 43 (4), day at 38 (5), hour
  // at 33 (5), minute at 27 (6), second at 21 (6), millisecond at 11 (10), and the offset in
  // minutes as an 11-bit two's complement.
  auto op = [](uint64_t y, uint64_t mo, uint64_t d, uint64_t h, uint64_t mi, uint64_t s,
               uint64_t ms, int off) {
    return y << 47 | mo << 43 | d << 38 | h << 33 | mi << 27 | s << 21 | ms << 11 |
           (static_cast<uint64_t>(off) & 0x7FF);
  };
  // One type byte, then the operand's eight bytes, most significant first.
  auto encoded = [](uint64_t operand) {
    Bytes b{0x62};
    for (int i = 7; i >= 0; --i)
      b.push_back(static_cast<uint8_t>(operand >> (8 * i)));
    return b;
  };
  // Impossible fields are refused: 29 February in 2023, second 61, month 13 and 1000 ms.
  EXPECT_EQ(decodeError(encoded(op(2023, 2, 29, 0, 0, 0, 0, 0))), "BED decode error");
  EXPECT_EQ(decodeError(encoded(op(2024, 1, 1, 0, 0, 61, 0, 0))), "BED decode error");
  EXPECT_EQ(decodeError(encoded(op(2024, 13, 1, 0, 0, 0, 0, 0))), "BED decode error");
  EXPECT_EQ(decodeError(encoded(op(2024, 1, 1, 0, 0, 0, 1000, 0))), "BED decode error");
  // A leap second, 23:59:60, is accepted on this date.
  EXPECT_EQ(decodeError(encoded(op(2016, 12, 31, 23, 59, 60, 0, 0))), "");
  // An offset of +60 minutes: local 01:00:00.5 is 00:00:00.5 UTC, written back with offset 0.
  BedPtr t = decode(encoded(op(2024, 3, 1, 1, 0, 0, 500, 60)));
  EXPECT_EQ(t->asTime().time, plat::makeTime(2024, 3, 1, 0, 0, 0) + 500 * plat::kTicksPerMs);
  // Nine bytes: the type byte and the operand.
  EXPECT_EQ(encodeHex(*t), toHex(encoded(op(2024, 3, 1, 0, 0, 0, 500, 0)).data(), 9));
}

TEST(Bed, Limits) {
  plat::MBuf<unsigned char> bytes;
  // 31 nested sequences decode; one more level is refused.
  bedEncode(*nestedSeq(31), bytes);
  EXPECT_EQ(decodeError(Bytes(bytes.buf, bytes.buf + bytes.size)), "");
  bedEncode(*nestedSeq(32), bytes);
  EXPECT_EQ(decodeError(Bytes(bytes.buf, bytes.buf + bytes.size)), "Unsupported nesting");

  // The 102-byte input, a 2-byte header and 100 'x', is refused under a limit of 100.
  MaxBedSizeScope limit(100);
  Bytes text = fromHex("8064");
  text.resize(2 + 100, 'x');
  EXPECT_EQ(decodeError(text), "BED variable data too large");
  // Counts one apart sit on either side of what the limit allows: the larger is refused at once,
  // while the smaller is read until the input runs out.
  EXPECT_EQ(decodeError(fromHex("E1 010D")), "BED composite bad length");
  EXPECT_EQ(decodeError(fromHex("E1 010C")), "Truncated BED");
}

// A map of many keys decodes in time proportional to its size (a search of the earlier keys for
// each new one took minutes on the 60,000 keys below), and a duplicate is still found however far
// it lies from its twin.
TEST(Bed, ManyKeysDecodeAndADistantDuplicateIsRefused) {
  // Entries are pushed directly, bypassing set, so the duplicate below can be planted.
  constexpr int kKeys = 60000;
  BedPtr root(new BedMap);
  BedMap& m = root->asMap();
  for (int i = 0; i < kKeys; ++i)
    m.entries.push_back(
        BedMap::Entry{plat::String(("key-" + std::to_string(i)).c_str()), BedPtr(new BedInt(i))});
  plat::MBuf<unsigned char> bytes;
  bedEncode(*root, bytes);
  BedPtr back = decode(Bytes(bytes.buf, bytes.buf + bytes.size));
  ASSERT_EQ(back->asMap().entries.size(), size_t{kKeys});
  EXPECT_EQ(back->asMap().entries.back().value->asInt().value, kKeys - 1);

  // The last key becomes a twin of the first, 59,999 entries away.
  m.entries.back().key = "key-0";
  bedEncode(*root, bytes);
  EXPECT_EQ(decodeError(Bytes(bytes.buf, bytes.buf + bytes.size)), "BED decode error");
}

// A declared length or count far beyond the input must fail on the input's end, not allocate
// what the header claims: the reader reserves only what the remaining bytes can hold.
TEST(Bed, HugeDeclaredSizesInShortInputAllocateNothing) {
  EXPECT_EQ(decodeError(fromHex("C1 00FFFFF0 00")), "Truncated BED");
  EXPECT_EQ(decodeError(fromHex("E1 41 001FFFFF 0101")), "Truncated BED");
  // The same over a caller's stream, which has no known end.
  Bytes b = fromHex("C1 00FFFFF0 0000");
  rdr::MemInStream in(b.data(), static_cast<int>(b.size()));
  BedReader r(in);
  // Only the exception type is checked for the stream form.
  EXPECT_THROW(r.read(), BedException);
}

TEST(Bed, ContentTypes) {
  const Bytes map = fromHex("E00100");
  // The BED media type matches whatever its case and surrounding spaces, and octet-stream is
  // accepted too; a media type parameter or another type is refused.
  for (const char* ok :
       {"application/vnd.kandrel.bed", "application/octet-stream", " Application/VND.Kandrel.BED "})
    EXPECT_NO_THROW(decode(map, ok)) << ok;
  for (const char* bad : {"application/vnd.kandrel.bed; charset=utf-8", "application/json"})
    EXPECT_THROW(decode(map, bad), BedException) << bad;
}

TEST(Bed, MapRawValue) {
  BedPtr root(new BedMap);
  root->asMap().setString("k", "v");
  root->asMap().set("n", BedPtr(new BedInt(300)));
  plat::MBuf<unsigned char> bytes;
  bedEncode(*root, bytes);
  // Gives the bytes of the value for a key as they are encoded, without decoding them into
  // objects.
  rdr::Span s = bedMapRawValue(bytes.buf, bytes.size, "n");
  EXPECT_EQ(toHex(s.data, s.length), "21012C");
  // A missing key and a start one byte in both throw BedException, while input cut to 4 bytes runs
  // out as rdr::EndOfStream instead.
  EXPECT_THROW(bedMapRawValue(bytes.buf, bytes.size, "x"), BedException);
  EXPECT_THROW(bedMapRawValue(bytes.buf + 1, bytes.size - 1, "n"), BedException);
  EXPECT_THROW(bedMapRawValue(bytes.buf, 4, "n"), rdr::EndOfStream);
}

TEST(Bed, TextForm) {
  // Bad input does not throw: the text form carries the error message instead, and an empty map
  // prints as braces on two lines.
  EXPECT_STREQ(bedToText("\xE1\x01\x00", 3).c_str(), "<not BED-encoded data: Unexpected BED type>");
  EXPECT_STREQ(bedToText("\xE0\x01\x00", 3).c_str(), "{\n}");
}

// The stand-in's codec is the reference: what it encodes we decode to the same text form, and
// what we encode it decodes to the same text form.
TEST(Bed, AgreesWithReferenceCodec) {
  // Each stdin line is a request: 'doc' prints a fixed document in hex, and 'text <hex>' prints
  // the reference text form with newlines turned into '|' so it stays on one line.
  const std::string script = test::cloudImportPath() + R"PY(
import binascii, datetime
import bed
for line in sys.stdin:
    kind, _, hexdata = line.strip().partition(' ')
    if kind == 'doc':
        doc = {'name': 'caf\u00e9\t"x"\\', 'n': [0, -1, 127, 128, -2**63, 2**40], 'b': True,
               'when': bed.BedTime(2024, 2, 29, 12, 30, 59, 7), 'again': 'name',
               'any/ip-address': b'\x7f\x00\x00\x01', 'nested': {'name': b'', 'x': {}},
               'emoji': '\U0001F600', 'any/application-data': bed.encode({'inner': [1]})}
        print(binascii.hexlify(bed.encode(doc)).decode())
    else:
        print(bed.bed_to_text(binascii.unhexlify(hexdata)).replace('\n', '|'))
)PY";
  if (access(kReferenceCodec.c_str(), R_OK) != 0)
    GTEST_SKIP() << plat::test::needsTool("the reference codec at " + kReferenceCodec);
  std::vector<std::string> first = plat::test::runPython(script, {"doc"});
  ASSERT_EQ(first.size(), 1u);
  const Bytes theirs = fromHex(first[0]);
  // Decoded with the media type and wholeMap; our re-encoding must match the reference bytes
  // exactly.
  BedPtr value = decode(theirs, kBedMediaType, true);
  plat::MBuf<unsigned char> ours;
  bedEncode(*value, ours);
  EXPECT_EQ(toHex(ours.buf, ours.size), toHex(theirs.data(), static_cast<int>(theirs.size())));

  std::vector<std::string> text =
      plat::test::runPython(script, {"text " + toHex(ours.buf, ours.size)});
  ASSERT_EQ(text.size(), 1u);
  std::string mine = value->toText().c_str();
  // Same newline substitution as the script, so both forms compare as one line.
  for (char& c : mine)
    if (c == '\n') c = '|';
  EXPECT_EQ(mine, text[0]);
}
