// Packets as this system writes them, read back by Wireshark's SCTP dissector (tshark) and
// compared field by field. Skipped where tshark is not installed.

#include <io/SctpPacket.h>

#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace io {
namespace {

using Bytes = std::vector<uint8_t>;

// std::system gives the shell's exit status, which is zero only when tshark ran and answered -v.
// Its output is discarded, so only that status decides whether the test is skipped.
bool haveTshark() {
  return std::system("tshark -v >/dev/null 2>&1") == 0;
}

// Low byte first, so 0x0201 becomes 01 02. The whole capture header is little-endian, and readers
// learn this from the order in which the magic number's bytes appear.
void put16le(std::string& s, uint16_t v) {
  s.push_back(char(v));
  s.push_back(char(v >> 8));
}
void put32le(std::string& s, uint32_t v) {
  put16le(s, uint16_t(v));
  put16le(s, uint16_t(v >> 16));
}

// A capture of raw IPv4 packets (link type 101) carrying SCTP (protocol 132) on loopback.
void writePcap(const std::string& path, const std::vector<Bytes>& packets) {
  std::string f;
  // Global header: magic number, format version 2.4, zero time-zone offset and accuracy, a
  // snapshot length of 65535, and the link type. The loop below then adds one record per packet.
  put32le(f, 0xa1b2c3d4);
  put16le(f, 2);
  put16le(f, 4);
  put32le(f, 0);
  put32le(f, 0);
  put32le(f, 65535);
  put32le(f, 101);
  // Each frame gets the next whole second, so timestamps rise in frame order.
  uint32_t second = 1;
  for (const Bytes& sctp : packets) {
    // The 20 is an IPv4 header without options. The cast keeps 16 bits, so the SCTP part must stay
    // at most 65515 bytes.
    uint16_t total = static_cast<uint16_t>(20 + sctp.size());
    std::string ip = {0x45,        0,   char(total >> 8),
                      char(total), 0,   0,
                      0x40,        0,   64,
                      char(132),   0,   0,
                      127,         0,   0,
                      1,           127, 0,
                      0,           1};
    // Record header: seconds, microseconds, then captured and original length. These two are equal
    // because each packet is stored whole.
    put32le(f, second++);
    put32le(f, 0);
    put32le(f, total);
    put32le(f, total);
    f += ip;
    f.append(reinterpret_cast<const char*>(sctp.data()), sctp.size());
  }
  // The temporary stream is flushed and closed at the end of this statement, before tshark opens
  // the file.
  std::ofstream(path, std::ios::binary) << f;
}

// One line per frame: the fields in order, joined by '|', repeated occurrences by ','.
std::vector<std::string> dissect(const std::string& path, const std::vector<std::string>& fields) {
  // -n stops name lookups and -T fields prints one line per frame. occurrence=a keeps every
  // occurrence of a field, joined by the aggregator. The '|' is quoted for the shell, but the path
  // goes in unquoted, so it must hold no spaces or shell characters.
  std::string cmd = "tshark -n -o sctp.tsn_analysis:FALSE -r " + path +
                    " -T fields -E separator='|' -E occurrence=a -E aggregator=,";
  for (const std::string& field : fields)
    cmd += " -e " + field;
  cmd += " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  // Without a pipe the result is empty, and the frame-count assertion in the test then fails.
  if (!p) return lines;
  char buf[8192];
  // fgets stops after 8191 characters, so a longer output line would come back as two entries.
  while (fgets(buf, sizeof(buf), p)) {
    std::string line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  // pclose gives tshark's exit status, which is nonzero for an unknown field name or an unreadable
  // file. The command is printed so it can be run by hand.
  EXPECT_EQ(pclose(p), 0) << cmd;
  return lines;
}

// A packet writer over its own buffer, with the common header (ports 9899 to 5000 and the
// verification tag) already written, so tests only add chunks. buf is declared before w because
// members are built in declaration order and w takes buf's address and size.
class Packet1500 {
 public:
  Packet1500(uint32_t tag = 0x01020304) { w.writeCommonHeader(9899, 5000, tag); }
  // Copies only the bytes written so far. It may be called again, as the INIT ACK set-up does with
  // the INIT.
  Bytes bytes() const {
    Packet p = w.packet();
    return Bytes(p.data, p.data + p.length);
  }
  uint8_t buf[sctp::kMaxPacket];
  SctpPacketWriter w{buf, sizeof(buf)};
};

TEST(SctpTshark, WrittenPacketsDissect) {
  if (!haveTshark()) GTEST_SKIP() << plat::test::needsTool("tshark");
  std::vector<Bytes> packets;

  // Tag 0, as SCTP requires for a packet carrying INIT. The last argument makes the packet 500
  // bytes: chunk length 500 - 12 = 488, and the PAD parameter 488 - 20 (chunk header and fixed
  // fields) = 468, as expected below.
  Packet1500 init(0);
  init.w.writeInitChunk(0xdeadbeef, 131072, 1, 1, 4000000000u, 500);
  packets.push_back(init.bytes());

  Packet1500 initAck;
  uint8_t cookieBuf[sctp::kMaxPacket];
  SctpPacketWriter cookie(cookieBuf, sizeof(cookieBuf));
  uint8_t secret[64] = {1};
  Bytes initBytes = init.bytes();
  // Bytes 12 to 31: the INIT chunk's header and fixed fields, which follow the 12-byte common
  // header. The cookie stores these bytes.
  Bytes peerInit(initBytes.begin() + 12, initBytes.begin() + 32);
  // The cookie is built in a writer of its own so the same bytes can go into INIT ACK and later
  // into COOKIE ECHO. Its 76 bytes make the cookie parameter 80 and the INIT ACK chunk 4 + 16 + 80
  // = 100.
  cookie.writeStateCookie(Packet{64, secret}, 0x0a0b0c0d, Packet{20, peerInit.data()}, 17);
  initAck.w.writeInitAckChunk(0x0a0b0c0d, 65536, 1, 1, 17, cookie.packet());
  packets.push_back(initAck.bytes());

  Packet1500 data;
  const uint8_t hello[5] = {'h', 'e', 'l', 'l', 'o'};
  // Per the expected fields, the first flag sets U and the second sets I, with TSNs 77 and 78. The
  // unordered chunk is dissected with SSN 0 although 9 is passed. Each chunk length is 16 + 5 =
  // 21, without padding.
  data.w.writeDataChunk(false, true, 77, 0, 5, Packet{5, hello});
  data.w.writeDataChunk(true, false, 78, 0, 9, Packet{5, hello});
  packets.push_back(data.bytes());

  Packet1500 sack;
  plat::RangeSet gaps;
  // insert takes half-open ranges: [1002,1005) covers 1002 to 1004, and [1010,1011) covers only
  // 1010. Against cumulative TSN 1000, the blocks are therefore (2,4) and (10,10).
  gaps.insert(1002, 1005);
  gaps.insert(1010, 1011);
  // The chunk length is 16 fixed bytes plus 4 per gap block: 16 + 2 × 4 = 24.
  sack.w.writeSackChunk(1000, 54321, gaps.ranges(), 2);
  packets.push_back(sack.bytes());

  Packet1500 misc;
  const uint8_t info[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Expected lengths: HEARTBEAT 4 plus a 12-byte info parameter (4 + 8), SHUTDOWN 8, COOKIE ECHO 4
  // + 76, COOKIE ACK 4. With the 12-byte header these come to 120, so the PAD chunk takes 200 -
  // 120 = 80.
  misc.w.writeHeartbeatChunk(Packet{8, info});
  misc.w.writeShutdownChunk(999);
  misc.w.writeCookieEchoChunk(cookie.packet());
  misc.w.writeCookieAckChunk();
  misc.w.writePadChunk(200);
  packets.push_back(misc.bytes());

  Packet1500 abort;
  // ABORT holds cause 12 with the 10-byte text, giving a cause length of 14 and a chunk length of
  // 18. The first error chunk wraps the 6-byte chunk in cause 6 (cause 10, chunk 14). The second
  // carries a bare 4-byte cause 10 (chunk 8).
  abort.w.writeAbortChunk("going away");
  const uint8_t unknown[6] = {0x40, 0, 0, 6, 0xaa, 0xbb};
  abort.w.writeUnrecognizedChunkError(Packet{6, unknown});
  abort.w.writeCookieWhileShuttingDownError();
  packets.push_back(abort.bytes());

  plat::test::TempDir dir;
  std::string path = dir / "sctp.pcap";
  writePcap(path, packets);
  std::vector<std::string> lines = dissect(path, {"sctp.srcport",
                                                  "sctp.dstport",
                                                  "sctp.verification_tag",
                                                  "sctp.chunk_type",
                                                  "sctp.chunk_length",
                                                  "sctp.init_initiate_tag",
                                                  "sctp.init_credit",
                                                  "sctp.init_nr_out_streams",
                                                  "sctp.init_nr_in_streams",
                                                  "sctp.init_initial_tsn",
                                                  "sctp.parameter_type",
                                                  "sctp.parameter_length",
                                                  "sctp.initack_initiate_tag",
                                                  "sctp.initack_initial_tsn",
                                                  "sctp.data_tsn_raw",
                                                  "sctp.data_ssn",
                                                  "sctp.data_payload_proto_id",
                                                  "sctp.data_u_bit",
                                                  "sctp.data_i_bit",
                                                  "sctp.data_b_bit",
                                                  "sctp.data_e_bit",
                                                  "sctp.sack_cumulative_tsn_ack_raw",
                                                  "sctp.sack_a_rwnd",
                                                  "sctp.sack_number_of_gap_blocks",
                                                  "sctp.sack_gap_block_start",
                                                  "sctp.sack_gap_block_end",
                                                  "sctp.shutdown_cumulative_tsn_ack",
                                                  "sctp.cause_code",
                                                  "sctp.cause_length",
                                                  "_ws.malformed"});
  // One line per frame; asserted so that lines[i] below stays in range.
  ASSERT_EQ(lines.size(), packets.size());
  // Empty places are fields a frame does not have. The last field, _ws.malformed, must be empty in
  // every frame, meaning tshark found nothing malformed.
  const char* expected[] = {
      // INIT padded to 500 bytes with one PAD parameter
      "9899|5000|0x00000000|1|488|0xdeadbeef|131072|1|1|4000000000|0x8005|468||||||||||||||||||",
      // INIT ACK with the 76-byte cookie
      "9899|5000|0x01020304|2|100||||||0x0007|80|0x0a0b0c0d|17||||||||||||||||",
      // two DATA chunks: ordered and immediate, then unordered (SSN 0)
      "9899|5000|0x01020304|0,0|21,21||||||||||77,78|5,0|0,0|0,1|1,0|1,1|1,1|||||||||",
      // SACK with the blocks (2,4) and (10,10)
      "9899|5000|0x01020304|3|24|||||||||||||||||1000|54321|2|2,10|4,10||||",
      // HEARTBEAT, SHUTDOWN, COOKIE ECHO, COOKIE ACK and a PAD chunk up to 200 bytes
      "9899|5000|0x01020304|4,7,10,11,132|16,8,80,4,80||||||0x0001|12|||||||||||||||999|||",
      // ABORT, ERROR carrying the unrecognized chunk (dissected inside it), ERROR cause 10
      ("9899|5000|0x01020304|6,9,64,9|18,14,6,8|||||||||||||||||||||||0x000c,0x0006,0x000a|14,10,"
       "4|"),
  };
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << "frame " << i + 1;
}

}  // namespace
}  // namespace io
