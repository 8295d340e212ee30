// "FileTransfer" messages from a peer, through the reader into an extension with real upload
// and download managers. The input is a sequence of messages, each a U16 length and its
// payload; a message may only fail with the library's exceptions, and the next one is read on
// a fresh connection state.

#include <ft/DownloadManager.h>
#include <ft/Extension.h>
#include <ft/UploadManager.h>

#include <rfb/Connection.h>

#include <rdr/InStream.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>

namespace {

class Conn : public rfb::Connection {
 public:
  Conn() : rfb::Connection(nullptr) {}
};

class Managers : public ft::ConnectionManager {
 public:
  ft::UploadManager* createUploadManager(ft::Extension* ext, rfb::Connection*) override {
    return new ft::UploadManager(ext);
  }
  ft::DownloadManager* createDownloadManager(ft::Extension* ext, rfb::Connection* conn) override {
    return new ft::DownloadManager(ext, conn);
  }
  void releaseManagers(ft::UploadManager* up, ft::DownloadManager* down) override {
    delete down;
    delete up;
  }
};

class Ext : public ft::Extension {
 public:
  bool isPermitted(rfb::Connection*) override { return true; }
  bool isServer(rfb::Connection*) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Managers managers;
  Ext ext;
  ext.setConnectionManager(&managers);
  Conn conn;
  ext.connectionStarted(&conn);
  size_t pos = 0;
  while (pos + 2 <= size) {
    const size_t len = std::min<size_t>(size_t(data[pos]) << 8 | data[pos + 1], size - pos - 2);
    pos += 2;
    rdr::MemInStream is(data + pos, static_cast<int>(len));
    pos += len;
    try {
      ext.readMsg(is, &conn);
    } catch (plat::Exception&) {
      // A broken message ends the connection's file transfer; the next starts afresh.
      ext.connectionEnded(&conn);
      ext.connectionStarted(&conn);
    }
  }
  ext.connectionEnded(&conn);
  return 0;
}
