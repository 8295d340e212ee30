// The file server that the file-operations helper runs for one viewer connection: the request
// protocol, the directory actions, the sender and receiver of file contents and the root that
// confines every path. Log source "LocalFileServer".

#pragma once

#include <fops/DirActions.h>
#include <fops/FileTransfer.h>
#include <fops/LocalFsRoot.h>
#include <fops/SFopsProto.h>

namespace fops {

class LocalFileServer : public SFopsProto::Callback {
 public:
  class Callback {
   public:
    virtual void sessionNotify(uint8_t started) = 0;
    virtual ~Callback() = default;
  };

  // The root is FopsDir unless given (tests).
  LocalFileServer(Callback* callback, FopsProto::Writer* writer,
                  std::unique_ptr<LocalFsRoot> root = nullptr);
  ~LocalFileServer() override;

  SFopsProto& proto() { return proto_; }

  DataSender* getDataSender() override { return &sender_; }
  DataReceiver* getDataReceiver() override { return &receiver_; }
  DirActions* getDirActions() override { return &dirActions_; }
  void uploadFile(uint64_t id, const DirEntry& entry, const char* destDir) override;
  void uploadFolder(uint64_t id, const DirEntry& entry, const char* destDir,
                    const char* clientTag) override;
  void downloadFile(uint64_t id, const char* path, const char* clientTag) override;
  void downloadFolder(uint64_t id, const char* path, const char* clientTag) override;
  void reqEntries(uint64_t id, const char* path, const char* clientTag) override;
  bool serverFlag() override { return false; }
  void sessionNotify(bool started) override;
  plat::String computerName() override;
  plat::String homeDir() override;
  plat::String desktopDir() override;

 private:
  Callback* callback_;
  std::unique_ptr<LocalFsRoot> root_;
  SFopsProto proto_;
  LocalDirActions dirActions_;
  FileSender sender_;
  FileReceiver receiver_;
};

}  // namespace fops
