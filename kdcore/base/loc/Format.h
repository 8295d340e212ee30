// Filling translated texts with values.
//
// A translated text is not a printf format: translators reorder values, and a wrong directive
// in a translation must never read a missing argument. Directives are "%D" (integer), "%S"
// (text) and "%X" (lower-case hex of an unsigned integer), with an optional "+" (sign), ".n"
// (precision of a text, in bytes) and "n$" (argument position); "%%" is one "%". A directive
// that does not fit its argument is copied into the output as visible text ("%%" and the rest
// of it) and reported on the "Localize" log source.

#pragma once

#include <plat/DString.h>
#include <plat/String.h>

#include <cstdint>

namespace loc {

// One argument of a list that the caller builds, as a rule on its own stack; the first node is
// argument 1.
struct FormatArg {
  enum Type : int32_t { kSigned = 0, kUnsigned = 1, kString = 2 };

  FormatArg(int value, FormatArg* next = nullptr) : type(kSigned), signedValue(value), next(next) {}
  FormatArg(unsigned value, FormatArg* next = nullptr)
      : type(kUnsigned), unsignedValue(value), next(next) {}
  // A null text formats as an empty one.
  FormatArg(const char* value, FormatArg* next = nullptr)
      : type(kString), text(value), next(next) {}

  // The n-th node counting from 1, or null when the list is shorter or n is below 1.
  static const FormatArg* nth(const FormatArg* first, int n);

  int32_t type;
  int32_t signedValue = 0;
  uint32_t unsignedValue = 0;
  const char* text = nullptr;
  FormatArg* next;
};

// Replaces out with text filled from the list at *args (a null head is the empty list).
// Never throws for a bad text.
plat::DString& formatArgs(plat::DString& out, const char* text, FormatArg* const* args);

namespace detail {
inline FormatArg* chain(FormatArg* nodes, int n) {
  for (int i = 0; i + 1 < n; ++i)
    nodes[i].next = &nodes[i + 1];
  return n ? nodes : nullptr;
}
}  // namespace detail

// formatArgs with the arguments given in order: int, unsigned or const char*.
template <typename... Args>
plat::String formatText(const char* text, Args... args) {
  FormatArg* head = nullptr;
  plat::DString out;
  if constexpr (sizeof...(Args) == 0) {
    formatArgs(out, text, &head);
  } else {
    FormatArg nodes[] = {FormatArg(args)...};
    head = detail::chain(nodes, sizeof...(Args));
    formatArgs(out, text, &head);
  }
  return out.takeString();
}

}  // namespace loc
