#include <os/KnownFolder.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/StdioFile.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace os {

namespace {

// The folder user-dirs.dirs names for key ("XDG_DESKTOP_DIR"), made when missing; throws
// when the file names none.
plat::String userDir(const char* key) {
  plat::String config = getKnownFolderPath(KnownFolder::RoamingAppData);
  plat::String home = getProfileDir();
  // Read as a file only: a FIFO in its place is no list of folders to wait for.
  plat::StdioFile in((std::string(config.c_str()) + "/user-dirs.dirs").c_str(),
                     plat::StdioFile::Read, plat::StdioFile::Quiet);
  std::string prefix = std::string(key) + "=\"";
  plat::DString text;
  while (in.isOpen() && in.readLine(text)) {
    const std::string line = text.c_str();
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
