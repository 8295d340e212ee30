// The start and connected dialogs as a person sees them under a window manager, in every
// language of the program, on a screen of 1280 x 800 and one of 800 x 600: each page stays on
// the work area (also after it grew, and when the window manager answered late), a row's buttons
// keep the layout's spacing and no text is cut, a field's hint neither. The screenshots are kept
// beside the test program for a person to look at.

#include <nbSvr/SUiModuleNbSvr.h>

#include <fops/FopsMsgs.h>
#include <nbSvr/SessionMsgs.h>
#include <nbSvr/UiConnectedDlg.h>
#include <nbSvr/UiStartDlg.h>

#include <chat2/ChatMsgs.h>
#include <chat2/SUiModuleChat2.h>
#include <chat2/server/SModuleChat2.h>
#include <chat2/tests/ChatTestApp.h>

#include <score/Mode.h>
#include <score/tests/CoreFixture.h>
#include <smisc/ModuleStateRegistry.h>

#include <mui/tests/GtkFixture.h>
#include <ui/AppLoop.h>
#include <ui/Fonts.h>

#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <os/HandleIo.h>
#include <os/PersistentStoreFile.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/TempDir.h>
#include <plat/time.h>
#include <rdr/FramedOutStream.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nbSvr {
namespace {

using score::test::shortText;

// The connected dialog of a session, with the chat beside it, as the user interface shows it.
struct Connected {
  explicit Connected(io::FdManager* loop) : app(loop), chat(&app), module(&app, &chat, &factory) {
    app.send(sessionmsg::kShowConnected);
    if (auto* connected = static_cast<UiConnectedDlg*>(module.connectedDlg()))
      dialog = connected->getElement();
  }
  chat2::test::App app;
  chat2::SUiModuleChat2 chat;
  MuiDlgFactory factory;
  SUiModuleNbSvr module;
  mui::MuDialog* dialog = nullptr;
};

// The server's chat as in a process of its own: a core on a thread of its own with the chat's
// module, which saves the history to a folder store on disk, and the server's end of the user
// interface's channel over a socket. It shows the connected dialog, and on burst() hands the
// technician's messages to the chat as the viewer's connection hands over what it read at once.
class ChatServer {
 public:
  explicit ChatServer(int uiFd) : thread_([this, uiFd] { run(uiFd); }) {}
  ~ChatServer() {
    stop_ = true;
    thread_.join();
  }
  ChatServer(const ChatServer&) = delete;
  ChatServer& operator=(const ChatServer&) = delete;

  void burst(int count) { burst_ = count; }

 private:
  void run(int uiFd) {
    score::test::CoreOnLoop server;
    plat::test::TempDir dir;
    os::PersistentStoreFile store(dir.path().c_str());
    smisc::ModuleStateRegistry registry(&store);
    smisc::ModuleStateRegistry::setForCore(&server.core, &registry);
    auto* feature = new chat2::SFeatureChat2(&server.manager);
    server.attach();
    io::MsgIpc* ui = server.core.getUiIpc();
    ui->accept(new os::HandleIo(uiFd));
    ui->writeMsg(sessionmsg::kShowConnected).endMsg(true);
    auto* chat = static_cast<chat2::SModuleChat2*>(feature->findModule(&server.core));
    while (!stop_) {
      for (int i = 0, count = burst_.exchange(0); i < count; ++i)
        chat->viewerMsg(("Message " + std::to_string(i) + " of the burst").c_str());
      server.loop.getMessage(nullptr, 10);
    }
    // The modules go before the registry they save to.
    server.manager.attachCore(&server.core, false);
    smisc::ModuleStateRegistry::setForCore(&server.core, nullptr);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> burst_{0};
  std::thread thread_;
};

class DialogsOnScreen : public mui::test::GtkTest {
 protected:
  // The middle of an element, on the screen.
  static mui::Point centre(mui::MuElement* e) {
    GtkWidget* w = mui::test::widgetOf(e);
    return mui::test::screenPoint(w, gtk_widget_get_allocated_width(w) / 2,
                                  gtk_widget_get_allocated_height(w) / 2);
  }

  void SetUp() override {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    GtkTest::SetUp();
  }
  void TearDown() override {
    ui::testing::setScreenSize(1024, 768);
    score::setMode(score::kModeUser);
    GtkTest::TearDown();
  }

  // The screen at that size, once the window manager's work area follows it.
  bool screenOf(int width, int height) {
    if (!ui::testing::setScreenSize(width, height)) return false;
    return runUntil([&] { return ui::primaryWorkArea() == rfb::Rect(0, 0, width, height); });
  }

  // Once the window shows and GTK and the window manager have nothing left to do: whether all of
  // the window is on the work area, and what cannot be read in it.
  std::vector<std::string> faultsWhenSettled(mui::MuDialog* dialog, const std::string& png) {
    GtkWidget* window = mui::test::widgetOf(dialog);
    if (!drawnWhenSettled(dialog)) return {"the window was never drawn"};
    if (!placedWhenSettled(dialog))
      return {"the window manager did not settle the window within " +
              std::to_string(plat::test::kWaitCapMs) + " ms"};
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
    const rfb::Rect area = ui::primaryWorkArea();
    std::vector<std::string> faults;
    if (frame.x < area.x1 || frame.y < area.y1 || frame.x + frame.width > area.x2 ||
        frame.y + frame.height > area.y2)
      faults.push_back("the window at " + std::to_string(frame.x) + "," + std::to_string(frame.y) +
                       " " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                       " is not on the work area");
    // A layout the window manager's last configuration asked for may still be on its way.
    std::vector<std::string> layout;
    runUntil([&] {
      layout = mui::test::layoutFaults(dialog);
      return layout.empty();
    });
    faults.insert(faults.end(), layout.begin(), layout.end());
    ui::testing::screenshot(png);
    return faults;
  }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines)
    all += line + "\n";
  return all;
}

// The session at work, as the connected dialog shows it at its tallest: in progress, a file
// transfer and a conversation in the chat, the technician typing.
void sessionAtWork(chat2::test::App& app) {
  app.send(sessionmsg::kShowMsg, shortText("Session in progress...") + shortText("") + '\0' + '\0' +
                                     shortText("") + shortText("") + shortText(""));
  app.send(fops::kFopsNotification, std::string(1, '\1') + std::string(4, '\0'));
  const uint64_t t0 = static_cast<uint64_t>(plat::makeTime(2026, 12, 14, 9, 30, 0));
  app.sendMsg(t0, chat2::ChatMsg::Viewer, "Hello, can you see my cursor?");
  app.sendMsg(t0 + 600000000, chat2::ChatMsg::Local, "Yes, I can.");
  app.send(chat2::uimsg::kPendingChanged, "\x01");
}

TEST_F(DialogsOnScreen, EveryPageFitsInEveryLanguage) {
  struct Screen {
    int width, height;
  };
  for (Screen screen : {Screen{1280, 800}, Screen{800, 600}}) {
    ASSERT_TRUE(screenOf(screen.width, screen.height));
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    for (const char* language : {"en", "de", "es", "fr", "pt"}) {
      SCOPED_TRACE(size + " " + language);
      loc::LocaleSetter locale(language);
      const std::string png = std::string("nbSvr_") + language + "_" + size + "_";
      chat2::test::App app(&loop->fdManager());
      chat2::SUiModuleChat2 chat(&app);
      MuiDlgFactory factory;
      SUiModuleNbSvr module(&app, &chat, &factory);

      app.send(sessionmsg::kPromptCode);
      auto* start = static_cast<UiStartDlg*>(module.startDlg());
      ASSERT_TRUE(start);
      // The field empty, its hint shows.
      EXPECT_EQ(joined(faultsWhenSettled(start->getElement(), png + "code.png")), "");

      app.send(sessionmsg::kShowMsg, shortText("Connecting...") + shortText("") + '\0' + '\0' +
                                         shortText("Ann Example") +
                                         shortText(std::string(38, 'a') + "@support.example") +
                                         shortText("Support & Co"));
      app.send(sessionmsg::kConfirmConnect);
      EXPECT_EQ(joined(faultsWhenSettled(start->getElement(), png + "confirm.png")), "");

      app.send(sessionmsg::kSetMode, std::string(1, '\1'));
      app.send(sessionmsg::kShowConnected);
      auto* connected = static_cast<UiConnectedDlg*>(module.connectedDlg());
      ASSERT_TRUE(connected);
      sessionAtWork(app);
      EXPECT_EQ(joined(faultsWhenSettled(connected->getElement(), png + "connected.png")), "");
      score::setMode(score::kModeUser);
    }
  }
}

// On a machine too busy to run the window manager at once, the connected dialog is placed,
// shown and grows with the session before the window manager has framed it; the window manager
// then answers all that at once. The dialog still ends all on the work area.
TEST_F(DialogsOnScreen, TheConnectedDialogEndsOnTheWorkAreaWhenTheWindowManagerIsLate) {
  loc::LocaleSetter french("fr");
  for (rfb::Point screen : {rfb::Point(1280, 800), rfb::Point(800, 600)}) {
    const std::string size = std::to_string(screen.x) + "x" + std::to_string(screen.y);
    SCOPED_TRACE(size);
    ASSERT_TRUE(screenOf(screen.x, screen.y));
    std::optional<ui::testing::WindowManagerStopped> late(std::in_place);
    ASSERT_TRUE(late->stopped());
    Connected session(&loop->fdManager());
    ASSERT_TRUE(session.dialog);
    session.app.send(sessionmsg::kSetMode, std::string(1, '\1'));
    sessionAtWork(session.app);
    // All that GTK has to ask of the window manager is asked before it goes on.
    ASSERT_TRUE(runUntil([] { return !g_main_context_pending(nullptr); }));
    settle();
    late.reset();
    EXPECT_EQ(joined(faultsWhenSettled(session.dialog, "nbSvr_connected_late_" + size + ".png")),
              "");
    // Where it was placed: in the top right corner, no farther from either edge than the margin.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gtk_widget_get_window(mui::test::widgetOf(session.dialog)),
                                 &frame);
    const rfb::Rect area = ui::primaryWorkArea();
    const int margin = ui::scaleByPpmm(15);
    EXPECT_TRUE(area.x2 - (frame.x + frame.width) <= margin && frame.y - area.y1 <= margin)
        << "the frame at " << frame.x << "," << frame.y << " " << frame.width << "x"
        << frame.height;
    score::setMode(score::kModeUser);
  }
}

// The technician floods the chat: a thousand messages and one of 4096 bytes without a blank
// arrive at once. The dialog still answers a person's clicks (the chat's arrow, End Session), the
// panel holds what the history holds, and the long word wraps inside the panel.
TEST_F(DialogsOnScreen, TheConnectedDialogAnswersWhileTheChatFloods) {
  loc::LocaleSetter english("en");
  Connected session(&loop->fdManager());
  ASSERT_TRUE(session.dialog);
  chat2::test::App& app = session.app;
  chat2::SUiModuleChat2& chat = session.chat;
  mui::MuDialog* dialog = session.dialog;
  mui::MuElement* arrow = dialog->findById("arrowBtn");
  mui::MuElement* stop = dialog->findById("stopBtn");
  ASSERT_TRUE(arrow && stop);
  ASSERT_TRUE(shown(dialog, mui::test::widgetOf(arrow)));
  app.heard();

  const uint64_t t0 = static_cast<uint64_t>(plat::makeTime(2026, 12, 14, 9, 30, 0));
  std::string word;
  for (int i = 0; i < chat2::kMaxTextLength; ++i)
    word += static_cast<char>('a' + i % 26);
  for (int i = 0; i < 1000; ++i) {
    app.writeMsg(t0 + i * 10000000ull, chat2::ChatMsg::Viewer,
                 ("Message " + std::to_string(i) + " of the flood").c_str());
    if (i == 500) app.writeMsg(t0 + i * 10000000ull, chat2::ChatMsg::Viewer, word.c_str());
  }
  // The first messages open the chat; a click on its arrow closes it.
  ASSERT_TRUE(runUntil([&] { return dialog->findById("chat")->isShown(); }));
  ASSERT_EQ(moveTo(centre(arrow)), 0);
  ASSERT_EQ(xdotool("click 1"), 0);
  EXPECT_TRUE(runUntil([&] { return !dialog->findById("chat")->isShown(); }));
  ASSERT_EQ(moveTo(centre(stop)), 0);
  ASSERT_EQ(xdotool("click 1"), 0);
  EXPECT_TRUE(runUntil([&] {
    for (const std::string& msg : app.heard())
      if (msg == sessionmsg::kStopClicked) return true;
    return false;
  }));

  // Everything arrived; the panel keeps the newest of it, as the history does.
  ASSERT_TRUE(
      runUntil([&] { return chat.gui()->markup().find("Message 999 ") != std::string::npos; }));
  const std::string shown = chat.gui()->markup();
  EXPECT_EQ(shown.find("Message 0 "), std::string::npos);
  EXPECT_NE(shown.find("Message 501 "), std::string::npos);
  EXPECT_NE(shown.find(word.substr(word.size() - 40)), std::string::npos);

  // Opened again, the long word wraps inside the panel: nothing of it is cut.
  ASSERT_EQ(moveTo(centre(arrow)), 0);
  ASSERT_EQ(xdotool("click 1"), 0);
  ASSERT_TRUE(runUntil([&] { return dialog->findById("chat")->isShown(); }));
  ASSERT_TRUE(drawnWhenSettled(dialog));
  EXPECT_EQ(joined(mui::test::layoutFaults(dialog)), "");
  ui::testing::screenshot("nbSvr_connected_chat_flood.png");
}

// A person clicks the chat's arrow at every point of a burst of 1,000 messages, the button
// going down while one part of the burst is shown and laid out and up while the next is: every
// click is heard and turns the chat over, a click that closes it keeping it closed for the rest
// of the burst, which was on its way already; a message written after opens the chat again.
TEST_F(DialogsOnScreen, AClickOnTheArrowHoldsAtEveryPointOfABurst) {
  loc::LocaleSetter english("en");
  Connected session(&loop->fdManager());
  ASSERT_TRUE(session.dialog);
  chat2::test::App& app = session.app;
  chat2::SUiModuleChat2& chat = session.chat;
  mui::MuDialog* dialog = session.dialog;
  mui::MuElement* arrow = dialog->findById("arrowBtn");
  mui::MuElement* panel = dialog->findById("chat");
  ASSERT_TRUE(arrow && panel);
  ASSERT_TRUE(shown(dialog, mui::test::widgetOf(arrow)));
  // The technician sent the whole burst at once: the server stamped every message before the
  // person's first click, though they reach the dialog a part at a time.
  const uint64_t sent = static_cast<uint64_t>(plat::getSystemTime());
  int written = 0;
  auto write = [&](uint64_t time) {
    app.writeMsg(time, chat2::ChatMsg::Viewer,
                 ("Message " + std::to_string(written++) + " of the burst").c_str());
  };
  write(sent);
  ASSERT_TRUE(runUntil([&] { return panel->isShown(); }));
  struct Clicks : mui::MuObserver {
    void activated(mui::MuElement*) override { ++heard; }
    int heard = 0;
  } clicks;
  arrow->addRemoveObserver(&clicks, true);
  ASSERT_EQ(moveTo(centre(arrow)), 0);

  // The burst arrives a part at a time. The button goes down after one part and up once the
  // next is shown and laid out; once the click is heard, the next part arrives.
  constexpr int kTotal = 1000, kPerPart = 20;
  auto part = [&] {
    for (int i = 0; i < kPerPart && written < kTotal; ++i)
      write(sent);
  };
  auto allShown = [&] {
    return chat.gui()->markup().find("Message " + std::to_string(written - 1) + " ") !=
           std::string::npos;
  };
  int made = 0;
  while (written < kTotal) {
    part();
    ASSERT_EQ(xdotool("mousedown 1"), 0);
    part();
    ASSERT_TRUE(runUntil(allShown));
    ASSERT_EQ(xdotool("mouseup 1"), 0);
    ++made;
    ASSERT_TRUE(runUntil([&] { return clicks.heard >= made; })) << "click " << made;
    part();
    ASSERT_TRUE(runUntil(allShown));
    // Each click turned the chat over, the first closing it.
    EXPECT_EQ(panel->isShown(), made % 2 == 0) << "click " << made << ", message " << written;
  }
  settle();
  EXPECT_EQ(clicks.heard, made);
  arrow->addRemoveObserver(&clicks, false);
  ASSERT_TRUE(drawnWhenSettled(dialog));
  ui::testing::screenshot("nbSvr_chat_burst_clicked.png");

  // Closed, the chat opens for a message written now.
  if (panel->isShown()) {
    ASSERT_EQ(xdotool("click 1"), 0);
    ASSERT_TRUE(runUntil([&] { return !panel->isShown(); }));
  }
  write(static_cast<uint64_t>(plat::getSystemTime()));
  EXPECT_TRUE(runUntil([&] { return panel->isShown(); }));
}

// The technician sends a burst of 1,000 messages while the chat is closed. The server takes
// them in and saves the conversation to disk; the first opens the chat, and the person closes it
// with a click on its arrow at once, within the first second of the burst: the chat stays closed
// once the whole burst has arrived, all of it written before the click.
TEST_F(DialogsOnScreen, AClickEarlyInABurstClosesTheChatForGood) {
  loc::LocaleSetter english("en");
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  chat2::test::App app(&loop->fdManager(), new os::HandleIo(fds[0]));
  chat2::SUiModuleChat2 chat(&app);
  MuiDlgFactory factory;
  SUiModuleNbSvr module(&app, &chat, &factory);
  ChatServer server(fds[1]);
  ASSERT_TRUE(runUntil([&] { return module.connectedDlg() != nullptr; }));
  mui::MuDialog* dialog = static_cast<UiConnectedDlg*>(module.connectedDlg())->getElement();
  mui::MuElement* arrow = dialog->findById("arrowBtn");
  mui::MuElement* panel = dialog->findById("chat");
  ASSERT_TRUE(arrow && panel);
  ASSERT_TRUE(shown(dialog, mui::test::widgetOf(arrow)));
  ASSERT_FALSE(panel->isShown());
  ASSERT_EQ(moveTo(centre(arrow)), 0);
  struct Clicks : mui::MuObserver {
    void activated(mui::MuElement*) override { ++heard; }
    int heard = 0;
  } clicks;
  arrow->addRemoveObserver(&clicks, true);

  constexpr int kBurst = 1000;
  const auto began = std::chrono::steady_clock::now();
  server.burst(kBurst);
  ASSERT_TRUE(runUntil([&] { return panel->isShown(); }));
  ASSERT_EQ(xdotool("click 1"), 0);
  const auto clicked = std::chrono::steady_clock::now();
  auto arrived = [&] {
    return chat.gui()->markup().find("Message " + std::to_string(kBurst - 1) + " ") !=
           std::string::npos;
  };
  const bool early = !arrived();
  ASSERT_TRUE(runUntil([&] { return clicks.heard == 1 && arrived(); }));
  settle();
  EXPECT_FALSE(panel->isShown())
      << "clicked "
      << std::chrono::duration_cast<std::chrono::milliseconds>(clicked - began).count()
      << " ms into the burst" << (early ? ", before it had all arrived" : "");
  arrow->addRemoveObserver(&clicks, false);
}

}  // namespace
}  // namespace nbSvr
