/*
 * Turns stored registry values into text, numbers and byte buffers on top of queryValue, and
 * writes strings and string lists through setValue. The typed getters go through getString and
 * valueToString; each "Or" form catches any plat::Exception and returns its default. copyTo copies
 * the values first, then walks the subkeys by index and recurses into each.
 */
#include <os/RegKey.h>

#include <plat/BinToHex.h>
#include <plat/DString.h>
#include <plat/Exception.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace os {

namespace {

// Environment references between percent signs; an unknown name stays as it is.
plat::String expandEnvironment(const char* text) {
  plat::DString out;
  out.append("");
  for (const char* p = text; *p;) {
    // A reference needs a closing '%' with a name between. With HOME set to /home/u, "%HOME%/x"
    // becomes "/home/u/x". For an unknown name only the opening '%' is copied and scanning goes on
    // after it, so in "%A%B%" with A unset and B set, "%B%" is still expanded.
    const char* close = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    if (close && close > p + 1) {
      std::string name(p + 1, close);
      if (const char* value = std::getenv(name.c_str())) {
        out.append(value);
        p = close + 1;
        continue;
      }
    }
    out.append(p, 1);
    ++p;
  }
  return out.takeString();
}

// The text up to the first NUL (or the end of the data).
plat::String textOf(const plat::MBuf<unsigned char>& data) {
  const char* s = reinterpret_cast<const char*>(data.buf);
  int n = 0;
  // Stops at the first NUL or at data.size, whichever comes first; a null buffer gives an empty
  // string.
  while (n < data.size && s[n])
    ++n;
  return plat::String(s ? s : "", n);
}

}  // namespace

plat::LogSrc& registryLog() {
  static plat::LogSrc log("Registry");
  return log;
}

plat::String RegKey::valueToString(unsigned type, const plat::MBuf<unsigned char>& data) {
  switch (type) {
    case REG_SZ:
      return textOf(data);
    case REG_EXPAND_SZ:
      return expandEnvironment(textOf(data).c_str());
    case REG_BINARY:
      return plat::hexEncode(data);
    case REG_DWORD: {
      if (data.size != 4) throw plat::Exception("Bad REG_DWORD data");
      uint32_t v = 0;
      // Bytes are assembled little-endian: 01 00 00 00 gives "1", FF FF FF FF gives "-1" after the
      // signed cast.
      for (int i = 0; i < 4; ++i)
        v |= uint32_t(data.buf[i]) << (8 * i);
      return plat::strFormat("%d", static_cast<int32_t>(v));
    }
    case REG_MULTI_SZ: {
      int n = data.size;
      const unsigned char* d = data.buf;
      // Data must end in two NULs, or be a single NUL. The two final NULs are dropped and each
      // inner NUL becomes a line feed, so "a\0b\0\0" gives "a\nb" and a lone NUL gives "".
      bool ends = n > 0 && d[n - 1] == 0 && (n == 1 || d[n - 2] == 0);
      if (!ends) throw plat::Exception("Bad REG_MULTI_SZ data");
      int len = n == 1 ? 0 : n - 2;
      plat::DString out;
      out.append("");
      for (int i = 0; i < len; ++i)
        out.append(d[i] ? reinterpret_cast<const char*>(d + i) : "\n", 1);
      return out.takeString();
    }
  }
  throw plat::Exception("unsupported registry type");
}

void RegKey::queryValueOrThrow(const char* name, plat::SecretBytes& data, unsigned* type) const {
  // A non-zero error number from queryValue becomes the exception; zero means success.
  if (int err = queryValue(name, data, type)) throw plat::SystemException("RegQueryValueEx", err);
}

bool RegKey::hasValue(const char* name) const {
  plat::SecretBytes data;
  return queryValue(name, data, nullptr) == 0;
}

plat::String RegKey::getString(const char* name) const {
  plat::SecretBytes data;
  unsigned type = 0;
  queryValueOrThrow(name, data, &type);
  return valueToString(type, data);
}

plat::String RegKey::getStringOr(const char* name, const char* dflt) const {
  try {
    return getString(name);
  } catch (const plat::Exception&) {
    return plat::String(dflt);
  }
}

int RegKey::getInt(const char* name) const {
  // atoi returns 0 for text that is not a number, so getIntOr returns its default only when
  // getString throws.
  return std::atoi(getString(name).c_str());
}

int RegKey::getIntOr(const char* name, int dflt) const {
  try {
    return getInt(name);
  } catch (const plat::Exception&) {
    return dflt;
  }
}

bool RegKey::getBool(const char* name) const {
  return getInt(name) != 0;
}

bool RegKey::getBoolOr(const char* name, bool dflt) const {
  return getIntOr(name, dflt ? 1 : 0) != 0;
}

void RegKey::getBinary(const char* name, plat::MBuf<unsigned char>& out) const {
  plat::SecretBytes data;
  unsigned type = 0;
  queryValueOrThrow(name, data, &type);
  if (type == REG_BINARY) {
    out.assign(data);
    return;
  }
  // Other types are first converted to text, then decoded as hexadecimal: a REG_SZ of "0a1b" gives
  // the bytes 0A 1B.
  if (!plat::hexDecode(valueToString(type, data).c_str(), out))
    throw plat::Exception("getBinary failed");
}

void RegKey::getBinaryOr(const char* name, plat::MBuf<unsigned char>& out,
                         const plat::MBuf<unsigned char>& dflt) const {
  try {
    getBinary(name, out);
  } catch (const plat::Exception&) {
    out.assign(dflt);
  }
}

void RegKey::getMultiString(const char* name, std::vector<plat::String>& out) const {
  plat::SecretBytes data;
  unsigned type = 0;
  queryValueOrThrow(name, data, &type);
  if (type != REG_MULTI_SZ) throw plat::Exception("Not REG_MULTI_SZ registry type");
  const char* p = reinterpret_cast<const char*>(data.buf);
  const char* end = p + data.size;
  // Reading stops at the end of the data or at a NUL where a string would begin.
  while (p < end && *p) {
    int n = plat::strLenN(p, int(end - p));
    out.emplace_back(p, n);
    p += n + 1;
  }
}

void RegKey::setString(const char* name, const char* text, bool expandable, bool secret) {
  // The length includes the terminating NUL.
  setValue(name, expandable ? REG_EXPAND_SZ : REG_SZ, text, plat::strLen(text) + 1, secret);
}

void RegKey::setMultiString(const char* name, const std::vector<plat::String>& strings) {
  std::string bytes;
  for (const plat::String& s : strings) {
    bytes.append(s.c_str() ? s.c_str() : "");
    bytes += '\0';
  }
  // The extra NUL ends the list. An empty element writes a NUL where a string would begin, and
  // getMultiString treats that as the end.
  bytes += '\0';
  setValue(name, REG_MULTI_SZ, bytes.data(), int(bytes.size()));
}

void RegKey::copyTo(RegKey& destination, bool recursive) {
  std::vector<RegValue> all;
  try {
    all = values();
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("copyTo(enum)", e.errorCode);
  }
  for (const RegValue& v : all) {
    try {
      destination.setValue(v.name.c_str(), v.type, v.data.buf, v.data.size, v.secret);
    } catch (const plat::SystemException& e) {
      throw plat::SystemException("copyTo(set)", e.errorCode);
    }
  }
  if (!recursive) return;
  for (int i = 0;; ++i) {
    // Subkeys are taken by index until enumName returns null. The name is copied because
    // enumName's pointer lasts only until its next call.
    const char* name = enumName(i, true);
    if (!name) break;
    plat::String child(name);
    RegKey from(KEY_READ), to(KEY_ALL_ACCESS);
    // The child is opened read-only here and created, or opened, with full access under
    // destination, then copied recursively.
    from.openSubKey(*this, child.c_str(), true);
    to.createSubKey(destination, child.c_str());
    from.copyTo(to, true);
  }
}

}  // namespace os
