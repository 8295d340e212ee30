#include <crypto/ObfPasswd.h>

#include <crypto/Des.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/ConfigParameter.h>
#include <plat/Exception.h>

#include <cstring>

namespace crypto {

namespace {

// Upper bound on a stored form's byte count, checked before reading and after building.
constexpr int kMaxForm = 512;
constexpr char kUtf8Marker[4] = {'U', 'T', 'F', '8'};

plat::MBuf<unsigned char> defaultKey() {
  static const unsigned char key[8] = {0x5b, 0x1e, 0x93, 0x4d, 0xc2, 0x78, 0x0f, 0xa6};
  plat::SecretBytes b;
  b.assign(sizeof(key), key);
  return b;
}

plat::BinaryParameter obfuscationKey(
    "PasswordObfuscationKey",
    "The 8-byte DES key of the stored form of passwords. The stored form is an encoding, not "
    "protection: keep the files that hold it private.",
    defaultKey(), true, nullptr, plat::kSecretAttribute);

void schedule(DesKeySchedule& s, DesKeySchedule::Direction direction) {
  plat::SecretBytes key;
  obfuscationKey.getValue(key);
  // The key is fetched on every call, so a changed setting takes effect at the next conversion; a
  // wrong length throws before any scheduling.
  if (key.size != 8) throw plat::Exception("PasswordObfuscationKey must be 8 bytes long");
  s.setKey(key.buf, direction);
}

}  // namespace

plat::MBuf<unsigned char> obfuscatePasswd(const char* passwd) {
  plat::SecretBytes form;
  if (!passwd) return form;
  int n = plat::strLen(passwd);
  bool utf8 = false;
  for (int i = 0; i < n; ++i)
    utf8 = utf8 || static_cast<unsigned char>(passwd[i]) >= 0x80;
  // Block count: n 0 gives 8, n 8 gives 8, n 9 gives 16. An empty password still yields one block.
  int blocks = n == 0 ? 8 : (n + 7) / 8 * 8;
  form.resize(blocks + (utf8 ? 4 : 0));
  // The terminating NUL is not copied; a password that fills its blocks exactly has no terminator
  // inside the form.
  memcpy(form.buf, passwd, n);
  DesKeySchedule s;
  schedule(s, DesKeySchedule::Encipher);
  for (int i = 0; i < blocks; i += 8)
    desBlock(s, form.buf + i, form.buf + i);
  // The marker sits after the ciphertext, making the length 4 more than a multiple of 8.
  if (utf8) memcpy(form.buf + blocks, kUtf8Marker, 4);
  return form;
}

plat::SecureString deobfuscatePasswd(rdr::Span form) {
  if (form.length <= 0) return plat::SecureString();
  int len = form.length;
  // The marker is recognised only at a length of 4 mod 8; e.g. a 12-byte form ending in the marker
  // leaves 8 cipher bytes, while a 12-byte form without it fails the length check below.
  bool utf8 = len % 8 == 4 && memcmp(form.data + len - 4, kUtf8Marker, 4) == 0;
  if (utf8) len -= 4;
  if (len % 8 != 0) throw plat::Exception("bad obfuscated password length");
  plat::SecretBuf<char> text;
  // One extra byte for the NUL written below, needed when the password filled its last block.
  text.resize(len + 1);
  DesKeySchedule s;
  schedule(s, DesKeySchedule::Decipher);
  for (int i = 0; i < len; i += 8)
    desBlock(s, form.data + i, reinterpret_cast<uint8_t*>(text.buf + i));
  text.buf[len] = '\0';
  if (utf8) return plat::SecureString(text.buf);
  // Without the marker the bytes are in the ANSI code page.
  plat::SecretBuf<char16_t> wide;
  // The text is taken up to its first NUL, so padding bytes drop out before conversion.
  wide.setMultiByte(text.buf, plat::CP_ACP);
  plat::SecretBuf<char> converted;
  plat::convertFromWide(converted, wide.buf, plat::CP_UTF8, -1, true);
  return plat::SecureString(converted.buf);
}

plat::SecureString readObfPasswd(rdr::InStream& in) {
  int n = in.readU16();
  // Checked before resize, so a stream cannot demand a large allocation.
  if (n > kMaxForm) throw plat::Exception("readObfPasswd: password too long");
  plat::SecretBytes form;
  form.resize(n);
  in.readBytes(form.buf, n);
  return deobfuscatePasswd(rdr::Span{n, form.buf});
}

void writeObfPasswd(rdr::OutStream& out, const char* passwd) {
  plat::MBuf<unsigned char> form = obfuscatePasswd(passwd);
  // Checked on the built form; a 509-byte ASCII password pads to 512 and passes, but with the
  // marker it becomes 516 and throws.
  if (form.size > kMaxForm) throw plat::Exception("writeObfPasswd: password too long");
  out.writeU16(static_cast<uint16_t>(form.size));
  out.writeBytes(form.buf, form.size);
}

}  // namespace crypto
