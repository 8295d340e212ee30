#include <plat/LogDestFile.h>

#include <plat/BaseParameters.h>
#include <plat/Console.h>
#include <plat/ConsoleOutput.h>
#include <plat/DirIterator.h>
#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/Handle.h>
#include <plat/LogDestFileSys.h>
#include <plat/SystemInfo.h>
#include <plat/path.h>
#include <plat/time.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace plat {

namespace {

// Process-wide, shared by every destination.
std::atomic<bool> captureStderrFlag{false};

std::mutex& headerMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The header's text and the check of other builds' banners, under headerMutex.
struct Header {
  String text;
  LogDestFile::BannerCheck otherBuilds = nullptr;
};

Header& header() {
  static Header* h = new Header;
  return *h;
}

// The header goes into files and onto standard error word-wrapped at this width.
constexpr int kHeaderColumns = 79;

// Appends the header as the destination writes it, word-wrapped, without its final line feed;
// false without a header. otherBuilds, when given, receives the header's check of other banners.
bool writtenHeader(DString& out, LogDestFile::BannerCheck* otherBuilds = nullptr) {
  {
    std::lock_guard<std::mutex> g(headerMutex());
    if (otherBuilds) *otherBuilds = header().otherBuilds;
    if (header().text.isNull()) return false;
    out.append(header().text.c_str());
  }
  out.wordWrap(kHeaderColumns, 0);
  return true;
}

LogDestFile* fileDest = nullptr;
LogDestFileMgr* fileDestMgr = nullptr;

// Facility 1 (user) with the severities error, warning, notice, informational and debug.
int severity(int level) {
  return 11 + (level > 0) + (level > 5) + (level > 10) + (level > 30);
}

const char* colourCode(int level) {
  return level <= 5 ? "31;1" : level <= 10 ? "31" : level <= 30 ? "36" : "0";
}

bool colourTerminal(FILE* stream) {
  if (!stream || !isTerminal(fileno(stream))) return false;
  const char* term = getenv("TERM");
  return term &&
         (std::strstr(term, "xterm") || std::strstr(term, "ansi") || std::strstr(term, "color"));
}

// now minus days, without overflowing for any number of days.
int64_t daysBefore(int64_t now, int days) {
  if (days <= 0) return now;
  int64_t span = days > INT64_MAX / kTicksPerDay ? INT64_MAX : days * kTicksPerDay;
  return now < INT64_MIN + span ? INT64_MIN : now - span;
}

// Whether name is one that rotation gives a file moved aside: the prefix, 14 digits of the
// time and perhaps "(n)". Other files beside the log (with LogFile=notes, "notes.txt") are
// the user's and never removed.
bool isMovedAsideName(const char* name, const std::string& prefix) {
  if (!strStartsWith(name, prefix.c_str())) return false;
  const char* p = name + prefix.size();
  for (int i = 0; i < 14; ++i, ++p)
    if (*p < '0' || *p > '9') return false;
  if (!*p) return true;
  if (*p++ != '(' || *p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9')
    ++p;
  return p[0] == ')' && !p[1];
}

// Whether the file open as fd is a log this program wrote, and so one that rotation may move
// aside, expiry remove and the opening truncate: a regular file of this user with no other name
// that begins with the banner, whole as the destination writes it. That is the header's first
// line, or the first lines of a file, joined, that are another build's banner (the header's
// check) and wrapped as the header is. A line's form, a time or a word is no proof: other
// programs write those too. Without a header nothing is proven, and files stay as they are.
bool isOwnLog(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)
    return false;
  // A banner wraps into a few lines at most.
  char head[1024];
  ssize_t n;
  do {
    n = pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  const std::string_view text(head, size_t(n));
  LogDestFile::BannerCheck otherBuilds;
  DString written;
  writtenHeader(written, &otherBuilds);
  const std::string_view ours(written.c_str() ? written.c_str() : "");
  const std::string_view banner = ours.substr(0, ours.find('\n'));
  size_t end = text.find('\n');
  if (banner.empty() || end == std::string_view::npos) return false;
  if (text.substr(0, end) == banner) return true;
  if (!otherBuilds) return false;
  for (int lines = 1; lines <= 4 && end != std::string_view::npos;
       ++lines, end = text.find('\n', end + 1)) {
    std::string joined(text.substr(0, end));
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    DString rewrapped(joined.c_str());
    rewrapped.wordWrap(kHeaderColumns, 0);
    if (text.substr(0, end) == rewrapped.c_str() && otherBuilds(joined)) return true;
  }
  return false;
}

// The last write of the file open as fd, in ticks.
int64_t lastWrite(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw SystemException("fstat", errno);
  return unixToTicks(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 100;
}

// Removes the logs moved aside earlier that are older than keepDays, then moves the log at path
// aside to "<path>.<local time of its last write>". A name that is taken gets "(n)" at the end,
// so every moved file still has the name and its time and is removed in its turn. Only this
// program's logs (isOwnLog) are moved or removed, each while its name still stands for the file
// looked at: a device, a FIFO or someone's file under such a name stays. Failures are ignored:
// the new file is opened whatever happens here.
void rotate(const char* path, int keepDays, int64_t now) {
  const String dir = dirName(path);
  const String base = baseName(path);
  const std::string prefix = std::string(base.c_str()) + ".";
  const int64_t oldest = daysBefore(now, keepDays);
  Handle dirFd(tryFileOpenFd(dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dirFd.valid()) return;
  // The log at name when it is this program's; invalid otherwise.
  auto openOwnLog = [&dirFd](const char* name) {
    Handle fd(tryOpenRegularFileAt(dirFd.fd(), name));
    if (fd.valid() && !isOwnLog(fd.fd())) fd.close();
    return fd;
  };
  try {
    DirIterator it(dir.c_str(), "*", false);
    while (const char* name = it.next()) {
      if (it.isDirectory() || !isMovedAsideName(name, prefix)) continue;
      Handle fd = openOwnLog(name);
      if (fd.valid() && lastWrite(fd.fd()) < oldest)
        tryRemoveOwnFileAt(dirFd.fd(), name, fileIdentity(fd.fd()));
    }
  } catch (const Exception&) {
  }

  try {
    Handle fd = openOwnLog(base.c_str());
    if (!fd.valid()) return;
    tm local;
    localTime(local, lastWrite(fd.fd()));
    const String stamped =
        strFormat("%s.%04d%02d%02d%02d%02d%02d", base.c_str(), local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    auto taken = [&dirFd](const char* name) {
      struct stat st;
      return fstatat(dirFd.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    };
    String target = stamped;
    for (int n = 1; n <= 99 && taken(target.c_str()); n++)
      target = strFormat("%s(%d)", stamped.c_str(), n);
    if (taken(target.c_str())) {
      target = stamped;
      Handle old = openOwnLog(target.c_str());
      if (old.valid()) tryRemoveOwnFileAt(dirFd.fd(), target.c_str(), fileIdentity(old.fd()));
    }
    tryRenameOwnFileAt(dirFd.fd(), base.c_str(), target.c_str(), fileIdentity(fd.fd()));
  } catch (const Exception&) {
  }
}

bool isDeviceOrPipe(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
}

// path with suffix before the extension of its file name ("nb.log" gives "nb-ui.log"), or at
// its end when the name has none.
String withNameSuffix(const char* path, const char* suffix) {
  const std::string_view text(path);
  const size_t name = text.rfind('/') + 1;
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot <= name) dot = text.size();
  return strFormat("%.*s%s%s", int(dot), path, suffix, path + dot);
}

String expanded(const char* text) {
  DString out;
  expandVariables(out, text ? text : "", nullptr, false, true);
  return String(out.c_str() ? out.c_str() : "");
}

}  // namespace

struct LogDestFile::Settings {
  ThreadSafeParamGetter<bool> compact{&params::compactLog};
  ThreadSafeParamGetter<int> keepDays{&params::logKeepDays};
};

// --- the process's destinations --------------------------------------------------------------

LogDestFile& LogDestFile::createFileDest(const char* appName, bool enable, const char* nameSuffix) {
  if (!fileDest) {
    // Never destroyed: messages may arrive until the very end of the process.
    fileDest = new LogDestFile("file", appName, nullptr);
    fileDestMgr = new LogDestFileMgr(*fileDest, nameSuffix);
  }
  if (enable) fileDestMgr->setEnabled(true);
  return *fileDest;
}

LogDestFile& LogDestFile::createStderrDest(const char* appName) {
  static LogDestFile* dest = new LogDestFile("stderr", appName, stderr);
  return *dest;
}

void LogDestFile::setEnabled(bool enable) {
  if (fileDestMgr) fileDestMgr->setEnabled(enable);
}

void LogDestFile::setCaptureStderr(bool capture) {
  captureStderrFlag.store(capture);
}

FILE* LogDestFile::startupStderr() {
  const int fd = sys::startupStderrFd();
  if (fd == STDERR_FILENO) return stderr;
  if (fd < 0) return nullptr;
  // Made once, the first time it is asked for after the capture.
  static FILE* const file = [fd] {
    FILE* f = fdopen(fd, "w");
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }();
  return file;
}

void LogDestFile::setHeader(const char* text, BannerCheck otherBuilds) {
  std::lock_guard<std::mutex> g(headerMutex());
  header().text = text;
  header().otherBuilds = otherBuilds;
}

LogDestFileMgr* LogDestFile::manager() {
  return fileDestMgr;
}

// --- one destination -----------------------------------------------------------------------------

LogDestFile::LogDestFile(const char* name, const char* appName, FILE* stream, Clock clock)
    : LogDest(name),
      appName_(appName ? appName : ""),
      hostName_(getHostName()),
      clock_(clock ? clock : &getSystemTime),
      toStream_(stream != nullptr),
      colour_(colourTerminal(stream)),
      settings_(std::make_unique<Settings>()) {
  if (stream) stream_.setFile(stream, false);
}

LogDestFile::~LogDestFile() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  try {
    stream_.close();
  } catch (const Exception&) {
  }
}

bool LogDestFile::isEnabled() {
  return toStream_ || hasTarget_.load(std::memory_order_relaxed);
}

void LogDestFile::setTarget(const char* path, const char* fallbackPath) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  fallbackPath_ = fallbackPath;
  if (path_ == path) return;
  try {
    if (!toStream_) stream_.close();
  } catch (const Exception&) {
  }
  path_ = path;
  hasTarget_.store(!path_.isNull());
  headerWritten_ = false;
}

String LogDestFile::path() const {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return path_;
}

void LogDestFile::write(int level, const char* sourceName, const char* text) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // Whatever is logged while the file is being opened cannot go into it.
  if (opening_) return;
  if (!stream_.isOpen() && !openTarget()) return;
  writeHeaderLocked();
  if (!openError_.isNull()) {
    writeLine(0, "LogDestFile: Error opening log file", openError_.c_str());
    openError_ = String();
  }
  writeLine(level, sourceName, text);
  std::fflush(stream_.get());
}

void LogDestFile::writeHeader() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  if (stream_.isOpen()) writeHeaderLocked();
}

void LogDestFile::writeHeaderLocked() {
  if (headerWritten_) return;
  DString header;
  if (!writtenHeader(header)) return;
  header.append("\n");
  consolePuts(header.c_str(), stream_.get());
  headerWritten_ = true;
}

void LogDestFile::writeLine(int level, const char* sourceName, const char* text) {
  const int64_t now = clock_();
  line_.clear();
  if (colour_) line_.appendFmt("\x1b[%sm", colourCode(level));
  if (settings_->compact.get()) {
    tm local;
    localTime(local, now);
    int millis = int((now / kTicksPerMs % 1000 + 1000) % 1000);
    line_.appendFmt("%02d:%02d:%02d.%03d %s: %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                    millis, sourceName, text);
  } else {
    line_.appendFmt("<%d> ", severity(level));
    line_.formatIsoUtc(now, true);
    line_.appendFmt(" %s %s[%lld]: %s: %s\n", hostName_.c_str(), appName_.c_str(),
                    static_cast<long long>(getpid()), sourceName, text);
  }
  if (colour_) line_.append("\x1b[0m");
  consolePuts(line_.c_str(), stream_.get());
}

bool LogDestFile::openTarget() {
  if (toStream_ || path_.empty()) return false;
  struct Opening {
    bool& flag;
    explicit Opening(bool& f) : flag(f) { flag = true; }
    ~Opening() { flag = false; }
  } opening(opening_);

  try {
    openFile(path_.c_str());
  } catch (const Exception& e) {
    ExceptionText first(e);
    consoleFprintf(stderr, "Error opening log file: %s\n", first.c_str());
    std::fflush(stderr);
    if (fallbackPath_.empty() || fallbackPath_ == path_) return false;
    consoleFprintf(stderr, "Reverting to default log file %s\n", fallbackPath_.c_str());
    try {
      openFile(fallbackPath_.c_str());
      openError_ = first.c_str();
    } catch (const Exception& e2) {
      consoleFprintf(stderr, "Error opening default log file: %s\n", ExceptionText(e2).c_str());
      std::fflush(stderr);
      return false;
    }
  }
  if (captureStderrFlag.load()) sys::captureStderr(stream_.get());
  return true;
}

void LogDestFile::openFile(const char* path) {
  if (!isAbsolutePath(path)) throw Exception("Log file path is not absolute: %s", path);
  String dir = dirName(path);
  sys::checkLogFolder(dir.c_str());
  mkDirs(dir.c_str());
  sys::checkLogFolder(dir.c_str());
  rotate(path, settings_->keepDays.get(), clock_());
  stream_.setFile(sys::openLogFile(path, &isOwnLog), true);
  headerWritten_ = false;
}

// --- the manager of the "file" destination -------------------------------------------------------

class LogDestFileMgr::Listener : public ParameterChangedCallback {
 public:
  explicit Listener(LogDestFileMgr& mgr)
      : mgr_(mgr), dirHolder_(&params::logDir, this), fileHolder_(&params::logFile, this) {}

  void parameterChanged(ConfigParameter*, int) override {
    if (mgr_.enabled_) mgr_.update();
  }

 private:
  LogDestFileMgr& mgr_;
  ConfigParameter::CallbackHolder dirHolder_;
  ConfigParameter::CallbackHolder fileHolder_;
};

LogDestFileMgr::LogDestFileMgr(LogDestFile& dest, const char* nameSuffix)
    : dest_(dest),
      nameSuffix_(nameSuffix ? nameSuffix : ""),
      listener_(std::make_unique<Listener>(*this)) {}

LogDestFileMgr::~LogDestFileMgr() = default;

void LogDestFileMgr::setEnabled(bool enable) {
  if (enable == enabled_) return;
  enabled_ = enable;
  if (enable)
    update();
  else
    dest_.setTarget(nullptr, nullptr);
}

String LogDestFileMgr::pathFromParameters(bool defaults) {
  const StringParameter& dirParam = params::logDir;
  const StringParameter& fileParam = params::logFile;
  String dir =
      expanded(defaults ? dirParam.getValues().begin()->second.c_str() : dirParam.getValue());
  String file =
      expanded(defaults ? fileParam.getValues().begin()->second.c_str() : fileParam.getValue());
  if (file.empty()) return String();
  if (isAbsolutePath(file.c_str())) return file;
  return joinPath(dir.c_str(), file.c_str());
}

void LogDestFileMgr::update() {
  String path = pathFromParameters(false);
  // A "LogFile" set above its default names the main process's log; the other processes, given
  // the same value, write beside it under names of their own. Their default names are their own
  // already; a device or a pipe takes every process's lines as they come, and is never rotated.
  if (!nameSuffix_.empty() && !path.empty() && params::logFile.getPriority() > kPriorityDefault &&
      !isDeviceOrPipe(path.c_str()))
    path = withNameSuffix(path.c_str(), nameSuffix_.c_str());
  String fallback;
  if (params::logDir.getPriority() > kPriorityDefault ||
      params::logFile.getPriority() > kPriorityDefault)
    fallback = pathFromParameters(true);
  dest_.setTarget(path.c_str(), fallback.c_str());
}

}  // namespace plat
