/*
 * These tests check consoleFprintf, consolePuts and consolePutc on an ordinary file and on a
 * pseudo-terminal standing in for a console. On a file, return values match stdio's. On the
 * terminal, text already held in stdio's buffer must appear before the console call's output, and
 * lines written from several threads must not interleave. PtyTest writes through the slave side as
 * a FILE* and reads what arrived from the master side with a timeout.
 */
#include <plat/ConsoleOutput.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace plat {
namespace {

std::string readAll(FILE* f) {
  fflush(f);
  rewind(f);
  std::string out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  return out;
}

TEST(ConsoleOutput, PlainStreamsGetPlainStdio) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  // Returns the number of characters written, as fprintf does: "a=1;" is 4.
  EXPECT_EQ(consoleFprintf(f, "%s=%d;", "a", 1), 4);
  EXPECT_EQ(consolePutc('x', f), 'x');
  EXPECT_GE(consolePuts("caf\xC3\xA9", f), 0);
  EXPECT_EQ(readAll(f), "a=1;xcaf\xC3\xA9");
  fclose(f);
}

// A pseudo-terminal stands in for a console.
class PtyTest : public testing::Test {
 protected:
  void SetUp() override {
    // Opens the master side, then grants and unlocks it so the slave named by ptsname can be
    // opened.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Tests write to the slave through this stream; drain reads the master side.
    term_ = fdopen(slave, "w");
    ASSERT_NE(term_, nullptr);
  }
  void TearDown() override {
    if (term_) fclose(term_);
    if (master_ >= 0) close(master_);
  }
  // Reads until want bytes arrived, or nothing more came for a while. The terminal turns each
  // "\n" into "\r\n"; those are dropped here.
  std::string drain(size_t want) {
    std::string out;
    char buf[4096];
    while (out.size() < want) {
      pollfd p{master_, POLLIN, 0};
      // Two seconds of silence ends the read, so short output fails the comparison instead of
      // hanging.
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t n = read(master_, buf, sizeof(buf));
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') out += buf[i];
    }
    return out;
  }

  int master_ = -1;
  FILE* term_ = nullptr;
};

TEST_F(PtyTest, WritesWholeTextsAtOnce) {
  fputs("buffered ", term_);  // what stdio still holds goes out first
  // Returns the byte count: three letters, a two-byte character, a space and "7" make 7.
  EXPECT_EQ(consoleFprintf(term_, "%s %d", "caf\xC3\xA9", 7), 7);
  EXPECT_EQ(consolePuts("!", term_), 0);
  EXPECT_EQ(consolePutc('?', term_), '?');
  // 9 bytes from the fputs, 7 + 1 + 1 from the console calls, 18 in total.
  EXPECT_EQ(drain(18), "buffered caf\xC3\xA9 7!?");
}

TEST_F(PtyTest, LinesFromThreadsDoNotMix) {
  constexpr int kThreads = 4, kLines = 50;
  std::string payload(60, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        consoleFprintf(term_, "<%d%s>\n", t, payload.c_str());
    });
  std::string out;
  // The reader runs alongside the writers, so the terminal's buffer is emptied while they write.
  // It expects 4 * 50 * 64 = 12800 bytes.
  std::thread reader([&] { out = drain(kThreads * kLines * (payload.size() + 4)); });
  for (auto& th : threads)
    th.join();
  reader.join();
  size_t pos = 0;
  int lines = 0;
  while ((pos = out.find('<', pos)) != std::string::npos) {
    std::string line = out.substr(pos, payload.size() + 3);
    // Skipping "<" and the thread digit, each line must be exactly the whole payload and ">". Any
    // mixing of two writers breaks this.
    ASSERT_EQ(line.substr(2), payload + ">") << line;
    ++pos;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace plat
