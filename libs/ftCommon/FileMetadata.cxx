/*
 * Converts share entries between memory, the wire record and the local file system. write and read
 * mirror each other field for field: name, size, the three times, flags, then a count of
 * attributes, each a short name, a length and bytes. wireSize predicts write's byte count. read
 * builds everything in locals and commits only after the last check, so a throw leaves the entry
 * as it was. stat maps a POSIX file onto Windows attribute bits, which the static helpers
 * translate to and from flags; a process-wide filter decides which received attributes are kept.
 */
#include <ftCommon/FileMetadata.h>

#include <ftCommon/FtCommonTexts.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>
#include <plat/time.h>
#include <plat/utf8.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace ft {

namespace {

// Never read; it exists so that registerTranslations runs while this unit's statics are
// initialised, before any of its messages can be built.
[[maybe_unused]] const int gTexts = ftCommon::registerTranslations();

// Null keeps every received attribute; atomic, so a setter and a concurrent read see a whole
// pointer.
std::atomic<FileMetadata::AttributeFilter*> attributeFilter{nullptr};

constexpr const char* kWin32 = "WIN32";

// Seconds since 1970 are shifted by kSecondsTo1970 before scaling, and nanoseconds become 100 ns
// ticks with the remainder dropped: tv_nsec 250 adds 2 ticks.
uint64_t fileTime(const struct statx_timestamp& t) {
  // A zero stamp stays 0, the "unknown" value, instead of becoming the tick count of the 1970
  // epoch itself.
  if (t.tv_sec == 0 && t.tv_nsec == 0) return 0;
  const int64_t ticks =
      (int64_t(t.tv_sec) + plat::kSecondsTo1970) * plat::kTicksPerSecond + t.tv_nsec / 100;
  // A time before the 1601 epoch gives a negative count and is clamped to 0.
  return ticks > 0 ? uint64_t(ticks) : 0;
}

// The last path component, for the hidden-file convention.
const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

FileMetadata::FileMetadata(const char* name_, uint32_t flags_, uint64_t size_, uint64_t time1_,
                           uint64_t time2_, uint64_t time3_)
    : name(name_ ? name_ : ""),
      flags(flags_),
      size(size_),
      time1(time1_),
      time2(time2_),
      time3(time3_) {}

FileMetadata::FileMetadata(const FileMetadata& other)
    : name(other.name),
      flags(other.flags),
      size(other.size),
      time1(other.time1),
      time2(other.time2),
      time3(other.time3) {
  // Each attribute is rebuilt from its pointee, so the copy and the original never share an
  // Attribute through the shared_ptr.
  attributes.reserve(other.attributes.size());
  for (const auto& a : other.attributes)
    attributes.push_back(std::make_shared<Attribute>(*a));
}

FileMetadata::~FileMetadata() = default;

void FileMetadata::checkName() const {
  const char* n = name.c_str();
  if (n && !plat::isValidUtf8(n)) throw plat::BadUtf8("Invalid UTF-8 filename");
  // A lone "/" names the share's root and is the only name that may start or end with a slash.
  if (!n || strcmp(n, "/") == 0) return;
  // Components one by one from the left, so the first offending one decides the message.
  const char* p = n;
  while (true) {
    const char* slash = strchr(p, '/');
    const size_t len = slash ? size_t(slash - p) : strlen(p);
    // Leading, trailing or doubled slashes, and the empty name, all produce a zero-length
    // component here.
    if (len == 0) throw plat::Exception("Filename cannot contain empty path components");
    if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
      throw plat::Exception("Filename cannot be . or ..");
    if (!slash) return;
    p = slash + 1;
  }
}

int FileMetadata::wireSize() const {
  // Example: name "f" with no attributes gives 4 + 1 + 32 + 4 + 4 = 45 bytes.
  int n = 4 + name.length() + 4 * 8 + 4 + 4;  // name; size and three times; flags; count
  for (const auto& a : attributes)
    n += 1 + rdr::OutStream::shortStringLength(a->name.c_str()) + 4 + int(a->value.size());
  return n;
}

void FileMetadata::write(rdr::OutStream& os) const {
  os.writeString(name.c_str() ? name.c_str() : "");
  os.writeU64(size);
  os.writeU64(time1);
  os.writeU64(time2);
  os.writeU64(time3);
  os.writeU32(flags);
  os.writeU32(uint32_t(attributes.size()));
  for (const auto& a : attributes) {
    os.writeShortString(a->name.c_str() ? a->name.c_str() : "");
    os.writeU32(uint32_t(a->value.size()));
    // An empty value writes only its zero length; data() of an empty vector may be null.
    if (!a->value.empty()) os.writeBytes(a->value.data(), int(a->value.size()));
  }
}

void FileMetadata::read(rdr::InStream& is) {
  bool hadNul = false;
  // A name longer than kMaxNameLength throws here; a zero byte is only reported through hadNul.
  plat::String newName = is.readString(kMaxNameLength, true, &hadNul);
  const uint64_t newSize = is.readU64();
  const uint64_t t1 = is.readU64(), t2 = is.readU64(), t3 = is.readU64();
  const uint32_t newFlags = is.readU32();
  const uint32_t count = is.readU32();
  std::vector<std::shared_ptr<Attribute>> read;
  for (uint32_t i = 0; i < count; ++i) {
    auto a = std::make_shared<Attribute>();
    a->name = is.readShortString(true);
    const uint32_t len = is.readU32();
    // A length with the top bit set reads as empty. The value grows as bytes arrive, so a
    // length that the message cannot hold costs no memory up front.
    if (len != 0 && !(len & 0x80000000u)) {
      uint32_t left = len;
      while (left > 0) {
        // When the buffer runs dry, check asks for at least one more byte and throws at the end of
        // input, so a huge declared length fails only when the data really ends.
        if (is.nUnread() == 0) is.check(true, 1);
        const uint32_t n = std::min<uint32_t>(left, uint32_t(is.nUnread()));
        a->value.insert(a->value.end(), is.getPtr(), is.getPtr() + n);
        is.skip(int(n));
        left -= n;
      }
    }
    // A refused attribute has still been consumed, so the stream stays aligned on the next one.
    AttributeFilter* filter = attributeFilter.load();
    if (!filter || filter->accept(*a)) read.push_back(std::move(a));
  }
  // The name would end at the zero byte and stand for another file: refused as checkName
  // refuses a name that is not text.
  if (hadNul) throw plat::BadUtf8("Invalid UTF-8 filename");
  name = std::move(newName);
  size = newSize;
  time1 = t1;
  time2 = t2;
  time3 = t3;
  flags = newFlags;
  for (auto& a : read)
    attributes.push_back(std::move(a));
}

void FileMetadata::stat(const char* path) {
  struct statx st;
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
    throw plat::SystemExceptionFmt("stat(%s)", errno, path);
  // Hidden follows the dot-file convention; read-only is a file its owner may not write.
  uint32_t attrs = 0;
  if (S_ISDIR(st.stx_mode)) attrs |= kAttrDirectory;
  if (baseName(path)[0] == '.') attrs |= kAttrHidden;
  if (!(st.stx_mode & S_IWUSR)) attrs |= kAttrReadOnly;
  // No bit set means kAttrNormal, which flagsFromWindows maps to no flag, so a plain writable file
  // gets flags 0.
  if (attrs == 0) attrs = kAttrNormal;
  flags = flagsFromWindows(attrs);
  size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  // The birth time is used only when statx reports that it filled it; otherwise it stays 0,
  // unknown.
  time1 = (st.stx_mask & STATX_BTIME) ? fileTime(st.stx_btime) : 0;
  time2 = fileTime(st.stx_atime);
  time3 = fileTime(st.stx_mtime);
  auto a = std::make_shared<Attribute>();
  a->name = kWin32;
  // Big-endian, matching windowsAttributes: a hidden read-only file gives attrs 0x3 and bytes 0,
  // 0, 0, 3.
  a->value = {uint8_t(attrs >> 24), uint8_t(attrs >> 16), uint8_t(attrs >> 8), uint8_t(attrs)};
  attributes.push_back(std::move(a));
}

uint32_t FileMetadata::windowsAttributes(const FileMetadata& entry) {
  for (const auto& a : entry.attributes) {
    // The name matches in any case, values of another length are passed over, and the first match
    // wins.
    if (a->name.c_str() && strcasecmp(a->name.c_str(), kWin32) == 0 && a->value.size() == 4) {
      const auto& v = a->value;
      return uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
    }
  }
  return windowsFromFlags(entry.flags);
}

uint32_t FileMetadata::flagsFromWindows(uint32_t attributes) {
  uint32_t f = 0;
  if (attributes & kAttrDirectory) f |= kDirectory;
  if (attributes & kAttrHidden) f |= kHidden;
  if (attributes & kAttrReadOnly) f |= kReadOnly;
  return f;
}

uint32_t FileMetadata::windowsFromFlags(uint32_t flags) {
  // Example: flags 5, directory and read-only, give 0x11; flags 0 give kAttrNormal instead of an
  // empty word.
  if (flags == 0) return kAttrNormal;
  uint32_t a = 0;
  if (flags & kDirectory) a |= kAttrDirectory;
  if (flags & kHidden) a |= kAttrHidden;
  if (flags & kReadOnly) a |= kAttrReadOnly;
  return a;
}

void FileMetadata::setAttributeFilter(AttributeFilter* filter) {
  attributeFilter.store(filter);
}

}  // namespace ft
