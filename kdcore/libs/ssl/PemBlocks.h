// The "CERTIFICATE" blocks of a PEM text, each handed over as a NUL-terminated text that begins
// where the previous block ended (so it may start with other text) and ends with its END line.

#pragma once

#include <string>

namespace ssl {

// fn(block) returns false to stop. text is altered during the calls and restored.
template <typename F>
void forEachPemBlock(std::string& text, F fn) {
  static constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
  static constexpr char kEnd[] = "-----END CERTIFICATE-----";
  size_t at = 0;
  for (;;) {
    const size_t begin = text.find(kBegin, at);
    if (begin == std::string::npos) return;
    size_t end = text.find(kEnd, begin);
    if (end == std::string::npos) return;
    end += sizeof(kEnd) - 1;
    const char saved = text[end];
    text[end] = '\0';
    const bool more = fn(text.c_str() + at);
    text[end] = saved;
    if (!more || end >= text.size()) return;
    at = end + 1;
  }
}

}  // namespace ssl
