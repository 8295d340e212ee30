// The user-interface process's end of the server core's own messages on the link between the
// two ("Ui" in the server, "server" here): the desktop's state, the viewers' connections, the
// feature list, and the server's requests to show something. Each message is read whole before
// its callback runs; one still arriving is read again from its start when the rest is there
// (the channel's way), so a callback runs once, after the last byte. The session and the
// modules' messages share the channel but are read elsewhere.
//
// User-interface thread only.
#pragma once

#include <sui/SUiModule.h>

#include <io/MsgIpc.h>

namespace score {
struct ConnectionInfo;
}

namespace sui {

class ServerComms : private io::MsgIpc::Reader {
 public:
  // Every operation does nothing unless overridden.
  class Callback {
   public:
    virtual void desktopStarted(bool started) {}
    // A viewer's connection was added (true) or removed.
    virtual void addRemConn(const score::ConnectionInfo& conn, bool added) {}
    virtual void updateFeatures(const FeatureMap& features) {}
    virtual void showStatusDialog() {}
    // page: null when the server named none.
    virtual void showOptions(const char* page) {}
    // The server's program file name.
    virtual void setServerExe(const char* name) {}
    virtual ~Callback() = default;
  };

  // Registers for the six messages on channel.
  ServerComms(io::MsgIpc* channel, Callback* callback);
  ~ServerComms() override;

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

  io::MsgIpc* channel_;
  Callback* callback_;
};

}  // namespace sui
