// Two file-transfer extensions joined through an in-memory connection pair: each end is an
// rfb::Connection whose extension messages travel as framed messages (the extension message
// type, the name, the payload), read as they arrive on the thread's loop.

#pragma once

#include <ft/DownloadManager.h>
#include <ft/Extension.h>
#include <ft/UploadManager.h>

#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

#include <io/testing/MemIo.h>
#include <rdr/FramedInStream.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <plat/Exception.h>
#include <plat/TimerManager.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ft::testing {

class LinkConn : public rfb::Connection, private io::IoHandler {
 public:
  explicit LinkConn(io::Io* io) : rfb::Connection(nullptr) {
    accept(io);
    framedIn = std::make_unique<rdr::InStreamV4>(inStream);
    framedOut = std::make_unique<rdr::OutStreamV4>(outStream);
    writer = std::make_unique<Writer>(this, framedOut.get());
    io->setHandler(this, true);
  }
  ~LinkConn() override {
    // The extensions were added before the connection ran them, so they hear of the end here.
    while (!extensions.empty()) {
      rfb::Extension* ext = extensions.back().first;
      extensions.pop_back();
      ext->setActive(this, false);
    }
  }

  rfb::MsgWriter* extensionWriter() override { return writer.get(); }
  // Failures of received messages.
  std::vector<std::string> errors;
  rfb::MsgWriter* msgWriter() override { return writer.get(); }

 private:
  class Writer : public rfb::MsgWriter {
   public:
    Writer(rfb::Connection* conn, rdr::OutStreamV4* framed)
        : rfb::MsgWriter(conn, framed), framed(framed) {}
    rdr::OutStream& startMsg(int type) override {
      framed->startMsg();
      framed->writeU16(static_cast<uint16_t>(type));
      return *framed;
    }
    void endMsg(bool flush) override { framed->endMsg(flush); }

   private:
    rdr::OutStreamV4* framed;
  };

  void ioReadable(io::Io*) override {
    try {
      while (readOne()) {
      }
    } catch (rdr::BlockException&) {
    }
  }
  void ioWritable(io::Io*) override { notifyWritable(); }
  // The connection deletes itself once this returns.
  void ioShutdown(io::Io*) override { transport.release(); }

  bool readOne() {
    if (!inMsg) {
      if (!framedIn->startMsg(false)) return false;
      framedIn->readU16();
      extName = framedIn->readShortString();
      framedIn->setCheckpoint();
      inMsg = true;
    }
    try {
      if (!processExtensionMsg(extName.c_str(), *framedIn)) return false;
    } catch (rdr::BlockException&) {
      throw;
    } catch (plat::Exception& e) {
      // A real connection would close; the link keeps the failure for the test to see.
      errors.emplace_back(e.str());
    }
    framedIn->skipMsg();
    framedIn->endMsg();
    inMsg = false;
    return true;
  }

  std::unique_ptr<rdr::InStreamV4> framedIn;
  std::unique_ptr<rdr::OutStreamV4> framedOut;
  std::unique_ptr<Writer> writer;
  plat::String extName;
  bool inMsg = false;
};

// One upload manager and one download manager per connection.
class OwnManagers : public ConnectionManager {
 public:
  UploadManager* createUploadManager(Extension* ext, rfb::Connection*) override {
    return new UploadManager(ext);
  }
  DownloadManager* createDownloadManager(Extension* ext, rfb::Connection* conn) override {
    return new DownloadManager(ext, conn);
  }
  void releaseManagers(UploadManager* upload, DownloadManager* download) override {
    delete download;
    delete upload;
  }
};

class TestExtension : public Extension {
 public:
  explicit TestExtension(bool server) : server(server) {}
  bool isPermitted(rfb::Connection*) override { return permitted; }
  bool isServer(rfb::Connection*) override { return server; }

  bool permitted = true;
  bool server;
};

// Both ends, each with its extension started.
class Link {
 public:
  Link() {
    auto pair = io::testing::MemIo::makePair("ft");
    up = std::make_unique<LinkConn>(pair.a);
    down = std::make_unique<LinkConn>(pair.b);
    for (auto [ext, conn] : {std::pair{&upExt, up.get()}, std::pair{&downExt, down.get()}}) {
      ext->setConnectionManager(&managers);
      conn->setExtensionEnabled(ext, true);
      conn->peerExtensionEnabled(Extension::kName, true);
    }
  }
  ~Link() {
    up.reset();
    down.reset();
    for (int i = 0; i < 10; ++i)
      io::testing::MemIo::turn();
  }

  // Runs the loop until the condition holds; false when it never did.
  bool runUntil(const std::function<bool()>& condition, int maxTurns = 200000) {
    for (int i = 0; i < maxTurns; ++i) {
      if (condition()) return true;
      io::testing::MemIo::turn();
    }
    return condition();
  }

  UploadManager* uploads() { return upExt.getUploadManager(up.get()); }
  DownloadManager* downloads() { return downExt.getDownloadManager(down.get()); }

  plat::TimerManager timers;
  OwnManagers managers;
  TestExtension upExt{true};
  TestExtension downExt{false};
  std::unique_ptr<LinkConn> up;
  std::unique_ptr<LinkConn> down;
};

}  // namespace ft::testing
