// The file store behind os::RegKey.
//
// Roots (the environment variable KANDREL_REGISTRY_ROOT=D moves all of them below D, into
// D/user, D/machine and D/policy, so tests run hermetically):
//   current user    <roaming application-data folder>/Kandrel/registry: $XDG_CONFIG_HOME,
//                   ~/.config when unset (os::getKnownFolderPath)
//   local machine   /etc/Kandrel/registry
//   policy          /etc/Kandrel/policy: "Software\Policies\X" of the local machine is
//                   policy/machine/X, of the current user policy/user/<uid>/X.
// A key is a folder; subkeys are subfolders, found ignoring case like registry names. The
// values of a key are the file "values.conf" in its folder (format: RegValues below), which
// takes the folder's mode without the search bits (0644 for machine keys). Values written as
// secret (passwords: their stored form is an encoding, not protection) go instead to
// "secret.conf" beside it, in the same format and always 0600, so only the key's owner reads
// them. A reader sees both files as one key: the values of "values.conf" in file order, then
// those of "secret.conf" that "values.conf" does not name; a "secret.conf" it may not read
// holds nothing for it. A value lives in one of the two files: writing it to one removes it
// from the other, and deleting it removes it from both. Policy keys believe "secret.conf"
// under the same rules as "values.conf".

#pragma once

#include <os/RegKey.h>

#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/MBuf.h>
#include <plat/String.h>

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace os::reg {

inline constexpr const char* kRootVariable = "KANDREL_REGISTRY_ROOT";
inline constexpr const char* kValuesFile = "values.conf";
inline constexpr const char* kSecretValuesFile = "secret.conf";
inline constexpr int kSecretValuesMode = 0600;

// Where a key lives: its folder and, for a policy key, the policy folder from which every
// step down must be trusted.
struct Location {
  plat::String dir;
  plat::String trustRoot;  // empty for keys outside the policy tree
  bool policy() const { return !trustRoot.empty(); }
};

// The folder of root\path (components separated by backslashes); missing components keep the
// case given.
Location locate(RegRoot root, const char* path);

// Whether a policy file or folder could only have been written by root: owned by root and
// writable by no one else (group root excepted).
bool trustedByPolicy(const struct stat& st);

// Opens a values file (kValuesFile or kSecretValuesFile) of a key read-only; -1 with errno
// ENOENT when the key has no such file. For a policy key every folder from the policy folder
// down and the file itself must be trusted: otherwise the file is ignored (logged, ENOENT).
int openValuesFile(const Location& location, const char* file = kValuesFile);

// The values of one key as held in its file, one per line:
//
//   # comment (also ';'); blank lines are ignored
//   <name> = <type>:<data>
//
// type is sz, expand_sz (%NAME% takes the environment variable NAME when read), dword and
// qword (decimal, or hexadecimal after 0x), binary (hexadecimal digits, optionally separated
// by blanks or commas) or multi_sz (the strings separated by \0). Names end at the first '='
// that is not escaped and lose surrounding blanks; data is taken as it stands up to the end
// of the line. Escapes in names and data: \\ \n \r \0 \= \xHH; any other backslash stays as it
// is. Lines that are not values (a line holding a NUL byte is never one) are kept byte for byte,
// and logged once when read, so nothing an administrator wrote is lost when the program writes
// the file back. Numbers are plat::tryParsePlainInteger's, between optional blanks.
class RegValues {
 public:
  struct Value {
    plat::String name;
    unsigned type = REG_SZ;
    // The raw form os::RegKey hands out (text with its NUL); any value may be a secret.
    plat::SecretBytes data;
  };

  // Reads the file behind fd; where names it in log lines.
  void read(int fd, const char* where);
  // Writes the file atomically (temporary file, sync, rename) with the given mode.
  void write(const char* path, int mode) const;

  const Value* find(const char* name) const;
  // The index-th value in file order, or null.
  const Value* at(int index) const;
  int count() const { return static_cast<int>(valueLines_.size()); }
  void set(const char* name, unsigned type, const unsigned char* data, int length);
  bool remove(const char* name);

  // One value line without its line feed; false for a type the file cannot hold.
  static bool formatLine(const Value& value, plat::DString& out);
  // Parses one value line; false (with the reason) when it is not a value.
  static bool parseLine(const char* line, Value& out, const char** why);

 private:
  struct Line {
    // A comment or a line that is not a value, written back unchanged (NULs included).
    plat::MBuf<char> text;
    int length = 0;
    std::optional<Value> value;
  };
  // Finds names ignoring case in constant time: a key read at every start may hold thousands.
  void indexLine(size_t line);
  void reindex();

  std::vector<Line> lines_;
  std::unordered_map<std::string, size_t> index_;  // lower-case name -> line
  std::vector<size_t> valueLines_;                 // the lines holding values, in file order
};

// A key's values as a reader sees them: the values file merged with the secret file.
class KeyValues {
 public:
  // 0, or the error number of a values file that cannot be opened (ENOENT when the key has
  // neither file). A secret file the reader may not open is skipped. Reading errors throw.
  int read(const Location& location);

  const RegValues::Value* find(const char* name) const;
  // The index-th value: those of the values file, then the secret ones it does not name.
  const RegValues::Value* at(int index) const;
  // Whether the value named comes from the secret file.
  bool isSecret(const char* name) const;
  int count() const { return static_cast<int>(order_.size()); }

 private:
  RegValues plain_;
  RegValues secret_;
  std::vector<const RegValues::Value*> order_;
};

}  // namespace os::reg
