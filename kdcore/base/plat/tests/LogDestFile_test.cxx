/*
 * Exercises the file log destination against a real temporary folder. Each test points a
 * LogDestFile at a path with setTarget, writes messages, and then inspects the files, the folder
 * listing, modes, standard error or a pseudo-terminal. The destination uses fixedNow as its clock,
 * so timestamps and rotation ages are fixed. ScopedParam and ScopedHeader change process-wide
 * parameters and the static header for one test only and undo the change afterwards. Rotation
 * decides which files are the program's own by the header at their top, and StderrToFile captures
 * the diagnostics printed when a path is refused. Tests that need root skip themselves or drop
 * cases when geteuid is not 0.
 */
#include <plat/LogDestFile.h>

#include <plat/BaseParameters.h>
#include <plat/DirIterator.h>
#include <plat/File.h>
#include <plat/Handle.h>
#include <plat/LogDestDebug.h>
#include <plat/SystemInfo.h>
#include <plat/time.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

using plat::LogDestFile;
using plat::test::TempDir;

namespace {

// 2024-03-02T13:05:09.123Z.
int64_t fixedNow() {
  // Adds 123 ms to a whole-second time so that the written timestamps show milliseconds.
  return plat::makeTime(2024, 3, 2, 13, 5, 9) + 123 * plat::kTicksPerMs;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads in binary so that line endings are compared exactly as written.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Splits on \n without keeping it. A final line without a newline is still returned, and a
  // trailing newline adds no empty entry, so "a\nb\n" and "a\nb" both give two lines.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::set<std::string> listDir(const std::string& dir) {
  // A set makes comparisons ignore the order in which the folder yields names.
  std::set<std::string> names;
  plat::DirIterator it(dir.c_str(), "*", true);
  while (const char* name = it.next())
    names.insert(name);
  return names;
}

void setTime(const std::string& path, int64_t ticks) {
  timespec times[2];
  // Converts from the library's epoch to Unix time. Multiplying the remainder by 100 turns ticks
  // into nanoseconds, one tick being 100 ns.
  int64_t unixTicks = ticks - plat::kSecondsTo1970 * plat::kTicksPerSecond;
  times[0].tv_sec = times[1].tv_sec = unixTicks / plat::kTicksPerSecond;
  times[0].tv_nsec = times[1].tv_nsec = unixTicks % plat::kTicksPerSecond * 100;
  // Access and modification times get the same value. The moved-aside name and the expiry age in
  // the rotation tests follow this time.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A line as the destination writes it.
std::string logLine(const std::string& text) {
  // The stamp here differs from fixedNow's, so this only builds content for earlier files and is
  // never compared with new output.
  return "<14> 2024-03-02T10:05:09.000Z host App[1]: Src: " + text + "\n";
}

// The product's banner and system line, the header of the tests that look at whose a file is.
constexpr const char* kHeader = "Nimbrel 9.9 x86_64\nOS: Linux";
// The banner of an older build, longer than a line, and as the destination wrote it.
constexpr const char* kOlderBanner =
    "Nimbrel by a company whose name is long enough to wrap the banner of an older build 9.8 "
    "x86_64";
constexpr const char* kOlderBannerWritten =
    "Nimbrel by a company whose name is long enough to wrap the banner of an older\n"
    "build 9.8 x86_64\n";

// Passed to setHeader to recognise an older build's banner. The cases below show that a file
// holding the banner wrapped over two lines, as written, counts as the program's own, while the
// same text on one line does not.
bool isOlderBanner(std::string_view line) {
  return line == kOlderBanner;
}

// A log of this program, as the destination writes it with kHeader.
std::string ownLog(const std::string& text) {
  return std::string(kHeader) + "\n" + logLine(text);
}

void touch(const std::string& path, int64_t ticks, const std::string& content = ownLog("x")) {
  // The time is set after writing because writing stamps the file with the real clock. By default
  // the content is one of the program's own logs.
  std::ofstream(path, std::ios::binary) << content;
  setTime(path, ticks);
}

// Formats the time as local YYYYMMDDhhmmss, the suffix rotation appends to a moved-aside log, so
// expected names follow the test machine's time zone.
std::string localStamp(int64_t ticks) {
  tm local;
  plat::localTime(local, ticks);
  char buf[32];
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

// Sets a parameter at the preference priority for the scope of one test.
class ScopedParam {
 public:
  ScopedParam(plat::ConfigParameter& param, const char* value) : param_(param) {
    // A failed set only records a failure; the test goes on.
    EXPECT_TRUE(param_.setFromString(value, plat::kPriorityPreference));
  }
  // Unsetting the preference value lets a lower-priority value show through again, which the
  // LogDestFileMgr tests rely on.
  ~ScopedParam() { param_.unset(plat::kPriorityPreference, true); }

 private:
  plat::ConfigParameter& param_;
};

// Descriptor 2 sent to a file while it exists.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    // stderr is flushed before and after the switch so buffered text lands on the descriptor it
    // was written for. The file is truncated, so each redirect starts empty.
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrToFile() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }

 private:
  int saved_;
};

// The header at the top of every file, for one test.
class ScopedHeader {
 public:
  // The header is static and shared by every LogDestFile, so it is cleared when the test ends.
  // isOlderBanner lets the older build's banner count as well.
  explicit ScopedHeader(const char* text) { LogDestFile::setHeader(text, &isOlderBanner); }
  ~ScopedHeader() { LogDestFile::setHeader(nullptr); }
};

class LogDestFileTest : public ::testing::Test {
 protected:
  std::string prefix() const {
    // Host name and process id, as the destination writes them before the source on each
    // syslog-style line.
    return std::string(plat::getHostName().c_str()) + " App[" + std::to_string(getpid()) + "]: ";
  }

  TempDir dir_;
  // fixedNow replaces the clock, so every line carries the same timestamp and rotation ages are
  // measured from it. nullptr is passed where ColoursOnATerminal passes a terminal stream.
  LogDestFile dest_{"testfile", "App", nullptr, &fixedNow};
};

// Rotation moves and removes the program's own logs: files that begin with its header.
class LogDestFileRotationTest : public LogDestFileTest {
 protected:
  // Without a header no file counts as the program's own and nothing is moved, as the kNoHeader
  // case shows, so rotation tests install kHeader for their whole run.
  ScopedHeader header_{kHeader};
};

TEST_F(LogDestFileTest, SyslogStyleLinesWithSeverities) {
  // The logs folder does not exist yet, and the destination creates it.
  std::string path = dir_ / "logs/app.log";
  dest_.setTarget(path.c_str());
  EXPECT_TRUE(dest_.isEnabled());
  // Levels map to syslog priorities in bands: -1 and 0 give 11, 1 to 5 give 12, 6 to 10 give 13,
  // 11 to 30 give 14, and 31 and up give 15. Each pair sits at the two edges of a band.
  const int levels[] = {-1, 0, 1, 5, 6, 10, 11, 30, 31, 100};
  for (int level : levels)
    dest_.write(level, "Src", ("level " + std::to_string(level)).c_str());
  std::vector<std::string> got = lines(readFile(path));
  const int severities[] = {11, 11, 12, 12, 13, 13, 14, 14, 15, 15};
  ASSERT_EQ(got.size(), std::size(levels));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i], "<" + std::to_string(severities[i]) + "> 2024-03-02T13:05:09.123Z " +
                          prefix() + "Src: level " + std::to_string(levels[i]));
  }
  EXPECT_EQ(readFile(path).back(), '\n');
  // Lines end in \n alone. Only the terminal test sees \r\n.
  EXPECT_EQ(readFile(path).find('\r'), std::string::npos);
}

TEST_F(LogDestFileTest, CompactLinesInLocalTime) {
  // compactLog drops the priority, date, host and process and writes the time of day in local time
  // with milliseconds. The expectation is therefore built from localTime of the same instant, with
  // .123 appended.
  ScopedParam compact(plat::params::compactLog, "1");
  std::string path = dir_ / "app.log";
  dest_.setTarget(path.c_str());
  dest_.write(100, "Src", "compact");
  tm local;
  plat::localTime(local, fixedNow());
  char expected[64];
  snprintf(expected, sizeof expected, "%02d:%02d:%02d.123 Src: compact\n", local.tm_hour,
           local.tm_min, local.tm_sec);
  EXPECT_EQ(readFile(path), expected);
}

TEST_F(LogDestFileTest, FilesAndFoldersArePrivate) {
  std::string path = dir_ / "new/folder/app.log";
  // Under umask 0, default modes would pass through unchanged, so 0600 and 0700 prove the
  // destination sets them itself. The umask is restored to 022 afterwards.
  umask(0);
  dest_.setTarget(path.c_str());
  dest_.write(0, "Src", "text");
  umask(022);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((dir_ / "new/folder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(LogDestFileTest, HeaderAtTheTopOfEveryFile) {
  // The header is longer than 79 columns, so it wraps onto a second line. Each file gets it once
  // at the top, which makes first four lines: two of header and two messages.
  LogDestFile::setHeader(
      "Nimbrel 1.0 - a product header long enough to be wrapped at seventy-nine columns when "
      "written to the file");
  std::string first = dir_ / "first.log", second = dir_ / "second.log";
  dest_.setTarget(first.c_str());
  dest_.write(30, "Src", "one");
  dest_.write(30, "Src", "two");
  dest_.setTarget(second.c_str());
  dest_.write(30, "Src", "three");
  // Cleared by hand because this fixture installs no ScopedHeader.
  LogDestFile::setHeader(nullptr);
  for (const std::string& path : {first, second}) {
    std::vector<std::string> got = lines(readFile(path));
    ASSERT_GE(got.size(), 3u) << path;
    EXPECT_EQ(got[0].rfind("Nimbrel 1.0 - a product header", 0), 0u) << got[0];
    EXPECT_LE(got[0].size(), 79u);
    EXPECT_EQ(got[1], "columns when written to the file");
    EXPECT_NE(got[2].find(" App["), std::string::npos) << got[2];
  }
  EXPECT_EQ(lines(readFile(first)).size(), 4u) << "the header only once per file";
}

TEST_F(LogDestFileRotationTest, RotationAtOpening) {
  std::string path = dir_ / "app.log";
  const int64_t now = fixedNow();
  const int64_t day = plat::kTicksPerDay;
  const int64_t lastWrite = now - 3 * plat::kTicksPerHour;
  touch(path, lastWrite, ownLog("previous run"));
  // The files 40 and 31 days old, one carrying a (3) counter, are removed, while the one 10 days
  // old stays. Another log's moved names and app.logx are left alone.
  touch(dir_ / "app.log.20240101000000", now - 40 * day);
  touch(dir_ / "app.log.20240220000000", now - 10 * day);
  touch(dir_ / "app.log.20240101000000(3)", now - 31 * day);
  touch(dir_ / "other.log.20240101000000", now - 40 * day);
  touch(dir_ / "app.logx", now - 40 * day);
  // Only names that rotation makes go: not the user's own files beside the log.
  const std::set<std::string> foreign = {"app.log.txt",
                                         "app.log.old(3)",
                                         "app.log.2024010100000",
                                         "app.log.20240101000000x",
                                         "app.log.20240101000000()",
                                         "app.log.20240101000000(3"};
  for (const std::string& name : foreign)
    touch(dir_ / name, now - 40 * day);
  dest_.setTarget(path.c_str());
  dest_.write(0, "Src", "new run");

  // The previous log, last written 3 hours before now, is moved aside under a name built from that
  // time in local time.
  std::string moved = "app.log." + localStamp(lastWrite);
  std::set<std::string> expected = {"app.log", moved, "app.log.20240220000000",
                                    "other.log.20240101000000", "app.logx"};
  expected.insert(foreign.begin(), foreign.end());
  EXPECT_EQ(listDir(dir_.c_str()), expected);
  EXPECT_EQ(readFile(dir_ / moved), ownLog("previous run"));
  EXPECT_NE(readFile(path).find("Src: new run"), std::string::npos);
}

// A log path that is a device or a pipe is written as it is: never moved aside, truncated or
// replaced by a file, and a node under a moved-aside name is never removed.
TEST_F(LogDestFileTest, ADeviceOrAPipeIsWrittenAsItIsAndNeverMoved) {
  const int64_t old = fixedNow() - 40 * plat::kTicksPerDay;
  const std::string fifo = dir_ / "pipe.log";
  // A second FIFO under a moved-aside name and 40 days old checks that expiry does not remove a
  // node that is not a regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((fifo + ".20240101000000").c_str(), 0644), 0);
  setTime(fifo + ".20240101000000", old);
  // The read end is opened first and non-blocking. Opening a FIFO this way returns without a
  // writer, so the destination's open for writing then finds a reader.
  plat::Handle reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader.valid());
  dest_.setTarget(fifo.c_str());
  dest_.write(0, "Src", "through the pipe");
  char buf[512];
  const ssize_t n = read(reader.fd(), buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buf, size_t(n)).find("Src: through the pipe"), std::string::npos);
  dest_.setTarget(nullptr);
  reader.close();

  std::set<std::string> expected = {"pipe.log", "pipe.log.20240101000000"};
  // Making a device node needs root, so other runs check only the FIFOs.
  if (geteuid() == 0) {
    // A twin of /dev/null: its mode stays and nothing takes its place.
    const std::string device = dir_ / "null.log";
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    // mknod's mode passes through the umask, so chmod sets exactly 0666 before the test checks
    // that the destination leaves it so.
    ASSERT_EQ(chmod(device.c_str(), 0666), 0);
    dest_.setTarget(device.c_str());
    dest_.write(0, "Src", "into the device");
    dest_.setTarget(nullptr);
    struct stat st;
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    expected.insert("null.log");
  }
  EXPECT_EQ(listDir(dir_.c_str()), expected);
  // No regular file may stand under any listed name, so nothing was created in place of a node.
  for (const std::string& name : expected) {
    struct stat st;
    ASSERT_EQ(lstat((dir_ / name).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
  }
}

TEST_F(LogDestFileRotationTest, MovedNameIsMadeUnique) {
  std::string path = dir_ / "app.log";
  const int64_t lastWrite = fixedNow() - plat::kTicksPerHour;
  std::string moved = "app.log." + localStamp(lastWrite);
  // The plain stamped name and the (1) variant are both taken, so the move picks (2). The taken
  // files are new and not the program's logs, so they keep their contents.
  touch(dir_ / moved, fixedNow(), "taken");
  touch(dir_ / (moved + "(1)"), fixedNow(), "taken too");
  touch(path, lastWrite, ownLog("previous run"));
  dest_.setTarget(path.c_str());
  dest_.write(0, "Src", "text");
  EXPECT_EQ(readFile(dir_ / moved), "taken");
  EXPECT_EQ(readFile(dir_ / (moved + "(2)")), ownLog("previous run"));
}

TEST_F(LogDestFileRotationTest, KeepDaysZeroRemovesEveryEarlierFile) {
  // A keep period of 0 removes both earlier moved-aside files, even the one stamped a millisecond
  // before now.
  ScopedParam keep(plat::params::logKeepDays, "0");
  std::string path = dir_ / "app.log";
  touch(dir_ / "app.log.20240301000000", fixedNow() - plat::kTicksPerHour);
  touch(dir_ / "app.log.20240302130000", fixedNow() - plat::kTicksPerMs);
  touch(path, fixedNow() - plat::kTicksPerMinute, ownLog("previous run"));
  dest_.setTarget(path.c_str());
  dest_.write(0, "Src", "text");
  std::string moved = "app.log." + localStamp(fixedNow() - plat::kTicksPerMinute);
  EXPECT_EQ(listDir(dir_.c_str()), (std::set<std::string>{"app.log", moved}))
      << "the file moved aside now stays until the next opening";
}

TEST_F(LogDestFileRotationTest, KeepDaysBeyondTheClockRemovesNothing) {
  // With the largest int as the day count, even a file stamped long before now stays.
  ScopedParam keep(plat::params::logKeepDays, "2147483647");
  touch(dir_ / "app.log.19000101000000", plat::makeTime(1900, 1, 1, 0, 0, 0));
  dest_.setTarget((dir_ / "app.log").c_str());
  dest_.write(0, "Src", "text");
  EXPECT_EQ(listDir(dir_.c_str()), (std::set<std::string>{"app.log", "app.log.19000101000000"}));
}

// Only files the program wrote are its logs, and only its banner, whole at the top, proves it:
// someone's file named as the log is never moved aside, emptied or given another mode, and the
// fallback file says why it was not used.
TEST_F(LogDestFileRotationTest, OnlyTheProgramsOwnLogIsMovedAside) {
  // Each case writes app.log in its own folder, 40 days old with mode 0644, and opens it with a
  // fallback named after the case.
  enum Outcome { kMoved, kRefused, kWrittenAsItIs };
  enum Twist { kNone, kHardLinked, kOtherOwner, kNoHeader };
  struct Case {
    const char* what;
    std::string content;
    Outcome outcome;
    Twist twist;
  };
  const std::string header = std::string(kHeader) + "\n";
  const Case cases[] = {
      {"an earlier log", ownLog("previous run"), kMoved, kNone},
      {"an earlier compact log", header + "10:05:09.000 Src: previous run\n", kMoved, kNone},
      {"an older build's log", kOlderBannerWritten + logLine("previous run"), kMoved, kNone},
      {"another program's log in local time", "07:42:01.123 backup started\n", kRefused, kNone},
      {"log lines without the banner", logLine("previous run"), kRefused, kNone},
      {"the user's notes", "my notes\n", kRefused, kNone},
      {"notes that begin with the banner's first word", "Nimbrel notes\n" + logLine("pasted"),
       kRefused, kNone},
      {"the banner with more on its line", "Nimbrel 9.9 x86_64 notes\nOS: Linux\n", kRefused,
       kNone},
      {"the banner below other text", "my notes\n" + ownLog("pasted"), kRefused, kNone},
      {"an older build's banner not wrapped as written", std::string(kOlderBanner) + "\n", kRefused,
       kNone},
      {"an earlier log while no header is set", ownLog("previous run"), kRefused, kNoHeader},
      {"a log with a second name", ownLog("previous run"), kRefused, kHardLinked},
      {"another account's log", ownLog("previous run"), kRefused, kOtherOwner},
      {"an empty file of the user", "", kWrittenAsItIs, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changing a file's owner needs root, so this case is skipped otherwise.
    if (c.twist == kOtherOwner && geteuid() != 0) continue;
    // &c - cases is the case's index, giving each case a fresh folder so that one case's rotation
    // does not see another's files.
    const std::string folder = dir_ / (std::string("case") + std::to_string(&c - cases));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/app.log",
                      fallback = dir_ / ("default/" + std::string(c.what));
    const int64_t lastWrite = fixedNow() - 40 * plat::kTicksPerDay;
    touch(path, lastWrite, c.content);
    // 0644 differs from the 0600 the destination gives its own files, so the mode shows whether
    // the file was touched.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    if (c.twist == kOtherOwner) {
      // Any owner other than the test's account will do. Only root may chown.
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    if (c.twist == kHardLinked) {
      // A second name raises the link count to 2, and that alone gets the file refused.
      ASSERT_EQ(link(path.c_str(), (folder + "/second").c_str()), 0);
    }
    const std::string errors = dir_ / "stderr.txt";
    // Set per case, overriding the fixture's header. With kNoHeader even a genuine earlier log is
    // refused.
    LogDestFile::setHeader(c.twist == kNoHeader ? nullptr : kHeader, &isOlderBanner);
    {
      // The destination is built and destroyed inside the redirect, so every diagnostic it prints
      // lands in errors.
      StderrToFile redirect(errors);
      LogDestFile dest("owntest", "App", nullptr, &fixedNow);
      dest.setTarget(path.c_str(), fallback.c_str());
      dest.write(0, "Src", "text");
    }
    std::set<std::string> names = listDir(folder);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    switch (c.outcome) {
      case kMoved: {
        const std::string moved = "app.log." + localStamp(lastWrite);
        EXPECT_EQ(names, (std::set<std::string>{"app.log", moved}));
        EXPECT_EQ(readFile(folder + "/" + moved), c.content);
        // The new file starts with the header and has mode 0600, while the moved file keeps the
        // old content byte for byte.
        EXPECT_EQ(readFile(path).rfind(header, 0), 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        break;
      }
      case kRefused: {
        EXPECT_EQ(readFile(path), c.content);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // A refusal leaves content, mode and owner as they were. The only other name in the folder
        // is the hard link.
        EXPECT_EQ(st.st_uid, c.twist == kOtherOwner ? 65534u : geteuid());
        EXPECT_EQ(names.count("app.log"), 1u);
        EXPECT_EQ(names.size(), c.twist == kHardLinked ? 2u : 1u);
        const std::string why = path + " is not a log of this program and is left as it is";
        EXPECT_NE(readFile(errors).find("Error opening log file: " + why), std::string::npos)
            << readFile(errors);
        EXPECT_NE(readFile(fallback).find("LogDestFile: Error opening log file: " + why),
                  std::string::npos)
            << readFile(fallback);
        // After the error line, the fallback also receives the message that was being written.
        EXPECT_NE(readFile(fallback).find("Src: text"), std::string::npos);
        break;
      }
      case kWrittenAsItIs:
        EXPECT_EQ(names, (std::set<std::string>{"app.log"}));
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // An empty file is written in place: two header lines and the message make three, its 0644
        // mode is kept, and nothing is printed.
        EXPECT_EQ(lines(readFile(path)).size(), 3u) << readFile(path);
        EXPECT_EQ(readFile(errors), "");
        break;
    }
  }
}

// Expiry removes only files under moved-aside names that are the program's own logs.
TEST_F(LogDestFileRotationTest, ExpiryRemovesOnlyTheProgramsOwnLogs) {
  struct Case {
    const char* name;
    std::string content;
    bool removed;
  };
  const Case cases[] = {
      {"app.log.20240101000000", ownLog("old"), true},
      {"app.log.20240101000001", std::string(kHeader) + "\n10:05:09.000 Src: old\n", true},
      {"app.log.20240101000002(1)", kOlderBannerWritten + logLine("old"), true},
      {"app.log.20240101000003", "07:42:01.123 backup started\n", false},
      {"app.log.20240101000004", logLine("old"), false},
      {"app.log.20240101000005", "my notes\n", false},
      {"app.log.20240101000006", "Nimbrel notes\nmore notes\n", false},
      {"app.log.20240101000007", "my notes\n" + ownLog("pasted"), false},
      {"app.log.20240101000008", "", false},
      {"app.log.20240101000009", ownLog("hard-linked"), false},
      {"app.log.20240101000010", ownLog("another account's"), false},
  };
  // Every name is a valid moved-aside name 40 days old, so only content, link count and owner
  // decide. Unlike at opening, an empty file is not removed here.
  const int64_t old = fixedNow() - 40 * plat::kTicksPerDay;
  // "second" is the hard link made below, and app.log is the log this run creates.
  std::set<std::string> expected = {"app.log", "second"};
  for (const Case& c : cases) {
    touch(dir_ / c.name, old, c.content);
    if (!c.removed) expected.insert(c.name);
  }
  ASSERT_EQ(link((dir_ / "app.log.20240101000009").c_str(), (dir_ / "second").c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir_ / "app.log.20240101000010").c_str(), 65534, 65534), 0);
  } else {
    // Without root the file still belongs to the test's account and holds the program's log, so it
    // is removed as well.
    expected.erase("app.log.20240101000010");
  }
  dest_.setTarget((dir_ / "app.log").c_str());
  dest_.write(0, "Src", "text");
  EXPECT_EQ(listDir(dir_.c_str()), expected);
  for (const Case& c : cases) {
    if (expected.count(c.name)) {
      EXPECT_EQ(readFile(dir_ / c.name), c.content) << c.name;
    }
  }
}

TEST_F(LogDestFileTest, FallbackPath) {
  // A regular file named blocker makes any path below it impossible to create, which forces the
  // open to fail.
  touch(dir_ / "blocker", fixedNow());
  std::string bad = dir_ / "blocker/app.log";
  std::string fallback = dir_ / "default/app.log";
  std::string errors = dir_ / "stderr.txt";
  {
    StderrToFile redirect(errors);
    dest_.setTarget(bad.c_str(), fallback.c_str());
    dest_.write(30, "Src", "after the fallback");
  }
  std::vector<std::string> err = lines(readFile(errors));
  ASSERT_EQ(err.size(), 2u) << readFile(errors);
  // The first error carries a system error prefix. The second line names the fallback file.
  EXPECT_EQ(err[0].rfind("Error opening log file: [System-", 0), 0u) << err[0];
  EXPECT_EQ(err[1], "Reverting to default log file " + fallback);

  std::vector<std::string> got = lines(readFile(fallback));
  ASSERT_EQ(got.size(), 2u);
  const std::string head = "<11> 2024-03-02T13:05:09.123Z " + prefix() +
                           "LogDestFile: Error opening log file: " + err[0].substr(24);
  EXPECT_EQ(got[0], head);
  EXPECT_EQ(got[1].substr(got[1].find("Src: ")), "Src: after the fallback");
  // dest_.path() still returns the configured path after falling back.
  EXPECT_STREQ(dest_.path().c_str(), bad.c_str()) << "the configured path is kept";
}

TEST_F(LogDestFileTest, FailureWithoutFallbackDropsTheMessageAndRetries) {
  touch(dir_ / "blocker", fixedNow());
  std::string errors = dir_ / "stderr.txt";
  {
    StderrToFile redirect(errors);
    // The fallback lies under the same blocker, so both opens fail and the message is lost. Each
    // write retries and prints the same three lines again, six in all.
    dest_.setTarget((dir_ / "blocker/app.log").c_str(), (dir_ / "blocker/default.log").c_str());
    dest_.write(0, "Src", "dropped");
    dest_.write(0, "Src", "dropped too");
  }
  std::vector<std::string> err = lines(readFile(errors));
  ASSERT_EQ(err.size(), 6u) << readFile(errors);
  EXPECT_EQ(err[2].rfind("Error opening default log file: [System-", 0), 0u) << err[2];
  EXPECT_EQ(err[3], err[0]) << "the next message tries again";

  unlink((dir_ / "blocker").c_str());
  // With the blocker gone, the next write opens the configured path. The file holds only this line
  // because this fixture sets no header.
  dest_.write(0, "Src", "kept");
  EXPECT_EQ(lines(readFile(dir_ / "blocker/app.log")).size(), 1u);
}

TEST_F(LogDestFileTest, RelativePathIsRefused) {
  std::string errors = dir_ / "stderr.txt";
  {
    StderrToFile redirect(errors);
    dest_.setTarget("app.log");
    dest_.write(0, "Src", "dropped");
  }
  // A relative path is refused with one line of error, and the message is dropped.
  EXPECT_EQ(readFile(errors), "Error opening log file: Log file path is not absolute: app.log\n");
}

TEST_F(LogDestFileTest, NoTargetIsDisabled) {
  EXPECT_FALSE(dest_.isEnabled());
  dest_.setTarget((dir_ / "app.log").c_str());
  EXPECT_TRUE(dest_.isEnabled());
  dest_.setTarget(nullptr);
  EXPECT_FALSE(dest_.isEnabled());
  // A write without a target creates nothing.
  dest_.write(0, "Src", "nowhere");
  EXPECT_FALSE(plat::pathExists((dir_ / "app.log").c_str()));
}

// The standard error the process started with stays at hand for the last word of a failed start.
TEST_F(LogDestFileTest, StandardErrorIsCapturedIntoTheFile) {
  std::string path = dir_ / "app.log";
  // EXPECT_EXIT runs the block in a child process, so capturing stderr there leaves this process's
  // standard error untouched. The child's stderr is matched for the line written to startupStderr,
  // while both writes to descriptor 2 land in the log.
  EXPECT_EXIT(
      {
        LogDestFile::setCaptureStderr(true);
        dest_.setTarget(path.c_str());
        dest_.write(0, "Src", "opened");
        fprintf(stderr, "written to stderr\n");
        write(2, "and to descriptor 2\n", 20);
        fprintf(LogDestFile::startupStderr(), "where the program was started\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "where the program was started");
  std::vector<std::string> got = lines(readFile(path));
  // The log holds the opening line and the two captured lines, whether written through stdio or
  // directly to descriptor 2.
  ASSERT_EQ(got.size(), 3u) << readFile(path);
  EXPECT_EQ(got[1], "written to stderr");
  EXPECT_EQ(got[2], "and to descriptor 2");
}

TEST_F(LogDestFileTest, RootWritesOnlyIntoFoldersNoOtherUserCanChange) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("applies to processes running as root");
  std::string shared = dir_ / "shared", foreign = dir_ / "foreign";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  std::string fallback = dir_ / "own/app.log";
  // Each folder can be changed by someone other than root: one is writable by all, one is owned by
  // another id, and one lies under that. Opening is refused, nothing is created, and the message
  // goes to the fallback.
  for (const std::string& folder : {shared, foreign, foreign + "/sub"}) {
    std::string errors = dir_ / "stderr.txt";
    std::string path = folder + "/app.log";
    LogDestFile dest("roottest", "App", nullptr, &fixedNow);
    {
      StderrToFile redirect(errors);
      dest.setTarget(path.c_str(), fallback.c_str());
      dest.write(0, "Src", "text");
    }
    EXPECT_FALSE(plat::pathExists(path.c_str())) << path;
    EXPECT_NE(readFile(errors).find("can be changed by other users"), std::string::npos)
        << readFile(errors);
    EXPECT_NE(readFile(fallback).find("Src: text"), std::string::npos);
  }
  // A sticky folder above (like /tmp) is fine.
  std::string sticky = dir_ / "sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 0700), 0);
  // 01777 is writable by all with the sticky bit, set by chmod past the umask. The logs folder
  // below it is created and written.
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  dest_.setTarget((sticky + "/logs/app.log").c_str());
  dest_.write(0, "Src", "text");
  EXPECT_TRUE(plat::pathExists((sticky + "/logs/app.log").c_str()));
}

TEST_F(LogDestFileTest, ColoursOnATerminal) {
  int master, slave;
  // The slave end of a pseudo-terminal stands in for a console, and the master end reads what the
  // destinations wrote.
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FILE* tty = fdopen(slave, "w");
  const char* savedTerm = getenv("TERM");
  std::string previous = savedTerm ? savedTerm : "";
  // Colour is chosen from TERM at construction, so TERM is set before each constructor and
  // restored right after.
  setenv("TERM", "xterm-256color", 1);
  LogDestFile coloured("ttytest", "App", tty, &fixedNow);
  setenv("TERM", "dumb", 1);
  LogDestFile plain("ttyplain", "App", tty, &fixedNow);
  savedTerm ? setenv("TERM", previous.c_str(), 1) : unsetenv("TERM");

  coloured.write(0, "Src", "error");
  coloured.write(100, "Src", "debug");
  plain.write(20, "Src", "plain");
  std::string out;
  pollfd pfd{master, POLLIN, 0};
  // The line may come in pieces: up to its end.
  while (out.find("Src: plain\r\n") == std::string::npos && poll(&pfd, 1, 5000) == 1) {
    char buf[4096];
    ssize_t n = read(master, buf, sizeof buf);
    // Stops on end of file or a read error instead of looping.
    if (n <= 0) break;
    out.append(buf, n);
  }
  const std::string tail = "2024-03-02T13:05:09.123Z " + prefix();
  // Lines arrive ending in \r\n. The error line is red and bold, the debug line begins with only
  // the reset code, the coloured lines end with a reset, and the plain destination adds no codes.
  EXPECT_EQ(out, "\x1b[31;1m<11> " + tail + "Src: error\r\n\x1b[0m" + "\x1b[0m<15> " + tail +
                     "Src: debug\r\n\x1b[0m" + "<14> " + tail + "Src: plain\r\n");
  fclose(tty);
  close(master);
}

TEST(LogDestFileMgr, PathFromTheParameters) {
  TempDir dir;
  LogDestFile dest("mgrtest", "App", nullptr, &fixedNow);
  // When enabled, the manager builds the destination's path from logDir and logFile and expands
  // environment variables in both the $NAME and ${NAME} forms.
  plat::LogDestFileMgr mgr(dest, nullptr);
  setenv("NB_LOG_TEST_DIR", dir.c_str(), 1);
  // Set at default priority so that ScopedParam values at preference priority override them and
  // fall back to these when unset.
  plat::params::logDir.setFromString("$NB_LOG_TEST_DIR/default", plat::kPriorityDefault);
  plat::params::logFile.setFromString("app.log", plat::kPriorityDefault);
  EXPECT_FALSE(dest.isEnabled());
  mgr.setEnabled(true);
  EXPECT_STREQ(dest.path().c_str(), (dir / "default/app.log").c_str());

  {
    ScopedParam file(plat::params::logFile, "${NB_LOG_TEST_DIR}/absolute.log");
    // dest.path() follows a parameter change without setEnabled being called again.
    EXPECT_STREQ(dest.path().c_str(), (dir / "absolute.log").c_str())
        << "an absolute file name stands alone";
  }
  {
    ScopedParam folder(plat::params::logDir, "$NB_LOG_TEST_DIR/blocker");
    EXPECT_STREQ(dest.path().c_str(), (dir / "blocker/app.log").c_str());
    // The blocker is created after the path is set, so the write fails and falls back to the
    // default file.
    touch(dir / "blocker", fixedNow());
    std::string errors = dir / "stderr.txt";
    {
      StderrToFile redirect(errors);
      dest.write(0, "Src", "falls back");
    }
    EXPECT_NE(readFile(dir / "default/app.log").find("Src: falls back"), std::string::npos)
        << "a setting above the default falls back to the default file";
  }
  mgr.setEnabled(false);
  EXPECT_FALSE(dest.isEnabled());
  EXPECT_TRUE(dest.path().isNull());
  // The parameters are process-wide, so they are emptied for the tests that follow.
  plat::params::logDir.setFromString("", plat::kPriorityDefault);
  plat::params::logFile.setFromString("", plat::kPriorityDefault);
}

// "LogFile" names the main process's log: another process writes beside it, under a name of
// its own, and so never rotates the main process's live log.
TEST(LogDestFileMgr, AnotherProcessWritesBesideTheLogThatLogFileNames) {
  TempDir dir;
  LogDestFile dest("suffixtest", "App-ui", nullptr, &fixedNow);
  // "-ui" goes before the last extension of the file name, or at the end when there is none:
  // nb.log becomes nb-ui.log, nb becomes nb-ui, and .log becomes .log-ui, so a leading dot does
  // not start an extension.
  plat::LogDestFileMgr mgr(dest, "-ui");
  setenv("NB_LOG_TEST_DIR", dir.c_str(), 1);
  plat::params::logDir.setFromString("$NB_LOG_TEST_DIR", plat::kPriorityDefault);
  plat::params::logFile.setFromString("App-ui.log", plat::kPriorityDefault);
  mgr.setEnabled(true);
  EXPECT_STREQ(dest.path().c_str(), (dir / "App-ui.log").c_str()) << "the default is its own";
  // The FIFO makes pipe.log a node that is not a regular file, and it keeps its name without the
  // suffix, like /dev/null.
  ASSERT_EQ(mkfifo((dir / "pipe.log").c_str(), 0600), 0);
  const struct {
    const char* logFile;
    std::string path;
  } cases[] = {
      {"nb.log", dir / "nb-ui.log"},
      {"$NB_LOG_TEST_DIR/logs.d/nb.log", dir / "logs.d/nb-ui.log"},
      {"logs.d/nb", dir / "logs.d/nb-ui"},
      {".log", dir / ".log-ui"},
      // Every process writes into a device or a pipe as it is.
      {"/dev/null", "/dev/null"},
      {"pipe.log", dir / "pipe.log"},
  };
  for (const auto& c : cases) {
    ScopedParam file(plat::params::logFile, c.logFile);
    EXPECT_STREQ(dest.path().c_str(), c.path.c_str()) << c.logFile;
  }
  {
    ScopedParam folder(plat::params::logDir, "$NB_LOG_TEST_DIR/logs");
    EXPECT_STREQ(dest.path().c_str(), (dir / "logs/App-ui.log").c_str())
        << "with LogDir alone the default name is kept";
  }
  // Disabling and emptying the process-wide parameters leaves later tests unaffected.
  mgr.setEnabled(false);
  plat::params::logDir.setFromString("", plat::kPriorityDefault);
  plat::params::logFile.setFromString("", plat::kPriorityDefault);
}

TEST(LogDestDebug, RegisteredUnderItsName) {
  // create returns the same instance on each call and registers it, so LogDest::find("debug")
  // returns it. It is enabled from the start.
  plat::LogDestDebug& debug = plat::LogDestDebug::create();
  EXPECT_EQ(&debug, &plat::LogDestDebug::create());
  EXPECT_EQ(plat::LogDest::find("debug"), &debug);
  EXPECT_TRUE(debug.isEnabled());
  debug.write(0, "LogDestFile_test", "to the system log");
}

}  // namespace
