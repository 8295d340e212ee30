// Registry keys over the file store: value types, the file an administrator edits, keys,
// and what the policy tree believes.

#include <os/RegKey.h>

#include "RegTestRoot.h"

#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using os::test::RegTestRoot;

std::vector<unsigned char> bytesOf(const plat::MBuf<unsigned char>& m) {
  return std::vector<unsigned char>(m.buf, m.buf + m.size);
}

std::vector<unsigned char> bytesOf(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

class RegKeyTest : public ::testing::Test {
 protected:
  // Opens the test key under the given root, creating it when missing. The backslash path becomes
  // the folder Software/Kandrel/Nimbrel below the root.
  void openApp(os::RegKey& key, os::RegRoot root = os::RegRoot::currentUser) {
    bool create = true;
    key.open(root, "Software\\Kandrel\\Nimbrel", os::KEY_ALL_ACCESS, os::kRegModeDefault, &create);
  }

  RegTestRoot reg;
};

TEST_F(RegKeyTest, EveryValueTypeRoundTripsThroughTheFile) {
  // Read by the expand_sz case, where %NB_REG_TEST_DIR% turns into /opt/x.
  setenv("NB_REG_TEST_DIR", "/opt/x", 1);
  struct Case {
    const char* name;
    unsigned type;
    std::string raw;
    const char* text;  // getString; null: "unsupported registry type"
  };
  // raw is the stored bytes and text is what getString should give. Each string ends in a stored
  // NUL that getString drops. %NONE% is unset and the last % has no partner, so both stay as
  // written. Four 0xff bytes read as the signed dword -1, and multi_sz joins its items with
  // newlines. The qword is little-endian with 0x80 on top, hence negative.
  const Case cases[] = {
      {"Text", os::REG_SZ, std::string("caf\xc3\xa9 = 1\\2\n", 12) + '\0', "caf\xc3\xa9 = 1\\2\n"},
      {"Path", os::REG_EXPAND_SZ, std::string("%NB_REG_TEST_DIR%/%NONE%/50%", 28) + '\0',
       "/opt/x/%NONE%/50%"},
      {"Bytes", os::REG_BINARY, std::string("\x00\x0a\xff", 3), "000aff"},
      {"Word", os::REG_DWORD, std::string("\xff\xff\xff\xff", 4), "-1"},
      {"List", os::REG_MULTI_SZ, std::string("a\0b\0\0", 5), "a\nb"},
      {"Empty", os::REG_MULTI_SZ, std::string("\0", 1), ""},
      {"Big", os::REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x80", 8), nullptr},
  };
  {
    // The writing key lives only in this block, so the file is checked after it is closed.
    os::RegKey key(os::KEY_ALL_ACCESS);
    openApp(key);
    for (const Case& c : cases)
      key.setValue(c.name, c.type, c.raw.data(), int(c.raw.size()));
  }
  // Header lines come first, then one line per value in the order set. An sz line drops the final
  // NUL and escapes backslash and newline. Binary is hex, and dword and qword are signed decimal.
  // multi_sz writes the NUL between items as \0 and drops the closing ones.
  EXPECT_EQ(RegTestRoot::read(reg.user() + "/Software/Kandrel/Nimbrel"),
            "# Registry values, one per line: <name> = <type>:<data>\n"
            "# Types: sz, expand_sz (%NAME% from the environment), dword, qword, binary (hex),\n"
            "# multi_sz (strings separated by \\0). Escapes: \\\\ \\n \\r \\0 \\= \\xHH\n"
            "Text = sz:caf\xc3\xa9 = 1\\\\2\\n\n"
            "Path = expand_sz:%NB_REG_TEST_DIR%/%NONE%/50%\n"
            "Bytes = binary:000aff\n"
            "Word = dword:-1\n"
            "List = multi_sz:a\\0b\n"
            "Empty = multi_sz:\n"
            "Big = qword:-9221395093405892095\n");

  os::RegKey key(os::KEY_READ);
  // Opened read-only and without a create flag, so this reads only what the first key left in the
  // file.
  key.open(os::RegRoot::currentUser, "Software\\Kandrel\\Nimbrel", os::KEY_READ);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::SecretBytes data;
    unsigned type = 0;
    // queryValue returns 0 when the value is found and gives back the exact stored bytes, NUL
    // terminators included.
    ASSERT_EQ(key.queryValue(c.name, data, &type), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytesOf(data), bytesOf(c.raw));
    if (c.text) {
      EXPECT_EQ(key.getString(c.name), c.text);
    } else {
      try {
        key.getString(c.name);
        ADD_FAILURE();
      } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.str(), "unsupported registry type");
      }
    }
  }
  EXPECT_EQ(key.getInt("Word"), -1);
  // -1 is nonzero, so getBool gives true.
  EXPECT_TRUE(key.getBool("Word"));
  EXPECT_EQ(key.getString("text"), cases[0].text) << "value names ignore case";
  plat::SecretBytes none;
  EXPECT_EQ(key.queryValue("Missing", none, nullptr), ENOENT);
  EXPECT_EQ(key.getIntOr("Missing", 9), 9);
  EXPECT_EQ(key.getStringOr("Missing", "d"), "d");
  EXPECT_FALSE(key.hasValue("Missing"));

  std::vector<std::string> names;
  // enumName(i, false) gives the i-th value name and null past the end; names come back in the
  // order they were written.
  for (int i = 0; const char* n = key.enumName(i, false); ++i)
    names.push_back(n);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Text", "Path", "Bytes", "Word", "List", "Empty", "Big"}));
  // Undoes the setting made at the start, so later tests see no such variable.
  unsetenv("NB_REG_TEST_DIR");
}

TEST_F(RegKeyTest, AnAdministratorsFileIsReadAndKeptWhenRewritten) {
  std::string dir = reg.machine() + "/Software/Kandrel/Nimbrel";
  // The file exercises the parser with many forms. These include CRLF endings, blanks around names
  // and the equals sign, a 0x prefix, and hex broken by blanks and commas. It also has an escaped
  // equals in a name, a line with no type, an odd count of hex digits, a dword over 32 bits, a
  // second LogKeepDays in other case, and # and ; comment lines.
  RegTestRoot::write(dir,
                     "# set by the administrator\r\n"
                     "  LogKeepDays =  dword:0x10\r\n"
                     "Colours=binary: 0a, FF 10\n"
                     "\n"
                     "Spaced = sz:  two leading blanks, then C:\\temp and \\x41\n"
                     "Odd \\= name = sz:x\n"
                     "broken line without a type\n"
                     "Half = binary:abc\n"
                     "Huge = dword:4294967296\n"
                     "logkeepdays = sz:a second one\n"
                     "; the end\n");
  os::RegKey key(os::KEY_ALL_ACCESS);
  // Key paths match without regard to case.
  key.open(os::RegRoot::localMachine, "software\\KANDREL\\nimbrel", os::KEY_ALL_ACCESS);
  // The dword 0x10 is read as 16.
  EXPECT_EQ(key.getInt("LogKeepDays"), 16);
  EXPECT_EQ(key.getString("Colours"), "0aff10");
  // The blanks after the colon belong to the value, and \x41 is decoded.
  EXPECT_EQ(key.getString("Spaced"), "  two leading blanks, then C:\\temp and A");
  EXPECT_EQ(key.getString("Odd = name"), "x");
  // Half has three hex digits and Huge does not fit 32 bits, so neither is a value.
  EXPECT_FALSE(key.hasValue("Half"));
  EXPECT_FALSE(key.hasValue("Huge"));
  // Only LogKeepDays, Colours, Spaced and "Odd = name" count; the later logkeepdays loses to the
  // first, which gave 16.
  EXPECT_EQ(key.enumName(4, false), nullptr) << "four values, the rest are not values";

  // LogKeepDays becomes an sz in its old place and New goes at the end. Deleting matches names
  // without case, so the second delete finds nothing.
  key.setString("LogKeepDays", "7");
  key.setString("New", "n");
  EXPECT_TRUE(key.deleteValue("colours"));
  EXPECT_FALSE(key.deleteValue("Colours"));
  // The rewrite keeps every non-value line as it was and turns CRLF into LF. The changed value is
  // rewritten in place without its leading blanks, and the deleted line is dropped. Spaced is
  // written back with its backslash escaped and \x41 as a plain A.
  EXPECT_EQ(RegTestRoot::read(dir),
            "# set by the administrator\n"
            "LogKeepDays = sz:7\n"
            "\n"
            "Spaced = sz:  two leading blanks, then C:\\\\temp and A\n"
            "Odd \\= name = sz:x\n"
            "broken line without a type\n"
            "Half = binary:abc\n"
            "Huge = dword:4294967296\n"
            "logkeepdays = sz:a second one\n"
            "; the end\n"
            "New = sz:n\n");
  struct stat st;
  ASSERT_EQ(stat((dir + "/values.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "machine values are readable by every user";
  // No values.conf.tmp is left behind after the write.
  EXPECT_NE(stat((dir + "/values.conf.tmp").c_str(), &st), 0);
}

TEST_F(RegKeyTest, LinesThatAreNotValuesSurviveARewriteByteForByte) {
  std::string dir = reg.machine() + "/Software/Kandrel/Nimbrel";
  // Lines the parser refuses: an embedded NUL, a line that is only a NUL, a doubled 0x, a tab
  // after the sign, a plus sign and an escape inside a number.
  const std::string kept[] = {
      std::string("Nul = sz:before\0after", 21),
      std::string("\0", 1),
      "Twice = dword:0x0x5",
      "Tab = dword:-\t5",
      "Plus = qword:+5",
      "Escaped = dword:5\\0",
  };
  std::string file;
  for (const std::string& line : kept)
    file += line + "\n";
  // Accepted: blanks and a tab around a signed number are skipped.
  file += "Blanks = dword: \t-5 \n";
  RegTestRoot::write(dir, file);
  os::RegKey key(os::KEY_ALL_ACCESS);
  key.open(os::RegRoot::localMachine, "Software\\Kandrel\\Nimbrel", os::KEY_ALL_ACCESS);
  EXPECT_EQ(key.getInt("Blanks"), -5);
  for (const char* name : {"Nul", "Twice", "Tab", "Plus", "Escaped"})
    EXPECT_FALSE(key.hasValue(name)) << name;

  key.setString("New", "n");
  std::string expected;
  for (const std::string& line : kept)
    expected += line + "\n";
  // Blanks is written back in normal form although only New was set, while the refused lines stay
  // byte for byte.
  expected += "Blanks = dword:-5\nNew = sz:n\n";
  EXPECT_EQ(RegTestRoot::read(dir), expected);
}

TEST_F(RegKeyTest, NamesThatNeedEscapesRoundTrip) {
  os::RegKey key(os::KEY_ALL_ACCESS);
  openApp(key);
  // Leading and trailing blanks, a leading # or ;, an equals sign, a backslash, the empty name and
  // a newline would each be misread in the file without an escape.
  const char* names[] = {" lead", "trail\t", "#hash", ";semi", "a=b", "back\\slash", "", "l\nf"};
  for (const char* n : names)
    key.setString(n, n);
  os::RegKey again(os::KEY_READ);
  again.open(os::RegRoot::currentUser, "Software\\Kandrel\\Nimbrel", os::KEY_READ);
  // A second key reads the file afresh; each name comes back at its own index and finds its own
  // value.
  for (int i = 0; i < int(std::size(names)); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(again.enumName(i, false), nullptr);
    EXPECT_STREQ(again.enumName(i, false), names[i]);
    EXPECT_EQ(again.getString(names[i]), names[i]);
  }
  struct stat st;
  ASSERT_EQ(stat((reg.user() + "/Software/Kandrel/Nimbrel/values.conf").c_str(), &st), 0);
  // The user's file gets 0600, unlike the machine file's 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's values are the user's alone";
}

TEST_F(RegKeyTest, ConversionsOfTheReaders) {
  os::RegKey key(os::KEY_ALL_ACCESS);
  openApp(key);
  // getBinary reads an sz as hex text. "0aFF" gives 0a ff, while the odd-length "abc" throws.
  key.setString("Hex", "0aFF");
  key.setString("OddHex", "abc");
  key.setString("Word", "yes");
  plat::MBuf<unsigned char> out;
  key.getBinary("Hex", out);
  EXPECT_EQ(bytesOf(out), (std::vector<unsigned char>{0x0a, 0xff}));
  try {
    key.getBinary("OddHex", out);
    ADD_FAILURE();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "getBinary failed");
  }
  plat::MBuf<unsigned char> dflt;
  // A one-byte default holding 7, handed back when the value is missing.
  dflt.assign(1, reinterpret_cast<const unsigned char*>("\x07"));
  key.getBinaryOr("Missing", out, dflt);
  EXPECT_EQ(bytesOf(out), (std::vector<unsigned char>{7}));
  EXPECT_FALSE(key.getBool("Word")) << "atoi of a word is 0";
  EXPECT_TRUE(key.getBoolOr("Missing", true));

  key.setMultiString("Multi", {plat::String("a"), plat::String("b")});
  plat::SecretBytes raw;
  unsigned type;
  key.queryValueOrThrow("Multi", raw, &type);
  // Each item ends in a NUL, and one more NUL closes the list.
  EXPECT_EQ(bytesOf(raw), bytesOf(std::string("a\0b\0\0", 5)));
  std::vector<plat::String> strings{plat::String("kept")};
  // getMultiString appends to the vector instead of clearing it, so "kept" stays first.
  key.getMultiString("Multi", strings);
  EXPECT_EQ(strings, (std::vector<plat::String>{plat::String("kept"), plat::String("a"),
                                                plat::String("b")}));
  key.setMultiString("None", {});
  key.queryValueOrThrow("None", raw, &type);
  // An empty list is stored as the closing NUL alone.
  EXPECT_EQ(raw.size, 1);
  try {
    key.getMultiString("Hex", strings);
    ADD_FAILURE();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Not REG_MULTI_SZ registry type");
  }
  // A dword needs four bytes, and 99 is no known type; both are refused.
  EXPECT_THROW(key.setValue("Short", os::REG_DWORD, "ab", 2), plat::SystemException);
  EXPECT_THROW(key.setValue("Unknown", 99, "ab", 2), plat::SystemException);
}

TEST_F(RegKeyTest, KeysOpenCreateEnumerateAndDelete) {
  os::RegKey key(os::KEY_READ);
  bool noCreate = false;
  // A null flag and a flag set to false both fail with ENOENT. The first error names RegOpenKeyEx
  // and the second names RegCreateKeyEx.
  for (bool* flag : {static_cast<bool*>(nullptr), &noCreate}) {
    try {
      key.open(os::RegRoot::currentUser, "Software\\Missing", os::KEY_READ, os::kRegModeDefault,
               flag);
      ADD_FAILURE();
    } catch (const plat::SystemException& e) {
      EXPECT_EQ(e.errorCode, ENOENT);
      const char* expected = flag ? "RegCreateKeyEx(root=80000001,subkey=Software\\Missing"
                                  : "RegOpenKeyEx(root=80000001,subkey=Software\\Missing";
      EXPECT_NE(std::strstr(e.str(), expected), nullptr) << e.str();
    }
  }
  EXPECT_FALSE(os::RegKey::keyExists(os::RegRoot::currentUser, "Software\\Missing"));
  // A null subkey opens the root itself, which exists even while nothing is in it.
  key.open(os::RegRoot::currentUser, nullptr, os::KEY_READ);
  EXPECT_TRUE(key.isRoot(os::RegRoot::currentUser)) << "a root exists before anything is in it";
  EXPECT_EQ(key.enumName(0, false), nullptr);
  EXPECT_EQ(key.enumName(0, true), nullptr);

  os::RegKey root(os::KEY_ALL_ACCESS), child(os::KEY_ALL_ACCESS);
  root.open(os::RegRoot::currentUser, nullptr, os::KEY_ALL_ACCESS);
  // createSubKey gives true when the key is new and false when it already exists, matching names
  // without case.
  EXPECT_TRUE(child.createSubKey(root, "Software\\b"));
  EXPECT_FALSE(child.createSubKey(root, "SOFTWARE\\B"));
  // Creates a on the way to deep.
  child.createSubKey(root, "Software\\a\\deep");
  child.createSubKey(root, "Software\\C");
  os::RegKey software(os::KEY_ALL_ACCESS);
  software.openSubKey(root, "software", false);
  std::vector<std::string> names;
  for (int i = 0; const char* n = software.enumName(i, true); ++i)
    names.push_back(n);
  // Subkeys come back sorted without regard to case, not in creation order (b, a, C).
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "C"}));
  EXPECT_EQ(software.enumName(0, false), nullptr) << "a key without values";

  // deleteKey(name, recursive) on a missing key gives false when not recursive and true when
  // recursive. On a key with subkeys it throws unless recursive. Names match without case.
  EXPECT_FALSE(software.deleteKey("Missing", false));
  EXPECT_TRUE(software.deleteKey("Missing", true));
  EXPECT_THROW(software.deleteKey("a", false), plat::SystemException) << "it has subkeys";
  EXPECT_TRUE(software.deleteKey("A", true));
  EXPECT_TRUE(software.deleteKey("b", false));
  EXPECT_FALSE(os::RegKey::keyExists(os::RegRoot::currentUser, "Software\\b"));
  EXPECT_TRUE(os::RegKey::keyExists(os::RegRoot::currentUser, "Software\\c"));

  // A node someone else put where the store keeps its files is never removed, and the key
  // holding it stays.
  child.createSubKey(root, "Software\\D");
  const std::string planted = reg.user() + "/Software/D/planted";
  // A fifo in the key's folder makes the recursive delete throw.
  ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
  EXPECT_THROW(software.deleteKey("D", true), plat::SystemException);
  child.createSubKey(root, "Software\\E");
  const std::string linked = reg.user() + "/Software/E/values.conf";
  // A link in place of the values file makes even the plain delete throw.
  ASSERT_EQ(symlink("/dev/null", linked.c_str()), 0);
  EXPECT_THROW(software.deleteKey("E", false), plat::SystemException);
  struct stat st;
  // Neither foreign node was removed by the failed deletes.
  EXPECT_EQ(lstat(planted.c_str(), &st), 0);
  EXPECT_EQ(lstat(linked.c_str(), &st), 0);

  // A .. step, a slash inside a name and the name of the values file are each refused as key
  // names.
  for (const char* bad : {"Software\\..\\x", "Software\\a/b", "Software\\values.conf"})
    EXPECT_THROW(child.createSubKey(root, bad), plat::SystemException) << bad;

  os::RegKey readOnly(os::KEY_READ);
  // Opened with KEY_READ, so a write throws.
  readOnly.openSubKey(root, "Software\\C", true);
  EXPECT_THROW(readOnly.setString("x", "y"), plat::SystemException);
}

TEST_F(RegKeyTest, CopyToCopiesValuesAndSubkeys) {
  os::RegKey root(os::KEY_ALL_ACCESS), from(os::KEY_ALL_ACCESS), to(os::KEY_ALL_ACCESS);
  root.open(os::RegRoot::currentUser, nullptr, os::KEY_ALL_ACCESS);
  // from is reused: first the deeper key gets a value, then from is moved to From itself.
  from.createSubKey(root, "From\\Sub");
  from.setString("inner", "1");
  from.createSubKey(root, "From");
  from.setValue("word", os::REG_DWORD, "\x05\x00\x00\x00", 4);
  to.createSubKey(root, "To");
  // Recursive, so the word value and the subkey Sub with its value both arrive under To.
  from.copyTo(to, true);
  EXPECT_EQ(to.getInt("word"), 5);
  os::RegKey sub(os::KEY_READ);
  sub.openSubKey(to, "sub", true);
  EXPECT_EQ(sub.getString("inner"), "1");
}

TEST_F(RegKeyTest, WritersInSeveralProcessesLoseNothing) {
  os::RegKey key(os::KEY_ALL_ACCESS);
  // The parent's key is opened before any child writes.
  openApp(key);
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    pid_t pid = fork();
    // Each child opens its own key and writes 20 distinct names. _exit ends the child without
    // running atexit handlers or static destructors.
    if (pid == 0) {
      os::RegKey mine(os::KEY_ALL_ACCESS);
      mine.open(os::RegRoot::currentUser, "Software\\Kandrel\\Nimbrel", os::KEY_ALL_ACCESS);
      for (int i = 0; i < 20; ++i)
        mine.setString(("v" + std::to_string(p) + "_" + std::to_string(i)).c_str(), "x");
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int count = 0;
  while (key.enumName(count, false))
    ++count;
  // 3 children times 20 values gives 60. Nothing written was lost, and the parent's older key sees
  // the children's writes.
  EXPECT_EQ(count, 60);
}

// The modes of a key's two files; -1 for a file that does not exist.
std::pair<int, int> fileModes(const std::string& dir) {
  struct stat st;
  auto mode = [&](const char* file) {
    // Masked with 07777, so setuid, setgid and sticky bits would show too.
    return stat((dir + "/" + file).c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  return {mode("values.conf"), mode("secret.conf")};
}

std::vector<std::string> valueNames(os::RegKey& key) {
  std::vector<std::string> names;
  // Stops at the first index enumName has no name for.
  while (const char* name = key.enumName(int(names.size()), false))
    names.emplace_back(name);
  return names;
}

TEST_F(RegKeyTest, SecretValuesAreTheOwnersOnlyAndMergedWhenRead) {
  std::string dir = reg.machine() + "/Software/Kandrel/common";
  os::RegKey key(os::KEY_ALL_ACCESS);
  bool create = true;
  key.open(os::RegRoot::localMachine, "Software\\Kandrel\\common", os::KEY_ALL_ACCESS,
           os::kRegModeDefault, &create);
  key.setString("ProxyUserName", "me");
  // The fourth argument puts the value in secret.conf, mode 0600, so values.conf never holds it.
  key.setString("ProxyPassword", "0badc0de", false, true);
  key.setString("ProxyServer", "proxy:3128");
  EXPECT_EQ(fileModes(dir), std::make_pair(0644, 0600));
  EXPECT_EQ(RegTestRoot::read(dir).find("0badc0de"), std::string::npos);
  // Enumeration lists the values file's names before the secret file's.
  EXPECT_EQ(valueNames(key),
            (std::vector<std::string>{"ProxyUserName", "ProxyServer", "ProxyPassword"}));
  // getString also finds secret values, again without regard to case.
  EXPECT_EQ(key.getString("proxypassword"), "0badc0de");

  // A value lives in one file: rewriting moves it, deleting removes it from both.
  key.setString("ProxyPassword", "plain");
  // Rewritten without the secret flag, the password moves to values.conf; with the flag, the user
  // name moves out of it.
  EXPECT_NE(RegTestRoot::read(dir).find("ProxyPassword = sz:plain"), std::string::npos);
  key.setString("ProxyUserName", "secret me", false, true);
  EXPECT_EQ(RegTestRoot::read(dir).find("ProxyUserName"), std::string::npos);
  EXPECT_EQ(valueNames(key),
            (std::vector<std::string>{"ProxyServer", "ProxyPassword", "ProxyUserName"}));
  // Deleting removes the name from whichever file holds it, so the second delete finds none.
  EXPECT_TRUE(key.deleteValue("ProxyUserName"));
  EXPECT_FALSE(key.deleteValue("ProxyUserName"));
  EXPECT_EQ(valueNames(key), (std::vector<std::string>{"ProxyServer", "ProxyPassword"}));

  // Edited by hand into both files, the values file's one counts, once.
  std::ofstream(dir + "/secret.conf") << "ProxyServer = sz:hidden\nOnly = sz:secret\n";
  // When the same name sits in both files, the values file's copy wins and is listed once. Only,
  // which sits in the secret file alone, is listed last.
  EXPECT_EQ(key.getString("ProxyServer"), "proxy:3128");
  EXPECT_EQ(valueNames(key), (std::vector<std::string>{"ProxyServer", "ProxyPassword", "Only"}));

  // A copy keeps secrets secret.
  os::RegKey copy(os::KEY_ALL_ACCESS);
  create = true;
  copy.open(os::RegRoot::localMachine, "Software\\Copy", os::KEY_ALL_ACCESS, os::kRegModeDefault,
            &create);
  // A non-recursive copy; Only lands in the copy's secret file, not in its values file.
  key.copyTo(copy, false);
  EXPECT_EQ(RegTestRoot::read(reg.machine() + "/Software/Copy").find("Only"), std::string::npos);
  EXPECT_EQ(copy.getString("Only"), "secret");

  if (geteuid() == 0) {
    // Another user reads the key without the secrets and without an error.
    pid_t pid = fork();
    if (pid == 0) {
      // The group is changed first, since a process that has left uid 0 may no longer change it.
      // Exit code 2 tells a failed drop apart from a failed check.
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      os::RegKey other(os::KEY_READ);
      other.open(os::RegRoot::localMachine, "Software\\Kandrel\\common", os::KEY_READ);
      plat::SecretBytes data;
      // The secret file is out of this account's reach, yet the reads do not throw; Only is simply
      // missing.
      bool ok = other.getString("ProxyPassword") == "plain" &&
                other.queryValue("Only", data, nullptr) == ENOENT &&
                valueNames(other) == std::vector<std::string>{"ProxyServer", "ProxyPassword"};
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // A key whose values are all secret still exists and deletes whole.
  os::RegKey root(os::KEY_ALL_ACCESS);
  root.open(os::RegRoot::localMachine, "Software", os::KEY_ALL_ACCESS);
  // Left with only the secret value Only, the copy still exists, and the plain delete removes it
  // whole.
  copy.deleteValue("ProxyServer");
  copy.deleteValue("ProxyPassword");
  EXPECT_EQ(valueNames(copy), (std::vector<std::string>{"Only"}));
  EXPECT_TRUE(root.deleteKey("Copy", false));
  EXPECT_FALSE(os::RegKey::keyExists(os::RegRoot::localMachine, "Software\\Copy"));
}

TEST_F(RegKeyTest, TheUserRootIsInTheConfigurationFolder) {
  plat::test::TempDir home;
  const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  const std::string savedXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  // Without the override variable, the user root follows HOME and XDG_CONFIG_HOME.
  unsetenv("KANDREL_REGISTRY_ROOT");
  setenv("HOME", home.c_str(), 1);
  // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
  const struct {
    std::string xdg;
    std::string root;
  } cases[] = {
      {"", home / ".config/Kandrel/registry"},
      {"relative", home / ".config/Kandrel/registry"},
      {home / "xdg", home / "xdg/Kandrel/registry"},
  };
  // An empty or relative XDG_CONFIG_HOME falls back to HOME/.config, while an absolute one is used
  // as given.
  for (const auto& c : cases) {
    setenv("XDG_CONFIG_HOME", c.xdg.c_str(), 1);
    os::RegKey key(os::KEY_ALL_ACCESS);
    openApp(key);
    key.setString("Where", c.xdg.c_str());
    EXPECT_NE(RegTestRoot::read(c.root + "/Software/Kandrel/Nimbrel").find("Where = sz:" + c.xdg),
              std::string::npos)
        << c.xdg;
  }
  setenv("HOME", savedHome.c_str(), 1);
  setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  // Points the store back at the fixture's root for the rest of the run.
  setenv("KANDREL_REGISTRY_ROOT", reg.root.c_str(), 1);
}

// --- the policy tree ---------------------------------------------------------------------------

class RegPolicyTest : public RegKeyTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << plat::test::needsRoot("trusted policy files must belong to root");
    dir = reg.machinePolicy() + "/Kandrel/Nimbrel";
    // Each policy test starts from a root-owned policy file holding LogKeepDays = 14.
    RegTestRoot::write(dir, "LogKeepDays = dword:14\n");
  }
  // The policy value as a process reads it, or -1 when the file is not believed.
  int policyValue() {
    os::RegKey key(os::KEY_READ);
    key.open(os::RegRoot::localMachine, "Software\\Policies\\Kandrel\\Nimbrel", os::KEY_READ);
    return key.getIntOr("LogKeepDays", -1);
  }
  std::string dir;
};

// The value counts only while all of these hold: the file is root's, no folder above it is
// writable by others or by a non-root group, and the file is not a link.
TEST_F(RegPolicyTest, BelievedOnlyWhileNoOneButRootCouldHaveWrittenIt) {
  EXPECT_EQ(policyValue(), 14);

  std::string file = dir + "/values.conf";
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(policyValue(), -1) << "a file that belongs to a user";
  ASSERT_EQ(chown(file.c_str(), 0, 0), 0);

  std::string parent = reg.machinePolicy() + "/Kandrel";
  ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
  EXPECT_EQ(policyValue(), -1) << "a folder anyone could have swapped the file in";
  ASSERT_EQ(chmod(parent.c_str(), 0775), 0);
  ASSERT_EQ(chown(parent.c_str(), 0, 65534), 0);
  EXPECT_EQ(policyValue(), -1) << "a folder a group of users may write";
  ASSERT_EQ(chown(parent.c_str(), 0, 0), 0);
  EXPECT_EQ(policyValue(), 14) << "group root is the administrators";

  ASSERT_EQ(rename(file.c_str(), (dir + "/real.conf").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/real.conf").c_str(), file.c_str()), 0);
  EXPECT_EQ(policyValue(), -1) << "links are not followed";
}

TEST_F(RegPolicyTest, SecretPolicyValuesAreBelievedUnderTheSameRules) {
  std::string file = dir + "/secret.conf";
  std::ofstream(file) << "ProxyPassword = sz:0badc0de\n";
  // Given 0600, the mode a secret file gets when written through a key.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  os::RegKey key(os::KEY_READ);
  key.open(os::RegRoot::localMachine, "Software\\Policies\\Kandrel\\Nimbrel", os::KEY_READ);
  EXPECT_EQ(key.getStringOr("ProxyPassword", "none"), "0badc0de");
  // Only the secret value disappears, because each file is judged on its own.
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(key.getStringOr("ProxyPassword", "none"), "none") << "a file that belongs to a user";
  EXPECT_EQ(policyValue(), 14) << "the values file still counts";
}

TEST_F(RegPolicyTest, UserPolicyLivesInTheRootOwnedTreeToo) {
  bool create = true;
  os::RegKey key(os::KEY_ALL_ACCESS);
  key.open(os::RegRoot::currentUser, "Software\\Policies\\Kandrel\\Nimbrel", os::KEY_ALL_ACCESS,
           os::kRegModeDefault, &create);
  key.setString("Locale", "de_DE");
  // The leading newline shows that another line, such as the header, comes before Locale.
  EXPECT_NE(RegTestRoot::read(reg.userPolicy() + "/Kandrel/Nimbrel").find("\nLocale = sz:de_DE\n"),
            std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((reg.userPolicy() + "/Kandrel/Nimbrel").c_str(), &st), 0);
  // The user-policy folder is 0755, so every account can read it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
