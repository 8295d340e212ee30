/*
 * Tests parsing, printing and offer/answer checking of SDP session descriptions. The helpers build
 * CRLF-joined SDP text and turn thrown plat::Exception messages into strings, so each table lists
 * "" for input that is accepted. The tests cover session-level and media-level parse errors, the
 * fixed order in which a media section prints, and session round trips with BUNDLE group handling.
 * They also cover the offer and answer checks and RTCP feedback intersection. The last test
 * compares the parsed and printed form against aiortc and GStreamer, run through Python scripts
 * that read the offer on stdin.
 */
#include <rtp/SdpSession.h>

#include <rdr/OutStream.h>

#include <plat/Number.h>
#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace rtp {
namespace {

// Puts CRLF only between lines, never after the last, unless `end` adds it; e.g. {"a","b"} gives
// "a\r\nb". The separator depends on whether text is still empty, so an empty first element adds
// no CRLF, while an empty element later yields a blank line.
std::string join(std::initializer_list<const char*> lines, const char* end = "") {
  std::string text;
  for (const char* l : lines)
    text += std::string(text.empty() ? "" : "\r\n") + l;
  return text + end;
}

// A minimal valid session with no media sections; cases append to it to probe what may follow t=.
const std::string kHead = join({"v=0", "o=- 123 1 IN IP4 0.0.0.0", "s=-", "t=0 0"});

// Adds a BUNDLE group naming mid 0 before the media lines, so sections using a=mid:0 belong to the
// group that checkBundle inspects.
std::string withMedia(std::initializer_list<const char*> media) {
  return kHead + "\r\na=group:BUNDLE 0\r\n" + join(media);
}

// Copies the bytes SdpMedia::write put into the memory stream; the result has no trailing CRLF,
// matching what join builds.
std::string printed(const SdpMedia& m) {
  rdr::MemOutStream out;
  m.write(out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

// Returns the exception text, or "" when parsing succeeds, so the tables can hold the expected
// message directly.
std::string parseError(const std::string& text) {
  try {
    SdpSession::parse(text.c_str());
  } catch (const plat::Exception& e) {
    return e.str();
  }
  return "";
}

// Bare LF line ends fail at the first line as a bad version. The session id 18446744073709551616
// (one past 2^64-1) overflows, while 18446744073709551615 is accepted. One trailing CRLF is
// allowed but a blank line is not, and a c= line after t= counts as trailing data.
TEST(Sdp, SessionParseErrors) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {join({"v=1", "o=- 1 1 IN IP4 0.0.0.0", "s=-", "t=0 0"}), "Bad SDP version"},
      {"v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0", "Bad SDP version"},
      {"", "Missing SDP line v="},
      {join({"v=0", "o=- 1 1", "s=-", "t=0 0"}), "Bad SDP line o="},
      {join({"v=0", "o=- x 1 IN IP4 0.0.0.0", "s=-", "t=0 0"}), "Bad SDP line o="},
      {join({"v=0", "o=- -1 1 IN IP4 0.0.0.0", "s=-", "t=0 0"}), "Bad SDP line o="},
      {join({"v=0", "o=- 18446744073709551616 1 IN IP4 0.0.0.0", "s=-", "t=0 0"}),
       "Bad SDP line o="},
      {join({"v=0", "o=- 1 1 IN IP4 0.0.0.0", "s=", "t=0 0"}), "Bad SDP line s="},
      {join({"v=0", "s=-", "t=0 0"}), "Missing SDP line o="},
      {join({"v=0", "o=- 1 1 IN IP4 0.0.0.0", "s=-", "", "t=0 0"}), "Missing SDP line t="},
      {join({"v=0", "o=- 1 1 IN IP4 0.0.0.0", "s=-"}), "Missing SDP line t="},
      {kHead + "\r\nc=IN IP4 0.0.0.0", "Trailing SDP data"},
      {kHead + "\r\n\r\n", "Trailing SDP data"},
      {kHead + "\r\n", ""},
      {kHead, ""},
      {join({"v=0", "o=- 18446744073709551615 1 IN IP4 0.0.0.0", "s=-", "t=0 0"}), ""},
  };
  // Streaming c.text names the failing input in the test output.
  for (const Case& c : cases)
    EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

// Port 70000 exceeds 16 bits, and payload type 128 is above the RTP limit of 127. The SCTP
// application section accepts 128 but still needs numeric formats. rtpmap, fmtp and rtcp-fb must
// name a payload type from the m= line. ssrc 4294967296 overflows 32 bits, and every SSRC needs
// exactly one cname.
TEST(Sdp, MediaParseErrors) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {withMedia({"m=video 9 RTP/AVPF"}), "Bad SDP line m="},
      {withMedia({"m=video 70000 RTP/AVPF 96"}), "Bad SDP line m= port"},
      {withMedia({"m=video 9 RTP/AVPF 128"}), "Bad SDP payload type"},
      {withMedia({"m=application 9 UDP/DTLS/SCTP 128"}), ""},
      {withMedia({"m=application 9 UDP/DTLS/SCTP webrtc-datachannel"}), "Bad SDP payload type"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=rtpmap:96 opus/48000/2", "a=rtpmap:96 opus/48000"}),
       "Duplicate SDP rtpmap: attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=rtpmap:97 opus/48000/2"}), "Bad SDP rtpmap: attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=rtpmap:96 opus/x"}), "Bad SDP rtpmap: attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=fmtp:97 x=1"}), "Bad SDP fmtp: attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=fmtp:96 x=1", "a=fmtp:96 y=1"}),
       "Duplicate SDP fmtp: attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=rtcp-fb:97 nack"}), "Bad SDP rtcp-fb: attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=ssrc:5 msid:a b"}), "Missing SDP ssrc: cname: attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=ssrc:5"}), "Truncated SDP attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=ssrc:4294967296 cname:x"}), "Bad SDP ssrc: attr"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=ssrc:5 cname:x", "a=ssrc:5 cname:y"}),
       "Repeated SDP ssrc: cname: attr"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parseError(c.text), c.error) << c.text;
  // The port overflow is thrown as plat::BadNum, which the table's plat::Exception catch also
  // caught above.
  EXPECT_THROW(SdpSession::parse(withMedia({"m=video 70000 RTP/AVPF 96"}).c_str()), plat::BadNum);
}

// The attributes are given shuffled, and the printed section still comes out in one order. The
// order is c=, mid, each format's rtpmap and fmtp in m= order, rtcp-fb, then cname before msid,
// then direction and the remaining attributes.
TEST(Sdp, MediaPrintsInItsFixedOrder) {
  SdpSession s = SdpSession::parse(
      withMedia({"m=audio 9 RTP/AVPF 96 0", "c=IN IP4 0.0.0.0",
                 "a=fmtp:96 stereo=1; useinbandfec=1", "a=rtcp-mux", "a=ssrc:5 msid:a b",
                 "a=rtcp-fb:* nack", "a=rtpmap:96 opus/48000/2", "a=ssrc:5 cname:x",
                 "a=rtcp-fb:96 nack pli", "a=mid:0", "a=rtpmap:0 PCMU/8000"})
          .c_str());
  const SdpMedia& m = s.media.at(0);
  // No direction attribute was given, so the parsed direction is sendrecv.
  EXPECT_EQ(m.direction, kSdpSendRecv);
  EXPECT_EQ(m.formats[0].encodingName, "opus");
  EXPECT_EQ(m.formats[0].clockRate, 48000);
  EXPECT_EQ(m.formats[0].encodingParams, "2");
  // "PCMU/8000" has no third field, so its encoding parameters stay null rather than empty.
  EXPECT_TRUE(m.formats[1].encodingParams.isNull());
  // The "*" wildcard is stored as payload type -1, and a feedback line with only a type has a null
  // param.
  EXPECT_EQ(m.rtcpFbs[0].payloadType, -1);
  EXPECT_TRUE(m.rtcpFbs[0].param.isNull());
  // The cname and msid lines share SSRC 5 and fold into a single entry.
  EXPECT_EQ(m.ssrcs.size(), 1u);
  // fmtpParams splits on ';' and the key after "; " is found without its leading space.
  auto params = m.formats[0].fmtpParams();
  EXPECT_EQ(params.size(), 2u);
  EXPECT_EQ(params[plat::String("useinbandfec")], "1");
  EXPECT_EQ(printed(m),
            join({"m=audio 9 RTP/AVPF 96 0", "c=IN IP4 0.0.0.0", "a=mid:0",
                  "a=rtpmap:96 opus/48000/2", "a=fmtp:96 stereo=1; useinbandfec=1",
                  "a=rtpmap:0 PCMU/8000", "a=rtcp-fb:* nack", "a=rtcp-fb:96 nack pli",
                  "a=ssrc:5 cname:x", "a=ssrc:5 msid:a b", "a=sendrecv", "a=rtcp-mux"}));

  // The expected text has only the m= line: no rtpmap for format 5000 and no a=sendrecv, although
  // the direction is set.
  SdpMedia data("application", 9, "UDP/DTLS/SCTP", {MediaFormat(5000, nullptr, -1)});
  data.direction = kSdpSendRecv;
  EXPECT_EQ(printed(data), "m=application 9 UDP/DTLS/SCTP 5000");

  // rejectedCopy keeps the formats, mid, rtpmap and fmtp lines. It sets port 0 and inactive, and
  // its print drops rtcp-mux and the SSRC.
  SdpMedia offered("video", 9, "RTP/AVPF",
                   {MediaFormat(96, "RFB", 90000, nullptr, "a=1"), MediaFormat(97, "X", 90000)});
  offered.mid = "1";
  offered.direction = kSdpSendRecv;
  offered.attributes.emplace_back("rtcp-mux");
  offered.ssrcs.push_back(SdpSsrc{4, "c", {}});
  EXPECT_EQ(printed(offered.rejectedCopy()),
            join({"m=video 0 RTP/AVPF 96 97", "a=mid:1", "a=rtpmap:96 RFB/90000", "a=fmtp:96 a=1",
                  "a=rtpmap:97 X/90000", "a=inactive"}));
}

TEST(Sdp, SessionPrintsAndRoundTrips) {
  // A constructed session prints a session-level c= line and an empty BUNDLE group.
  SdpSession skeleton("-", 42, 7);
  EXPECT_EQ(std::string(skeleton.toString().c_str()),
            join({"v=0", "o=- 42 7 IN IP4 0.0.0.0", "s=-", "c=IN IP4 0.0.0.0", "t=0 0",
                  "a=group:BUNDLE"}));

  std::string text = join({"v=0", "o=x 1 2 IN IP4 10.0.0.1", "s=name", "i=info", "t=1 2", "r=a",
                           "r=b", "t=3 4", "r=c", "a=tool:x", "a=group:LS 0", "a=group:BUNDLE 0",
                           "m=audio 9 RTP/AVPF 96", "a=mid:0", "a=rtcp-mux"});
  // The count of 6 matches the i=, t= and r= lines; the a= lines are held apart, as groups print
  // before a=tool:x.
  SdpSession s = SdpSession::parse(text.c_str());
  EXPECT_EQ(s.lines.size(), 6u);
  // bundleGroup finds the BUNDLE group even though the LS group comes first.
  EXPECT_EQ(s.bundleGroup().mids.size(), 1u);
  // The media section gains a=sendrecv from its defaulted direction.
  EXPECT_EQ(std::string(s.toString().c_str()),
            join({"v=0", "o=x 1 2 IN IP4 10.0.0.1", "s=name", "i=info", "t=1 2", "r=a", "r=b",
                  "t=3 4", "r=c", "a=group:LS 0", "a=group:BUNDLE 0", "a=tool:x",
                  "m=audio 9 RTP/AVPF 96", "a=mid:0", "a=sendrecv", "a=rtcp-mux"}));

  // Copying groups[1], the BUNDLE group, makes two of them, which bundleGroup rejects.
  s.groups.push_back(s.groups[1]);
  EXPECT_THROW(
      {
        try {
          s.bundleGroup();
        } catch (const plat::Exception& e) {
          EXPECT_STREQ(e.str(), "Unsupported SDP: duplicate BUNDLE group");
          // Rethrowing lets EXPECT_THROW see the exception after its message is checked.
          throw;
        }
      },
      plat::Exception);
  // Erasing from index 1 leaves only the LS group.
  s.groups.erase(s.groups.begin() + 1, s.groups.end());
  // An o= line with a fourth field parses without error, though the three-field one in
  // SessionParseErrors fails.
  EXPECT_STREQ(parseError(join({"v=0", "o=- 1 1 a", "s=-", "t=0 0"})).c_str(), "");
  try {
    s.bundleGroup();
    ADD_FAILURE();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Unsupported SDP: no BUNDLE group");
  }

  // remove drops every occurrence, so both "a" entries go and only "b" prints.
  SdpGroup g{"BUNDLE", {"a", "b", "a"}};
  g.remove("a");
  EXPECT_EQ(std::string(g.toString().c_str()), "group:BUNDLE b");
}

// Same pattern as parseError, for any check that may throw.
std::string checkError(const std::function<void()>& check) {
  try {
    check();
  } catch (const plat::Exception& e) {
    return e.str();
  }
  return "";
}

// A sendonly section needs an SSRC, and a bundled section needs rtcp-mux. Each BUNDLE mid must
// name exactly one section, and port 0 is accepted only with bundle-only.
TEST(Sdp, OfferChecks) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {withMedia(
           {"m=audio 9 RTP/AVPF 96", "a=mid:0", "a=sendonly", "a=ssrc:1 cname:c", "a=rtcp-mux"}),
       ""},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=mid:0", "a=sendonly", "a=rtcp-mux"}),
       "No RTP SSRC mapping"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=mid:0", "a=recvonly", "a=rtcp-mux"}), ""},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=mid:0", "a=recvonly"}),
       "Unsupported SDP: no RTCP-mux"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=mid:1", "a=recvonly"}),
       "Bad SDP: missing media for mid"},
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=mid:0", "a=recvonly", "a=rtcp-mux",
                  "m=video 9 RTP/AVPF 96", "a=mid:0", "a=recvonly", "a=rtcp-mux"}),
       "Bad SDP: duplicate media for MID"},
      {withMedia({"m=audio 0 RTP/AVPF 96", "a=mid:0", "a=recvonly", "a=rtcp-mux"}), "Bad SDP port"},
      {withMedia({"m=audio 0 RTP/AVPF 96", "a=mid:0", "a=recvonly", "a=rtcp-mux", "a=bundle-only"}),
       ""},
      // Outside the group nothing is checked but the port.
      {withMedia({"m=audio 9 RTP/AVPF 96", "a=mid:0", "a=recvonly", "a=rtcp-mux",
                  "m=audio 9 RTP/AVPF 96", "a=mid:x"}),
       ""},
  };
  // checkBundle runs before checkOfferPorts, so an input failing both reports the bundle error.
  for (const Case& c : cases) {
    SdpSession s = SdpSession::parse(c.text.c_str());
    EXPECT_EQ(checkError([&] {
                s.checkBundle();
                s.checkOfferPorts();
              }),
              c.error)
        << c.text;
  }
}

TEST(Sdp, AnswerChecks) {
  // A sendonly offer with wildcard nack feedback; each case mutates a copy of it.
  SdpMedia offer("video", 9, "RTP/AVPF",
                 {MediaFormat(96, "RFB", 90000, nullptr, "a=1"), MediaFormat(97, "X", 90000)});
  offer.mid = "0";
  offer.direction = kSdpSendOnly;
  offer.rtcpFbs.push_back(SdpRtcpFb{-1, "nack", {}, {}});
  struct Case {
    const char* name;
    std::function<void(SdpMedia&)> change;
    const char* error;
  } cases[] = {
      {"mirror", [](SdpMedia& a) { a.direction = kSdpRecvOnly; }, ""},
      {"inactive", [](SdpMedia& a) { a.direction = kSdpInactive; }, ""},
      {"sendrecv", [](SdpMedia& a) { a.direction = kSdpSendRecv; }, "Mismatched SDP answer"},
      {"subset of formats", [](SdpMedia& a) { a.formats.pop_back(); }, ""},
      {"other fmtp", [](SdpMedia& a) { a.formats[0].fmtp = "b=2"; }, ""},
      {"other clock rate", [](SdpMedia& a) { a.formats[0].clockRate = 8000; },
       "Mismatched SDP answer"},
      {"port 0", [](SdpMedia& a) { a.port = 0; }, ""},
      {"other port", [](SdpMedia& a) { a.port = 10; }, "Mismatched SDP answer"},
      {"other mid", [](SdpMedia& a) { a.mid = "1"; }, "Mismatched SDP answer"},
      {"other media", [](SdpMedia& a) { a.media = "audio"; }, "Mismatched SDP answer"},
      {"feedback for a format", [](SdpMedia& a) { a.rtcpFbs[0].payloadType = 96; }, ""},
      {"unoffered feedback", [](SdpMedia& a) { a.rtcpFbs[0].type = "ccm"; },
       "Mismatched SDP answer"},
      {"extmap", [](SdpMedia& a) { a.attributes.emplace_back("extmap:1 urn:x"); },
       "Mismatched SDP answer (contains extmap)"},
  };
  // The answer starts as the offer mirrored to recvonly, so each case's single change alone
  // decides the result. Dropping formats, changing fmtp or rejecting with port 0 passes. Changing
  // clock rate, port, mid, media, or feedback type fails.
  for (const Case& c : cases) {
    SdpMedia answer = offer;
    answer.direction = kSdpRecvOnly;
    c.change(answer);
    EXPECT_EQ(checkError([&] { answer.checkAnswer(offer); }), c.error) << c.name;
  }

  // At session level the answer's BUNDLE group may lose mids ("1") but not gain one ("2"). Its
  // session version must equal the offer's 2, so 3 fails.
  SdpSession local("-", 5, 2);
  local.media.push_back(offer);
  // bundleGroup returns a reference, so these appends change the session's own group.
  local.bundleGroup().mids.emplace_back("0");
  local.bundleGroup().mids.emplace_back("1");
  SdpSession answer = local;
  answer.media[0].direction = kSdpRecvOnly;
  answer.bundleGroup().remove("1");
  EXPECT_EQ(checkError([&] { answer.checkAnswer(local); }), "");
  answer.bundleGroup().mids.emplace_back("2");
  EXPECT_EQ(checkError([&] { answer.checkAnswer(local); }), "Mismatched SDP answer");
  answer.bundleGroup().remove("2");
  answer.sessionVersion = 3;
  EXPECT_EQ(checkError([&] { answer.checkAnswer(local); }), "Mismatched SDP answer");
}

TEST(Sdp, FeedbackIntersectionAndConflicts) {
  // Only nack96 matches the wildcard, since pli96 carries a param and the wildcard entry does not.
  SdpRtcpFb star{-1, "nack", {}, {}}, nack96{96, "nack", {}, {}}, pli96{96, "nack", "pli", {}};
  auto common = SdpMedia::commonRtcpFbs({star}, {nack96, pli96});
  ASSERT_EQ(common.size(), 1u);
  // The match keeps the specific payload type 96, whichever side holds the wildcard.
  EXPECT_EQ(common[0], nack96);
  common = SdpMedia::commonRtcpFbs({nack96}, {star});
  ASSERT_EQ(common.size(), 1u);
  EXPECT_EQ(common[0], nack96);

  // A format conflicts only when its payload type is reused with another encoding. An fmtp
  // difference or a new payload type does not conflict.
  SdpMedia m("audio", 9, "RTP/AVPF", {MediaFormat(96, "opus", 48000, "2")});
  EXPECT_FALSE(m.conflictsWith({MediaFormat(96, "opus", 48000, "2", "x=1")}));
  EXPECT_FALSE(m.conflictsWith({MediaFormat(97, "L16", 48000, "2")}));
  EXPECT_TRUE(m.conflictsWith({MediaFormat(96, "L16", 48000, "2")}));
}

// What we print, aiortc and GStreamer parse to the same description, and what they print we
// parse.
TEST(Sdp, AgreesWithAiortcAndGstreamer) {
  // The end argument adds the final CRLF that toString omits; the comparison below appends it to
  // our print.
  const std::string offer = join({"v=0",
                                  "o=- 4611686018427387904 2 IN IP4 0.0.0.0",
                                  "s=-",
                                  "c=IN IP4 0.0.0.0",
                                  "t=0 0",
                                  "a=group:BUNDLE a1 v1",
                                  "m=audio 9 RTP/AVPF 111 0",
                                  "c=IN IP4 0.0.0.0",
                                  "a=mid:a1",
                                  "a=rtpmap:111 opus/48000/2",
                                  "a=fmtp:111 minptime=10;useinbandfec=1",
                                  "a=rtpmap:0 PCMU/8000",
                                  "a=rtcp-fb:* ccm pause nowait",
                                  "a=ssrc:1001 cname:abcdefgh",
                                  "a=sendrecv",
                                  "a=rtcp-mux",
                                  "a=rtcp-rsize",
                                  "m=video 9 RTP/AVPF 96",
                                  "c=IN IP4 0.0.0.0",
                                  "a=mid:v1",
                                  "a=rtpmap:96 VP8/90000",
                                  "a=rtcp-fb:96 nack",
                                  "a=rtcp-fb:96 nack pli",
                                  "a=ssrc:1002 cname:abcdefgh",
                                  "a=recvonly",
                                  "a=rtcp-mux"},
                                 "\r\n");
  SdpSession ours = SdpSession::parse(offer.c_str());
  EXPECT_EQ(std::string(ours.toString().c_str()) + "\r\n", offer);

  // The script reads the offer on stdin. It prints one summary line per media section, then the
  // BUNDLE group, then aiortc's own SDP text.
  std::string aiortc = plat::test::python(R"(
import sys
from aiortc.sdp import SessionDescription
text = sys.stdin.read()
d = SessionDescription.parse(text)
for m in d.media:
    print(m.kind, m.rtp.muxId, m.direction, m.rtcp_mux, [(c.payloadType, c.mimeType, c.clockRate,
          c.channels, dict(c.parameters)) for c in m.rtp.codecs],
          [(f.type, f.parameter) for c in m.rtp.codecs for f in c.rtcpFeedback],
          [s.ssrc for s in m.ssrc])
print(d.group[0].semantic, d.group[0].items)
sys.stdout.write(str(d))
)",
                                          offer);
  std::vector<std::string> out = plat::test::lines(aiortc);
  ASSERT_GE(out.size(), 4u);
  // aiortc attaches the wildcard ccm feedback to each of the two codecs, so it appears twice, and
  // it turns fmtp values into integers.
  EXPECT_EQ(
      out[0],
      "audio a1 sendrecv True [(111, 'audio/opus', 48000, 2, {'minptime': 10, "
      "'useinbandfec': 1}), (0, 'audio/PCMU', 8000, 1, {})] [('ccm', 'pause nowait'), ('ccm', "
      "'pause nowait')] [1001]");
  EXPECT_EQ(out[1],
            "video v1 recvonly True [(96, 'video/VP8', 90000, None, {})] [('nack', None), "
            "('nack', 'pli')] [1002]");
  EXPECT_EQ(out[2], "BUNDLE ['a1', 'v1']");
  // aiortc's own print of it parses here, and keeps every section's formats and SSRCs.
  size_t start = aiortc.find("v=0");
  ASSERT_NE(start, std::string::npos);
  SdpSession theirs = SdpSession::parse(aiortc.substr(start).c_str());
  ASSERT_EQ(theirs.media.size(), 2u);
  EXPECT_EQ(theirs.media[0].formats[0].encodingName, "opus");
  EXPECT_EQ(theirs.media[1].direction, kSdpRecvOnly);
  EXPECT_TRUE(theirs.media[1].hasSsrc(1002));
  EXPECT_EQ(theirs.bundleGroup().mids.size(), 2u);

  std::string gst = plat::test::python(R"(
import sys, gi
gi.require_version('GstSdp', '1.0')
from gi.repository import GstSdp
res, msg = GstSdp.SDPMessage.new_from_text(sys.stdin.read())
assert res == GstSdp.SDPResult.OK
print(msg.get_origin().sess_id, msg.get_origin().sess_version, msg.medias_len())
for i in range(msg.medias_len()):
    m = msg.get_media(i)
    print(m.get_media(), m.get_port(), m.get_proto(), [m.get_format(j) for j in range(m.formats_len())],
          [m.get_attribute(j).key + ':' + (m.get_attribute(j).value or '') for j in range(m.attributes_len())])
sys.stdout.write(msg.as_text())
)",
                                       offer);
  out = plat::test::lines(gst);
  ASSERT_GE(out.size(), 3u);
  // The fields are the session id, the session version 2 and the two media sections.
  EXPECT_EQ(out[0], "4611686018427387904 2 2");
  // GStreamer reports flag attributes with an empty value, which the script prints as "sendrecv:".
  EXPECT_EQ(out[1],
            "audio 9 RTP/AVPF ['111', '0'] ['mid:a1', 'rtpmap:111 opus/48000/2', 'fmtp:111 "
            "minptime=10;useinbandfec=1', 'rtpmap:0 PCMU/8000', 'rtcp-fb:* ccm pause nowait', "
            "'ssrc:1001 cname:abcdefgh', 'sendrecv:', 'rtcp-mux:', 'rtcp-rsize:']");
  start = gst.find("v=0");
  ASSERT_NE(start, std::string::npos);
  // GStreamer's print must equal the offer byte for byte, including the final CRLF.
  EXPECT_EQ(gst.substr(start), offer);
}

}  // namespace
}  // namespace rtp
