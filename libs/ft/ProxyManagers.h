// The relay of the server process between its viewer extension and its extension on the link
// to the user-interface process. A share received completely on one extension is published
// again, under a new identifier, on every other extension that has connections; a file asked
// for from such a share is requested from the share's sender and streamed through a ring as it
// arrives, within byte limits that never exceed the ring's free space. The sender's
// withdrawal, or the end of its connection, withdraws every published copy.
//
// Everything belongs to the server process's main thread. The connection manager must outlive
// the extensions it manages.

#pragma once

#include <ft/DownloadManager.h>
#include <ft/Extension.h>
#include <ft/FileProxy.h>
#include <ft/ShareProxy.h>
#include <ft/UploadManager.h>

#include <rdr/CircularInStream.h>

#include <plat/String.h>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace ft::proxy {

class ConnectionManager;

class UploadManager : public ft::UploadManager {
 public:
  explicit UploadManager(Extension* ext);

  // Offers a copy of the share to this manager's connections; returns its new identifier.
  uint32_t publishShare(ShareProxy* share);
  // 0 when the source's share was never published here.
  uint32_t publishedShareId(ft::DownloadManager* source, uint32_t sourceShareId) const;
  void forgetShare(ft::DownloadManager* source, uint32_t sourceShareId);
  // Once nobody holds a published share, its source hears that it is released.
  bool releaseShare(rfb::Connection* conn, uint32_t shareId) override;

 private:
  std::map<std::pair<ft::DownloadManager*, uint32_t>, uint32_t> published;
};

class DownloadManager : public ft::DownloadManager {
 public:
  DownloadManager(Extension* ext, rfb::Connection* conn, ConnectionManager* manager);

  void shareDataComplete(uint32_t shareId) override;
  void shareWithdrawn(uint32_t shareId) override;

 private:
  ConnectionManager* manager;
};

class ConnectionManager : public ft::ConnectionManager {
 public:
  ConnectionManager();
  ~ConnectionManager() override;
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // One upload manager per extension, shared by its connections and counted.
  ft::UploadManager* createUploadManager(Extension* ext, rfb::Connection* conn) override;
  ft::DownloadManager* createDownloadManager(Extension* ext, rfb::Connection* conn) override;
  void releaseManagers(ft::UploadManager* upload, ft::DownloadManager* download) override;

  void publishShare(ShareProxy* share, Extension* sourceExt);
  // Withdraws every published copy of the source's share; nothing for a share never
  // published.
  void withdawShare(uint32_t sourceShareId, ft::DownloadManager* source);

  // Published share id -> the source's share id.
  const std::map<uint32_t, uint32_t>& publishedIds() const { return published; }
  // For the owner that reports on relayed shares and forgets those that are over.
  std::map<uint32_t, uint32_t>& publishedIds() { return published; }
  UploadManager* uploadManagerOf(Extension* ext) const;

 private:
  struct Entry {
    int refCount = 0;
    std::unique_ptr<UploadManager> manager;
  };

  std::map<Extension*, Entry> uploads;
  std::map<uint32_t, uint32_t> published;
};

// One entry of a published share, read from the share's sender.
class FileProxy : public ft::FileProxy {
 public:
  FileProxy(ShareProxy::Ref share, const FileMetadata& entry);

  // Throws plat::Exception "Connection closed" when the share's sender has gone.
  std::unique_ptr<rdr::InStream> openStream(uint64_t start, rfb::Connection* conn,
                                            ft::UploadManager* manager) override;

 private:
  ShareProxy::Ref share;
};

// The ring between the sender's download manager (which writes into it as a sink) and the
// consumer's upload manager (which reads from it).
class InStream : public rdr::CircularInStream, public ft::DownloadManager::Stream {
 public:
  InStream(FileId id, ft::UploadManager* consumer, rfb::Connection* consumerConn,
           ft::DownloadManager* source, int ringSize, uint64_t position);
  // A consumer that gives up before the end cancels the download at the source.
  ~InStream() override;

  uint64_t windowEnd() override;
  void write(const uint8_t* data, int length) override;
  // Never deletes the stream: the consumer owns it.
  void close(const char* text) override;

  void setCheckpoint() override;

 protected:
  // The source's error text ends the stream as a failure.
  bool overrun(int nBytes) override;

 private:
  void scheduleConsumer();

  FileId id;
  ft::UploadManager* consumer;
  rfb::Connection* consumerConn;
  ft::DownloadManager* source;
  int ringSize;
  int held = 0;
  int checkpointAt;
  uint64_t position;
  bool ended = false;
  bool destroying = false;
  plat::String error;
};

}  // namespace ft::proxy
