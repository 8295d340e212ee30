// The RFB server: owns the viewers' connections (SConn), receives new ones as an acceptor,
// drives one desktop and is that desktop's SServer. Desktop events (pixel buffer, changes,
// cursor, clipboard, bell, local input) are fanned out to the connections; the connections'
// input goes to the desktop through a chain of filters that features may extend. The server
// decides which connection drives the pointer and when local input takes priority, and keeps
// what all connections share: the update tracker with the pixel comparer, and the cursor with
// its rendered image.
//
// The server, its connections and the desktop belong to one thread (the owner's loop).

#pragma once

#include <svr/SDesktop.h>

#include <rfb/ConnClose.h>
#include <rfb/Cursor.h>
#include <rfb/InputHandler.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelBufferComparer.h>
#include <rfb/SolidPixelBuffer.h>
#include <rfb/UpdateTracker.h>

#include <io/Blacklist.h>
#include <io/Io.h>
#include <plat/ConfigParameter.h>
#include <plat/KeyStateModifier.h>
#include <plat/OwnerThread.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <list>
#include <memory>
#include <set>
#include <vector>

namespace aud {
class AudioSource;
}

namespace kdauth {
class Permissions;
class SAuthProtoFactory;
}  // namespace kdauth

namespace rfb {
class Extension;
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace rfb

namespace svr {

class SConn;
class SServerRfb;

// Listeners of the connections' lives.
class ConnNotifier {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Stages: 1 being queried, 2 authenticated, 3 desktop started for it, 4 initialised.
    virtual void connectionStateChanged(SConn* conn, int stage) = 0;
    virtual void connectionRemoved(SConn* conn, int lastStage) = 0;
    virtual void connectionPermissionsChanged(SConn* conn, const kdauth::Permissions& previous) {}
  };
};

// The owner's view of the server.
class SServerRfbCallback {
 public:
  virtual void newConnection(SConn* conn) {}
  virtual void pixelBufferChanged(SServerRfb* server) {}
  virtual ~SServerRfbCallback() = default;
};

// Asks the local user whether a viewer may connect; the answer comes through
// SConn::queryResult.
class QueryConnHandler {
 public:
  virtual ~QueryConnHandler() = default;
  virtual void queryConnection(SConn* conn) = 0;
  virtual void connectionGone(SConn* conn) = 0;
  // True: ask even when the viewer may skip the question.
  virtual bool alwaysQuery() { return false; }
};

class SServerRfb : public SServer,
                   public io::IoAcceptor,
                   private plat::Timer::Callback,
                   private plat::KeyStateModifier::Callback,
                   private plat::ParameterChangedCallback {
 public:
  // The security registries and the authentication protocol (borrowed) serve every connection;
  // registerV6: version 6 is switched on separately in this program, which passes false.
  SServerRfb(const char* name, SDesktop* desktop, rfb::SSecTypeFactoryMgr* secTypes = nullptr,
             rfb::SCipherFactoryMgr* ciphers = nullptr,
             kdauth::SAuthProtoFactory* authProto = nullptr, bool registerV6 = false);
  ~SServerRfb() override;

  // Takes the connection over; starts it unless it carries "connTransfer".
  void accept(io::Io* io) override;

  // SServer.
  void setPixelBuffer(const rfb::PixelBuffer* pb) override;
  void setColourMapEntries(int first, int count) override;
  void serverCutText(rfb::WireText text) override;
  void bell() override;
  bool wantsUpdate() override;
  void desktopFailure(const plat::Exception& e) override;
  void closeClients(const rfb::ConnClose& reason) override;
  void updateChanged(const rfb::UpdateInfo& update) override;
  void setCursorImage(const rfb::Cursor* cursor) override;
  void setCursorPos(rfb::Point pos) override;
  void setDesktopName(const char* name) override;
  void localInput() override;
  // The input waiting at the connections goes on to the desktop, each in turn.
  void inputRoom() override;

  void addListener(ConnNotifier::Callback* listener) { listeners_.insert(listener); }
  void removeListener(ConnNotifier::Callback* listener) { listeners_.erase(listener); }
  void setCallback(SServerRfbCallback* callback) { callback_ = callback; }
  void setQueryHandler(QueryConnHandler* handler) { queryHandler_ = handler; }
  void addRemoveExtension(rfb::Extension* ext, bool add);
  // Filters run in the order they were added.
  void addRemoveInputFilter(rfb::InputFilter* filter, bool add);
  // The sound the viewers may hear (borrowed; null: none); a change reaches every connection.
  void setAudioSource(aud::AudioSource* source);
  aud::AudioSource* audioSource() const { return audioSource_; }

  int countActiveConns() const;
  std::vector<SConn*> getActiveConns() const;
  bool anyConnHasKeyDown(uint32_t keysym) const;
  // Closes the connection with these endpoints, or every connection when either is empty.
  void disconnectClient(const char* peerName, const char* localEndpoint,
                        const rfb::ConnClose& reason);
  void closeOtherClients(const rfb::ConnClose& reason, SConn* except);

  // For the connections.
  void startDesktop();
  void removeConnection(SConn* conn);
  void handleKeyEvent(SConn* conn, uint32_t keysym, bool down);
  void handlePointerEvent(SConn* conn, rfb::Point pos, int buttonMask, bool relative);
  void handleCutText(SConn* conn, rfb::WireText text);
  void releasePointer();
  // Lets go of the buttons conn holds at the desktop, if any.
  void releasePointerOf(SConn* conn) {
    if (conn == pointerOwner_) releasePointer();
  }
  // Takes the desktop's changes into every connection's tracker (once per report).
  void processUpdate();
  // The pixels of region are fetched and compared again at the next update.
  void markChanged(const rfb::Region& region) { tracker_.addChanged(region); }
  // Brings the rendered cursor up to date where region touched it.
  void renderCursor(const rfb::Region& region);
  bool comparing() const;
  bool localInputActive() const { return localInputTimer_.isRunning(); }

  SDesktop* desktop() const { return desktop_; }
  const rfb::PixelBuffer* pixelBuffer() const { return pb_; }
  const rfb::PixelBuffer* solidPixelBuffer() const { return solid_.get(); }
  // What the connections read their pixels from while comparing.
  const rfb::PixelBuffer* comparedCopy() const { return &comparer_.copy(); }
  const char* name() const { return name_.c_str(); }
  const rfb::Cursor& cursor() const { return *cursor_; }
  rfb::Point cursorPos() const { return cursorPos_; }
  const rfb::ManagedPixelBuffer& cursorBuffer() const { return cursorBuffer_; }
  io::Blacklist& blacklist() { return blacklist_; }
  const std::set<ConnNotifier::Callback*>& listeners() const { return listeners_; }
  QueryConnHandler* queryHandler() const { return queryHandler_; }
  SServerRfbCallback* callback() const { return callback_; }
  const std::vector<rfb::Extension*>& extensions() const { return extensions_; }
  const std::list<SConn*>& connections() const { return conns_; }
  rfb::SSecTypeFactoryMgr* secTypeFactory() const { return secTypes_; }
  rfb::SCipherFactoryMgr* cipherFactory() const { return ciphers_; }
  kdauth::SAuthProtoFactory* authProtoFactory() const { return authProto_; }
  bool desktopStarted() const { return desktopStarted_; }

 private:
  bool timerFired(plat::Timer* timer) override;
  // KeyStateModifier::Callback: straight to the desktop.
  void keyEvent(uint32_t key, bool down) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  // Runs fn on every connection; a failure closes only that connection.
  template <typename Fn>
  void forEachConn(Fn fn);
  void releaseAllKeys();
  bool anyConnNeedsRenderedCursor() const;

  std::set<ConnNotifier::Callback*> listeners_;
  io::Blacklist blacklist_;
  SDesktop* desktop_;
  SServerRfbCallback* callback_ = nullptr;
  std::unique_ptr<rfb::SolidPixelBuffer> solid_;
  const rfb::PixelBuffer* pb_ = nullptr;
  plat::String name_;
  std::list<SConn*> conns_;
  SConn* pointerOwner_ = nullptr;
  aud::AudioSource* audioSource_ = nullptr;

  rfb::SimpleUpdateTracker tracker_;
  rfb::PixelBufferComparer comparer_;

  rfb::CursorWithMask defaultCursor_;
  std::unique_ptr<rfb::Cursor> cursor_;
  rfb::Point cursorPos_;
  rfb::ManagedPixelBuffer cursorBuffer_;
  bool cursorRendered_ = false;

  rfb::InputFilter2Handler finalInput_;
  rfb::InputFilter inputHead_;
  QueryConnHandler* queryHandler_ = nullptr;
  std::vector<rfb::Extension*> extensions_;
  rfb::SSecTypeFactoryMgr* secTypes_;
  rfb::SCipherFactoryMgr* ciphers_;
  kdauth::SAuthProtoFactory* authProto_;

  plat::Timer localInputTimer_{this};
  plat::Timer updateRetryTimer_{this};
  bool desktopStarted_ = false;
  plat::OwnerThread owner_;
};

}  // namespace svr
