// Small blobs of state kept between runs: a key/value store of byte blobs, one file per key.
//
// Keys are paths relative to the store: components of [A-Za-z0-9._-] (not "." or "..")
// joined by '\' or '/'; a key with several components names a file in subfolders. A blob is
// the file's bytes, nothing else. PersistentStoreBlockingIpc forwards every operation to
// another process over a named-message channel and waits for the answer;
// PersistentStoreBlockingHelper serves those requests there from a real store, checking each
// key, and never removes the whole store for a peer.

#pragma once

#include <io/MsgIpc.h>
#include <plat/MBuf.h>
#include <plat/String.h>
#include <rdr/OutStream.h>

namespace os {

class PersistentStore {
 public:
  virtual ~PersistentStore() = default;
  // Fills out with the blob; false when the key has none (or cannot be read).
  virtual bool load(const char* key, plat::SecretBytes& out) = 0;
  virtual void save(const char* key, const void* data, int len) = 0;
  // A null or empty key removes the whole store.
  virtual void remove(const char* key) = 0;

  // The process-wide file store, made by the first call with that call's scope; later calls
  // get the same store whatever scope they name.
  static PersistentStore& instance(int scope);

  // The key is a valid relative key (see above); the empty key is not.
  static bool validKey(const char* key);
  // A valid key of one component: a file of the store's own folder.
  static bool validSingleKey(const char* key);
};

class PersistentStoreBlockingIpc : public PersistentStore, public io::MsgIpc::Reader {
 public:
  // The channel must be blocking and read by this thread only.
  explicit PersistentStoreBlockingIpc(io::MsgIpc* channel);
  ~PersistentStoreBlockingIpc() override;

  bool load(const char* key, plat::SecretBytes& out) override;
  void save(const char* key, const void* data, int len) override;
  void remove(const char* key) override;

  // A reply nobody waits for, or one for another operation, is a ProtocolError.
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

 private:
  void request(const char* key, int operation, const void* data, int len);

  io::MsgIpc* channel_;
  int pending_ = -1;  // the operation waiting for its reply
  bool found_ = false;
  plat::SecretBytes* loadTarget_ = nullptr;
};

class PersistentStoreBlockingHelper : public io::MsgIpc::Reader {
 public:
  static constexpr int kMaxKeyLength = 1024;
  // The operation byte of the reply to a request that was refused.
  static constexpr int kRefused = 0xFF;

  PersistentStoreBlockingHelper(io::MsgIpc* channel, PersistentStore* store);
  ~PersistentStoreBlockingHelper() override;

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

 private:
  void serve(rdr::InStream& request, io::MsgIpc& ipc);

  io::MsgIpc* channel_;
  PersistentStore* store_;
  // The request so far: a large blob arrives in parts, one call each.
  rdr::MemOutStream request_;
};

}  // namespace os
