// One viewer's connection in the RFB server: the server side of the protocol (SConnection) and
// its own owner callback. It meets the authentication blacklist, asks the local user to accept,
// applies the sharing policy and the time limits, keeps the viewer's view of the framebuffer
// (the requested region, its own update tracker and the translated pixels), decides how the
// viewer sees the cursor, and gates the viewer's input by settings and permission letters.
//
// A connection is owned by its server; once closed it shuts its io::Io down and is deleted by
// the io::Io's shutdown report (or by the server's destruction).
//
// Nothing waits for a viewer's socket: while more than kMaxUnsentBytes are still unsent, no new
// update is written (the requested region and the changes keep gathering) and a clipboard text
// waits (a newer one replaces it); both go once the socket drains. A viewer whose socket takes
// nothing for the keep-alive time (interval and response time-out) meanwhile is closed.
//
// A viewer is served a turn at a time: each readable turn handles at most kMaxMsgsPerTurn
// messages or kTurnBudgetMs of work, then the loop goes on to the others and comes back for the
// rest. Update requests read in one turn are answered by one update at its end, so a viewer
// that pipelines requests gets the newest of them covered rather than one frame each.
//
// While the desktop holds all the input it takes (SDesktop::inputFull), the viewer's keys and
// pointer wait here in order (pointer moves coalesce) and everything else it sends is still
// read and answered: update requests, clipboard, keep-alive answers. Only once kMaxHeldInput
// events wait is it read no further, and its keep-alive clock stops meanwhile, since the
// silence is the server's own; it is read again once half of them have gone. Keys are never
// dropped, merged or reordered on the way, except that releasing a viewer's keys (local input,
// keyboard input switched off) drops the keys that still wait.
//
// A connection that has ended, closed by either side or left by its viewer (io::IoHandler::
// ioPeerClosed: what the viewer sent before it went is not read), drops every event that has
// not reached the desktop and lets go of the keys and buttons it holds there.
//
// A version-6 viewer takes no framebuffer updates: the connection is the video source of its
// RTP video sender, which asks for one frame at a time and gets it as the update would be.

#pragma once

#include <svr/InputBacklog.h>

#include <rfb/SConnection.h>
#include <rfb/SMsgWriter.h>
#include <rfb/TransPixelBuffer.h>
#include <rfb/UpdateTracker.h>

#include <kdauth/SSession.h>
#include <rtp/VideoSource.h>

#include <io/Io.h>
#include <plat/ConfigParameter.h>
#include <plat/TimerManager.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace svr {

class SServerRfb;

class SConn : public rfb::SConnection,
              public rfb::SConnCallback,
              public rfb::WriteSetCursorCallback,
              public rtp::VideoSource,
              public io::IoHandler,
              public kdauth::SSessionWithPerms::Callback,
              private plat::ParameterChangedCallback {
 public:
  static constexpr int kMaxUnsentBytes = 1 << 20;
  static constexpr int kMaxMsgsPerTurn = 64;
  static constexpr int kTurnBudgetMs = 5;
  // Enough for a burst a viewer sends before it leaves, so its end is seen behind it.
  static constexpr int kMaxHeldInput = 32768;

  explicit SConn(SServerRfb* server);
  ~SConn() override;

  // Meets the blacklist, enables the server's extensions and sends the greeting (or resumes a
  // connection restored while querying). Failures close the connection.
  void start();
  // The local user's answer to the acceptance query.
  void queryResult(const kdauth::Permissions& granted, bool timedOut);
  void restartInactivityTimer();
  // Passes at most max of the waiting input events while the desktop takes them; true when
  // some still wait.
  bool passInput(int max = INT_MAX);

  // rfb::Connection and rfb::SConnection.
  void accept(io::Io* io) override;
  void close(const rfb::ConnClose& reason) override;
  void suspendMsgs(bool suspend) override;
  void setSession(std::unique_ptr<kdauth::SSession> newSession) override;
  void initialisationDone() override;

  // Updates.
  void tryUpdate();
  void pixelBufferChanged();
  void colourMapChanged(int first, int count);
  // Adds region as changed to this connection's tracker.
  void addChanged(const rfb::Region& region);
  void addCopied(const rfb::Region& region, rfb::Point delta);

  // Cursor.
  void cursorChanged();
  void cursorShapeChanged();
  bool needsRenderedCursor() const;

  // Services from the desktop.
  void sendCutText(rfb::WireText text);
  void sendBell();
  void nameChanged();
  // The server's audio source changed: the media senders follow.
  void audioSourceChanged();
  void releaseKeys();

  kdauth::SSessionWithPerms* sessionWithPerms() const;
  // Whether the desktop has had this viewer press the key and not release it yet.
  bool hasKeyDown(uint32_t keysym) const { return keysDown_.contains(keysym); }
  int heldInput() const { return heldInput_.size(); }
  // Whether the session grants letter (false without a session).
  bool grants(char letter) const;
  bool canView() const { return view_; }
  bool active() const { return state >= stateWaitingForInit && state <= stateInitialised; }
  bool isRelative() const { return relative_; }
  rfb::Point lastPointerPos() const { return lastPointerPos_; }
  int stage() const { return stage_; }
  const rfb::Region& requested() const { return requested_; }
  const rfb::SimpleUpdateTracker& tracker() const { return tracker_; }
  io::Io* io() const { return transport.get(); }

  // rfb::SConnCallback.
  void versionReceived(rfb::Connection* conn) override;
  void authenticated(rfb::Connection* conn) override;
  void clientCutText(rfb::Connection* conn, rfb::WireText text) override;
  bool queryConnection(rfb::SConnection* conn) override;
  void clientInit(rfb::SConnection* conn, bool shared) override;
  void colourMapNeeded(rfb::SConnection* conn) override;
  void setPixelFormat(rfb::SConnection* conn, const rfb::PixelFormat& pf) override;
  void framebufferUpdateRequest(rfb::SConnection* conn, const rfb::Rect& r, bool incremental,
                                bool withdraw) override;
  void keyEvent(rfb::SConnection* conn, uint32_t keysym, bool down) override;
  void pointerEvent(rfb::SConnection* conn, rfb::Point pos, int buttonMask, bool relative) override;
  int preferredEncoding(rfb::SConnection* conn, std::span<const int32_t> encodings) override;
  void localCursorSupportChanged(rfb::SConnection* conn) override;
  // This connection while the session grants the view.
  rtp::VideoSource* getVideoSource(rfb::SConnection* conn) override;
  // The server's while the session grants hearing the desktop (l).
  aud::AudioSource* getAudioSource(rfb::SConnection* conn) override;
  // The server's.
  rfb::SSecTypeFactoryMgr* getSecTypeFactory(rfb::SConnection* conn) override;
  rfb::SCipherFactoryMgr* getCipherFactory(rfb::SConnection* conn) override;
  kdauth::SAuthProtoFactory* getAuthProtoFactory(rfb::SConnection* conn) override;

  // rfb::WriteSetCursorCallback.
  void writeSetCursor(rfb::SMsgWriter& writer) override;

  // rtp::VideoSource.
  void requestFrame(rtp::VideoSourceCallback* sender) override;
  void addVideoRegion(rtp::VideoSourceCallback* sender, const rfb::Region& region, bool serverWide,
                      bool noCopies) override;
  rfb::Rect getRect() override;
  // As a SetPixelFormat from the viewer.
  void setPixelFormat(const rfb::PixelFormat& pf) override;
  rfb::PixelFormat getPixelFormat() override;
  void stopVideo(rtp::VideoSourceCallback* sender) override;
  // The regions the video lost become changed again.
  void flushLostRegion();

  // io::IoHandler.
  void ioReadable(io::Io* io) override;
  void ioWritable(io::Io* io) override;
  void ioShutdown(io::Io* io) override;
  void ioPeerClosed(io::Io* io) override;

  // kdauth::SSessionWithPerms::Callback.
  void permissionsChanged(kdauth::SSessionWithPerms* session,
                          const kdauth::Permissions& previous) override;

 private:
  enum TimerId {
    inactivityTimer,
    lifetimeTimer,
    pointerActivityTimer,
    stallTimer,
    lostRegionTimer,
    nTimers
  };
  // A timer of this connection, reported with its id.
  struct ConnTimer : plat::Timer::Callback {
    ConnTimer(SConn* conn, TimerId id) : conn(conn), id(id) {}
    bool timerFired(plat::Timer*) override { return conn->connTimerFired(id); }
    SConn* conn;
    TimerId id;
    plat::Timer timer{this};
  };

  bool connTimerFired(TimerId id);
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  void reportStage(int newStage);
  // Closes for a failure of any kind; nothing when already closed.
  void closeFor(const plat::Exception& e);
  // Inside a handler of a read's failure: closes for it (the end of the stream, a close the
  // protocol asked for, any other failure).
  void closeForReadFailure();
  void setupView();
  void computeUpdate();
  void writeUpdate();
  void writeVideoFrame();
  void repairCursorArea();
  void decideRenderedCursor();
  bool updateReady() const;
  const rfb::PixelBuffer* pixelSource() const;
  rfb::SMsgWriter* writer();
  static int timerMs(int seconds);
  // Output that waits for the socket: above kMaxUnsentBytes nothing more is written, and the
  // stall timer watches whether the socket takes anything.
  int unsentBytes() const;
  uint32_t sentBytes() const;
  bool congested();
  // The socket took output again: what waited goes.
  void drained();
  // Reads the viewer's messages unless suspended or held back for the desktop's input.
  void selectInput();
  // Handles one turn's share of the viewer's messages; true when it stopped with more left.
  bool readTurn();
  void deliver(const InputBacklog::Event& e);
  void dropInput();
  // Stops (or resumes) reading the viewer while its input waits for the desktop.
  void holdReading(bool hold);

  SServerRfb* server_;
  ConnTimer timers_[nTimers] = {{this, inactivityTimer},
                                {this, lifetimeTimer},
                                {this, pointerActivityTimer},
                                {this, stallTimer},
                                {this, lostRegionTimer}};
  std::unique_ptr<plat::ConfigParameter::CallbackHolder> keepAliveHooks_[2];
  int stage_ = 0;
  bool holdsAttempt_ = false;
  // The blacklist's key for this peer.
  plat::String peerAddress_{""};
  bool connected_ = false;
  bool view_ = false;
  bool shutDown_ = false;
  // Reading: suspended by the protocol, held back for the desktop's input, inside a turn, and
  // an update request of this turn still to be answered.
  bool suspended_ = false;
  bool inputHeld_ = false;
  bool inTurn_ = false;
  bool updateDue_ = false;
  uint32_t sentAtStall_ = 0;
  std::optional<std::string> waitingCutText_;

  // Updates.
  rfb::SimpleUpdateTracker tracker_;
  rfb::UpdateInfo pending_;
  rfb::Region requested_;
  rfb::TransPixelBuffer translated_;
  rfb::Rect lastWritten_;
  bool copiesAllowed_ = false;
  // Video: the sender waiting for its next frame, and what it lost.
  rtp::VideoSourceCallback* videoSender_ = nullptr;
  rfb::Region lostRegion_;

  // Cursor.
  bool cursorChanged_ = false;
  bool renderedCursorDue_ = false;
  rfb::Rect cursorRect_;

  // Input: the keys pressed as the viewer sent them, the input waiting for the desktop, and
  // the keys pressed at the desktop (the same once nothing waits).
  std::set<uint32_t> pressedKeys_;
  InputBacklog heldInput_;
  std::set<uint32_t> keysDown_;
  bool relative_ = false;
  rfb::Point lastPointerPos_;
};

}  // namespace svr
