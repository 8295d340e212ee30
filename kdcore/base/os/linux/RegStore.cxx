/*
 * Maps backslash-separated registry paths to folders and reads and writes a key's values as
 * line-based text files. locate checks every component, sends "Software\Policies\..." into the
 * policy tree and resolves each folder name ignoring case; openValuesFile then opens one of the
 * key's two files, walking a policy path one trusted step at a time. RegValues::read turns lines
 * into values with parseLine and keeps every other line byte for byte; write emits them again,
 * regenerating value lines with formatLine. The name index and the list of value lines point into
 * lines_ by position, so they must be rebuilt whenever lines shift. KeyValues::read merges the
 * plain and secret files into one reader's view.
 */
#include <os/linux/RegStore.h>

#include <os/KnownFolder.h>

#include <plat/AtomicFileWriter.h>
#include <plat/BinToHex.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/Handle.h>
#include <plat/Number.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace os::reg {

namespace {

// The cap is 64 MiB; read throws EFBIG when fstat reports more, or when its buffer has to grow
// past it.
constexpr int kMaxFileSize = 64 << 20;

// write emits this only when the file is empty or starts with a value, so a file whose first line
// is a comment, such as this header read back, never gets it twice.
constexpr const char* kFileHeader =
    "# Registry values, one per line: <name> = <type>:<data>\n"
    "# Types: sz, expand_sz (%NAME% from the environment), dword, qword, binary (hex),\n"
    "# multi_sz (strings separated by \\0). Escapes: \\\\ \\n \\r \\0 \\= \\xHH\n";

// Used for key components, the reserved file names and type tags; the index uses folded(), which
// lowers only A to Z.
bool sameName(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

// The key under which a name is indexed: names compare ignoring ASCII case, as sameName does.
std::string folded(const char* name) {
  // A null name indexes like the empty name; bytes outside A to Z stay as they are, so "Path" and
  // "PATH" both index as "path".
  std::string key(name ? name : "");
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string relocated() {
  const char* root = std::getenv(kRootVariable);
  // An unset variable and an empty one both mean no relocation.
  return root && *root ? root : "";
}

// With KANDREL_REGISTRY_ROOT=/tmp/r the current user maps to /tmp/r/user and every other root to
// /tmp/r/machine.
std::string rootDir(RegRoot root) {
  std::string base = relocated();
  if (root == RegRoot::currentUser)
    return base.empty() ? std::string(getKnownFolderPath(KnownFolder::RoamingAppData).c_str()) +
                              "/Kandrel/registry"
                        : base + "/user";
  return base.empty() ? "/etc/Kandrel/registry" : base + "/machine";
}

std::string policyRoot() {
  std::string base = relocated();
  return base.empty() ? "/etc/Kandrel/policy" : base + "/policy";
}

// The entry of dir named like name ignoring case, preferring the exact name.
std::string resolve(const std::string& dir, const std::string& name) {
  // lstat tries the exact spelling first, a link included; only then is the folder scanned, taking
  // the first case-insensitive match in readdir order, or the name as given when nothing matches
  // or the folder cannot be opened.
  std::string exact = dir + "/" + name;
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.c_str());
  if (!d) return name;
  std::string found = name;
  while (struct dirent* e = readdir(d)) {
    // File systems that do not fill d_type report DT_UNKNOWN, so such entries are compared too.
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      if (sameName(e->d_name, name.c_str())) {
        found = e->d_name;
        break;
      }
    }
  }
  closedir(d);
  return found;
}

// Rejects components that could climb out of or sideways within the tree, and those that would
// name a key's values file as a folder.
bool badComponent(const std::string& c) {
  return c == "." || c == ".." || c.find('/') != std::string::npos ||
         sameName(c.c_str(), kValuesFile) || sameName(c.c_str(), kSecretValuesFile);
}

// Resolves the escapes of a name or of data into out, which has room for end - begin bytes
// (escapes only shorten); returns the length written, NULs included.
int unescape(const char* begin, const char* end, unsigned char* out) {
  // Each escape reads at least two bytes and writes one, so output never outgrows input; for
  // example a\x41\= becomes the three bytes aA=. A backslash at the very end, or before an unknown
  // letter, is copied as it is.
  unsigned char* o = out;
  for (const char* p = begin; p < end; ++p) {
    if (*p != '\\' || p + 1 >= end) {
      *o++ = *p;
      continue;
    }
    char c = p[1];
    if (c == '\\' || c == '=') {
      *o++ = c;
      ++p;
    } else if (c == 'n') {
      *o++ = '\n';
      ++p;
    } else if (c == 'r') {
      *o++ = '\r';
      ++p;
    } else if (c == '0') {
      *o++ = '\0';
      ++p;
    } else if (c == 'x' && p + 3 < end && plat::hexDigitValue(p[2]) >= 0 &&
               plat::hexDigitValue(p[3]) >= 0) {
      *o++ = static_cast<unsigned char>(plat::hexDigitValue(p[2]) * 16 + plat::hexDigitValue(p[3]));
      p += 3;
    } else {
      *o++ = '\\';
    }
  }
  return static_cast<int>(o - out);
}

// A wiped buffer of n bytes: values may be secrets.
plat::MBuf<unsigned char> secureBytes(int n) {
  plat::SecretBytes b;
  // Never zero-sized, so a caller always has at least one byte to terminate.
  b.resize(n > 0 ? n : 1);
  return b;
}

void escapeByte(unsigned char c, plat::DString& out) {
  switch (c) {
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\0':
      out.append("\\0");
      return;
  }
  // Other control bytes and DEL become \xHH (a tab is \x09); bytes from 0x80 up go out raw.
  if (c < 0x20 || c == 0x7f)
    out.appendFmt("\\x%02x", c);
  else
    out.append(reinterpret_cast<const char*>(&c), 1);
}

void escapeName(const char* name, plat::DString& out) {
  int n = plat::strLen(name);
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // An edge byte is the first or the last, so for a one-byte name it is both.
    bool edge = i == 0 || i == n - 1;
    // '=' is always escaped because parseLine ends the name at the first unescaped '='; edge
    // blanks are hex-escaped because parseLine trims blanks around the name before unescaping, and
    // a leading '#' or ';' would make the line a comment. " a" becomes \x20a.
    if (c == '=')
      out.append("\\=");
    else if ((edge && (c == ' ' || c == '\t')) || (i == 0 && (c == '#' || c == ';')))
      out.appendFmt("\\x%02x", c);
    else
      escapeByte(c, out);
  }
}

// A whole number (plat::tryParsePlainInteger) between optional blanks, within [min, max].
bool parseNumber(const unsigned char* text, int length, long long min, unsigned long long max,
                 unsigned long long* out) {
  const char* begin = reinterpret_cast<const char*>(text);
  const char* end = begin + length;
  while (begin < end && (*begin == ' ' || *begin == '\t'))
    ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
    --end;
  // A \0 escape in the data would cut the copy handed to the parser, so it is rejected.
  if (std::memchr(begin, '\0', end - begin)) return false;
  plat::SecretBuf<char> number;
  number.assign(static_cast<int>(end - begin), begin, static_cast<int>(end - begin) + 1);
  uint64_t v = 0;
  // The range admits both signed and unsigned spellings, for a dword from -2147483648 to
  // 4294967295.
  if (!plat::tryParsePlainInteger(number.buf, min, max, &v)) return false;
  *out = v;
  return true;
}

// Writes the low bytes first and drops any beyond bytes: 0x01020304 in four bytes gives 04 03 02
// 01.
void putLittleEndian(unsigned long long v, int bytes, plat::MBuf<unsigned char>& out) {
  out.resize(bytes);
  for (int i = 0; i < bytes; ++i)
    out.buf[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xff);
}

// parseLine matches tags through this same table, so writing and reading agree; a null result
// makes formatLine refuse the type.
const char* typeTag(unsigned type) {
  switch (type) {
    case REG_SZ:
      return "sz";
    case REG_EXPAND_SZ:
      return "expand_sz";
    case REG_BINARY:
      return "binary";
    case REG_DWORD:
      return "dword";
    case REG_MULTI_SZ:
      return "multi_sz";
    case REG_QWORD:
      return "qword";
  }
  return nullptr;
}

}  // namespace

Location locate(RegRoot root, const char* path) {
  std::vector<std::string> parts;
  // Empty components are skipped, so "\a\\b\" yields a and b.
  for (const char* p = path ? path : ""; *p;) {
    const char* end = std::strchr(p, '\\');
    size_t n = end ? size_t(end - p) : std::strlen(p);
    if (n) parts.emplace_back(p, n);
    p += n + (end ? 1 : 0);
  }
  // Every component is checked before any file system access.
  for (const std::string& part : parts) {
    if (badComponent(part))
      throw plat::SystemExceptionFmt("Bad registry key name '%s'", EINVAL, part.c_str());
  }

  Location loc;
  std::string dir;
  size_t first = 0;
  // The prefix is matched ignoring case; trustRoot is set only here, which makes openValuesFile
  // check trust. The current user's policies sit under its effective uid, e.g. policy/user/1000.
  if (parts.size() >= 2 && sameName(parts[0].c_str(), "Software") &&
      sameName(parts[1].c_str(), "Policies")) {
    std::string policy = policyRoot();
    loc.trustRoot = policy.c_str();
    dir = root == RegRoot::localMachine ? policy + "/machine"
                                        : policy + "/user/" + std::to_string(geteuid());
    first = 2;
  } else {
    dir = rootDir(root);
  }
  // Each component is resolved inside the folder built so far; once a folder is missing, resolve
  // keeps the given case for it and all after it.
  for (size_t i = first; i < parts.size(); ++i)
    dir += "/" + resolve(dir, parts[i]);
  loc.dir = dir.c_str();
  return loc;
}

bool trustedByPolicy(const struct stat& st) {
  // Owner root with mode 0755 passes; 0775 passes only with group 0; 0757 never does.
  if (st.st_uid != 0 || (st.st_mode & S_IWOTH)) return false;
  return !(st.st_mode & S_IWGRP) || st.st_gid == 0;
}

int openValuesFile(const Location& location, const char* file) {
  std::string dir = location.dir.c_str();
  // The settings are read at every start: a FIFO or a device there must not hold it up.
  if (!location.policy()) return plat::tryOpenRegularFile((dir + "/" + file).c_str());

  // Walk down from the policy folder without following links, judging each step by what was
  // actually opened.
  std::string root = location.trustRoot.c_str();
  // dir begins with trustRoot, as locate builds it; with root /etc/Kandrel/policy and dir
  // .../policy/machine/X, rest is "/machine/X/values.conf".
  std::string rest = dir.substr(root.size()) + "/" + file;
  // Every step opens relative to the last descriptor with O_NOFOLLOW, so a link swapped into the
  // path cannot redirect the walk.
  plat::Handle fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::string walked = root;
  size_t pos = 0;
  while (fd.valid()) {
    struct stat st;
    if (fstat(fd.fd(), &st) != 0) return -1;
    // The policy folder itself, each folder below it and the file are all checked as opened.
    if (!trustedByPolicy(st)) {
      registryLog().error("Ignoring policy %s: %s is not owned by root or is writable by others",
                          location.dir.c_str(), walked.c_str());
      errno = ENOENT;
      return -1;
    }
    // Only after all of rest is consumed does the current descriptor hold the file, and it is
    // handed out only when it is a regular file.
    if (pos >= rest.size()) return S_ISREG(st.st_mode) ? fd.release() : (errno = ENOENT, -1);
    size_t start = rest.find_first_not_of('/', pos);
    size_t end = rest.find('/', start);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(start, end - start);
    pos = end;
    bool last = pos >= rest.size();
    walked += "/" + name;
    // A failed open leaves fd invalid, ending the loop with that open's errno.
    fd.reset(last ? plat::tryOpenRegularFileAt(fd.fd(), name.c_str())
                  : openat(fd.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_DIRECTORY));
  }
  // No values where a values file is anything but a file.
  if (errno == EISDIR || errno == ENXIO) errno = ENOENT;
  // O_NOFOLLOW on a symbolic link fails with ELOOP and O_DIRECTORY on something other than a
  // folder with ENOTDIR; both are logged and reported as absent.
  if (errno == ELOOP || errno == ENOTDIR) {
    registryLog().error("Ignoring policy %s: %s is a link", location.dir.c_str(), walked.c_str());
    errno = ENOENT;
  }
  return -1;
}

// --- the values file ---------------------------------------------------------------------------

void RegValues::read(int fd, const char* where) {
  // Emptied first, so a throw from fstat or reading leaves no stale values.
  lines_.clear();
  reindex();
  struct stat st;
  if (fstat(fd, &st) != 0) throw plat::SystemExceptionFmt("RegQueryValueEx(%s)", errno, where);
  if (st.st_size > kMaxFileSize)
    throw plat::SystemExceptionFmt("RegQueryValueEx(%s)", EFBIG, where);
  plat::SecretBytes bytes;
  // Room for what fstat saw and some more, so a file that grows meanwhile rarely regrows it.
  bytes.resize(int(st.st_size) + 4097);
  int got = 0;
  for (;;) {
    // Each growth doubles the buffer; once it passes the cap, EFBIG is thrown.
    if (got == bytes.size - 1) {
      // The file grew since fstat: read on.
      plat::SecretBytes bigger;
      bigger.resize(bytes.size * 2, nullptr);
      std::memcpy(bigger.buf, bytes.buf, got);
      bytes.moveAssign(bigger);
      if (bytes.size > kMaxFileSize)
        throw plat::SystemExceptionFmt("RegQueryValueEx(%s)", EFBIG, where);
    }
    ssize_t n = ::read(fd, bytes.buf + got, bytes.size - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw plat::SystemExceptionFmt("RegQueryValueEx(%s)", errno, where);
    if (n == 0) break;
    got += int(n);
  }

  const char* text = reinterpret_cast<const char*>(bytes.buf);
  int lineNo = 0;
  // Lines split at LF, with a CR before it dropped; a final line without LF still counts, and a
  // trailing LF adds no empty line. Because write ends every line with LF alone, CRLF files come
  // back as LF.
  for (int pos = 0; pos < got;) {
    const char* nl = static_cast<const char*>(std::memchr(text + pos, '\n', got - pos));
    int end = nl ? int(nl - text) : got;
    int len = end - pos;
    if (len > 0 && text[pos + len - 1] == '\r') --len;
    // The line as it stands, NULs included: what is not a value is written back whole.
    plat::SecretBuf<char> line;
    line.assign(len, text + pos, len + 1);
    pos = end + 1;
    ++lineNo;

    const char* first = line.buf;
    while (*first == ' ' || *first == '\t')
      ++first;
    // strLen stops at the first NUL, so a shorter length reveals one; such a line cannot be parsed
    // as a C string.
    const bool hasNul = plat::strLen(line.buf) != len;
    if (!*first || *first == '#' || *first == ';' || hasNul) {
      if (hasNul)
        registryLog().error("%s:%d: ignoring a line that holds a NUL byte", where, lineNo);
      lines_.push_back({std::move(line), len, std::nullopt});
      continue;
    }
    Value value;
    const char* why = nullptr;
    if (!parseLine(line.buf, value, &why)) {
      registryLog().error("%s:%d: ignoring a line that is not a value (%s)", where, lineNo, why);
      lines_.push_back({std::move(line), len, std::nullopt});
    } else if (find(value.name.c_str())) {
      registryLog().error("%s:%d: ignoring a second value named '%s'", where, lineNo,
                          value.name.c_str());
      lines_.push_back({std::move(line), len, std::nullopt});
    } else {
      // Value lines keep no text: write regenerates them, so spacing and escapes are normalized on
      // the next write.
      lines_.push_back({plat::MBuf<char>(), 0, std::move(value)});
      indexLine(lines_.size() - 1);
    }
  }
}

void RegValues::write(const char* path, int mode) const {
  plat::AtomicFileWriter writer(path);
  FILE* f = writer.get();
  // The mode is set on the writer's file before any data goes into it.
  if (fchmod(fileno(f), mode) != 0)
    throw plat::SystemExceptionFmt("RegSetValueEx(%s)", errno, path);
  // Unbuffered, so no copy of a secret stays behind in the stream's buffer; value lines go out
  // from text that is wiped afterwards.
  setvbuf(f, nullptr, _IONBF, 0);
  auto put = [&](const char* bytes, size_t n) {
    if (n && std::fwrite(bytes, 1, n, f) != n)
      throw plat::SystemExceptionFmt("RegSetValueEx(%s)", errno, path);
  };
  if (lines_.empty() || lines_.front().value) {
    put(kFileHeader, std::strlen(kFileHeader));
  }
  for (const Line& line : lines_) {
    if (!line.value) {
      put(line.text.buf, size_t(line.length));
      put("\n", 1);
      continue;
    }
    // Reserved for the longest form, so the text never moves and leaves no copy behind.
    const Value& v = *line.value;
    plat::DString text;
    // Four bytes per input byte covers the widest escape (\xHH) for both name and data; the 64
    // extra hold " = expand_sz:" and any number. capacity is taken before formatting so the whole
    // reserved area is wiped.
    text.reserve(4 * (v.name.length() + v.data.size) + 64);
    const int capacity = text.capacity();
    formatLine(v, text);
    text.append("\n");
    put(text.c_str(), size_t(text.length()));
    plat::secureZero(text.data(), capacity);
  }
  // Nothing replaces path until every line has been written.
  writer.commit();
}

void RegValues::indexLine(size_t line) {
  // emplace keeps an existing entry, so an earlier line keeps a name already indexed.
  index_.emplace(folded(lines_[line].value->name.c_str()), line);
  valueLines_.push_back(line);
}

// Needed after an erase, since every line after the erased one moves down by one position.
void RegValues::reindex() {
  index_.clear();
  valueLines_.clear();
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].value) indexLine(i);
}

const RegValues::Value* RegValues::find(const char* name) const {
  auto it = index_.find(folded(name));
  return it == index_.end() ? nullptr : &*lines_[it->second].value;
}

const RegValues::Value* RegValues::at(int index) const {
  if (index < 0 || size_t(index) >= valueLines_.size()) return nullptr;
  return &*lines_[valueLines_[index]].value;
}

void RegValues::set(const char* name, unsigned type, const unsigned char* data, int length) {
  // The const_cast is on a value this non-const object owns. A known name keeps its line and
  // spelling, so setting "PATH" over "Path" keeps "Path"; a new name is appended last.
  Value* target = const_cast<Value*>(find(name));
  if (!target) {
    lines_.push_back({plat::MBuf<char>(), 0, Value{plat::String(name), type, {}}});
    indexLine(lines_.size() - 1);
    target = &*lines_.back().value;
  }
  target->type = type;
  target->data.assign(length, data);
}

bool RegValues::remove(const char* name) {
  auto it = index_.find(folded(name));
  if (it == index_.end()) return false;
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(it->second));
  reindex();
  return true;
}

// --- a key's two files ------------------------------------------------------------------------

int KeyValues::read(const Location& location) {
  std::string dir = location.dir.c_str();
  plat::Handle plain(openValuesFile(location, kValuesFile));
  int plainError = plain.valid() ? 0 : errno;
  // Any failure but absence of the plain file is returned before the secret file is tried.
  if (plainError && plainError != ENOENT) return plainError;
  plat::Handle secret(openValuesFile(location, kSecretValuesFile));
  // EACCES counts as absence: a reader who may not open the owner-only secret file simply sees
  // none of it.
  if (!secret.valid() && errno != ENOENT && errno != EACCES) return errno;
  if (plain.valid()) plain_.read(plain.fd(), (dir + "/" + kValuesFile).c_str());
  if (secret.valid()) secret_.read(secret.fd(), (dir + "/" + kSecretValuesFile).c_str());
  // order_ points into plain_ and secret_: plain {A, B} and secret {b, C} give A, B, C.
  order_.clear();
  for (int i = 0; i < plain_.count(); ++i)
    order_.push_back(plain_.at(i));
  for (int i = 0; i < secret_.count(); ++i) {
    const RegValues::Value* value = secret_.at(i);
    if (!plain_.find(value->name.c_str())) order_.push_back(value);
  }
  return plain.valid() || secret.valid() ? 0 : ENOENT;
}

const RegValues::Value* KeyValues::find(const char* name) const {
  const RegValues::Value* value = plain_.find(name);
  return value ? value : secret_.find(name);
}

const RegValues::Value* KeyValues::at(int index) const {
  return index >= 0 && size_t(index) < order_.size() ? order_[index] : nullptr;
}

bool KeyValues::isSecret(const char* name) const {
  // Agrees with find, which prefers the plain file.
  return !plain_.find(name) && secret_.find(name);
}

bool RegValues::formatLine(const Value& value, plat::DString& out) {
  const char* tag = typeTag(value.type);
  if (!tag) return false;
  const unsigned char* d = value.data.buf;
  int n = value.data.size;
  escapeName(value.name.c_str(), out);
  out.appendFmt(" = %s:", tag);
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Text stops at its first NUL, so the terminator and anything after it are not written.
      for (int i = 0; i < n && d[i]; ++i)
        escapeByte(d[i], out);
      break;
    case REG_MULTI_SZ: {
      int len = n;
      // Up to two trailing NULs are dropped and inner ones escaped: a, NUL, b, NUL, NUL is written
      // as a\0b.
      if (len > 0 && d[len - 1] == 0) --len;
      if (len > 0 && d[len - 1] == 0) --len;
      for (int i = 0; i < len; ++i)
        escapeByte(d[i], out);
      break;
    }
    case REG_DWORD: {
      uint32_t v = 0;
      for (int i = 0; i < 4 && i < n; ++i)
        v |= uint32_t(d[i]) << (8 * i);
      // Short data counts as zero-extended; the bytes FF FF FF FF print as -1.
      out.appendFmt("%d", static_cast<int32_t>(v));
      break;
    }
    case REG_QWORD: {
      uint64_t v = 0;
      for (int i = 0; i < 8 && i < n; ++i)
        v |= uint64_t(d[i]) << (8 * i);
      out.appendFmt("%lld", static_cast<long long>(v));
      break;
    }
    case REG_BINARY:
      for (int i = 0; i < n; ++i)
        out.appendFmt("%02x", d[i]);
      break;
  }
  return true;
}

bool RegValues::parseLine(const char* line, Value& out, const char** why) {
  const char* p = line;
  while (*p == ' ' || *p == '\t')
    ++p;
  const char* eq = p;
  while (*eq && *eq != '=') {
    // The byte after a backslash is skipped, so an escaped '=' stays in the name.
    if (*eq == '\\' && eq[1]) ++eq;
    ++eq;
  }
  if (!*eq) {
    *why = "no '='";
    return false;
  }
  const char* nameEnd = eq;
  while (nameEnd > p && (nameEnd[-1] == ' ' || nameEnd[-1] == '\t'))
    --nameEnd;
  plat::MBuf<unsigned char> name = secureBytes(int(nameEnd - p) + 1);
  const int nameLength = unescape(p, nameEnd, name.buf);
  if (std::memchr(name.buf, '\0', nameLength)) {
    *why = "NUL in the name";
    return false;
  }
  name.buf[nameLength] = '\0';

  const char* t = eq + 1;
  while (*t == ' ' || *t == '\t')
    ++t;
  const char* colon = std::strchr(t, ':');
  if (!colon) {
    *why = "no type";
    return false;
  }
  // The tag runs from the first non-blank after '=' to the first ':'; it matches ignoring case,
  // but blanks before the colon make it unknown.
  std::string tag(t, colon - t);
  unsigned type = 0;
  for (unsigned candidate :
       {REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD}) {
    if (sameName(tag.c_str(), typeTag(candidate))) type = candidate;
  }
  if (!type) {
    *why = "unknown type";
    return false;
  }

  // Room for the data, two terminating NULs and the widest number.
  const char* dataText = colon + 1;
  const int textLength = plat::strLen(dataText);
  // Room for two trailing NULs and the eight bytes of a qword.
  plat::MBuf<unsigned char> data = secureBytes(textLength + 8);
  const int length = unescape(dataText, dataText + textLength, data.buf);
  plat::MBuf<unsigned char> raw = secureBytes(length + 8);
  int rawLength = 0;
  unsigned long long number;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      std::memcpy(raw.buf, data.buf, length);
      rawLength = length + 1;  // the buffer is zero beyond what was copied
      break;
    case REG_MULTI_SZ:
      std::memcpy(raw.buf, data.buf, length);
      // a\0b gives a, NUL, b, NUL, NUL; empty data gives a single NUL.
      rawLength = length + (length == 0 ? 1 : 2);
      break;
    case REG_DWORD:
      if (!parseNumber(data.buf, length, INT32_MIN, UINT32_MAX, &number)) {
        *why = "bad dword";
        return false;
      }
      // "  42 " becomes 2A 00 00 00.
      putLittleEndian(number, 4, raw);
      rawLength = 4;
      break;
    case REG_QWORD:
      if (!parseNumber(data.buf, length, INT64_MIN, UINT64_MAX, &number)) {
        *why = "bad qword";
        return false;
      }
      putLittleEndian(number, 8, raw);
      rawLength = 8;
      break;
    case REG_BINARY: {
      int high = -1;
      for (int i = 0; i < length; ++i) {
        const char c = static_cast<char>(data.buf[i]);
        // Separators are skipped only between pairs: "0a 0B,ff" gives 0A 0B FF, while "0 a" is bad
        // binary.
        if (high < 0 && (c == ' ' || c == '\t' || c == ',')) continue;
        int v = plat::hexDigitValue(c);
        if (v < 0) {
          *why = "bad binary";
          return false;
        }
        if (high < 0) {
          high = v;
        } else {
          raw.buf[rawLength++] = static_cast<unsigned char>(high * 16 + v);
          high = -1;
        }
      }
      if (high >= 0) {
        *why = "odd number of hexadecimal digits";
        return false;
      }
      break;
    }
  }
  // out is touched only here, so a failed parse leaves it as it was.
  out.name = plat::String(reinterpret_cast<const char*>(name.buf));
  out.type = type;
  out.data.assign(rawLength, raw.buf);
  return true;
}

}  // namespace os::reg
