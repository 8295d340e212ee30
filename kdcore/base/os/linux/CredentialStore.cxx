/*
 * Per-user credential lookup in a private text file under the roaming application-data folder, in
 * the company's credentials directory. The file holds one entry per line: a target name, a user
 * name, and the rest of the line as the password. Blank lines and lines starting with # are
 * skipped. read returns the first entry whose name matches the target, ignoring case, and returns
 * nothing when the file or its directory does not exist.
 */
#include <os/AppInfo.h>
#include <os/CredentialStore.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/Handle.h>
#include <plat/KnownFolder.h>
#include <plat/MBuf.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace os {

namespace {

// 1 MiB: larger files are refused before anything is read.
constexpr int kMaxFileSize = 1 << 20;

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The next run of non-blank characters from *p; *p moves past it and the blanks after it.
std::string_view word(const char** p, const char* end) {
  const char* start = *p;
  while (*p < end && !blank(**p))
    ++*p;
  std::string_view w(start, static_cast<size_t>(*p - start));
  while (*p < end && blank(**p))
    ++*p;
  return w;
}

}  // namespace

CredentialStore CredentialStore::forUser() {
  const char* company = AppInfo::company(true);
  // An empty company name would put the file directly in the application-data folder, so it is
  // refused.
  if (!*company) throw plat::Exception("No application identity for the credential store");
  plat::String dir =
      plat::joinPath(plat::getKnownFolderPath(plat::KnownFolder::RoamingAppData).c_str(), company);
  dir = plat::joinPath(dir.c_str(), "credentials");
  return CredentialStore(plat::joinPath(dir.c_str(), "generic.conf").c_str());
}

std::optional<StoredCredential> CredentialStore::read(const char* target) const {
  // O_NOFOLLOW refuses a symbolic link as the file itself; O_NONBLOCK keeps a FIFO at that path
  // from blocking the open, and the fstat check below then rejects it.
  plat::Handle fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw plat::SystemExceptionFmt("open(%s)", errno, path.c_str());
  }
  struct stat st;
  if (fstat(fd.fd(), &st) != 0) throw plat::SystemExceptionFmt("stat(%s)", errno, path.c_str());
  // Only a regular file owned by the effective user with no group or other permission bits is
  // read.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    throw plat::Exception("%s is not a private file of the user: ignored", path.c_str());
  if (st.st_size > kMaxFileSize) throw plat::Exception("%s is too large", path.c_str());

  plat::SecretBuf<char> data;
  data.prepare(static_cast<int>(st.st_size) + 1);
  size_t total = 0;
  while (total < static_cast<size_t>(st.st_size)) {
    ssize_t n = ::read(fd.fd(), data.buf + total, static_cast<size_t>(st.st_size) - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw plat::SystemExceptionFmt("read(%s)", errno, path.c_str());
    // End of file before st_size bytes (the file shrank): only what was read is parsed.
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }

  const char* p = data.buf;
  const char* const end = data.buf + total;
  while (p < end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const char* next = eol < end ? eol + 1 : end;
    // Each line is trimmed of spaces, tabs and carriage returns at both ends before parsing.
    while (eol > p && blank(eol[-1]))
      --eol;
    while (p < eol && blank(*p))
      ++p;
    if (p == eol || *p == '#') {
      p = next;
      continue;
    }
    // word also skips the blanks after each field, so p ends at the password, which keeps its
    // inner spaces: "Mail  alice  pa ss \r" gives user "alice" and password "pa ss".
    std::string_view name = word(&p, eol);
    std::string_view user = word(&p, eol);
    // A line without a user is skipped, and the length check stops a target that is only a prefix
    // of the name from matching ("mail" does not match "mailbox").
    if (!user.empty() && name.size() == strlen(target) &&
        strncasecmp(name.data(), target, name.size()) == 0) {
      StoredCredential found;
      found.user = plat::String(std::string(user).c_str());
      found.password.assign(p, static_cast<int>(eol - p));
      return found;
    }
    p = next;
  }
  return std::nullopt;
}

}  // namespace os
