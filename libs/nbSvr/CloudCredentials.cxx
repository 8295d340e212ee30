/*
 * Copies the session record to and from a BED map by walking one table of key and member pairs, in
 * which the null entry stands for the secret held in a SecureString. loadCloudConfig prefers a
 * package file from the given folders and falls back to the built-in package when no usable file
 * is found. NbSvrCredentials gives the record's server id and secret as the connection's user and
 * password.
 */
#include <nbSvr/CloudCredentials.h>

#include <os/BuiltinResource.h>
#include <os/DataFileDirs.h>
#include <plat/File.h>
#include <plat/Handle.h>
#include <plat/LogSrc.h>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nbSvr {

namespace {

plat::LogSrc vlog("CloudConfig");

struct Field {
  const char* key;
  plat::String SessionRecord::*text;
};
// toBed and fromBed both walk this table in order. The null entry cannot hold a member pointer,
// because the secret's type is SecureString rather than String, so both functions handle it
// through kSecretKey.
constexpr Field kFields[] = {
    {"cloud/viewer-url", &SessionRecord::viewerUrl},
    {"cloud/viewer-principal", &SessionRecord::viewerPrincipal},
    {"cloud/server-id", &SessionRecord::serverId},
    {nullptr, nullptr},  // "cloud/server-secret", held in a wiping string
    {"cloud/creator-name", &SessionRecord::creatorName},
    {"cloud/creator-email", &SessionRecord::creatorEmail},
    {"cloud/team-name", &SessionRecord::teamName},
};
constexpr const char* kSecretKey = "cloud/server-secret";

// The package file's bytes, or an empty buffer (logged) when it is missing or badly sized.
plat::MBuf<unsigned char> readPackageFile(const std::vector<plat::String>& folders) {
  plat::MBuf<unsigned char> out;
  try {
    plat::String path = plat::findFileInDirs(folders, kCloudConfigPackage);
    if (path.isNull()) throw plat::Exception("%s file not found", kCloudConfigPackage);
    vlog.info("Using %s", path.c_str());
    plat::Handle fd(plat::tryOpenRegularFile(path.c_str(), true));
    if (!fd.valid()) throw plat::SystemExceptionFmt("fileOpenFd(%s)", errno, path.c_str());
    struct stat st;
    // A failed fstat, an empty file and a file over kMaxPackageSize (1 MiB) all give the same "bad
    // size" failure, so out is never resized to zero or past the limit.
    if (fstat(fd.fd(), &st) != 0 || st.st_size <= 0 || st.st_size > kMaxPackageSize)
      throw plat::Exception("%s has bad size", path.c_str());
    out.resize(static_cast<int>(st.st_size));
    int got = 0;
    // EINTR is retried. An end of file before st_size bytes, for example a file that shrank after
    // fstat, throws instead of returning a short buffer.
    while (got < out.size) {
      ssize_t n = read(fd.fd(), out.buf + got, out.size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw plat::Exception("%s has bad size", path.c_str());
      got += static_cast<int>(n);
    }
  } catch (const plat::Exception& e) {
    // The failure is logged only at debug level. The empty buffer returned here is what makes
    // loadCloudConfig fall back to the built-in package.
    vlog.debug("%s", e.str());
    out.clear();
  }
  return out;
}

}  // namespace

hosted::BedPtr SessionRecord::toBed() const {
  auto* map = new hosted::BedMap;
  hosted::BedPtr out(map);
  for (const Field& f : kFields) {
    if (!f.key) {
      if (!serverSecret.isNull()) map->setString(kSecretKey, serverSecret.c_str());
    } else if (!(this->*f.text).isNull()) {
      map->setString(f.key, (this->*f.text).c_str());
    }
  }
  return out;
}

SessionRecord SessionRecord::fromBed(const hosted::BedValue& value) {
  // asMap is not const, so the const is cast away; fromBed only reads from the map.
  hosted::BedMap& map = const_cast<hosted::BedValue&>(value).asMap();
  SessionRecord r;
  for (const Field& f : kFields) {
    hosted::BedValue* v = map.getOptional(f.key ? f.key : kSecretKey);
    if (!v) continue;
    if (f.key)
      r.*f.text = v->asString().c_str();
    else
      r.serverSecret.assign(v->asString().c_str());
  }
  return r;
}

void SessionRecord::wipeBed(hosted::BedValue& value) {
  hosted::BedValue* secret = value.asMap().getOptional(kSecretKey);
  if (!secret) return;
  plat::String& text = secret->asString().text;
  // Zeroes strlen bytes of the stored text in place; a null text is left alone.
  if (text.c_str()) plat::secureZero(text.data(), std::strlen(text.c_str()));
}

bool NbSvrCredentials::getUserPassword(const char** user, const char** password) {
  if (record.serverId.isNull() || record.serverSecret.isNull()) return false;
  *user = record.serverId.c_str();
  *password = record.serverSecret.c_str();
  return true;
}

plat::SharedPtr<hosted::HostedClientConfig> loadCloudConfig(
    const std::vector<plat::String>& folders) {
  plat::MBuf<unsigned char> file = readPackageFile(folders);
  plat::MBuf<unsigned char> bytes;
  if (file.size > 0) {
    bytes = std::move(file);
  } else {
    vlog.info("Getting %s from built-in resource", kCloudConfigPackage);
    os::BuiltinResource builtin = os::findBuiltinResource(kCloudConfigPackage);
    if (!builtin.data) throw plat::Exception("%s not available", kCloudConfigPackage);
    bytes.assign(builtin.size, builtin.data);
  }
  plat::SharedPtr<hosted::HostedClientConfig> config(
      new hosted::HostedClientConfig(nullptr, bytes, nullptr, nullptr, nullptr, nullptr));
  vlog.info("Using business identifier %s", config->businessId());
  return config;
}

plat::SharedPtr<hosted::HostedClientConfig> loadCloudConfig() {
  return loadCloudConfig(os::getDataFileDirs());
}

plat::String cloudConfigFile(const std::vector<plat::String>& folders) {
  plat::String found = plat::findFileInDirs(folders, kCloudConfigPackage);
  // When no folder holds the package, the path it would have beside the program is given instead.
  // For example, {"/opt/a", "/usr/share/a"} gives "/opt/a/CloudConfig.pkg". With no folders, the
  // null result of the search is returned.
  if (!found.isNull() || folders.empty()) return found;
  return plat::joinPath(folders.front().c_str(), kCloudConfigPackage);
}

}  // namespace nbSvr
