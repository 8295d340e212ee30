// The clipboard against a private X server: xclip as the other client for texts both ways, and a
// small owner of our own where a test needs to control the owner's timing (a burst of new owners,
// an owner that never answers).

#include <ui/Clipboard.h>
#include <ui/ClipboardMonitor.h>
#include <ui/ClipboardText.h>
#include <ui/ClipboardThread.h>

#include <os/tests/Xvfb.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui {
namespace {

TEST(ClipboardText, Conversions) {
  struct Case {
    ClipboardEncoding encoding;
    std::string in, out;
  };
  const Case cases[] = {
      {ClipboardEncoding::Utf8, "a\r\nb", "a\r\nb"},
      {ClipboardEncoding::Utf8, "caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {ClipboardEncoding::Utf8,
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {ClipboardEncoding::Utf8, std::string("ab\0cd", 5), "ab"},
      {ClipboardEncoding::Latin1, "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac"},
      {ClipboardEncoding::Latin1, std::string("\xfc\0\xfc", 3), "\xc3\xbc"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clipboardTextFrom(c.encoding, c.in.data(), c.in.size()), c.out) << c.in;
  EXPECT_EQ(clipboardTextToLatin1("caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\x96"), "caf\xe9 \x80 ?");

  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"a\r\nb\r\n", "a\nb\n"}, {"\r\r\n\n\r", "\r\n\n\r"}, {"plain", "plain"}}) {
    crlfToLf(in);
    EXPECT_EQ(in, out);
  }
}

TEST(ClipboardText, OpenFailureNamesTheOwnersProcess) {
  OpenClipboardFail e("ConvertSelection", ETIMEDOUT, 4242);
  EXPECT_STREQ(e.str(), "ConvertSelection [owner pid 4242]: Connection timed out (110)");
}

// Another client of the X server that takes the clipboard when told to and, when it answers,
// serves the UTF-8 text of its last take. Its requests are counted whether it answers or not.
class TestOwner {
 public:
  TestOwner(const char* display, bool answer) : answer_(answer) {
    d_ = XOpenDisplay(display);
    if (!d_) return;
    for (Window& w : w_)
      w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    // A process id on its windows, as window managers read it.
    const long pid = getpid();
    for (Window w : w_)
      XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    XFlush(d_);
    thread_ = std::thread([this] { run(); });
  }
  ~TestOwner() {
    if (!d_) return;
    quit_.set();
    thread_.join();
    XCloseDisplay(d_);
  }

  // Takes the clipboard `times` times in a row, alternating between two windows, in one go.
  void take(int times, const std::string& text) {
    std::lock_guard<std::mutex> l(m_);
    takes_ = times;
    text_ = text;
    wake_.set();
  }
  int requests() const { return requests_.load(); }

 private:
  void run() {
    for (;;) {
      pollfd fds[3] = {
          {ConnectionNumber(d_), POLLIN, 0}, {wake_.fd(), POLLIN, 0}, {quit_.fd(), POLLIN, 0}};
      poll(fds, 3, -1);
      if (fds[2].revents) return;
      if (fds[1].revents) {
        wake_.reset();
        std::lock_guard<std::mutex> l(m_);
        for (int i = 0; i < takes_; ++i)
          XSetSelectionOwner(d_, clipboard_, w_[i % 2], CurrentTime);
        serving_ = text_;
        takes_ = 0;
        XFlush(d_);
      }
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type != SelectionRequest) continue;
        ++requests_;
        if (!answer_) continue;
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = None;
        if (r.target == utf8_) {
          std::lock_guard<std::mutex> l(m_);
          XChangeProperty(d_, r.requestor, r.property, utf8_, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(serving_.data()),
                          static_cast<int>(serving_.size()));
          reply.property = r.property;
        }
        XSendEvent(d_, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(d_);
      }
    }
  }

  const bool answer_;
  Display* d_ = nullptr;
  Window w_[2] = {};
  Atom clipboard_ = None, utf8_ = None;
  std::mutex m_;
  int takes_ = 0;
  std::string text_, serving_;
  std::atomic<int> requests_{0};
  plat::Event wake_, quit_;
  std::thread thread_;
};

class ClipboardX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    if (x.run("command -v xclip >/dev/null") != 0) GTEST_SKIP() << plat::test::needsTool("xclip");
  }
  // Another client takes the clipboard with these bytes, offered as the target only.
  void xclipIn(const std::string& bytes, const char* target = "UTF8_STRING") {
    const std::string file = dir.write("in" + std::to_string(++inputs), bytes);
    ASSERT_EQ(x.run(std::string("xclip -i -selection clipboard -t ") + target + " <'" + file +
                    "' >/dev/null 2>&1 &"),
              0);
  }
  void xclipInFile(const std::string& file, const char* target) {
    ASSERT_EQ(x.run(std::string("xclip -i -selection clipboard -t ") + target + " <'" + file +
                    "' >/dev/null 2>&1 &"),
              0);
  }
  // What another client reads from the clipboard.
  std::string xclipOut(const char* target = "UTF8_STRING") {
    const std::string file = dir / "out";
    x.run(std::string("timeout 20 xclip -o -selection clipboard -t ") + target + " >'" + file +
          "' 2>/dev/null");
    return dir.read("out");
  }
  bool runUntil(const std::function<bool()>& done, int ms = plat::test::kWaitCapMs) {
    return io::test::runUntil(manager, done, ms);
  }
  // Copies markers until the clipboard's reader (whose latest text is latest()) sees one, then
  // waits for the last one: the reader listens, and nothing of the markers is still on its way.
  void syncWith(const std::function<std::string()>& latest) {
    std::string marker;
    for (int i = 0; latest().rfind("ready", 0) != 0; ++i) {
      ASSERT_LT(i, 5);
      marker = "ready" + std::to_string(i);
      xclipIn(marker);
      runUntil([&] { return latest().rfind("ready", 0) == 0; }, 3000);
    }
    ASSERT_TRUE(runUntil([&] { return latest() == marker; }));
  }

  os::testing::Xvfb x;
  plat::test::TempDir dir;
  int inputs = 0;
  io::FdManager manager;
};

struct Seen : ClipboardMonitor::Callback {
  void clipboardChanged(int length, const char* text) override {
    EXPECT_EQ(text[length], '\0');
    texts.emplace_back(text, length);
  }
  void clipboardTooLong(int64_t length, int limit) override {
    refusals.emplace_back(length, limit);
  }
  std::vector<std::string> texts;
  std::vector<std::pair<int64_t, int>> refusals;
};

class ClipboardMonitorTest : public ClipboardX {
 protected:
  // Switches the monitor on and waits until it watches: a change made before its thread listens
  // would go unseen.
  void enable() {
    monitor.enable(true);
    syncWith([&] { return seen.texts.empty() ? std::string() : seen.texts.back(); });
    seen.texts.clear();
  }
  // The next text another client puts on the clipboard reaches the callback (and nothing
  // before it that is still unseen).
  void expectNext(const std::string& marker) {
    const size_t before = seen.texts.size();
    xclipIn(marker);
    ASSERT_TRUE(runUntil([&] { return seen.texts.size() > before; }));
    EXPECT_EQ(seen.texts.back(), marker);
    EXPECT_EQ(seen.texts.size(), before + 1);
  }

  Seen seen;
  ClipboardMonitor monitor{&seen, x.display()};
};

// Line ends arrive as "\n"; text put on the clipboard is served with "\n", also when it is the
// text seen last, and is not reported back.
TEST_F(ClipboardMonitorTest, LineEndsAndNoEcho) {
  enable();
  xclipIn("a\r\nb");
  ASSERT_TRUE(runUntil([&] { return !seen.texts.empty(); }));
  EXPECT_EQ(seen.texts[0], "a\nb");

  const std::string crlf = "x\r\ny";
  monitor.setText(crlf.data(), static_cast<int>(crlf.size()));
  ASSERT_TRUE(runUntil([&] { return xclipOut() == "x\ny"; }));
  expectNext("marker");
  // xclip offers UTF8_STRING only: STRING answers once the monitor serves the text again.
  monitor.setText("marker", 6);
  ASSERT_TRUE(runUntil([&] { return xclipOut("STRING") == "marker"; }));
  expectNext("next");
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"a\nb", "marker", "next"}));
}

// Accents and emoji both ways, Latin-1 (STRING) from and to clients that know nothing else.
TEST_F(ClipboardMonitorTest, Utf8AndLatin1) {
  enable();
  const std::string text = "Grüße, café, 世界 😀";
  expectNext(text);
  monitor.setText(text.data(), static_cast<int>(text.size()));
  ASSERT_TRUE(runUntil([&] { return xclipOut("STRING") != ""; }));
  EXPECT_EQ(xclipOut(), text);
  EXPECT_EQ(xclipOut("STRING"),
            "Gr\xfc\xdf"
            "e, caf\xe9, ?? ?");

  xclipIn("caf\xe9 \x80", "STRING");
  ASSERT_TRUE(runUntil([&] { return seen.texts.back() == "café €"; }));
}

// A clipboard with no text reports nothing; the next text does.
TEST_F(ClipboardMonitorTest, ImageOnlyIsNotReported) {
  enable();
  xclipIn(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
  // Both xclips start in the background: the text must not take the clipboard first.
  ASSERT_TRUE(runUntil([&] { return xclipOut("TARGETS").find("image/png") != std::string::npos; }));
  expectNext("after the image");
}

// Disabled: nothing is reported and nothing is written; switched off while it serves the
// clipboard's text, the monitor keeps that text on the clipboard.
TEST_F(ClipboardMonitorTest, DisabledMonitorWritesNothingButKeepsItsText) {
  monitor.setText("unseen", 6);
  xclipIn("before");
  ASSERT_TRUE(runUntil([&] { return xclipOut() == "before"; }));

  enable();
  monitor.setText("kept", 4);
  ASSERT_TRUE(runUntil([&] { return xclipOut() == "kept"; }));
  monitor.enable(false);
  EXPECT_FALSE(monitor.enabled());
  monitor.setText("ignored", 7);
  EXPECT_EQ(xclipOut(), "kept");

  monitor.enable(true);
  expectNext("on again");
  EXPECT_EQ(seen.texts, std::vector<std::string>{"on again"});
}

// Texts longer than one request travel in pieces both ways; texts over the cap are refused and
// reported as such, whole or in pieces.
TEST_F(ClipboardMonitorTest, LongTextsBothWaysAndRefusals) {
  enable();
  std::string big(20 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096)
    big[i] = static_cast<char>('a' + (i / 4096) % 26);
  const std::string file = dir.write("big", big);
  xclipInFile(file, "UTF8_STRING");
  ASSERT_TRUE(runUntil([&] { return !seen.texts.empty(); }, 60000));
  EXPECT_TRUE(seen.texts[0] == big) << seen.texts[0].size();

  big[7] = '!';
  monitor.setText(big.data(), static_cast<int>(big.size()));
  std::string out;
  ASSERT_TRUE(runUntil([&] { return (out = xclipOut()).size() > 7 && out[7] == '!'; }, 60000));
  EXPECT_EQ(out.size(), big.size());
  EXPECT_TRUE(out == big);

  plat::test::ParamSetting cap("_MaxClipboardIpcLength", "1000");
  xclipIn(std::string(5000, 'y'));
  ASSERT_TRUE(runUntil([&] { return !seen.refusals.empty(); }));
  EXPECT_EQ(seen.refusals[0], std::make_pair(int64_t{5000}, 1000));
  xclipInFile(file, "UTF8_STRING");
  ASSERT_TRUE(runUntil([&] { return seen.refusals.size() == 2; }, 60000));
  EXPECT_GT(seen.refusals[1].first, 1000);
  EXPECT_EQ(seen.texts.size(), 1u);
}

// The thread itself: a text handler that counts its reads.
struct CountingHandler : ClipboardTextHandler {
  bool readFromClipboard() override {
    ++reads;
    try {
      return ClipboardTextHandler::readFromClipboard();
    } catch (OpenClipboardFail& e) {
      std::lock_guard<std::mutex> l(m);
      failures.push_back(e.str());
      throw;
    } catch (plat::Exception& e) {
      std::lock_guard<std::mutex> l(m);
      others.push_back(e.typeName());
      throw;
    }
  }
  std::atomic<int> reads{0};
  std::mutex m;
  std::vector<std::string> failures;
  std::vector<std::string> others;
};

class ClipboardThreadTest : public ClipboardX {
 protected:
  void SetUp() override {
    ClipboardX::SetUp();
    if (IsSkipped()) return;
    thread.addRemoveHandler(&handler, true);
    immediate.bind(&thread);
    thread.start();
    // A change made before the thread listens would go unseen.
    syncWith([&] { return text(); });
    handler.reads = 0;
  }
  std::string text() { return handler.take().text.value_or(""); }

  // The thread goes first: its passes call the handler and the delay.
  ClipboardThread::ImmediateCallback immediate;
  CountingHandler handler;
  ClipboardThread thread{&immediate, x.display()};
};

// A burst of new owners within the delay gives one read pass; a clipboard without text sets the
// unclaimed event.
TEST_F(ClipboardThreadTest, BurstGivesOnePassAndNoTextIsUnclaimed) {
  TestOwner owner(x.display(), true);
  owner.take(6, "last");
  ASSERT_TRUE(runUntil([&] { return text() == "last"; }));
  xclipIn("marker");
  ASSERT_TRUE(runUntil([&] { return text() == "marker"; }));
  EXPECT_EQ(handler.reads.load(), 2);
  EXPECT_EQ(owner.requests(), 1);

  EXPECT_FALSE(thread.unclaimedEvent().isSet());
  xclipIn("GIF89a", "image/gif");
  ASSERT_TRUE(runUntil([&] { return thread.unclaimedEvent().isSet(); }));
  EXPECT_EQ(text(), "marker");
}

// An owner that never answers: the read fails naming it, is tried twice more, then waits for the
// next change.
TEST_F(ClipboardThreadTest, SilentOwnerIsRetriedTwice) {
  TestOwner owner(x.display(), false);
  owner.take(1, "never");
  ASSERT_TRUE(runUntil([&] {
    std::lock_guard<std::mutex> l(handler.m);
    return handler.failures.size() == 3;
  }));
  // Longer than the longest retry delay.
  io::test::runFor(manager, 600);
  EXPECT_EQ(handler.reads.load(), 3);
  EXPECT_EQ(owner.requests(), 3);
  std::lock_guard<std::mutex> l(handler.m);
  EXPECT_EQ(handler.failures[0].rfind(
                "ConvertSelection [owner pid " + std::to_string(getpid()) + "]: ", 0),
            0u)
      << handler.failures[0];
}

// Stopping while a read waits for an owner ends the read at once: the thread is joined, not
// left behind.
TEST_F(ClipboardThreadTest, StopEndsAWaitingRead) {
  TestOwner owner(x.display(), false);
  owner.take(1, "never");
  ASSERT_TRUE(runUntil([&] { return owner.requests() == 1; }));
  EXPECT_TRUE(thread.stop());
  std::lock_guard<std::mutex> l(handler.m);
  EXPECT_TRUE(handler.failures.empty());
  EXPECT_EQ(handler.others, std::vector<std::string>{"Stopped"});
}

}  // namespace
}  // namespace ui
