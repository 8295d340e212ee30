// The sending side of file transfer: holds the shares this side offers, advertises the current
// one to the connections that use the manager, answers their listing requests in pieces, serves
// the file data they request within the byte limits they grant, and takes shares back. One
// manager may serve several connections. Messages are written only in the extension's write
// turns.
//
// Belongs to the connections' thread; the share table is also guarded by a lock.

#pragma once

#include <ft/FileProxy.h>
#include <ftCommon/FileId.h>

#include <plat/String.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace rdr {
class InStream;
}

namespace rfb {
class Connection;
}

namespace ft {

class Extension;
class MsgWriter;

class UploadManager {
 public:
  using Files = std::vector<std::unique_ptr<FileProxy>>;

  class ProgressCallback {
   public:
    virtual ~ProgressCallback() = default;
    virtual void shareOffered(rfb::Connection* conn, uint32_t shareId, const Files& files) {}
    virtual void bytesSent(rfb::Connection* conn, uint32_t shareId, const char* name,
                           uint64_t count) = 0;
    virtual void sizeKnown(rfb::Connection* conn, uint32_t shareId, const char* name,
                           uint64_t size) = 0;
    // errorCode: see errorCodeName, "Unspecified", or empty for a file that is not shared.
    virtual void uploadFailed(uint32_t shareId, const char* message, const char* errorCode) {}
  };

  explicit UploadManager(Extension* ext);
  UploadManager(const UploadManager&) = delete;
  UploadManager& operator=(const UploadManager&) = delete;
  virtual ~UploadManager();

  // Starts a new current share (0 takes the next identifier) and returns its identifier;
  // forgets shares nobody holds and every offer.
  virtual uint32_t beginShare(uint32_t shareId, uint32_t flags);
  void addFile(std::unique_ptr<FileProxy> file);
  virtual void endShare();
  // A received ReleaseShare: true when nobody holds the share any more (it is then erased).
  virtual bool releaseShare(rfb::Connection* conn, uint32_t shareId);
  virtual void connectionClosed(rfb::Connection* conn);
  // Takes a share back from a connection; a live offer of another share stays.
  virtual void withdrawShare(rfb::Connection* conn, uint32_t shareId);
  // Advertises the current share on the connection.
  void offerShare(rfb::Connection* conn);

  bool handleReqShare(rfb::Connection* conn, uint32_t shareId, const char* relName, uint32_t depth);
  // Whether the file was found; a failure is reported to the peer at the next turn.
  bool handleReqFile(rfb::Connection* conn, const char* name, FileId id, uint64_t window,
                     uint64_t start, uint64_t end, uint8_t flags);
  void updateByteLimit(rfb::Connection* conn, FileId id, uint64_t limit);
  bool abortUpload(rfb::Connection* conn, FileId id);
  bool abortShareUpload(rfb::Connection* conn, uint32_t shareId);
  void abortAll(rfb::Connection* conn);

  void addProgressCallback(ProgressCallback* cb);
  void removeProgressCallback(ProgressCallback* cb);

  // Write-turn operations.
  bool withdrawalPending(rfb::Connection* conn);
  void sendWithdrawals(rfb::Connection* conn);
  bool shareDataPending(rfb::Connection* conn);
  void sendShare(rfb::Connection* conn);
  bool hasSendableData(rfb::Connection* conn);
  bool sendData(rfb::Connection* conn);
  void sendShareAll();

  bool hasUploads();
  bool hasUploads(rfb::Connection* conn);
  bool isShareEmpty();
  uint32_t getCurrentShareId() const { return currentShareId; }
  Extension* extension() const { return ext; }

  // Share building from local files (each failure throws and the list is the caller's to
  // drop). addPath appends the entry for the path under shareName and, for a directory, its
  // contents. addDirectory appends the contents depth first, each directory before what it
  // holds; a symbolic link to a directory is listed but not entered, and no directory is
  // entered twice, so links and bind mounts cannot make the walk loop.
  static void addPath(const char* localPath, const char* shareName, Files& list);
  static void addDirectory(const char* localDir, const char* shareName, Files& list);
  // Makes a share of the chosen local paths (each named by its last component) with flags 1,
  // advertises it and returns its identifier; 0, with no share, when nothing was chosen. With
  // pathList, each path not inside one listed already is appended to it.
  uint32_t addShellItems(const std::vector<plat::String>& items,
                         std::vector<plat::String>* pathList);

  // "AccessDenied", "NotReady", "DiskFull", else "SystemPrefix" and the number.
  static plat::String errorCodeName(int error);

 protected:
  Extension* ext;
  // The identifier the next beginShare(0) takes; never 0.
  uint32_t nextShareId;

 private:
  struct Share {
    uint32_t flags = 0;
    Files files;
    std::set<rfb::Connection*> holders;
  };
  struct ShareOffer {
    int state = 0;  // 0 to be advertised, 1 advertised and idle, 2 listing requested
    uint32_t shareId = 0;
    plat::String relName;
    uint32_t depth = 0;
    size_t consumed = 0;
  };
  enum class Compression { untested, off, on };
  struct Upload {
    plat::String name;
    std::unique_ptr<rdr::InStream> source;
    FileId id;
    uint64_t position = 0;
    uint64_t upTo = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    plat::String error;
    plat::String errorCode;
    bool paused = false;
    bool errorSent = false;
    Compression compression = Compression::off;
  };
  using Uploads = std::list<std::unique_ptr<Upload>>;

  // One step of one upload: true when something was written.
  bool sendFileData(rfb::Connection* conn, Uploads& list, Uploads::iterator it);
  void endUpload(rfb::Connection* conn, Uploads::iterator it);
  Uploads* uploadsOf(rfb::Connection* conn);
  MsgWriter* writer(rfb::Connection* conn);
  std::vector<ProgressCallback*> callbacks() const { return progressCallbacks; }

  uint32_t currentShareId = 0;
  bool shareComplete = true;
  std::recursive_mutex lock;
  std::map<uint32_t, Share> shares;
  std::map<rfb::Connection*, ShareOffer> offers;
  std::map<rfb::Connection*, std::set<uint32_t>> withdrawals;
  std::map<rfb::Connection*, Uploads> uploads;
  std::vector<ProgressCallback*> progressCallbacks;
};

}  // namespace ft
