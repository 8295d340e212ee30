// The listings the technician's file browser asks for: the top level, the folders of a folder
// and the entries of a folder. A listing never fails as a call: what could not be read shows as
// the list's error, with the entries found before it. Log source "LocalDirScanner".
//
// Paths are the local file system's absolute paths; "/" names the drive list, "" the top level.

#pragma once

#include <nbFops/DirEntries.h>

#include <cstdint>

namespace nbFops {

class DirScanner {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The list is lent for the call.
    virtual void rootsResult(DirEntries& entries) = 0;
    virtual void dirsResult(DirEntries& entries) = 0;
    virtual void filesResult(DirEntries& entries) = 0;
  };

  virtual ~DirScanner() = default;
  virtual void listRoots() = 0;
  virtual void listDirs(const char* path) = 0;
  virtual void listFiles(const char* path, bool filesOnly) = 0;
};

// Reads the local file system on the caller's thread; a slow folder blocks it for as long.
class LocalDirScanner : public DirScanner {
 public:
  // Null: results are dropped.
  explicit LocalDirScanner(Callback* callback = nullptr) : callback_(callback) {}

  void setCallback(Callback* callback) { callback_ = callback; }

  void listRoots() override;
  void listDirs(const char* path) override;
  void listFiles(const char* path, bool filesOnly) override;

 private:
  Callback* callback_;
};

// The process-wide marks of drives that were not ready when last listed: path -> extra flags.
// A mark goes when that drive is listed again.
void setDriveFlags(const char* path, uint32_t flags);
void clearDriveFlags(const char* path);
uint32_t driveFlags(const char* path);

// The error name of a listing that failed with errno code: "NotFound", "AccessDenied",
// "NotReady", "UnrecognizedVolume", or the system's text and the code: "File name too long (36)".
plat::String listingErrorText(int code);

}  // namespace nbFops
