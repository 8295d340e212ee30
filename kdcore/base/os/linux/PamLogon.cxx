/*
 * Runs one PAM transaction and merges environment lists. The constructor starts PAM with a
 * conversation that answers both kinds of prompt with the stored password. authenticate and
 * openSession then run the PAM steps in order, each keeping PAM's status for error(). The
 * destructor closes the session and deletes the credentials, in that order, only if they were
 * made, and then ends the transaction. mergeEnvironment overlays "NAME=value" entries by name.
 */
#include <os/linux/PamLogon.h>

#include <plat/Exception.h>

#include <security/pam_appl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace os {

namespace {

// PAM frees the replies array and each resp, so both come from calloc and strdup. Messages of
// other styles (info, error) get a null resp.
int conversation(int count, const pam_message** messages, pam_response** responses, void* data) {
  auto* replies =
      static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  // data is the &password_ given to pam_start. A null c_str is answered with an empty string.
  const char* password = static_cast<const plat::SecureString*>(data)->c_str();
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF ||
        messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
      replies[i].resp = strdup(password ? password : "");
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// The NAME part of an entry is everything before the first '=', or the whole entry when there is
// none; "PATH=/bin" gives 4.
size_t nameLength(const char* entry) {
  const char* eq = strchr(entry, '=');
  return eq ? static_cast<size_t>(eq - entry) : strlen(entry);
}

}  // namespace

PamLogon::PamLogon(const char* service, const char* user, const char* password)
    : password_(password ? password : "") {
  // PAM keeps its own copy of the conversation; the password it points to lives here.
  const pam_conv conv{conversation, &password_};
  status_ = pam_start(service, user, &conv, &pam_);
  if (status_ != PAM_SUCCESS) {
    // pam_start may have made a handle even though it failed. The destructor will not run after a
    // constructor throws, so the handle is ended here.
    if (pam_) pam_end(pam_, status_);
    throw plat::SystemException("pam_start", EACCES);
  }
}

PamLogon::~PamLogon() {
  // This is the reverse of openSession. status_ carries the last result into pam_end.
  if (session_) status_ = pam_close_session(pam_, PAM_SILENT);
  if (credentials_) status_ = pam_setcred(pam_, PAM_DELETE_CRED | PAM_SILENT);
  pam_end(pam_, status_);
}

bool PamLogon::authenticate() {
  status_ = pam_authenticate(pam_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // The account is checked only after authentication succeeded, so status_ keeps the first
  // failure.
  if (status_ == PAM_SUCCESS) status_ = pam_acct_mgmt(pam_, PAM_SILENT);
  // The password is wiped whatever the outcome.
  password_.replaceBuf(nullptr);
  return status_ == PAM_SUCCESS;
}

bool PamLogon::openSession() {
  status_ = pam_setcred(pam_, PAM_ESTABLISH_CRED | PAM_SILENT);
  if (status_ != PAM_SUCCESS) return false;
  // This is set before the session opens, so the destructor deletes the credentials even when
  // pam_open_session fails.
  credentials_ = true;
  status_ = pam_open_session(pam_, PAM_SILENT);
  session_ = status_ == PAM_SUCCESS;
  return session_;
}

EnvironmentBlock PamLogon::environment() const {
  EnvironmentBlock env;
  char** list = pam_getenvlist(pam_);
  if (!list) return env;
  // The caller owns the list and each string, so each one is copied and then freed.
  for (char** e = list; *e; ++e) {
    env.emplace_back(*e);
    free(*e);
  }
  free(list);
  return env;
}

const char* PamLogon::error() const {
  return pam_strerror(pam_, status_);
}

void mergeEnvironment(EnvironmentBlock& env, const EnvironmentBlock& extra) {
  for (const plat::String& add : extra) {
    const size_t len = nameLength(add.c_str());
    bool replaced = false;
    for (plat::String& e : env)
      if (nameLength(e.c_str()) == len && strncmp(e.c_str(), add.c_str(), len) == 0) {
        e = add;
        replaced = true;
      }
    if (!replaced) env.push_back(add);
  }
}

}  // namespace os
