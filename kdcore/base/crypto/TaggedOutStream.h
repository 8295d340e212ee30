// The sending side of a sealed byte stream: plain bytes are gathered into records of at most
// maxPlain bytes, and each record goes out as
//   U16 length L, L sealed bytes, tagLen bytes of tag
// once the next item does not fit or on flush. The sealing itself is left to a subclass.

#pragma once

#include <plat/MBuf.h>
#include <rdr/OutStream.h>
#include <rdr/Serializable.h>

namespace crypto {

class TaggedOutStream : public rdr::OutStream, public rdr::Serializable {
 public:
  static constexpr int kDefaultMaxPlain = 6600;

  // maxPlain 0 means kDefaultMaxPlain; at most 65535 (the length field).
  TaggedOutStream(rdr::OutStream* out, int tagLen, int maxPlain = 0);
  ~TaggedOutStream() override;

  // Sealed plus waiting plain bytes; wraps as stream positions do.
  int length() override { return rdr::posAdd(totalPlain, plainLen()); }
  void flush() override;
  rdr::OutStream* bottomStream() override { return out->bottomStream(); }
  // Plain bytes that can be taken without the underlying stream refusing their records.
  int spaceLeft() override;
  bool shutdown() override { return out->shutdown(); }
  int overrun(int itemSize, int nItems) override;

  // Seals and writes the waiting plain bytes as one record; nothing when there are none.
  void flushRecord();

  // U32 maxPlain, U32 totalPlain, U32 n, the n waiting plain bytes.
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;

 protected:
  // Seals the record at rec (2 length bytes, L plain bytes, room for the tag) in place; answers
  // whether it is to be sent.
  virtual bool sealRecord(uint8_t* rec) = 0;

  int plainLen() const { return static_cast<int>(ptr - (buf.buf + 2)); }

 private:
  void setBuffer(int maxPlain);

  rdr::OutStream* out;
  int maxPlain;
  int totalPlain = 0;
  int tagLen;
  plat::SecretBytes buf;
};

}  // namespace crypto
