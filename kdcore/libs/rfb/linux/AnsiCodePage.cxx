// Windows-1252 through glibc's iconv stands for the ANSI code page.

#include <rfb/AnsiCodePage.h>

#include <plat/Exception.h>
#include <plat/String.h>
#include <plat/utf8.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace rfb {

namespace {

constexpr const char* kAnsiCharset = "WINDOWS-1252";

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw plat::SystemException("iconv_open", errno);
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Converts all of in; onBadInput handles an unconvertible sequence at the cursor, advancing
  // it and appending a replacement to the output.
  template <typename F>
  char* convert(const char* text, int len, int maxGrowth, int* outLen, F onBadInput) {
    size_t cap = static_cast<size_t>(len) * maxGrowth + 1;
    char* out = new char[cap];
    char* inPtr = const_cast<char*>(text);
    size_t inLeft = len;
    char* outPtr = out;
    size_t outLeft = cap - 1;
    while (inLeft > 0) {
      if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
      if (errno != EILSEQ && errno != EINVAL) {
        int err = errno;
        plat::secureZero(out, cap);
        delete[] out;
        throw plat::SystemException("iconv", err);
      }
      onBadInput(inPtr, inLeft, outPtr, outLeft);
    }
    *outPtr = '\0';
    *outLen = static_cast<int>(outPtr - out);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

char* utf8ToAnsi(const char* text, int len, int* outLen) {
  Iconv cd(kAnsiCharset, "UTF-8");
  return cd.convert(text, len, 1, outLen,
                    [](char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
                      // One character, or one stray byte, becomes one '?'.
                      const char* cursor = in;
                      plat::utf8Decode(cursor, static_cast<int>(inLeft));
                      size_t used = std::max<size_t>(1, cursor - in);
                      used = std::min(used, inLeft);
                      in += used;
                      inLeft -= used;
                      *out++ = '?';
                      --outLeft;
                    });
}

char* ansiToUtf8(const char* text, int len, int* outLen) {
  Iconv cd("UTF-8", kAnsiCharset);
  return cd.convert(text, len, 3, outLen,
                    [](char*& in, size_t& inLeft, char*& out, size_t& outLeft) {
                      // The five bytes the code page leaves undefined map to the same
                      // C1 code points, as Windows maps them.
                      char* before = out;
                      plat::utf8Encode(static_cast<uint8_t>(*in), out);
                      outLeft -= out - before;
                      ++in;
                      --inLeft;
                    });
}

}  // namespace rfb
