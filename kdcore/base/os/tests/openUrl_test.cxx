#include <os/openUrl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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
std::string writeOpener(const plat::testing::TempDir& dir, const std::string& tail) {
  std::string path = dir / "opener";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "printf '%s\\n' \"$#\" \"$@\" > '" << (dir / "args") << "'\n"
                      << "[ -e /proc/$$/fd/50 ] && echo leaked > '" << (dir / "leak") << "'\n"
                      << "read line && echo stdin > '" << (dir / "stdin") << "'\n"
                      << tail << "\n";
  chmod(path.c_str(), 0700);
  return path;
}

TEST(OpenUrl, RunsTheOpenerWithTheUrlAsItsOnlyArgument) {
  plat::testing::TempDir dir;
  std::string opener = writeOpener(dir, "exit 0");
  int fd = open("/dev/null", O_RDONLY);  // not close-on-exec, as a careless library might leave
  ASSERT_EQ(dup2(fd, 50), 50);
  close(fd);

  // Not a shell: nothing in the URL is interpreted.
  const char* url = "https://x.test/$(touch pwned);`id` 'q' \"d\" *";
  EXPECT_TRUE(runUrlOpener(opener.c_str(), url, 5000));
  close(50);
  EXPECT_EQ(readFile(dir / "args"), std::string("1\n") + url + "\n");
  EXPECT_EQ(access((dir / "leak").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir / "stdin").c_str(), F_OK), -1);
  EXPECT_EQ(access("pwned", F_OK), -1);
}

TEST(OpenUrl, ReportsTheOpenersFailure) {
  plat::testing::TempDir dir;
  EXPECT_FALSE(runUrlOpener(writeOpener(dir, "exit 3").c_str(), "https://x.test/", 5000));
  EXPECT_FALSE(runUrlOpener(writeOpener(dir, "kill -9 $$").c_str(), "https://x.test/", 5000));
  EXPECT_THROW(runUrlOpener((dir / "missing").c_str(), "https://x.test/", 5000),
               plat::SystemException);
}

TEST(OpenUrl, AnOpenerThatKeepsRunningCountsAsOpened) {
  plat::testing::TempDir dir;
  std::string go = dir / "go";
  // Ends once told to, or once the folder is gone: it shares the test's output.
  std::string opener =
      writeOpener(dir, "while [ -d '" + std::string(dir.c_str()) + "' ] && [ ! -e '" + go +
                           "' ]; do sleep 0.01; done; exit 0");
  EXPECT_TRUE(runUrlOpener(opener.c_str(), "https://x.test/", 20));
  std::ofstream(go) << "";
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
