#include <os/KnownFolder.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/MBuf.h>
#include <plat/StdioFile.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

namespace os {

namespace {

constexpr int kMaxUserDirsSize = 1 << 20;

// The folder user-dirs.dirs names for key ("XDG_DESKTOP_DIR"), made when missing; throws
// when the file names none.
plat::String userDir(const char* key) {
  plat::String config = getKnownFolderPath(KnownFolder::RoamingAppData);
  plat::String home = getProfileDir();
  // Read as a file only: a FIFO in its place is no list of folders to wait for. Its bytes are
  // taken as they are (folder names need not be UTF-8).
  std::string text;
  try {
    plat::StdioFile in((std::string(config.c_str()) + "/user-dirs.dirs").c_str(),
                       plat::StdioFile::Read, plat::StdioFile::Quiet);
    if (in.isOpen()) {
      plat::MBuf<unsigned char> bytes = in.readAll(kMaxUserDirsSize);
      text.assign(reinterpret_cast<const char*>(bytes.buf), static_cast<size_t>(bytes.size));
    }
  } catch (const plat::Exception&) {
    // Unreadable, empty or too large: it names no folder.
  }
  std::istringstream lines(text);
  std::string line, prefix = std::string(key) + "=\"";
  while (std::getline(lines, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.compare(0, 5, "$HOME") == 0)
      value = home.c_str() + value.substr(5);
    else if (value.empty() || value[0] != '/')
      break;  // only absolute or $HOME-relative paths count
    while (value.size() > 1 && value.back() == '/')
      value.pop_back();
    if (value == home.c_str()) break;  // the home folder itself: the folder is disabled
    plat::mkDirs(value.c_str());
    return plat::String(value.c_str());
  }
  throw plat::SystemException("SHGetKnownFolderPath", ENOENT);
}

}  // namespace

// The folder of key, else what fallback gives.
static plat::String userDirOr(const char* key, plat::String (*fallback)()) {
  try {
    return userDir(key);
  } catch (const plat::Exception&) {
    return fallback();
  }
}

plat::String getDesktopDir() {
  return userDirOr("XDG_DESKTOP_DIR", getProfileDir);
}

plat::String getDocumentsDir() {
  return userDirOr("XDG_DOCUMENTS_DIR", getDesktopDir);
}

plat::String getDownloadsDir() {
  return userDirOr("XDG_DOWNLOAD_DIR", getDocumentsDir);
}

plat::String getVideosDir() {
  return userDirOr("XDG_VIDEOS_DIR", getDocumentsDir);
}

}  // namespace os
