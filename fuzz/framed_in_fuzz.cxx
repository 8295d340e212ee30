// The framed reader over arbitrary bytes, delivered in chunks whose sizes come from the input,
// read both as whole messages and as fields with restarts.

#include <rdr/FramedInStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int chunk = 1 + data[0] % 64;
  bool fields = data[1] & 1;
  std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  rdr::testing::FeedInStream src(256 + data[1]);
  rdr::InStreamV4 framed(&src);
  rdr::MemOutStream msg;
  try {
    for (size_t pos = 0; pos <= input.size(); pos += chunk) {
      if (pos < input.size())
        src.feed(input.substr(pos, chunk));
      else
        src.end();
      for (;;) {
        if (!framed.inMsg() && !framed.startMsg(false)) break;
        try {
          if (fields) {
            framed.readU32();
            framed.readString(1000);
            framed.skipMsg();
          } else {
            framed.copyMsgTo(msg);
          }
          framed.endMsg();
          msg.clear();
        } catch (rdr::BlockException&) {
          break;
        } catch (rdr::EndOfMsg&) {
          framed.skipMsg();
          framed.endMsg();
        }
      }
    }
  } catch (plat::Exception&) {
  }
  return 0;
}
