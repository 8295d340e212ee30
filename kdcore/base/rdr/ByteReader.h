// Reads a byte block or a length-prefixed string of any size from a restartable stream in several
// goes: what has arrived is kept in the reader's own buffer, the stream's checkpoint is committed
// after every piece, and the reader is simply called again when more data is readable.

#pragma once

#include <rdr/InStream.h>

namespace rdr {

class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;
  ~ByteReader() { reset(); }

  // Prepares to read len bytes into buffer (or a buffer of its own). Called again with the same
  // len while the block is being read it does nothing, so a state can call it on every attempt.
  void init(InStream* in, int len, uint8_t* buffer = nullptr, bool copyAlways = false);
  // The whole block, or {0, null} while it is incomplete. A block handed out in place stays valid
  // until the stream's next refill; a copied one until reset.
  Span read(bool wait);
  // U32 length (at most maxLen), then the bytes; a null string while incomplete.
  plat::String readString(InStream* in, unsigned maxLen, bool wait);
  // Discards the rest of the block; true once all of it has passed.
  bool skip(bool wait);
  // Whole records of len bytes straight from the stream's buffer when possible, else the block.
  const uint8_t* readItems(bool wait, int* nItems);
  void reset();

  bool idle() const { return len == 0; }

  // Around one use of a completed block: at its end commits the stream and resets the reader.
  class Scope {
   public:
    explicit Scope(ByteReader* reader) : reader(reader) {}
    ~Scope() {
      if (reader->in) reader->in->setCheckpoint();
      reader->reset();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ByteReader* reader;
  };

 private:
  void ensureCapacity(int needed);

  InStream* in = nullptr;
  uint8_t* data = nullptr;
  int capacity = 0;  // of an owned buffer, which grows with the bytes that have arrived
  int done = 0;
  int len = 0;
  bool ownsData = false;
  bool copyAlways = false;
};

}  // namespace rdr
