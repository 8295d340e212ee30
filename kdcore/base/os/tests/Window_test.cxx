/*
 * Exercises how os::Window routes a message: the thread handlers added through the static
 * addThreadMsgHandler are asked first, in the order they were added, then any step specific to the
 * message (command, notify, parent notify, scroll, wheel), and then handleMessage on the thread
 * handlers and on the window's own handler. The first handler that returns true ends the dispatch,
 * and its LResult is what the send returns. Each Recorder appends "<name>.<operation>" to the
 * fixture's shared log, so a test states the routing as the expected log. Later tests cover
 * creation, subclassing, timer filtering, posting and a ThreadWindow running on its own thread.
 */
#include <os/Window.h>

#include <plat/TimerManager.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using os::Hwnd;
using os::LResult;
using os::Window;

// Records every question it is asked as "<name>.<operation>" and takes those it is told to.
struct Recorder : Window::MsgHandler {
  // The log is held by reference, so the vector must outlive the recorder; each test uses the
  // fixture's log.
  Recorder(const char* n, std::vector<std::string>& l) : name(n), log(l) {}

  // The entry is logged before onAsk runs, so a callback already finds its own entry at
  // log.back(). An empty take matches no operation, so by default every question is declined and
  // the dispatch goes on.
  bool note(const char* op, LResult& result) {
    log.push_back(name + "." + op);
    if (onAsk) onAsk();
    if (take == op) {
      result = answer;
      return true;
    }
    return false;
  }
  // The control, code and id are kept so that tests can check how WM_COMMAND is split: a wParam of
  // (3 << 16) | 5 arrives as code 3 and id 5.
  bool handleCommand(Window* control, int code, int id, Hwnd, LResult& r) override {
    lastControl = control;
    lastCode = code;
    lastId = id;
    return note("command", r);
  }
  bool handleNotify(Window* control, os::NmHdr*, LResult& r) override {
    lastControl = control;
    return note("notify", r);
  }
  bool handleParentNotify(Window*, os::NmHdr*, LResult& r) override {
    return note("parentNotify", r);
  }
  bool handleScroll(Window* bar, int, LResult& r) override {
    lastControl = bar;
    return note("scroll", r);
  }
  bool handleMouseWheel(Window* scrollable, Window* under, unsigned, os::WParam,
                        LResult& r) override {
    lastControl = scrollable;
    lastUnder = under;
    return note("wheel", r);
  }
  // Only the probe and the messages the tests send are logged, so creation and other system
  // messages stay out of the expected orders.
  bool handleMessage(Window* w, Hwnd, unsigned msg, os::WParam, os::LParam, LResult& r) override {
    if (msg != kProbe && msg != os::WM_COMMAND && msg != os::WM_NOTIFY && msg != os::WM_VSCROLL &&
        msg != os::WM_TIMER && msg != os::WM_MOUSEWHEEL)
      return false;
    lastWindow = w;
    return note("message", r);
  }

  // A private message number that only these handlers answer.
  static constexpr unsigned kProbe = os::WM_USER + 7;
  std::string name;
  std::vector<std::string>& log;
  std::string take;
  LResult answer = 0;
  std::function<void()> onAsk;
  Window* lastControl = nullptr;
  Window* lastUnder = nullptr;
  Window* lastWindow = nullptr;
  // -1 marks "not asked yet".
  int lastCode = -1, lastId = -1;
};

class WindowTest : public ::testing::Test {
 protected:
  // Thread handlers are registered on Window itself and not on this fixture, so each one added
  // here is removed again before the next test.
  void TearDown() override {
    for (Recorder* r : threadHandlers)
      Window::addThreadMsgHandler(r, false);
  }
  void addThreadHandler(Recorder& r) {
    Window::addThreadMsgHandler(&r, true);
    threadHandlers.push_back(&r);
  }

  std::vector<std::string> log;
  std::vector<Recorder*> threadHandlers;
};

// The handler's first two messages must be WM_NCCREATE and then WM_CREATE, which shows the object
// is hooked before creation completes. After destroyWindow, the map from handle to object no
// longer finds the handle.
TEST_F(WindowTest, CreationHooksTheWindowFromNcCreateOn) {
  struct Creation : Window::MsgHandler {
    bool handleMessage(Window* w, Hwnd, unsigned msg, os::WParam, os::LParam, LResult&) override {
      seen.push_back(msg);
      EXPECT_NE(w, nullptr);
      return false;
    }
    std::vector<unsigned> seen;
  } handler;
  Window w(&handler);
  w.create(nullptr, "title", 0, 0, 0, 10, 10);
  ASSERT_NE(w.getHwnd(), 0u);
  EXPECT_TRUE(w.isOwned());
  EXPECT_EQ(Window::fromHwnd(w.getHwnd()), &w);
  EXPECT_TRUE(w.isClass("os::Window"));
  EXPECT_EQ(w.getPrevWndProc(), os::safeDefWindowProc);
  ASSERT_GE(handler.seen.size(), 2u);
  EXPECT_EQ(handler.seen[0], os::WM_NCCREATE);
  EXPECT_EQ(handler.seen[1], os::WM_CREATE);
  EXPECT_STREQ(w.getText(false), "title");

  Hwnd hwnd = w.getHwnd();
  w.destroyWindow();
  EXPECT_FALSE(os::isWindow(hwnd));
  EXPECT_EQ(Window::fromHwnd(hwnd), nullptr);
}

// A failed CreateWindowEx throws plat::SystemException naming the call, and the object keeps a
// zero handle.
TEST_F(WindowTest, UnknownClassThrowsAndLeavesTheObjectEmpty) {
  Window w;
  try {
    w.create("no such class", nullptr, 0, 0, 0, 1, 1);
    FAIL();
  } catch (const plat::SystemException& e) {
    EXPECT_NE(std::string(e.str()).find("CreateWindowEx"), std::string::npos);
  }
  EXPECT_EQ(w.getHwnd(), 0u);
}

// Both thread handlers are asked before the window's handler. Once b takes the probe, own is never
// asked, and b's 42 becomes the result of the send.
TEST_F(WindowTest, ThreadHandlersComeBeforeTheWindowAndTheFirstTakerEndsTheMessage) {
  Recorder a("a", log), b("b", log), own("own", log);
  addThreadHandler(a);
  addThreadHandler(b);
  Window w(&own);
  w.create(nullptr, nullptr, 0, 0, 0, 1, 1);

  EXPECT_EQ(os::sendMessage(w.getHwnd(), Recorder::kProbe, 0, 0), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"a.message", "b.message", "own.message"}));
  EXPECT_EQ(own.lastWindow, &w);

  log.clear();
  b.take = "message";
  b.answer = 42;
  EXPECT_EQ(os::sendMessage(w.getHwnd(), Recorder::kProbe, 0, 0), 42);
  EXPECT_EQ(log, (std::vector<std::string>{"a.message", "b.message"}));
}

// When lParam holds a control's handle, the command step asks that control's handler after the
// thread's. The message step then asks the thread handler and the receiving parent.
TEST_F(WindowTest, CommandsGoToTheControlThenToTheReceivingWindow) {
  Recorder thread("thread", log), parentH("parent", log), controlH("control", log);
  addThreadHandler(thread);
  Window parent(&parentH), control(&controlH);
  parent.create(nullptr, nullptr, 0, 0, 0, 100, 100);
  control.createHiddenChild(parent.getHwnd(), 0, 0, rfb::Rect(0, 0, 10, 10), 5);

  // From a control: the control's own handler is asked after the thread's.
  os::sendMessage(parent.getHwnd(), os::WM_COMMAND, (3 << 16) | 5,
                  static_cast<os::LParam>(control.getHwnd()));
  EXPECT_EQ(log, (std::vector<std::string>{"thread.command", "control.command", "thread.message",
                                           "parent.message"}));
  EXPECT_EQ(thread.lastCode, 3);
  EXPECT_EQ(thread.lastId, 5);

  // From a menu (lParam 0): no control, and the receiving window's own handler is asked.
  log.clear();
  // Made non-null so that the null checked below shows the dispatch wrote it.
  thread.lastControl = &parent;
  os::sendMessage(parent.getHwnd(), os::WM_COMMAND, 9, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"thread.command", "parent.command", "thread.message",
                                           "parent.message"}));
  EXPECT_EQ(thread.lastControl, nullptr);
  EXPECT_EQ(parentH.lastControl, nullptr);
  EXPECT_EQ(parentH.lastId, 9);

  // The window that takes it ends the message there.
  log.clear();
  parentH.take = "command";
  parentH.answer = 7;
  EXPECT_EQ(os::sendMessage(parent.getHwnd(), os::WM_COMMAND, 10, 0), 7);
  EXPECT_EQ(log, (std::vector<std::string>{"thread.command", "parent.command"}));
}

// For NM_CUSTOMDRAW the notify step goes to the handler of the control named in hdr.hwndFrom, and
// the parent-notify step runs only while nobody has taken the message.
TEST_F(WindowTest, CustomDrawReachesParentNotifyOnlyWhenNoNotifyHandlerTookIt) {
  Recorder thread("thread", log), controlH("control", log), parentH("parent", log);
  addThreadHandler(thread);
  Window parent(&parentH), control(&controlH);
  parent.create(nullptr, nullptr, 0, 0, 0, 100, 100);
  control.createHiddenChild(parent.getHwnd(), 0, 0, rfb::Rect(0, 0, 10, 10), 1);
  // The fields are, in order, the sending control's handle, its id and the notification code.
  os::NmHdr hdr{control.getHwnd(), 1, os::NM_CUSTOMDRAW};
  auto send = [&] {
    return os::sendMessage(parent.getHwnd(), os::WM_NOTIFY, 0, reinterpret_cast<os::LParam>(&hdr));
  };

  controlH.take = "parentNotify";
  controlH.answer = 4;
  EXPECT_EQ(send(), 4);
  EXPECT_EQ(log, (std::vector<std::string>{"thread.notify", "control.notify", "thread.parentNotify",
                                           "control.parentNotify"}));

  log.clear();
  thread.take = "notify";
  thread.answer = 7;
  EXPECT_EQ(send(), 7);
  EXPECT_EQ(log, (std::vector<std::string>{"thread.notify"}));

  // Another code never reaches handleParentNotify.
  log.clear();
  thread.take.clear();
  // Any code other than NM_CUSTOMDRAW: the notify step is followed directly by the message step.
  hdr.code = -2;
  send();
  EXPECT_EQ(log, (std::vector<std::string>{"thread.notify", "control.notify", "thread.message",
                                           "parent.message"}));
}

// No thread handlers are added here. A WM_VSCROLL with lParam 0 comes from the window's own scroll
// bar and goes straight to the message step. One carrying a bar's handle first asks that bar's
// handler.
TEST_F(WindowTest, OwnScrollBarsSkipTheScrollStep) {
  Recorder own("own", log), barH("bar", log);
  Window w(&own), bar(&barH);
  w.create(nullptr, nullptr, 0, 0, 0, 100, 100);
  bar.createHiddenChild(w.getHwnd(), 0, 0, rfb::Rect(0, 90, 100, 100), 2);

  os::sendMessage(w.getHwnd(), os::WM_VSCROLL, 1, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"own.message"}));

  log.clear();
  os::sendMessage(w.getHwnd(), os::WM_VSCROLL, 1, static_cast<os::LParam>(bar.getHwnd()));
  EXPECT_EQ(log, (std::vector<std::string>{"bar.scroll", "own.message"}));
}

// The wheel is sent to `other`, yet the scrollable window is found from the pointer position
// packed in lParam. (140, 140) is (40, 40) in top and (30, 30) in scrolled, which is inside
// child's rectangle. (105, 105) is (5, 5) in top, which is outside scrolled.
TEST_F(WindowTest, TheWheelGoesToTheScrollableWindowUnderThePointer) {
  Recorder thread("thread", log);
  addThreadHandler(thread);
  Window top, scrolled, child, other;
  top.create(nullptr, nullptr, os::WS_VISIBLE, 100, 100, 400, 400);
  scrolled.createChild("os::Window", top.getHwnd(), nullptr, os::WS_VSCROLL, 0,
                       rfb::Rect(10, 10, 210, 210), 1);
  child.createChild("os::Window", scrolled.getHwnd(), nullptr, 0, 0, rfb::Rect(20, 20, 60, 60), 2);
  other.create(nullptr, nullptr, os::WS_VISIBLE, 1000, 1000, 10, 10);

  // The pointer at (140, 140) lies over the child; the keyboard focus plays no part.
  auto wheelAt = [&](int x, int y) {
    // Both are reset to `other` before each send, so the expectations show that the dispatch
    // overwrote them.
    thread.lastControl = thread.lastUnder = &other;
    // The high word of wParam holds the wheel delta, 120. lParam packs y in its high word and x in
    // its low word.
    os::sendMessage(other.getHwnd(), os::WM_MOUSEWHEEL, 120 << 16, (y << 16) | x);
  };
  wheelAt(140, 140);
  EXPECT_EQ(thread.lastControl, &scrolled);
  EXPECT_EQ(thread.lastUnder, &child);

  // Outside every scrollable window.
  wheelAt(105, 105);
  EXPECT_EQ(thread.lastControl, nullptr);
  EXPECT_EQ(thread.lastUnder, &top);
}

// A removal made during a dispatch takes effect at once: c is skipped in the same dispatch even
// though it comes after a. A handler added during a dispatch is asked only from the next one on.
TEST_F(WindowTest, HandlersRemovedDuringADispatchAreNotAskedAgain) {
  Recorder a("a", log), b("b", log), c("c", log), late("late", log), own("own", log);
  addThreadHandler(a);
  addThreadHandler(b);
  addThreadHandler(c);
  Window w(&own);
  w.create(nullptr, nullptr, 0, 0, 0, 1, 1);

  // a removes c and itself, and adds a handler: only b and the window follow.
  a.onAsk = [&] {
    Window::addThreadMsgHandler(&c, false);
    Window::addThreadMsgHandler(&a, false);
    Window::addThreadMsgHandler(&late, true);
    threadHandlers.push_back(&late);
  };
  os::sendMessage(w.getHwnd(), Recorder::kProbe, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"a.message", "b.message", "own.message"}));

  // The next dispatch asks the added one.
  log.clear();
  os::sendMessage(w.getHwnd(), Recorder::kProbe, 0, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"b.message", "late.message", "own.message"}));
}

// Trace of the log: outer a, then inner a, whose callback removes b, then inner a again, then
// inner own. The outer dispatch then asks its second a and skips b, which the inner removal also
// took out of the outer list, then asks own.
TEST_F(WindowTest, ARemovalReachesEveryNestedDispatch) {
  Recorder a("a", log), b("b", log), own("own", log);
  addThreadHandler(a);
  // Both entries stay in the list and are asked one after the other.
  addThreadHandler(a);  // the same handler twice: both go
  addThreadHandler(b);
  Window w(&own);
  w.create(nullptr, nullptr, 0, 0, 0, 1, 1);
  bool nested = false;
  a.onAsk = [&] {
    if (nested) {
      Window::addThreadMsgHandler(&b, false);
      return;
    }
    nested = true;
    os::sendMessage(w.getHwnd(), Recorder::kProbe, 0, 0);
  };
  os::sendMessage(w.getHwnd(), Recorder::kProbe, 0, 0);
  // The outer dispatch had a, a, b left; the inner one removed b from it too.
  EXPECT_EQ(log, (std::vector<std::string>{"a.message", "a.message", "a.message", "own.message",
                                           "a.message", "own.message"}));
}

// IsSafeWM refuses only a WM_TIMER whose lParam is non-zero. A zero timer lParam, or any other
// message with that lParam, passes. A refused message never reaches a handler: the log stays empty
// and 0 is returned.
TEST_F(WindowTest, ATimerWithACallbackAddressIsRefused) {
  Recorder own("own", log);
  Window w(&own);
  w.create(nullptr, nullptr, 0, 0, 0, 1, 1);
  EXPECT_FALSE(os::IsSafeWM(w.getHwnd(), os::WM_TIMER, 1, 0x1234));
  EXPECT_TRUE(os::IsSafeWM(w.getHwnd(), os::WM_TIMER, 1, 0));
  EXPECT_TRUE(os::IsSafeWM(w.getHwnd(), os::WM_COMMAND, 1, 0x1234));

  // Nobody takes it: the default procedure refuses it with 0 (and logs).
  EXPECT_EQ(os::safeDefWindowProc(w.getHwnd(), os::WM_TIMER, 1, 0x1234), 0);
  plat::Msg msg;
  msg.message = os::WM_TIMER;
  msg.window = w.getHwnd();
  msg.lParam = 0x1234;
  EXPECT_EQ(os::safeDispatchMessage(msg), 0);
  EXPECT_TRUE(log.empty());
  msg.lParam = 0;
  os::safeDispatchMessage(msg);
  EXPECT_EQ(log, (std::vector<std::string>{"own.message"}));
}

// A window of the class with no object behind it still reaches the thread handlers, which get a
// null Window*, and then the default procedure.
TEST_F(WindowTest, AWindowWithoutAnObjectGoesToTheThreadHandlersAndTheDefault) {
  Recorder thread("thread", log);
  addThreadHandler(thread);
  // A window of the class made without an object: not in the map.
  Hwnd hwnd = os::createWindowEx(0, "os::Window", 0, nullptr, 0, 0, 0, 1, 1, 0, 0, nullptr);
  // Creation fails while the class is not yet registered, and creating any Window registers it.
  if (!hwnd) {
    Window first;  // registers the class
    first.create(nullptr, nullptr, 0, 0, 0, 1, 1);
    hwnd = os::createWindowEx(0, "os::Window", 0, nullptr, 0, 0, 0, 1, 1, 0, 0, nullptr);
  }
  ASSERT_NE(hwnd, 0u);
  // A non-null marker that is never dereferenced, so the null expected below shows the dispatch
  // wrote it.
  thread.lastWindow = reinterpret_cast<Window*>(1);
  EXPECT_EQ(os::sendMessage(hwnd, Recorder::kProbe, 0, 0), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"thread.message"}));
  EXPECT_EQ(thread.lastWindow, nullptr);

  // A wrapper that neither owns nor handles leaves the window alone.
  {
    // Wrapping a handle with ownership false neither maps it nor destroys it. With ownership true,
    // the wrapper's destructor destroys the window.
    Window wrapper(hwnd, false);
    EXPECT_EQ(Window::fromHwnd(hwnd), nullptr);
  }
  EXPECT_TRUE(os::isWindow(hwnd));
  { Window owner(hwnd, true); }
  EXPECT_FALSE(os::isWindow(hwnd));
}

TEST_F(WindowTest, SubclassingRoutesAnotherClassAndRestoresItsProcedure) {
  // Static because the procedure must be a captureless lambda, convertible to a plain function
  // pointer.
  static std::vector<unsigned> plain;
  plain.clear();
  os::ClassAtom atom = Window::registerClass(
      "WindowTest.plain",
      [](Hwnd h, unsigned m, os::WParam w, os::LParam l) -> LResult {
        plain.push_back(m);
        return os::defWindowProc(h, m, w, l);
      },
      0, false);
  {
    Recorder own("own", log);
    Window w(&own);
    // Creating an object window of another class subclasses it: the window procedure becomes
    // os::windowProc, and messages nobody takes are passed on to the class's own procedure.
    w.create("WindowTest.plain", nullptr, 0, 0, 0, 1, 1);
    EXPECT_EQ(Window::fromHwnd(w.getHwnd()), &w);
    EXPECT_EQ(os::getWindowProc(w.getHwnd()), os::windowProc);
    // Cleared after creation so that only the probe's passage remains.
    plain.clear();
    os::sendMessage(w.getHwnd(), Recorder::kProbe, 0, 0);
    // Not taken by the handler: chained to the class's own procedure.
    EXPECT_EQ(log, (std::vector<std::string>{"own.message"}));
    EXPECT_EQ(plain, (std::vector<unsigned>{Recorder::kProbe}));

    // Hooking a hooked window again, through another object.
    Window second(w.getHwnd(), false);
    // A handle already hooked can be neither subclassed nor registered again through a second
    // object; either attempt fails an assertion.
    EXPECT_DEATH(second.subclass(&own), "wndProc != sWndProc");
    EXPECT_DEATH(Window::registerHwnd(w.getHwnd(), &second, true),
                 "!existing \\|\\| existing == w");
  }
  // The class is still registered after its window is gone, so a second registration under the
  // same name throws.
  EXPECT_THROW(Window::registerClass("WindowTest.plain", os::windowProc, 0, false),
               plat::SystemException);
  Window::unregisterClass(atom);
}

TEST_F(WindowTest, PostedMessagesRunInOrderThroughTheThreadLoop) {
  Recorder own("own", log);
  Window w(&own);
  w.create(nullptr, nullptr, 0, 0, 0, 1, 1);
  ASSERT_TRUE(os::postMessage(w.getHwnd(), Recorder::kProbe, 1, 0));
  // Set after the first post but before any dispatch, so it applies to both posts. Because
  // push_back comes first, log.size() is the entry's position in the log: 1 and then 2.
  own.onAsk = [&] { log.back() += std::to_string(log.size()); };
  ASSERT_TRUE(os::postMessage(w.getHwnd(), Recorder::kProbe, 2, 0));
  EXPECT_TRUE(log.empty());  // a post never runs inside the call

  plat::EventManager events;
  plat::Msg msg;
  int dispatched = 0;
  // Dispatches what the loop returns until getMessage reports nothing more, and counts the
  // messages.
  while (events.getMessage(&msg, 0)) {
    os::dispatchMessage(msg);
    ++dispatched;
  }
  EXPECT_EQ(dispatched, 2);
  EXPECT_EQ(log, (std::vector<std::string>{"own.message1", "own.message2"}));
  // A post to a handle that is not a window fails.
  EXPECT_FALSE(os::postMessage(0x7, Recorder::kProbe, 0, 0));
}

// A hidden window on its own thread that answers sends and records posts.
struct Hidden : os::ThreadWindow::Callback, Window::MsgHandler {
  Window::MsgHandler* createHandler(os::ThreadWindow&) override { return this; }
  void windowCreated(os::ThreadWindow&, Window& w) override {
    w.create(nullptr, "hidden", 0, 0, 0, 0, 0);
    thread = gettid();
  }
  // True only if the window still had its handle when this callback ran.
  void windowDestroyed(os::ThreadWindow&, Window& w) override { destroyedSeen = w.getHwnd() != 0; }
  bool handleMessage(Window*, Hwnd, unsigned msg, os::WParam wParam, os::LParam,
                     LResult& r) override {
    if (msg != Recorder::kProbe) return false;
    r = wParam * 2;
    ranOn = gettid();
    ++count;
    return true;
  }
  // Atomic because the window's thread writes these while the test thread polls them.
  std::atomic<pid_t> thread{0}, ranOn{0};
  std::atomic<int> count{0};
  bool destroyedSeen = false;
};

// The ThreadWindow has no handle until start lets its thread run, so the test polls until
// windowCreated has produced one. The send of 21 returns 42 from the window's thread. The posted
// probe raises count to 2, since the send already counted one. Leaving the block destroys the
// window, after which a send to the dead handle returns 0.
TEST(ThreadWindow, RunsItsWindowOnItsOwnThreadUntilDestroyed) {
  Hidden hidden;
  Hwnd hwnd;
  {
    os::ThreadWindow tw(&hidden, "TestWindow");
    EXPECT_EQ(tw.hwnd(), 0u);  // held at the start gate
    tw.start();
    while (!tw.hwnd())
      usleep(1000);
    hwnd = tw.hwnd();
    EXPECT_FALSE(tw.quitEvent().isSet());

    // A send from another thread waits for the window's thread and returns its answer.
    EXPECT_EQ(os::sendMessage(hwnd, Recorder::kProbe, 21, 0), 42);
    EXPECT_EQ(hidden.ranOn.load(), hidden.thread.load());
    EXPECT_NE(hidden.ranOn.load(), gettid());
    os::postMessage(hwnd, Recorder::kProbe, 1, 0);
    while (hidden.count < 2)
      usleep(1000);
    EXPECT_EQ(os::getWindowThreadProcessId(hwnd, nullptr), hidden.thread.load());
    // Only the window's thread may destroy it.
    EXPECT_FALSE(os::destroyWindow(hwnd));
  }
  EXPECT_TRUE(hidden.destroyedSeen);
  EXPECT_FALSE(os::isWindow(hwnd));
  EXPECT_EQ(os::sendMessage(hwnd, Recorder::kProbe, 1, 0), 0);
}

// Destroying a ThreadWindow that was never started ends without windowCreated ever running, so no
// thread id is recorded.
TEST(ThreadWindow, ANeverStartedThreadEndsQuietly) {
  Hidden hidden;
  { os::ThreadWindow tw(&hidden, "Unstarted"); }
  EXPECT_EQ(hidden.thread.load(), 0);
}

}  // namespace
