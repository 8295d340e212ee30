// BED, the binary value encoding of the cloud services: a tree of typed values (maps with text
// keys, sequences, texts, opaque bytes, integers, booleans, date-times). Values live on the heap
// behind plat::SharedPtr, so one value may sit in several containers; a caller asks a value for
// the type it expects (asMap, asInt...) and gets BedBadType otherwise.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <rdr/InStream.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace rdr {
class OutStream;
}

namespace hosted {

extern const char* const kBedMediaType;  // "application/vnd.kandrel.bed"

// _MaxBedSize: no value may start at or beyond that many bytes from where a reader started.
extern plat::IntParameter maxBedSize;

class BedException : public plat::Exception {
 public:
  explicit BedException(const char* message) noexcept : plat::Exception(message) {
    setTypeName("HostedBED");
  }
  template <typename = void>
  BedException(const char* fmt, const char* arg) noexcept : plat::Exception(fmt, arg) {
    setTypeName("HostedBED");
  }
};

class BedBadType : public BedException {
 public:
  BedBadType() noexcept : BedException("Unexpected BED type") {}
};

class BedValue;
class BedInt;
class BedBool;
class BedTime;
class BedString;
class BedOpaque;
class BedMap;
class BedSeq;
class BedWriter;
using BedPtr = plat::SharedPtr<BedValue>;

class BedValue {
 public:
  BedValue() = default;
  BedValue(const BedValue&) = delete;
  BedValue& operator=(const BedValue&) = delete;
  virtual ~BedValue();

  virtual BedInt& asInt();
  virtual BedBool& asBool();
  virtual BedTime& asTime();
  virtual BedString& asString();
  virtual BedOpaque& asOpaque();
  virtual BedMap& asMap();
  virtual BedSeq& asSeq();
  // Appends the encoding.
  virtual void write(BedWriter& w) const = 0;
  // Appends the text form used in logs; key is the map key the value stands under, or null.
  virtual void format(BedWriter& w, const char* key) const = 0;

  // A deep copy, through the encoding.
  BedPtr clone() const;
  plat::String toText() const;
};

class BedBool : public BedValue {
 public:
  explicit BedBool(bool v) : value(v) {}
  BedBool& asBool() override { return *this; }
  void write(BedWriter& w) const override;
  void format(BedWriter& w, const char* key) const override;
  bool value;
};

class BedInt : public BedValue {
 public:
  explicit BedInt(int64_t v) : value(v) {}
  BedInt& asInt() override { return *this; }
  void write(BedWriter& w) const override;
  void format(BedWriter& w, const char* key) const override;
  int64_t value;
};

// 100-ns ticks since 1601-01-01 UTC.
class BedTime : public BedValue {
 public:
  explicit BedTime(int64_t t) : time(t) {}
  BedTime& asTime() override { return *this; }
  void write(BedWriter& w) const override;
  void format(BedWriter& w, const char* key) const override;
  int64_t time;
};

class BedString : public BedValue {
 public:
  explicit BedString(const char* s, int len = -1) : text(s ? s : "", len) {}
  BedString& asString() override { return *this; }
  void write(BedWriter& w) const override;
  void format(BedWriter& w, const char* key) const override;
  const char* c_str() const { return text.c_str(); }
  plat::String text;
};

class BedOpaque : public BedValue {
 public:
  BedOpaque() = default;
  BedOpaque(const void* data, int len) {
    bytes.assign(len, static_cast<const unsigned char*>(data));
  }
  BedOpaque& asOpaque() override { return *this; }
  void write(BedWriter& w) const override;
  void format(BedWriter& w, const char* key) const override;
  // Opaque values carry the keys and tokens of the cloud's documents: they wipe themselves.
  plat::SecretBytes bytes;
};

class BedMap : public BedValue {
 public:
  struct Entry {
    plat::String key;
    BedPtr value;
  };
  using Entries = std::vector<Entry>;

  BedMap& asMap() override { return *this; }
  void write(BedWriter& w) const override;
  void format(BedWriter& w, const char* key) const override;

  // Throws "BED key '%s' not found" when absent or null.
  BedValue& get(const char* key) const;
  // The value under key, or null when absent or null.
  BedValue* getOptional(const char* key) const;
  Entries::const_iterator find(const char* key) const;
  Entries::const_iterator end() const { return entries.end(); }
  // Replaces the value of an existing key in place, else appends.
  void set(const char* key, BedPtr value);
  void setString(const char* key, const char* text);
  // The sequence under key, or a shared empty one when absent or null.
  const BedSeq& getSeqOrEmpty(const char* key) const;

  Entries entries;
};

class BedSeq : public BedValue {
 public:
  BedSeq& asSeq() override { return *this; }
  void write(BedWriter& w) const override;
  void format(BedWriter& w, const char* key) const override;
  // Throws "BED index not found" out of range.
  BedValue& get(int index) const;
  void add(BedPtr v) { elements.push_back(std::move(v)); }

  std::vector<BedPtr> elements;
};

// A value of a type this encoding does not define, kept so that it is written back unchanged:
// either the raw encoding of a scalar or variable value (type -1), or a composite's elements.
class BedUnknown : public BedValue {
 public:
  void write(BedWriter& w) const override;
  void format(BedWriter& w, const char* key) const override;

  int32_t type = -1;
  std::vector<BedPtr> elements;
  plat::MBuf<unsigned char> raw;
};

class BedReader {
 public:
  // Decodes from a caller's stream; further bytes after the value are left unread.
  explicit BedReader(rdr::InStream& source);
  // BedReaderFromBuf: decodes a byte buffer (kept by the caller while the reader lives).
  BedReader(const void* data, int length);
  BedReader(const BedReader&) = delete;
  BedReader& operator=(const BedReader&) = delete;

  // Checks the content type (null is accepted) and reads one value; with wholeMap it must be a
  // map and, over a byte buffer, use up every byte.
  BedPtr read(const char* contentType = nullptr, bool wholeMap = false);
  BedPtr readValue();
  // The reader's own stream over a byte buffer.
  rdr::MemInStream& ownStream() { return own_; }
  // Texts in the string table so far.
  int textCount() const { return static_cast<int>(strings_.size()); }
  // The input was cut from a larger document after n texts: its back-references are numbered
  // as in the document, and those to the n texts outside it are refused.
  void hideEarlierTexts(int n);

 private:
  BedPtr readScalar(uint8_t tag);
  BedPtr readVariable(uint8_t tag);
  BedPtr readComposite(uint8_t tag);
  uint64_t readOperand(int widthClass);
  int consumed() { return source_->pos() - start_; }
  // The bytes of a variable value, read without trusting the length for storage.
  void readBytes(plat::MBuf<unsigned char>& out, int len);

  rdr::MemInStream own_;
  rdr::InStream* source_;
  std::vector<plat::String> strings_;
  int start_;
  int limit_;
  int depth_ = 0;
};

class BedWriter {
 public:
  explicit BedWriter(rdr::OutStream& out) : out_(&out) {}
  BedWriter(const BedWriter&) = delete;
  BedWriter& operator=(const BedWriter&) = delete;

  void writeScalar(int type, uint64_t value);
  void writeSigned(int type, int64_t value);
  void writeVariable(int type, const void* data, int length);
  void writeOperand(uint64_t value, int widthClass);
  // Interns the text: a back-reference when written before in this document.
  void writeString(const char* text);
  void writeCompositeTag(int type);

  rdr::OutStream& out() { return *out_; }
  // Text form helpers.
  void text(const char* s);
  void text(const char* s, int len);
  void newline();
  int indent = 0;
  // Levels of application data around this text that are shown decoded.
  int dataNesting = 0;

 private:
  rdr::OutStream* out_;
  // Each text written, by the index its later copies refer to.
  std::unordered_map<std::string, uint64_t> strings_;
};

// Application data holds BED of its own, which the text form and the log's redaction read too,
// down to this many levels; deeper data is only shown encoded, or redacted whole.
constexpr int kMaxDataNesting = 3;
// The text form of an encoded map, or "<not BED-encoded data: %s>"; dataNesting as in BedWriter.
plat::String bedToText(const void* data, int length, const char* contentType = nullptr,
                       int dataNesting = 0);
// The encoded bytes of the value under key in an encoded map, as a slice of data; textsBefore
// receives the number of texts the document holds before the slice.
rdr::Span bedMapRawValue(const void* data, int length, const char* key, int* textsBefore = nullptr);
std::set<std::string> bedSeqToStringSet(const BedSeq& seq);
BedPtr bedSeqFromStringSet(const std::set<std::string>& set);
// Encodes one value into bytes. Into a secure buffer the encoding leaves no copy behind.
void bedEncode(const BedValue& value, plat::MBuf<unsigned char>& out);
// Decodes a document that holds secrets (a cloud answer with keys or credentials): the bytes it
// was read from are wiped, whatever the outcome (its opaque values wipe themselves).
BedPtr bedReadSecret(const plat::SharedArray<>& body, const char* contentType);

}  // namespace hosted
