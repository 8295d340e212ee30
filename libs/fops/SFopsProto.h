// The server side of the file-operations request protocol: reads the viewer's requests, hands
// them to its owner or to the directory actions, and writes the results. It shares its channel
// and its outgoing guard with the data sub-protocol it derives from.
//
// Messages: the type as a short string, then big-endian fields; strings with a 32-bit length
// (requests at most 10240 bytes); ids as two 32-bit halves, low first. Version 3 requests carry
// a client tag that their results echo; version 4 drops it.

#pragma once

#include <fops/DirActions.h>
#include <fops/FopsProto.h>

#include <rdr/StateMachine.h>

namespace fops {

class SFopsProto : public FopsProto, public DirActions::Callback {
 public:
  class Callback : public FopsProto::Callback {
   public:
    virtual DirActions* getDirActions() = 0;
    virtual void uploadFile(uint64_t id, const DirEntry& entry, const char* destDir) = 0;
    virtual void uploadFolder(uint64_t id, const DirEntry& entry, const char* destDir,
                              const char* clientTag) = 0;
    virtual void downloadFile(uint64_t id, const char* path, const char* clientTag) = 0;
    virtual void downloadFolder(uint64_t id, const char* path, const char* clientTag) = 0;
    virtual void reqEntries(uint64_t id, const char* path, const char* clientTag) = 0;
    virtual bool serverFlag() = 0;
    virtual void sessionNotify(bool started) = 0;
    virtual plat::String computerName() = 0;
    virtual plat::String homeDir() = 0;
    virtual plat::String desktopDir() = 0;
  };

  SFopsProto(Writer* writer, Callback* owner);

  // Runs the reader on the stream that holds the next message: true when a whole message was
  // handled, false when the stream ran out (call again with more). Protocol and read errors
  // leave as exceptions and end the channel.
  bool processMsg(rdr::InStream& in);
  // The last message was of no known type: its fields were left unread.
  bool lastMsgSkipped() const { return skipped_; }
  const char* lastType() const { return type_.c_str(); }
  uint32_t version() const { return version_; }

  void downloadFileResult(uint64_t id, const DirEntry& entry, const char* path,
                          const char* clientTag, const plat::Exception& error);
  void downloadFolderResult(uint64_t id, const DirEntry& entry, const char* clientTag,
                            const plat::Exception& error);
  void reqEntriesResult(uint64_t id, const DirEntries& entries, const char* path,
                        const char* clientTag, const plat::Exception& error);
  void uploadFolderResult(uint64_t id, const char* folderPath, const char* clientTag,
                          const DirEntry& entry, const plat::Exception& error);

  // DirActions::Callback
  void getRootResult(const DirEntry& entry) override;
  void dirScanResult(const DirEntries& entries, const plat::Exception& error) override;
  void createFolderResult(const char* path, const plat::Exception& error) override;
  void deleteFileOrFolderResult(const char* path, const plat::Exception& error) override;
  void renameFileOrFolderResult(const char* oldPath, const char* newPath,
                                const plat::Exception& error) override;

 protected:
  void setState(StepFn step) override;

 private:
  using Step = bool (SFopsProto::*)(rdr::InStream&);

  // A path or name field as read: its text, and whether a zero byte cut it short.
  struct PathField {
    plat::String text;
    bool hadNul = false;
    const char* c_str() const { return text.c_str(); }
  };

  bool readType(rdr::InStream& in);
  bool clientInit(rdr::InStream& in);
  bool clientClose(rdr::InStream& in);
  bool getRoot(rdr::InStream& in);
  bool dirScan(rdr::InStream& in);
  bool createFolder(rdr::InStream& in);
  bool deleteFileOrFolder(rdr::InStream& in);
  bool renameFileOrFolder(rdr::InStream& in);
  bool uploadFile(rdr::InStream& in);
  bool uploadFolder(rdr::InStream& in);
  bool downloadFile(rdr::InStream& in);
  bool downloadFolder(rdr::InStream& in);
  bool reqEntries(rdr::InStream& in);

  PathField readPath(rdr::InStream& in);
  plat::String readTag(rdr::InStream& in);
  static void check(const PathField& path, unsigned flags);
  static void checkElement(const PathField& name, unsigned flags);
  void writeServerInit();
  void writeErrorResult(const char* type, const plat::Exception& error);

  Callback* owner_;
  rdr::StateMachine<SFopsProto> machine_;
  plat::String type_;
  bool skipped_ = false;
};

}  // namespace fops
