// The authenticated identity of a connection: the user name and the names of the methods it
// passed; SSessionWithPerms adds the permission set and tells its owner when it changes.

#pragma once

#include <kdauth/Permissions.h>

#include <plat/String.h>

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
  virtual const char* userName() const { return userName_.c_str() ? userName_.c_str() : ""; }
  virtual void readState(rdr::InStream& is) {}
  virtual void writeState(rdr::OutStream& os) const {}

  void setUserName(const char* name) { userName_ = name; }
  // The stored name, empty when there is none.
  const char* storedUserName() const { return userName_.c_str() ? userName_.c_str() : ""; }
  std::vector<plat::String>& methodNames() { return methodNames_; }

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
  // The name, else the translated "(anonymous)".
  const char* userName() const override;

  const Permissions& permissions() const { return permissions_; }
  // Takes the new set and tells the callback with the previous one.
  void setPermissions(const Permissions& permissions);
  void setCallback(Callback* callback) { callback_ = callback; }
  Callback* callback() const { return callback_; }
  const char* furtherText() const { return furtherText_.c_str() ? furtherText_.c_str() : ""; }

 private:
  Permissions permissions_;
  plat::String furtherText_;
  Callback* callback_ = nullptr;
};

}  // namespace kdauth
