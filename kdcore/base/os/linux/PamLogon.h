// One PAM transaction for an account, answering every prompt with the account's password.
//
// The steps follow su and login: authenticate and check the account, then establish the
// credentials and open a session; releasing the transaction undoes what was done, in reverse
// order, and ends it. Each step reports PAM's own status; only the caller knows what a refusal
// means to it. Not for a process with threads between fork and exec: modules may fork, start
// threads or move the calling process into a new session.

#pragma once

#include <os/Session.h>

#include <plat/String.h>

struct pam_handle;

namespace os {

class PamLogon {
 public:
  // SystemException "pam_start" (EACCES) when PAM cannot start the service.
  PamLogon(const char* service, const char* user, const char* password);
  ~PamLogon();
  PamLogon(const PamLogon&) = delete;
  PamLogon& operator=(const PamLogon&) = delete;

  // pam_authenticate, then pam_acct_mgmt; the password is wiped afterwards. False when the
  // account is refused (pam_strerror in error()).
  bool authenticate();
  // pam_setcred(PAM_ESTABLISH_CRED), then pam_open_session. False on failure.
  bool openSession();
  // The variables the modules set ("NAME=value").
  EnvironmentBlock environment() const;

  const char* error() const;

 private:
  pam_handle* pam_ = nullptr;
  int status_ = 0;
  bool credentials_ = false;
  bool session_ = false;
  plat::SecureString password_;
};

// The variables of env with those of extra set over them ("NAME=value" each).
void mergeEnvironment(EnvironmentBlock& env, const EnvironmentBlock& extra);

}  // namespace os
