/*
 * Checks store keys and carries store operations between processes. A requester writes a
 * "persistentStore" message holding the key, an operation byte and, for a save, the data. It then
 * blocks until the channel delivers "persistentStoreResp" to its processMsg. The helper gathers
 * the request, checks the key and runs the operation on a real store. It always answers, using
 * kRefused for a refusal or a failure. Request buffers that may hold secrets are wiped.
 */
#include <os/PersistentStore.h>

#include <os/PersistentStoreFile.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace os {

namespace {

plat::LogSrc vlog("PersistentStore");

// These values travel as the operation byte of both the request and the reply.
constexpr int kLoad = 0;
constexpr int kSave = 1;
constexpr int kRemove = 2;

bool keyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool PersistentStore::validKey(const char* key) {
  if (!key || !*key) return false;
  const char* start = key;
  for (const char* p = key;; ++p) {
    // Components end at either separator or at the end of the text. For example, "a//b", "a/" and
    // "a/../b" are all refused because of an empty or ".." component.
    if (*p == '\\' || *p == '/' || !*p) {
      size_t n = static_cast<size_t>(p - start);
      if (n == 0 || (n == 1 && start[0] == '.') || (n == 2 && start[0] == '.' && start[1] == '.'))
        return false;
      if (!*p) return true;
      start = p + 1;
    } else if (!keyChar(*p)) {
      return false;
    }
  }
}

bool PersistentStore::validSingleKey(const char* key) {
  return validKey(key) && !std::strpbrk(key, "/\\");
}

PersistentStore& PersistentStore::instance(int scope) {
  static std::once_flag once;
  static std::unique_ptr<PersistentStoreFile> store;
  // Only the first caller's scope is captured; the lambda never runs again.
  std::call_once(once, [scope] { store = std::make_unique<PersistentStoreFile>(scope, nullptr); });
  return *store;
}

// --- requester -------------------------------------------------------------------------------

PersistentStoreBlockingIpc::PersistentStoreBlockingIpc(io::MsgIpc* channel) : channel_(channel) {
  channel_->addReader("persistentStoreResp", this);
}

PersistentStoreBlockingIpc::~PersistentStoreBlockingIpc() = default;  // the Reader unregisters

void PersistentStoreBlockingIpc::request(const char* key, int operation, const void* data,
                                         int len) {
  // A null key goes out as empty. The helper refuses it, so a whole-store remove over the channel
  // ends in a ProtocolError here.
  const char* k = key ? key : "";
  rdr::FramedOutStream& os = channel_->writeMsg("persistentStore");
  os.writeString(k);
  os.writeU8(static_cast<uint8_t>(operation));
  if (len > 0) os.writeBytes(data, len);
  os.endMsg(true);
  // Set before waiting, so processMsg can match the reply, which is dispatched from inside
  // readMessagesUntil.
  pending_ = operation;
  try {
    channel_->readMessagesUntil("persistentStoreResp");
  } catch (...) {
    // Reset on every path, so a late reply after a failure is reported as unexpected.
    pending_ = -1;
    throw;
  }
  pending_ = -1;
}

bool PersistentStoreBlockingIpc::load(const char* key, plat::SecretBytes& out) {
  out.resize(0);
  // processMsg writes the blob straight into the caller's buffer through this pointer.
  loadTarget_ = &out;
  try {
    request(key, kLoad, nullptr, 0);
  } catch (...) {
    loadTarget_ = nullptr;
    throw;
  }
  loadTarget_ = nullptr;
  return found_;
}

void PersistentStoreBlockingIpc::save(const char* key, const void* data, int len) {
  request(key, kSave, data, len);
}

void PersistentStoreBlockingIpc::remove(const char* key) {
  request(key, kRemove, nullptr, 0);
}

bool PersistentStoreBlockingIpc::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  // Reset first, so a reply that throws leaves load reporting not found.
  found_ = false;
  int operation = body.readU8();
  if (pending_ < 0)
    throw plat::ProtocolError("persistentStoreResp: no request is waiting for a reply");
  if (operation != pending_) {
    pending_ = -1;  // this request has its answer: a refusal or someone else's reply
    throw plat::ProtocolError("persistentStoreResp: reply does not answer the request");
  }
  if (operation == kLoad) {
    // A load reply holds a found byte followed by the blob's bytes up to the end of the message.
    found_ = body.readU8() != 0;
    rdr::MemOutStream data;
    body.pumpTo(data, false);
    loadTarget_->resize(data.length(), data.data());
  }
  return true;
}

// --- helper ----------------------------------------------------------------------------------

PersistentStoreBlockingHelper::PersistentStoreBlockingHelper(io::MsgIpc* channel,
                                                             PersistentStore* store)
    : channel_(channel), store_(store) {
  channel_->addReader("persistentStore", this);
}

PersistentStoreBlockingHelper::~PersistentStoreBlockingHelper() {
  // A request cut off by a closed channel may hold part of a secret blob.
  plat::secureZero(const_cast<uint8_t*>(request_.data()), request_.length());
}

bool PersistentStoreBlockingHelper::processMsg(const char*, rdr::InStream& body, io::MsgIpc& ipc) {
  // A false return means the request is still incomplete; request_ keeps what has arrived so far.
  if (!body.pumpTo(request_, false)) return false;
  // It may carry a secret blob: wiped once served, whatever happens.
  struct Wipe {
    rdr::MemOutStream& request;
    ~Wipe() {
      plat::secureZero(const_cast<uint8_t*>(request.data()), request.length());
      request.clear();
    }
  } wipe{request_};
  rdr::MemInStream request(request_.data(), request_.length());
  serve(request, ipc);
  return true;
}

void PersistentStoreBlockingHelper::serve(rdr::InStream& body, io::MsgIpc& ipc) {
  // The key is limited to kMaxKeyLength by the read.
  plat::String key = body.readString(kMaxKeyLength, true);
  int operation = body.readU8();
  // Another process names the key: only keys inside the store, and never the whole store.
  plat::SecretBytes blob;
  bool found = false;
  bool done = false;
  // validKey also refuses the empty key, which would otherwise remove the whole store.
  if (!PersistentStore::validKey(key.c_str())) {
    vlog.error("%s: refused persistent store key '%s'", ipc.name(), key.c_str());
  } else {
    try {
      switch (operation) {
        case kLoad:
          found = store_->load(key.c_str(), blob);
          done = true;
          break;
        case kSave: {
          rdr::MemOutStream data;
          body.pumpTo(data, false);
          store_->save(key.c_str(), data.data(), data.length());
          done = true;
          break;
        }
        case kRemove:
          store_->remove(key.c_str());
          done = true;
          break;
        default:
          vlog.error("%s: unknown persistent store operation %d", ipc.name(), operation);
      }
    } catch (const plat::Exception& e) {
      vlog.error("%s: persistent store operation %d for '%s' failed: %s", ipc.name(), operation,
                 key.c_str(), e.str());
    }
  }
  // A refusal or failure answers with an operation the requester did not ask for.
  if (!done) operation = kRefused;
  rdr::FramedOutStream& os = ipc.writeMsg("persistentStoreResp");
  os.writeU8(static_cast<uint8_t>(operation));
  if (operation == kLoad) {
    os.writeU8(found ? 1 : 0);
    // An empty blob sends only the found byte.
    if (blob.size > 0) os.writeBytes(blob.buf, blob.size);
  }
  os.endMsg(true);
}

}  // namespace os
