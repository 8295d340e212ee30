// The authenticated identity of a connection: the user name and the names of the methods it
// passed; SSessionWithPerms adds the permission set and tells its owner when it changes.

#pragma once

#include <kdauth/Permissions.h>

#include <plat/String.h>

#include <memory>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace kdauth {

class SSession {
 public:
  SSession() = default;
  SSession(const SSession&) = delete;
  SSession& operator=(const SSession&) = delete;
  virtual ~SSession() = default;

  virtual bool hasPermissions() const = 0;
  // Takes the other's user name when this one has none and appends its method names; true when
  // the merged session is sticky.
  virtual bool merge(SSession& other);
  virtual const char* userName() const { return storedUserName(); }
  virtual void readState(rdr::InStream& is) {}
  virtual void writeState(rdr::OutStream& os) const {}

  void setUserName(const char* name) { userName_ = name; }
  // The stored name, empty when there is none.
  const char* storedUserName() const { return userName_.c_str() ? userName_.c_str() : ""; }
  std::vector<plat::String>& methodNames() { return methodNames_; }
  const std::vector<plat::String>& methodNames() const { return methodNames_; }

 protected:
  plat::String userName_;
  std::vector<plat::String> methodNames_;
};

class SSessionWithPerms : public SSession {
 public:
  class Callback {
   public:
    virtual void permissionsChanged(SSessionWithPerms* session, const Permissions& previous) = 0;

   protected:
    virtual ~Callback() = default;
  };

  explicit SSessionWithPerms(const Permissions& permissions = Permissions())
      : permissions_(permissions) {}

  bool hasPermissions() const override { return permissions_.anyGranted(); }
  // Also combines the permissions (restrict) and the sticky flags of another session with
  // permissions, which is then marked as merged away.
  bool merge(SSession& other) override;
  // The name, else the translated "(anonymous)".
  const char* userName() const override;
  // U32-length user name (at most 1024 bytes), U8-length permission text, U8 sticky flag, U8
  // count of method names and each as a U8-length string. Reading appends the names.
  void readState(rdr::InStream& is) override;
  void writeState(rdr::OutStream& os) const override;

  const Permissions& permissions() const { return permissions_; }
  // Takes the new set and tells the callback with the previous one.
  void setPermissions(const Permissions& permissions);
  void setCallback(Callback* callback) { callback_ = callback; }
  Callback* callback() const { return callback_; }
  const char* furtherText() const { return furtherText_.c_str() ? furtherText_.c_str() : ""; }
  bool sticky() const { return sticky_; }
  void setSticky(bool sticky) { sticky_ = sticky; }
  bool mergedAway() const { return mergedAway_; }

 private:
  Permissions permissions_;
  plat::String furtherText_;
  bool sticky_ = false;
  bool mergedAway_ = false;
  Callback* callback_ = nullptr;
};

// Makes the session of the empty flow.
class SSessionNoneFactory {
 public:
  virtual std::unique_ptr<SSession> create(const char* methodName) = 0;
  virtual ~SSessionNoneFactory() = default;
};

// An anonymous session with the default permissions ("d").
class SSessionAnonFactory : public SSessionNoneFactory {
 public:
  std::unique_ptr<SSession> create(const char* methodName) override;
};

}  // namespace kdauth
