/*
 * Tests process-level helpers: the user name against the password database, OS random bytes,
 * user-agent parsing, code-to-name lookup, reading console lines from a pipe, console writes,
 * terminal detection, and how missing standard streams are replaced at startup. Each test sets up
 * its own descriptors with raw POSIX calls (pipes, a pseudo-terminal, a forked child) and closes
 * them itself, so the tests do not depend on one another.
 */
#include <plat/Process.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <plat/CodeNameTable.h>
#include <plat/Console.h>
#include <plat/File.h>
#include <plat/UserAgent.h>

TEST(Process, UserNameAndRandomBytes) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // The name for the effective user id is expected to match the system's password entry.
  EXPECT_EQ(plat::getUserName(true), pw->pw_name);

  unsigned char a[64] = {}, b[64] = {}, zero[64] = {};
  plat::osRandomBytes(a, sizeof a);
  plat::osRandomBytes(b, sizeof b);
  // Two 64-byte draws must differ from all-zero and from each other; a chance failure is
  // negligible at this size.
  EXPECT_NE(memcmp(a, zero, sizeof a), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  // A zero-length request with a null buffer must return without touching memory.
  plat::osRandomBytes(nullptr, 0);
}

TEST(Process, UserAgentParts) {
  struct {
    const char* text;
    const char *product, *version, *platform;
  } cases[] = {
      {"App/1.2 (Windows NT 10.0; en_US)", "App", "1.2", "Windows NT 10.0"},
      {"App", "App", nullptr, nullptr},
      {"App/1.2 (Windows NT 10.0)", "App", "1.2", "Windows NT 10.0)"},
      {"/1.2 (x; y)", nullptr, "1.2", "x"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  // Absent parts come back null; platform ends at the first ';', so the case without one keeps the
  // ')'; an empty product before '/' is null; null text gives all nulls.
  for (const auto& c : cases) {
    plat::UserAgentParts p = plat::parseUserAgent(c.text);
    EXPECT_EQ(p.product, c.product) << (c.text ? c.text : "null");
    EXPECT_EQ(p.version, c.version) << (c.text ? c.text : "null");
    EXPECT_EQ(p.platform, c.platform) << (c.text ? c.text : "null");
  }
}

// With duplicate codes, find returns the first matching row; an unknown code gives back the
// caller's default, and count still includes the duplicate.
TEST(Process, CodeNameTable) {
  static const plat::CodeName rows[] = {{0, "ZERO"}, {2, "FIRST_TWO"}, {2, "SECOND_TWO"}};
  plat::CodeNameTable table(rows);
  EXPECT_EQ(table.count, 3);
  EXPECT_STREQ(table.find(2, "?"), "FIRST_TWO");
  EXPECT_STREQ(table.find(33, "33"), "33");
}

// The CRLF line ends come back as a single "\n". The unterminated "rest" is never returned: once
// the writer is closed, the call fails, and errno is preset to EINVAL to show that it is cleared
// to 0.
TEST(Console, ReadLineFromAPipe) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const char input[] = "abcdefgh\r\nsecond\r\nrest";
  ASSERT_EQ(write(p[1], input, sizeof input - 1), ssize_t(sizeof input - 1));
  close(p[1]);

  char small[8];
  ASSERT_TRUE(plat::readConsoleLine(p[0], small, sizeof small));
  EXPECT_STREQ(small, "abcd");  // stops once 4 bytes of room are left
  char buf[64];
  // The next call resumes where the short read stopped, inside the same line.
  ASSERT_TRUE(plat::readConsoleLine(p[0], buf, sizeof buf));
  EXPECT_STREQ(buf, "efgh\n");
  ASSERT_TRUE(plat::readConsoleLine(p[0], buf, sizeof buf));
  EXPECT_STREQ(buf, "second\n");
  errno = EINVAL;
  EXPECT_FALSE(plat::readConsoleLine(p[0], buf, sizeof buf));
  EXPECT_EQ(errno, 0);
  close(p[0]);
}

TEST(Console, WriteAndTerminals) {
  int p[2];
  // Non-blocking, so the read below returns what is buffered instead of waiting; all 6000 bytes
  // must arrive at once.
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  std::string text(6000, 'w');
  plat::writeConsole(p[1], text.c_str());
  char buf[8192];
  EXPECT_EQ(read(p[0], buf, sizeof buf), 6000);
  EXPECT_FALSE(plat::isTerminal(p[0]));
  close(p[0]);
  close(p[1]);

  // Standard pseudo-terminal setup; O_NOCTTY keeps the test from taking it as its controlling
  // terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(plat::isTerminal(slave));
  EXPECT_TRUE(plat::isTerminalFd(slave));
  close(slave);
  close(master);
}

// A process started without standard streams gets /dev/null on them.
TEST(Console, MissingStandardStreamsAreOpenedOnDevNull) {
  // The child closes stdin and stderr before its first consoleState call, which must reopen both
  // on /dev/null, with stdin read-only, and report no console; _exit skips the forked copy's exit
  // handlers.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(0);
    close(2);
    plat::ConsoleState& state = plat::consoleState();
    bool ok = !state.hasConsole && plat::fileNameByHandle(0) == "/dev/null" &&
              plat::fileNameByHandle(2) == "/dev/null" &&
              (fcntl(0, F_GETFL) & O_ACCMODE) == O_RDONLY;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
