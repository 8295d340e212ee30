// The receiving side of file transfer on one connection. It follows the peer's share
// advertisements, asks for the listing of the advertised share, and when the listing is
// complete makes it the extension's active share. Downloaders then register one sink (Stream)
// per wanted file and queue a request for it; the manager sends the request with a byte window
// from the sink, passes the arriving data to the sink, renews the window as the sink drains and
// ends the sink on completion, error, cancellation, withdrawal or the end of the connection.
//
// Belongs to the connection's thread; requests and sinks are also guarded by a lock.

#pragma once

#include <ftCommon/FileId.h>

#include <plat/Exception.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace rfb {
class Connection;
}

namespace ft {

class Extension;
class FileMetadata;
class MsgWriter;

class DownloadManager {
 public:
  // The sink of one file.
  class Stream {
   public:
    // Thrown by write to cancel the download.
    class CancelledException : public plat::Exception {
     public:
      using plat::Exception::Exception;
    };

    // The file offset up to which the sink can take data now.
    virtual uint64_t windowEnd() = 0;
    virtual void write(const uint8_t* data, int length) = 0;
    // Ends the sink: an empty text is success, any other the reason of the failure. The sink
    // deletes itself unless it defers the close.
    virtual void close(const char* text) = 0;

    uint64_t startTime = 0;  // system time when registered
    uint64_t received = 0;
    uint64_t granted = 0;  // the byte limit last sent for it

   protected:
    virtual ~Stream() = default;
  };

  using Entries = std::vector<plat::SharedPtr<FileMetadata>>;

  DownloadManager(Extension* ext, rfb::Connection* conn);
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;
  virtual ~DownloadManager();

  // Write-turn operations: true when they wrote something or still have work.
  virtual bool sendShareRequest();
  virtual void releaseShare(uint32_t shareId);
  virtual bool sendReleases();
  // Queues (or replaces) the request of a registered sink; sent with the next turn.
  virtual void requestFile(FileId id, const char* relName, uint64_t start, uint64_t end);
  virtual bool sendFileRequests();
  virtual bool sendByteLimits();
  virtual bool sendAborts();

  // The listing, driven by the extension's handlers.
  virtual void addShareEntry(std::unique_ptr<FileMetadata> entry);
  virtual void shareAdvertised(uint32_t shareId, uint32_t flags);
  virtual void shareDataComplete(uint32_t shareId);
  virtual void shareWithdrawn(uint32_t shareId);
  virtual void activate();
  virtual void deactivate();

  // Sinks. addStream takes the sink until it is closed.
  void addStream(FileId id, Stream* stream);
  void cancelDownload(FileId id);
  Stream* findStream(FileId id);
  bool hasPending();
  void dataReady(FileId id, const uint8_t* data, int count);
  void fileError(FileId id, const char* message);
  // Unregisters the sink (and a queued request) and closes it with text; false without one.
  // Called with the lock held.
  bool endStream(FileId id, const char* text);

  Extension* getExtension() const { return ext; }
  rfb::Connection* getConnection() const { return conn; }
  const Entries& getEntries() const { return entries; }

  uint32_t currentShareId = 0;
  uint32_t shareFlags = 0;

 protected:
  MsgWriter* writer();

  Extension* ext;
  rfb::Connection* conn;

 private:
  struct Request {
    plat::String relName;
    uint64_t start = 0;
    uint64_t end = 0;
  };

  // Ends a download after its last data (complete) or a failed sink (failure text).
  void finish(FileId id, Stream* stream, const char* failure);

  Entries entries;
  int listingState = 0;  // 0 nothing, 1 to be requested, 2 requested, 3 complete
  std::set<uint32_t> releases;
  std::set<FileId> aborts;
  std::recursive_mutex lock;
  std::map<FileId, Request> requests;
  std::map<FileId, Stream*> streams;
};

}  // namespace ft
