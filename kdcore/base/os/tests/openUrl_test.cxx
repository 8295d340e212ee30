#include <os/openUrl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <io/FdManager.h>
#include <plat/Exception.h>

#include <plat/tests/LogTestDest.h>
#include <plat/tests/TempDir.h>

namespace os {
namespace {

TEST(OpenUrl, OnlyWebUrlsAreLinks) {
  struct {
    const char* url;
    bool web;
  } cases[] = {
      {"https://example.test/path?q=1#x", true},
      {"http://example.test", true},
      {"HTTPS://EXAMPLE.TEST/", true},
      {"https://b\xC3\xBC"
       "cher.test/",
       true},
      {"https://", false},
      {"http:/x", false},
      {"file:///etc/passwd", false},
      {"/etc/passwd", false},
      {"-help", false},
      {"--new-window=https://x.test/", false},
      {"javascript:alert(1)", false},
      {"app://", false},
      {"ftp://x.test/", false},
      {"https://x.test/ -v", false},
      {"https://x.test/\n-v", false},
      {"https://x.test/\x7f", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isWebUrl(c.url), c.web) << (c.url ? c.url : "null");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A stand-in for the desktop's opener: records its arguments and whether it inherited a
// descriptor, then behaves as the script's tail says.
std::string writeOpener(const plat::test::TempDir& dir, const std::string& tail) {
  std::string path = dir / "opener";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "printf '%s\\n' \"$#\" \"$@\" > '" << (dir / "args") << "'\n"
                      << "[ -e /proc/$$/fd/50 ] && echo leaked > '" << (dir / "leak") << "'\n"
                      << "read line && echo stdin > '" << (dir / "stdin") << "'\n"
                      << tail << "\n";
  chmod(path.c_str(), 0700);
  return path;
}

// The calling thread's loop, stepped until the opener reports.
class OpenerLoop {
 public:
  // Starts the opener; the result is known once done() is true.
  void start(const std::string& program, const char* url, int waitMs) {
    result_.reset();
    runUrlOpener(program.c_str(), url, waitMs, [this](bool opened) { result_ = opened; });
  }
  bool done() const { return result_.has_value(); }
  // Steps the loop until the opener reported (or 10 s passed); its result.
  bool result() {
    runUntil([this] { return done(); });
    EXPECT_TRUE(done());
    return result_.value_or(false);
  }
  // Steps of at most 10 ms.
  template <typename F>
  void runUntil(F ready, int steps = 1000) {
    for (int i = 0; i < steps && !ready(); ++i)
      manager_.getMessage(nullptr, 10);
  }

 private:
  io::FdManager manager_;
  std::optional<bool> result_;
};

bool noChildLeft() {
  siginfo_t info;
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

TEST(OpenUrl, RunsTheOpenerWithTheUrlAsItsOnlyArgument) {
  plat::test::TempDir dir;
  std::string opener = writeOpener(dir, "exit 0");
  int fd = open("/dev/null", O_RDONLY);  // not close-on-exec, as a careless library might leave
  ASSERT_EQ(dup2(fd, 50), 50);
  close(fd);

  // Not a shell: nothing in the URL is interpreted.
  const char* url = "https://x.test/$(touch pwned);`id` 'q' \"d\" *";
  OpenerLoop loop;
  loop.start(opener, url, 5000);
  close(50);
  EXPECT_TRUE(loop.result());
  EXPECT_EQ(readFile(dir / "args"), std::string("1\n") + url + "\n");
  EXPECT_EQ(access((dir / "leak").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir / "stdin").c_str(), F_OK), -1);
  EXPECT_EQ(access("pwned", F_OK), -1);
  EXPECT_TRUE(noChildLeft());
}

TEST(OpenUrl, ReportsTheOpenersFailure) {
  plat::test::TempDir dir;
  OpenerLoop loop;
  loop.start(writeOpener(dir, "exit 3"), "https://x.test/", 5000);
  EXPECT_FALSE(loop.result());
  loop.start(writeOpener(dir, "kill -9 $$"), "https://x.test/", 5000);
  EXPECT_FALSE(loop.result());
  EXPECT_THROW(loop.start(dir / "missing", "https://x.test/", 5000), plat::SystemException);
  EXPECT_TRUE(noChildLeft());
}

// The loop goes on while the opener runs; one that outlives the wait counts as opened, and is
// reaped on the loop once it ends.
TEST(OpenUrl, TheLoopGoesOnWhileTheOpenerRuns) {
  plat::test::TempDir dir;
  std::string go = dir / "go";
  std::string opener =
      writeOpener(dir, "while [ -d '" + std::string(dir.c_str()) + "' ] && [ ! -e '" + go +
                           "' ]; do sleep 0.01; done; exit 0");
  OpenerLoop loop;
  loop.start(opener, "https://x.test/", 60000);
  loop.runUntil([] { return false; }, 10);  // steps that time out: the opener is not waited for
  EXPECT_FALSE(loop.done());
  std::ofstream(go) << "";
  EXPECT_TRUE(loop.result());
  EXPECT_TRUE(noChildLeft());

  std::remove(go.c_str());
  loop.start(opener, "https://x.test/", 20);
  EXPECT_TRUE(loop.result());
  EXPECT_FALSE(noChildLeft());
  std::ofstream(go) << "";
  loop.runUntil(noChildLeft);
  EXPECT_TRUE(noChildLeft());
}

TEST(OpenUrl, NeedsALoop) {
  EXPECT_THROW(runUrlOpener("/bin/true", "https://x.test/", 10, [](bool) {}), plat::Exception);
  EXPECT_TRUE(noChildLeft());
}

TEST(OpenUrl, RefusesOtherLinksAndRoot) {
  plat::test::CollectDest dest("openurl-collect");
  plat::applyLogParameter("openUrl:openurl-collect:100");
  EXPECT_FALSE(openUrl("file:///etc/passwd"));
  EXPECT_FALSE(openUrl(nullptr));
  if (geteuid() == 0) {
    EXPECT_FALSE(openUrl("https://x.test/"));
  }
  plat::applyLogParameter("");
  std::vector<std::string> logged = dest.takeTexts();
  ASSERT_GE(logged.size(), 2u);
  EXPECT_EQ(logged[0], "Failed to open url: file:///etc/passwd");
  EXPECT_EQ(logged[1], "Failed to open url: ");
}

}  // namespace
}  // namespace os

namespace {

// The helper mode ends its process: run it in a child and take the exit code.
int helperExit(std::vector<const char*> args) {
  pid_t pid = fork();
  if (pid == 0) {
    args.push_back(nullptr);
    os::runOpenUrlHelper(static_cast<int>(args.size()) - 1, const_cast<char**>(args.data()));
    _exit(7);  // not the helper's command line
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OpenUrlHelper, EndsTheProcessOnlyForItsOwnCommandLine) {
  EXPECT_EQ(helperExit({"nimbrel"}), 7);
  EXPECT_EQ(helperExit({"nimbrel", "-ui"}), 7);
  EXPECT_EQ(helperExit({"nimbrel", "-openUrlHelper"}), 1);
  EXPECT_EQ(helperExit({"nimbrel", "-openUrlHelper", "file:///etc/passwd"}), 1);
  if (geteuid() == 0) {
    EXPECT_EQ(helperExit({"nimbrel", "-openUrlHelper", "https://example.test/"}), 1);
  }
  EXPECT_EQ(os::isNotLocalSystem(), geteuid() != 0);
}

}  // namespace
