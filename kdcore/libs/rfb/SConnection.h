// The server side of an RFB connection: sends the greeting, reads the client's, chooses the
// protocol object of the client's major version from the registry of protocol factories and
// drives the connection through its states, handing each state's bytes to the protocol object.
// The decoded client messages go to the owner through SConnCallback.
//
// States only move forward: 0 created, 1 reading the version, 2 security, 3 querying, 4 waiting
// for the client's initialisation, 5 initialising extensions, 6 initialised, 7 closed (a
// restored connection takes the state it was saved in).

#pragma once

#include <rfb/Connection.h>

#include <memory>
#include <span>

namespace kdauth {
class SAuthProtoFactory;
class SSession;
}  // namespace kdauth

namespace rtp {
class AudioSource;
class VideoSource;
}  // namespace rtp

namespace rfb {

class SCipherFactoryMgr;
class SConnection;
class SProto;
class SProtoFactory;
class SSecTypeFactoryMgr;

// The owner's interface of a server connection.
class SConnCallback : public ConnCallback {
 public:
  // The security type or cipher has been chosen.
  virtual void securityNegotiated(SConnection* conn) {}
  // Whether the connection may go on: true accepts at once, false means the answer comes later
  // (authSuccess or a close).
  virtual bool queryConnection(SConnection* conn) { return true; }
  virtual void clientInit(SConnection* conn, bool shared) {}
  // The client keeps a colour-mapped format and needs the colour map before its first update.
  virtual void colourMapNeeded(SConnection* conn) {}
  virtual void setPixelFormat(SConnection* conn, const PixelFormat& pf) {}
  // r in framebuffer coordinates; withdraw asks to take it out of the requested region.
  virtual void framebufferUpdateRequest(SConnection* conn, const Rect& r, bool incremental,
                                        bool withdraw) {}
  virtual void keyEvent(SConnection* conn, uint32_t key, bool down) {}
  virtual void pointerEvent(SConnection* conn, Point pos, int buttonMask, bool relative) {}
  // An encoding to use instead of the client's first choice; negative for none.
  virtual int preferredEncoding(SConnection* conn, std::span<const int32_t> encodings) {
    return -1;
  }
  virtual void localCursorSupportChanged(SConnection* conn) {}
  // The security registries and the authentication protocol; null when there are none.
  virtual SSecTypeFactoryMgr* getSecTypeFactory(SConnection* conn) { return nullptr; }
  virtual SCipherFactoryMgr* getCipherFactory(SConnection* conn) { return nullptr; }
  virtual kdauth::SAuthProtoFactory* getAuthProtoFactory(SConnection* conn) { return nullptr; }
  // Whether keys are renegotiated after authentication.
  virtual bool renegotiateAfterAuth(SConnection* conn) { return false; }
  // The sources protocol version 6 sends as RTP video and audio; null: none.
  virtual rtp::VideoSource* getVideoSource(SConnection* conn) { return nullptr; }
  virtual rtp::AudioSource* getAudioSource(SConnection* conn) { return nullptr; }
};

class SConnection : public Connection {
 public:
  enum State {
    stateCreated,
    stateReadingVersion,
    stateSecurity,
    stateQuerying,
    stateWaitingForInit,
    stateInitialisingExtensions,
    stateInitialised,
    stateClosed,
  };

  explicit SConnection(SConnCallback* cb);
  ~SConnection() override;

  // Writes the close to the peer as its code asks and marks the connection closed; does not
  // throw.
  void close(const ConnClose& reason) override;
  Proto* proto() override;
  MsgWriter* extensionWriter() override;
  MsgWriter* msgWriter() override;
  void inStreamAttached() override;
  void outStreamAttached() override;
  void extensionsReady() override;
  Version highestVersion() override;

  virtual void serializeIn(rdr::InStream& is);
  virtual void serializeOut(rdr::OutStream& os);
  virtual void initialisationDone();
  // The authenticated identity; the connection owns it.
  virtual void setSession(std::unique_ptr<kdauth::SSession> newSession);
  kdauth::SSession* getSession() const { return session.get(); }

  // The registry of protocol factories by major version (process-wide, not owned; null
  // removes).
  static void registerProtoFactory(int major, SProtoFactory* factory);
  // The audio encoders of protocol version 6 come with the media library; nothing to register
  // until it exists.
  static void registerMediaEncoders() {}

  // Chooses the offered version and writes the greeting.
  void sendVersion();
  // Processes input for the current state: true to be called again at once, false when data is
  // missing or the connection is closed.
  bool processMsg();
  // Called by the protocol object when security has succeeded.
  void securityComplete();
  // A pending query was answered with acceptance.
  void authSuccess();
  // Resumes a connection restored while querying.
  void requery();
  void selectProto();

  // Decoded client messages, from the protocol object.
  void clientInit(bool shared);
  void setPixelFormat(const PixelFormat& newPf);
  void framebufferUpdateRequest(const Rect& r, bool incremental, bool withdraw);
  void keyEvent(uint32_t key, bool down);
  void pointerEvent(Point pos, int buttonMask, bool relative);
  void setEncodings(std::span<const int32_t> encodings, bool cursorFlag);

  SConnCallback* scb() const { return static_cast<SConnCallback*>(cb); }
  SProto* sproto() const { return protoObj.get(); }
  static const char* stateName(int state);

  int state = stateCreated;
  int currentEncoding = 0;
  int losslessEncoding = 0;
  int cursorEncoding = 0;
  bool colourMapSettled = false;

 private:
  void successSteps();
  bool readVersionMsg();

  std::unique_ptr<SProto> protoObj;

 protected:
  std::unique_ptr<kdauth::SSession> session;
};

}  // namespace rfb
