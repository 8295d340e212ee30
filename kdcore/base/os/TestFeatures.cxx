/*
 * Decides whether test features are on. testFeaturesKeyValid searches the non-null folders it is
 * given for the key file and hashes it with SHA-256. It then compares the digest with the built-in
 * reference without an early exit. testFeaturesEnabled runs that check once, over the data-file
 * folders and then the persistent store folder, and keeps the answer for the rest of the process.
 */
#include <os/TestFeatures.h>

#include <os/DataFileDirs.h>
#include <os/PersistentStoreFile.h>

#include <crypto/Sha.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/LogSrc.h>
#include <plat/StdioFile.h>

namespace plat {

namespace {

LogSrc vlog("TestFeaturesEnableKey");

constexpr const char* kKeyFile = "TestFeaturesEnableKey";
// Size limit handed to readAll for the key file.
constexpr int kMaxKeySize = 1025;

// The SHA-256 of the key file kept with the tests (os/tests/TestFeaturesEnableKey).
constexpr uint8_t kReference[32] = {
    0xcb, 0xfe, 0x69, 0x27, 0xf5, 0x6f, 0xe6, 0x77, 0xde, 0x36, 0xd4, 0xea, 0x6d, 0x5a, 0x1c, 0xc2,
    0xb8, 0xcf, 0xb3, 0x91, 0x43, 0xb3, 0x4b, 0xab, 0xc6, 0x0a, 0x7a, 0x8e, 0x16, 0xbb, 0x68, 0xed};

}  // namespace

bool testFeaturesKeyValid(const std::vector<String>& dirs) {
  std::vector<String> present;
  for (const String& d : dirs)
    if (!d.isNull()) present.push_back(d);
  // The folders are searched in order, so the first one holding a key file decides, even when a
  // later folder holds a valid key.
  String path = findFileInDirs(present, kKeyFile);
  bool enabled = false;
  if (!path.isNull()) {
    try {
      StdioFile file(path.c_str(), StdioFile::Read, 0);
      MBuf<unsigned char> key = file.readAll(kMaxKeySize);
      crypto::Sha sha(256);
      sha.update(key.buf, key.size);
      uint8_t digest[32];
      sha.finish(digest, sizeof(digest));
      // Every byte is compared whatever the earlier ones were, so the time taken does not depend
      // on how many leading digest bytes match.
      enabled = constTimeEqual(digest, kReference, sizeof(digest));
    } catch (Exception& e) {
      vlog.debug("Error reading '%s': %s", path.c_str(), ExceptionText(e).c_str());
    }
  }
  vlog.debug("Enabled %d", enabled ? 1 : 0);
  return enabled;
}

bool testFeaturesEnabled() {
  // The callers ask during start-up, on the main thread.
  static const bool enabled = [] {
    std::vector<String> dirs = os::getDataFileDirs();
    // Appended last, so the program's data folders are searched before the store folder.
    dirs.push_back(os::PersistentStoreFile::storeDir(nullptr, 0, nullptr));
    return testFeaturesKeyValid(dirs);
  }();
  return enabled;
}

}  // namespace plat
