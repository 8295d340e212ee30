// Registry keys: a tree of keys, each holding named, typed values, under a per-user and a
// machine-wide root.
//
// On this platform the registry is a file store (see linux/RegStore.h): a key is a folder and
// its values are lines of a text file in it. The settings the administrators impose (keys
// below "Software\Policies") live in a separate root-owned tree, which only root may write and
// which is believed only while no one else could have written it.

#pragma once

#include <plat/LogSrc.h>
#include <plat/MBuf.h>
#include <plat/String.h>

#include <sys/types.h>

#include <vector>

namespace os {

// The predefined roots, with the handle values that messages quote.
enum class RegRoot : unsigned long {
  none = 0,
  currentUser = 0x80000001,
  localMachine = 0x80000002,
};

// Value types.
inline constexpr unsigned REG_SZ = 1;
inline constexpr unsigned REG_EXPAND_SZ = 2;  // text with %NAME% environment references
inline constexpr unsigned REG_BINARY = 3;
inline constexpr unsigned REG_DWORD = 4;  // 32 bits, little-endian
inline constexpr unsigned REG_MULTI_SZ = 7;
inline constexpr unsigned REG_QWORD = 11;  // 64 bits, little-endian

// Access masks. Writing needs one of the KEY_WRITE bits.
inline constexpr unsigned KEY_QUERY_VALUE = 0x0001;
inline constexpr unsigned KEY_SET_VALUE = 0x0002;
inline constexpr unsigned KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr unsigned KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr unsigned KEY_READ = 0x20019;
inline constexpr unsigned KEY_WRITE = 0x20006;
inline constexpr unsigned KEY_ALL_ACCESS = 0xF003F;

// Folder modes of keys; a key's values file takes its folder's mode without the search bits.
inline constexpr int kRegModeDefault = -1;  // 0700 below the user's root, else 0755
inline constexpr int kRegModePrivate = 0700;

// The log source "Registry".
plat::LogSrc& registryLog();

// One value of a key as stored.
struct RegValue {
  plat::String name;
  unsigned type = REG_SZ;
  plat::SecretBytes data;
  bool secret = false;  // kept where only the key's owner reads it
};

class RegKey {
 public:
  explicit RegKey(unsigned sam = KEY_READ);
  ~RegKey();
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Opens root\subkey; subkey null or empty opens the root itself, which always exists. With
  // create set and *create true the key is created when missing (with mode), and *create then
  // tells whether it was new. Throws SystemExceptionFmt "RegOpenKeyEx(root=...)" or
  // "RegCreateKeyEx(root=...)" with the error number.
  void open(RegRoot root, const char* subkey, unsigned sam, int mode = kRegModeDefault,
            bool* create = nullptr);
  void open(const RegKey& parent, const char* subkey, unsigned sam, int mode = kRegModeDefault,
            bool* create = nullptr);
  // Read-only, or with full access.
  void openSubKey(const RegKey& parent, const char* subkey, bool readOnly);
  // Opens or creates with full access; true when created.
  bool createSubKey(const RegKey& parent, const char* subkey, int mode = kRegModeDefault);
  // A key only its owner may use: the current user (forUser) or root. An existing key gets the
  // same owner and mode when resetExisting is set.
  bool createPrivateKey(const RegKey& parent, const char* subkey, bool forUser, bool resetExisting);
  void close();

  bool isOpen() const { return open_; }
  RegRoot getRoot() const { return root_; }
  // The key's path below its root ("" for the root itself).
  const char* getPath() const { return path_.c_str(); }
  // The folder that holds the key's values (null while closed).
  const char* folder() const { return dir_.c_str(); }
  // Whether this is the predefined root itself.
  bool isRoot(RegRoot root) const { return open_ && root_ == root && path_.empty(); }

  // The raw data and type of a value; 0 or the error number (ENOENT for a missing value).
  int queryValue(const char* name, plat::SecretBytes& data, unsigned* type) const;
  // The same; a failure throws SystemException "RegQueryValueEx".
  void queryValueOrThrow(const char* name, plat::SecretBytes& data, unsigned* type) const;
  bool hasValue(const char* name) const;
  // The value as text (valueToString); throws for a missing value or an unsupported type.
  plat::String getString(const char* name) const;
  plat::String getStringOr(const char* name, const char* dflt) const;
  int getInt(const char* name) const;
  int getIntOr(const char* name, int dflt) const;
  bool getBool(const char* name) const;
  bool getBoolOr(const char* name, bool dflt) const;
  // REG_BINARY as it is; any other type as hexadecimal text ("getBinary failed" otherwise).
  void getBinary(const char* name, plat::MBuf<unsigned char>& out) const;
  void getBinaryOr(const char* name, plat::MBuf<unsigned char>& out,
                   const plat::MBuf<unsigned char>& dflt) const;
  // Appends the strings of a REG_MULTI_SZ value, up to the first empty one.
  void getMultiString(const char* name, std::vector<plat::String>& out) const;

  // The name of the index-th subkey (in name order) or value (in file order); null past the
  // last. Valid until the next call.
  const char* enumName(int index, bool subkeys);
  // Every value, in enumName's order, from one reading of the key: what a walk over all values
  // uses, as enumName and a query per value would read the key each time.
  std::vector<RegValue> values() const;

  // A secret value (a password, even in its stored form) is kept where only the key's owner
  // can read it; others reading the key do not see it.
  void setValue(const char* name, unsigned type, const void* data, int length, bool secret = false);
  void setString(const char* name, const char* text, bool expandable = false, bool secret = false);
  void setMultiString(const char* name, const std::vector<plat::String>& strings);
  // False when there was no such value, secret or not.
  bool deleteValue(const char* name);
  // Deletes a subkey (and, with recursive, everything below it); false when it did not exist.
  // Without recursive a key that has subkeys is refused.
  bool deleteKey(const char* subkey, bool recursive);
  // Copies every value (and, with recursive, every subkey) into destination; secret values stay
  // secret.
  void copyTo(RegKey& destination, bool recursive);
  // Gives the key folder owner and mode (the counterpart of a key's access list).
  void setDACL(int mode, uid_t owner);

  static bool keyExists(RegRoot root, const char* path);

  // The text form of a value: SZ as stored, EXPAND_SZ with %NAME% references expanded, BINARY
  // as lower-case hexadecimal, DWORD as signed decimal, MULTI_SZ joined with line feeds; any
  // other type throws "unsupported registry type".
  static plat::String valueToString(unsigned type, const plat::MBuf<unsigned char>& data);

 private:
  void openAt(RegRoot root, const plat::String& base, const char* subkey, unsigned sam, int mode,
              bool* create);
  void requireWrite(const char* operation) const;

  RegRoot root_ = RegRoot::none;
  plat::String path_;
  plat::String dir_;        // the key's folder
  plat::String trustRoot_;  // the policy folder for policy keys, else null
  bool open_ = false;
  unsigned sam_;
  plat::String lastName_;
};

}  // namespace os
