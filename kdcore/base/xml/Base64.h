// Base64 (RFC 4648 alphabet and padding) for binary data in XML documents.

#pragma once

#include <xml/Parser.h>

namespace xml {

// Buffer size encode needs for length bytes, NUL included.
int base64EncodedLength(int length, bool formatted);
// Bytes the text decodes to; a length that is not a multiple of 4 sets the warning 17, an
// illegal character gives 0 and error 18. White space is skipped.
int base64DecodedSize(const char* text, Error* error = nullptr);
// Decodes into dest, never beyond capacity: 2 success, 1 truncated (warning 19), 0 failure (18:
// illegal character, 20: dest too small). A padded text succeeds only into exactly its size.
int base64DecodeInto(const char* text, unsigned char* dest, int capacity, Error* error = nullptr);

// Encodes and decodes into a buffer kept between calls; results live until the next call.
class Base64Buffer {
 public:
  Base64Buffer() = default;
  Base64Buffer(const Base64Buffer&) = delete;
  Base64Buffer& operator=(const Base64Buffer&) = delete;
  ~Base64Buffer() { free(); }

  // With formatted, a line feed follows every 72 characters.
  const char* encode(const unsigned char* bytes, int length, bool formatted = false);
  // Null for a text that does not decode; "" (size 0) for a null text. The size is what was
  // decoded: less than base64DecodedSize when a "=" stops the text early (warning 19).
  const unsigned char* decode(const char* text, int* size = nullptr, Error* error = nullptr);
  // Grows the buffer to at least size bytes.
  void reserve(int size);
  void free();

 private:
  char* buffer_ = nullptr;
  int capacity_ = 0;
};

}  // namespace xml
