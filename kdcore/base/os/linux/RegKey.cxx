/*
 * Keeps registry-style keys as folders. reg::locate maps a root and a backslash path to a folder,
 * and each key's values sit in two files, a plain one and a secret one with a fixed mode. Opening
 * resolves the folder, checks or creates it, and records path, folder and trust root; no
 * descriptor is held between calls. Reads go through reg::KeyValues with the trust root. Writes
 * lock the folder, read both files, change them and rewrite them. Failures are SystemExceptions
 * named after the matching registry calls and carrying errno values.
 */
#include <os/RegKey.h>

#include <os/linux/RegStore.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/Handle.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace os {

namespace {

// Current-user keys outside policy are private (0700); the others are 0755, so other accounts can
// read them.
int defaultMode(RegRoot root, bool policy) {
  return root == RegRoot::currentUser && !policy ? 0700 : 0755;
}

// Creates the missing folders of path: the last with mode, those above it with parentMode;
// true when the last one was created.
bool makeDirs(const std::string& path, int mode, int parentMode) {
  struct stat st;
  // An existing folder ends the recursion. Any other node at the path is refused with ENOTDIR.
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw plat::SystemException("mkdir", ENOTDIR);
    return false;
  }
  size_t slash = path.rfind('/');
  // Parents are made first, top-down. slash > 0 stops at the root: for "/a" nothing above is
  // tried.
  if (slash != std::string::npos && slash > 0)
    makeDirs(path.substr(0, slash), parentMode, parentMode);
  if (mkdir(path.c_str(), mode) != 0) {
    // Another process made the folder between stat and mkdir, so it is reported as not created
    // here.
    if (errno == EEXIST) return false;
    throw plat::SystemException("mkdir", errno);
  }
  // mkdir honours the umask; the key's mode is what was asked for.
  chmod(path.c_str(), mode);
  return true;
}

// Holds the exclusive lock on a key folder while its values file is rewritten, so writers in
// other processes do not lose each other's changes.
class KeyLock {
 public:
  // Blocks until the exclusive lock is held, retrying when a signal interrupts.
  KeyLock(const char* dir, const char* operation)
      : fd_(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.valid()) throw plat::SystemException(operation, errno);
    while (flock(fd_.fd(), LOCK_EX) != 0) {
      if (errno != EINTR) throw plat::SystemException(operation, errno);
    }
  }
  int mode() const {
    struct stat st;
    // Falls back to 0700 when fstat fails.
    return fstat(fd_.fd(), &st) == 0 ? int(st.st_mode & 07777) : 0700;
  }

 private:
  plat::Handle fd_;  // closing it releases the lock
};

std::string valuesPath(const plat::String& dir, const char* file) {
  return std::string(dir.c_str()) + "/" + file;
}

// One of a key's two files as stored, for rewriting (a writer is root or the key's owner: no
// trust check).
class StoredValues {
 public:
  // A missing file starts as empty values; any other open error throws.
  StoredValues(const plat::String& dir, const char* file, int mode)
      : path_(valuesPath(dir, file)), mode_(mode) {
    plat::Handle fd(plat::tryOpenRegularFile(path_.c_str()));
    if (fd.valid())
      values.read(fd.fd(), path_.c_str());
    else if (errno != ENOENT)
      throw plat::SystemExceptionFmt("RegSetValueEx(%s)", errno, path_.c_str());
  }
  void write() const { values.write(path_.c_str(), mode_); }

  reg::RegValues values;

 private:
  std::string path_;
  int mode_;
};

// Both files of a key, read under its lock.
struct KeyFiles {
  // The plain file takes the folder's mode without execute bits (0755 gives 0644). The secret file
  // always has its own mode.
  KeyFiles(const plat::String& dir, const KeyLock& lock)
      : plain(dir, reg::kValuesFile, lock.mode() & 0666),
        secret(dir, reg::kSecretValuesFile, reg::kSecretValuesMode) {}
  StoredValues plain;
  StoredValues secret;
};

}  // namespace

RegKey::RegKey(unsigned sam) : sam_(sam) {}

RegKey::~RegKey() {
  close();
}

// Only state is reset; nothing is open to release.
void RegKey::close() {
  open_ = false;
  root_ = RegRoot::none;
  path_ = plat::String();
  dir_ = plat::String();
  trustRoot_ = plat::String();
}

void RegKey::open(RegRoot root, const char* subkey, unsigned sam, int mode, bool* create) {
  openAt(root, plat::String(""), subkey, sam, mode, create);
}

void RegKey::open(const RegKey& parent, const char* subkey, unsigned sam, int mode, bool* create) {
  if (!parent.open_) {
    throw plat::SystemExceptionFmt("%s(root=%lx,subkey=%s,sam=%lx)", EBADF,
                                   create ? "RegCreateKeyEx" : "RegOpenKeyEx", 0ul,
                                   subkey ? subkey : "<null>", static_cast<unsigned long>(sam));
  }
  // Copied first: parent may be this key.
  RegRoot root = parent.root_;
  plat::String base = parent.path_;
  openAt(root, base, subkey, sam, mode, create);
}

void RegKey::openAt(RegRoot root, const plat::String& base, const char* subkey, unsigned sam,
                    int mode, bool* create) {
  // This clears the key before the new path is known, which is why open(parent) copies the
  // parent's fields first.
  close();
  const char* function = create ? "RegCreateKeyEx" : "RegOpenKeyEx";
  auto fail = [&](int err) {
    throw plat::SystemExceptionFmt("%s(root=%lx,subkey=%s,sam=%lx)", err, function,
                                   static_cast<unsigned long>(root), subkey ? subkey : "<null>",
                                   static_cast<unsigned long>(sam));
  };
  // Only these two roots exist here; any other gives EBADF.
  if (root != RegRoot::currentUser && root != RegRoot::localMachine) fail(EBADF);

  // base "Software\A" with subkey "B" gives "Software\A\B". An empty base gives "B".
  std::string path = base.c_str();
  if (subkey && *subkey) {
    if (!path.empty()) path += '\\';
    path += subkey;
  }
  reg::Location loc;
  try {
    loc = reg::locate(root, path.c_str());
  } catch (const plat::SystemException& e) {
    fail(e.errorCode);
  }

  bool made = false;
  // An empty path is the root itself. It is neither checked nor created here; setValue makes its
  // folder when needed.
  if (!path.empty()) {
    // A create pointer to false only opens the key, though failures still name RegCreateKeyEx.
    if (create && *create) {
      // Only root may create a policy key.
      if (loc.policy() && geteuid() != 0) fail(EACCES);
      try {
        int parentMode = defaultMode(root, loc.policy());
        // A negative mode asks for the root's default for the key's own folder.
        made = makeDirs(loc.dir.c_str(), mode >= 0 ? mode : parentMode, parentMode);
      } catch (const plat::SystemException& e) {
        fail(e.errorCode);
      }
    } else {
      struct stat st;
      if (stat(loc.dir.c_str(), &st) != 0) fail(errno);
      if (!S_ISDIR(st.st_mode)) fail(ENOENT);
    }
  }
  root_ = root;
  path_ = path.c_str();
  dir_ = loc.dir;
  trustRoot_ = loc.trustRoot;
  sam_ = sam;
  open_ = true;
  // Tells the caller whether the last folder was newly made.
  if (create) *create = made;
  if (subkey && *subkey) {
    registryLog().debug(
        "%s(%lx,%s,%s%s) (sam=%x) = %s", made || (create && *create) ? "create" : "open",
        static_cast<unsigned long>(root), subkey, (sam & KEY_READ & 0xffff) ? "r" : "",
        (sam & KEY_WRITE & 0xffff) ? "w" : "", sam, dir_.c_str());
  }
}

void RegKey::openSubKey(const RegKey& parent, const char* subkey, bool readOnly) {
  // Keeps the parent's bits outside the access mask and replaces its access bits.
  unsigned sam = (parent.sam_ & ~KEY_ALL_ACCESS) | (readOnly ? KEY_READ : KEY_ALL_ACCESS);
  open(parent, subkey, sam);
}

bool RegKey::createSubKey(const RegKey& parent, const char* subkey, int mode) {
  // Starts true so that open creates; open then overwrites it with whether the folder was new.
  bool created = true;
  open(parent, subkey, parent.sam_ | KEY_ALL_ACCESS, mode, &created);
  return created;
}

bool RegKey::createPrivateKey(const RegKey& parent, const char* subkey, bool forUser,
                              bool resetExisting) {
  bool created = createSubKey(parent, subkey, kRegModePrivate);
  // Permissions are applied only to a new key or on request. The owner is the effective user for a
  // user key, otherwise root (0).
  if (created || resetExisting) setDACL(kRegModePrivate, forUser ? geteuid() : 0);
  return created;
}

void RegKey::setDACL(int mode, uid_t owner) {
  auto failed = [](int err) {
    registryLog().debug("setDACL failed with error %d", err);
    throw plat::SystemException("RegKey::setDACL failed", err);
  };
  if (!open_) failed(EBADF);
  plat::Handle dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) failed(errno);
  struct stat st;
  if (fstat(dir.fd(), &st) != 0) failed(errno);
  // Ownership changes only when it differs, so a non-root owner can still set the mode.
  if (st.st_uid != owner && fchown(dir.fd(), owner, gid_t(-1)) != 0) failed(errno);
  if (fchmod(dir.fd(), mode) != 0) failed(errno);
  // Missing files are skipped. A chown refused with EPERM is tolerated, but the chmod must
  // succeed.
  for (auto [name, fileMode] : {std::pair{reg::kValuesFile, mode & 0666},
                                {reg::kSecretValuesFile, reg::kSecretValuesMode}}) {
    plat::Handle file(openat(dir.fd(), name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.valid()) {
      if ((fchown(file.fd(), owner, gid_t(-1)) != 0 && errno != EPERM) ||
          fchmod(file.fd(), fileMode) != 0)
        failed(errno);
    }
  }
}

void RegKey::requireWrite(const char* operation) const {
  if (!open_) throw plat::SystemException(operation, EBADF);
  if (!(sam_ & KEY_SET_VALUE)) throw plat::SystemException(operation, EACCES);
  // Policy is the administrators' word: only root changes it.
  if (!trustRoot_.isNull() && geteuid() != 0) throw plat::SystemException(operation, EACCES);
}

// Returns an errno value instead of throwing: EBADF when closed, ENOENT for an unknown name. A
// null name means the empty-named value.
int RegKey::queryValue(const char* name, plat::SecretBytes& data, unsigned* type) const {
  if (!open_) return EBADF;
  reg::KeyValues values;
  try {
    if (int err = values.read(reg::Location{dir_, trustRoot_})) return err;
  } catch (const plat::SystemException& e) {
    return e.errorCode;
  }
  const reg::RegValues::Value* value = values.find(name ? name : "");
  if (!value) return ENOENT;
  data.assign(value->data);
  if (type) *type = value->type;
  return 0;
}

const char* RegKey::enumName(int index, bool subkeys) {
  if (!open_) throw plat::SystemException(subkeys ? "RegEnumKeyEx" : "RegEnumValue", EBADF);
  if (!subkeys) {
    reg::KeyValues values;
    if (int err = values.read(reg::Location{dir_, trustRoot_})) {
      if (err == ENOENT) return nullptr;
      throw plat::SystemException("RegEnumValue", err);
    }
    const reg::RegValues::Value* value = values.at(index);
    if (!value) return nullptr;
    // The name is kept in lastName_, so the returned pointer stays valid until the next enumName
    // call.
    lastName_ = value->name;
    return lastName_.c_str();
  }

  std::vector<std::string> names;
  if (DIR* d = opendir(dir_.c_str())) {
    while (struct dirent* e = readdir(d)) {
      // Skips "." and "..".
      if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
        continue;
      struct stat st;
      std::string child = std::string(dir_.c_str()) + "/" + e->d_name;
      // lstat keeps links to folders out of the subkeys.
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.emplace_back(e->d_name);
    }
    closedir(d);
  } else if (errno != ENOENT) {
    throw plat::SystemException("RegEnumKeyEx", errno);
  }
  // A case-insensitive sort gives each index the same name across calls. An index out of range
  // returns null, which ends an enumeration.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  });
  if (index < 0 || size_t(index) >= names.size()) return nullptr;
  lastName_ = names[index].c_str();
  return lastName_.c_str();
}

std::vector<RegValue> RegKey::values() const {
  if (!open_) throw plat::SystemException("RegEnumValue", EBADF);
  reg::KeyValues values;
  if (int err = values.read(reg::Location{dir_, trustRoot_})) {
    if (err == ENOENT) return {};
    throw plat::SystemException("RegEnumValue", err);
  }
  std::vector<RegValue> out(values.count());
  for (int i = 0; i < values.count(); ++i) {
    const reg::RegValues::Value* value = values.at(i);
    out[i].name = value->name;
    out[i].type = value->type;
    out[i].data.assign(value->data);
    // Marks whether the value came from the secret file.
    out[i].secret = values.isSecret(value->name.c_str());
  }
  return out;
}

void RegKey::setValue(const char* name, unsigned type, const void* data, int length, bool secret) {
  requireWrite("RegSetValueEx");
  // REG_DWORD must be 4 bytes and REG_QWORD 8. Probing formatLine with empty data rejects a type
  // it cannot store.
  bool sized = (type != REG_DWORD || length == 4) && (type != REG_QWORD || length == 8);
  reg::RegValues::Value probe{plat::String(""), type, {}};
  plat::DString ignored;
  if (!sized || length < 0 || !reg::RegValues::formatLine(probe, ignored))
    throw plat::SystemException("RegSetValueEx", EINVAL);
  // The root key's folder may not exist yet, so it is made with the default mode.
  if (path_.empty()) {
    int mode = defaultMode(root_, false);
    makeDirs(dir_.c_str(), mode, mode);
  }

  // The lock is held until return, across both rewrites.
  KeyLock lock(dir_.c_str(), "RegSetValueEx");
  KeyFiles files(dir_, lock);
  StoredValues& target = secret ? files.secret : files.plain;
  StoredValues& other = secret ? files.plain : files.secret;
  if (!name) name = "";
  target.values.set(name, type, static_cast<const unsigned char*>(data), length);
  // The new value first: a reader in between sees the old or the new one, never none.
  target.write();
  // A name lives in only one file, so moving it between plain and secret removes the old copy.
  if (other.values.remove(name)) other.write();
}

bool RegKey::deleteValue(const char* name) {
  requireWrite("RegDeleteValue");
  struct stat st;
  // A missing folder holds no value; this returns before any lock is tried.
  if (stat(dir_.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw plat::SystemException("RegDeleteValue", errno);
  }
  KeyLock lock(dir_.c_str(), "RegDeleteValue");
  KeyFiles files(dir_, lock);
  bool removed = false;
  // The value may be in either file, so both are checked.
  for (StoredValues* file : {&files.plain, &files.secret}) {
    if (!file->values.remove(name ? name : "")) continue;
    file->write();
    removed = true;
  }
  return removed;
}

bool RegKey::deleteKey(const char* subkey, bool recursive) {
  requireWrite("RegDeleteKey");
  std::string path = path_.c_str();
  if (subkey && *subkey) {
    if (!path.empty()) path += '\\';
    path += subkey;
  }
  reg::Location loc;
  try {
    loc = reg::locate(root_, path.c_str());
  } catch (const plat::SystemException& e) {
    throw plat::SystemException("RegDeleteKey", e.errorCode);
  }
  struct stat st;
  // A missing key, or a node that is not a folder, returns true only for a recursive delete.
  if (stat(loc.dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // A recursive delete first opens the key, creating it: a missing key ends deleted too.
    return recursive;
  }
  if (recursive) {
    // Only the store's own files go: a node someone else put into a key folder keeps it.
    plat::Handle dir(::open(loc.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) throw plat::SystemException("RegDeleteKey", errno);
    // Leftovers after emptying give ENOTEMPTY and the folder stays.
    if (!plat::emptyFolderAt(dir.fd())) throw plat::SystemException("RegDeleteKey", ENOTEMPTY);
    if (rmdir(loc.dir.c_str()) != 0) throw plat::SystemException("RegDeleteKey", errno);
    return true;
  }
  // A key that still has subkeys stays, as the registry refuses to delete it.
  RegKey key(KEY_READ);
  // An empty subkey opens this key itself. The open throws if the key cannot be opened.
  key.open(*this, subkey, KEY_READ);
  // Any subkey, found as index 0, refuses the delete with EACCES.
  if (key.enumName(0, true)) throw plat::SystemException("RegDeleteKey", EACCES);
  for (const char* file : {reg::kValuesFile, reg::kSecretValuesFile}) {
    if (!plat::tryRemoveFileAt(AT_FDCWD, valuesPath(loc.dir, file).c_str()))
      throw plat::SystemException("RegDeleteKey", errno);
  }
  if (rmdir(loc.dir.c_str()) != 0) throw plat::SystemException("RegDeleteKey", errno);
  return true;
}

// Any failure, an unsupported root or a missing or non-folder path included, gives false.
bool RegKey::keyExists(RegRoot root, const char* path) {
  try {
    RegKey key(KEY_READ);
    key.open(root, path, KEY_READ);
    return true;
  } catch (const plat::Exception&) {
    return false;
  }
}

}  // namespace os
