// The directory actions of the file-operations protocol: root entry, listing, create, delete,
// rename. An action reports through its callback before it returns; file-system failures are
// errors in the result, not exceptions.

#pragma once

#include <fops/DirEntry.h>

#include <plat/Exception.h>

#include <map>

namespace fops {

// The name the viewer knows for a listing that failed with errno code ("NotFound",
// "AccessDenied", "NotReady", "UnrecognizedVolume"); null for any other code.
const char* listingErrorName(int code);

class DirActions {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void getRootResult(const DirEntry& entry) = 0;
    virtual void dirScanResult(const DirEntries& entries, const plat::Exception& error) = 0;
    virtual void createFolderResult(const char* path, const plat::Exception& error) {}
    virtual void deleteFileOrFolderResult(const char* path, const plat::Exception& error) {}
    virtual void renameFileOrFolderResult(const char* oldPath, const char* newPath,
                                          const plat::Exception& error) {}
  };

  virtual ~DirActions() = default;
  virtual void getRoot() = 0;
  virtual void dirScan(const char* path, bool dirs, bool files) = 0;
  virtual void createFolder(const char* parentPath, const char* name) = 0;
  virtual void deleteFileOrFolder(const char* path) = 0;
  virtual void renameFileOrFolder(const char* oldPath, const char* newPath) = 0;
};

// The actions on the local file system inside the served tree. Log source "LocalDirActions".
class LocalDirActions : public DirActions {
 public:
  LocalDirActions(Callback* callback, const LocalFsRoot* root, const char* rootName,
                  bool sortEntries);

  void getRoot() override;
  void dirScan(const char* path, bool dirs, bool files) override;
  void createFolder(const char* parentPath, const char* name) override;
  void deleteFileOrFolder(const char* path) override;
  void renameFileOrFolder(const char* oldPath, const char* newPath) override;

  DirEntries listDrives();

 private:
  Callback* callback_;
  const LocalFsRoot* root_;
  plat::String rootName_;
  bool sortEntries_;
  // Drives whose listing failed because no medium was there, until they are listed again.
  std::map<plat::String, uint32_t> notReadyPaths_;
};

}  // namespace fops
