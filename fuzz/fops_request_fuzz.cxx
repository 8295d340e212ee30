// The file-operations request protocol and its data sub-protocol, read from arbitrary bytes the
// way the helper reads a viewer's messages: it either handles a message, waits for more, or
// throws; it never reads past its input or loops without progress. The owner answers nothing
// from a file system, so only the readers and writers run.

#include <fops/FopsTexts.h>
#include <fops/SFopsProto.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdint>
#include <cstdlib>

namespace {

// Answers each directory request at once through the callback, with an empty listing or the names
// it was given and a default plat::Exception, so the result writers run without touching a file
// system.
class NullActions : public fops::DirActions {
 public:
  explicit NullActions(fops::DirActions::Callback* cb) : cb_(cb) {}
  void getRoot() override { cb_->getRootResult(fops::DirEntry("root", fops::DirEntry::Directory)); }
  void dirScan(const char*, bool, bool) override { cb_->dirScanResult({}, plat::Exception()); }
  void createFolder(const char* parent, const char* name) override {
    cb_->createFolderResult(name, plat::Exception());
  }
  void deleteFileOrFolder(const char* path) override {
    cb_->deleteFileOrFolderResult(path, plat::Exception());
  }
  void renameFileOrFolder(const char* a, const char* b) override {
    cb_->renameFileOrFolderResult(a, b, plat::Exception());
  }

 private:
  // Not owned; it points at the Owner's proto, which every answer goes back through.
  fops::DirActions::Callback* cb_;
};

// Plays every role the protocol needs from its owner, and turns each incoming request straight
// into a reply on the same proto.
class Owner : public fops::SFopsProto::Callback,
              public fops::FopsProto::Writer,
              public fops::DataSender,
              public fops::DataReceiver {
 public:
  // proto is declared before actions, so it is built first, and the pointer that actions keeps
  // refers to a constructed object.
  Owner() : proto(this, this), actions(&proto) {}

  rdr::OutStream& startMsg(const char* type) override {
    // Cleared at the start of each message, so out holds only the latest reply; endMsg does
    // nothing, so replies are written and then dropped.
    out.clear();
    out.writeShortString(type);
    return out;
  }
  void endMsg() override {}
  fops::DataSender* getDataSender() override { return this; }
  fops::DataReceiver* getDataReceiver() override { return this; }
  fops::DirActions* getDirActions() override { return &actions; }
  void uploadFile(uint64_t id, const fops::DirEntry&, const char*) override {
    // Asks for the upload's data right away, so that chunks read from the input reach dataChunk.
    proto.dataReq(id, 1);
  }
  void uploadFolder(uint64_t id, const fops::DirEntry& e, const char* d, const char* t) override {
    proto.uploadFolderResult(id, d, t, e, plat::Exception());
  }
  void downloadFile(uint64_t id, const char* p, const char* t) override {
    proto.downloadFileResult(id, fops::DirEntry("f", 0), p, t, plat::Exception());
  }
  void downloadFolder(uint64_t id, const char*, const char* t) override {
    proto.downloadFolderResult(id, fops::DirEntry("d", 1), t, plat::Exception());
  }
  void reqEntries(uint64_t id, const char* p, const char* t) override {
    proto.reqEntriesResult(id, {}, p, t, plat::Exception());
  }
  bool serverFlag() override { return false; }
  void sessionNotify(bool) override {}
  plat::String computerName() override { return plat::String("host"); }
  plat::String homeDir() override { return plat::String(""); }
  plat::String desktopDir() override { return plat::String(""); }
  // Every data request gets an empty chunk, which runs the chunk writer with zero length.
  void dataReq(uint64_t id, uint64_t pos) override { proto.dataChunk(id, 0, rdr::Span{}); }
  void cancelByReceiver(uint64_t, const plat::Exception&) override {}
  void dataChunk(uint64_t id, uint64_t, rdr::Span b) override {
    // A chunk read from the input must not claim bytes it lacks: a negative length, or a nonzero
    // length with no data, aborts.
    if (b.length < 0 || (b.length && !b.data)) std::abort();
  }
  void cancelBySender(uint64_t, const plat::Exception&) override {}

  fops::SFopsProto proto;
  NullActions actions;
  rdr::MemOutStream out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small chunks keep a fuzzed length from asking for megabytes.
  static const int limit = [] {
    // The static initialiser sets this limit once per process rather than again on every input.
    fops::params::maxChunkSize.setValue(65536, 10);
    return 0;
  }();
  (void)limit;
  Owner owner;
  rdr::MemInStream in(data, static_cast<int>(size));
  try {
    while (!in.atEnd()) {
      int before = in.pos();
      // A false result means the message is incomplete and the reader waits for more bytes, so the
      // run ends here.
      if (!owner.proto.processMsg(in)) break;
      // A handled message that consumed no bytes would make this loop spin forever, so it aborts.
      if (in.pos() == before && !owner.proto.lastMsgSkipped()) std::abort();
      // A skipped message ends the reading of this input.
      if (owner.proto.lastMsgSkipped()) break;
    }
  } catch (const plat::Exception&) {
  }
  return 0;
}
