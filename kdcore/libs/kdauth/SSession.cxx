/*
 * Implements merging of the sessions from successive methods, the anonymous-name fallback and a
 * stream form of the permission session's state. Merging takes the first non-empty user name,
 * appends method names and narrows permissions with restrict. The anonymous factory builds the
 * session that an empty flow yields.
 */
#include <kdauth/SSession.h>

#include <loc/Localize.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace kdauth {

namespace {

// Upper bound handed to readString for the user name.
constexpr unsigned kMaxUserName = 1024;

// Registered while the statics are initialised, so that every locale set later sees them.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

}  // namespace

bool SSession::merge(SSession& other) {
  // Only an empty name is replaced, so the first method to supply a name keeps it.
  if (!*storedUserName()) userName_ = other.storedUserName();
  methodNames_.insert(methodNames_.end(), other.methodNames_.begin(), other.methodNames_.end());
  // A plain session is never sticky.
  return false;
}

bool SSessionWithPerms::merge(SSession& other) {
  SSession::merge(other);
  auto* withPerms = dynamic_cast<SSessionWithPerms*>(&other);
  if (!withPerms) return false;
  // Narrows to the permissions both sessions allow; e.g. "f" merged with "v" leaves "v".
  permissions_.restrict(withPerms->permissions_);
  sticky_ = sticky_ || withPerms->sticky_;
  withPerms->mergedAway_ = true;
  return sticky_;
}

const char* SSessionWithPerms::userName() const {
  if (*storedUserName()) return storedUserName();
  // Under an English locale this is "(anonymous)".
  return loc::tr("kdauth_anonymous_session");
}

void SSessionWithPerms::setPermissions(const Permissions& permissions) {
  // Copied before overwriting so the callback can compare old and new; with no callback nothing is
  // told.
  Permissions previous = permissions_;
  permissions_ = permissions;
  if (callback_) callback_->permissionsChanged(this, previous);
}

void SSessionWithPerms::writeState(rdr::OutStream& os) const {
  os.writeString(storedUserName());
  os.writeShortString(permissions_.toString());
  os.writeU8(sticky_ ? 1 : 0);
  os.writeU8(static_cast<uint8_t>(methodNames_.size()));
  for (const plat::String& name : methodNames_)
    os.writeShortString(name.c_str() ? name.c_str() : "");
}

void SSessionWithPerms::readState(rdr::InStream& is) {
  // Every field is read into locals first, so a read that throws part way leaves the session
  // unchanged.
  plat::String user = is.readString(kMaxUserName);
  plat::String text = is.readShortString();
  Permissions perms;
  perms.setFromString(text.c_str());
  bool sticky = is.readU8() != 0;
  int n = is.readU8();
  std::vector<plat::String> names;
  for (int i = 0; i < n; ++i)
    names.push_back(is.readShortString());
  userName_ = user;
  permissions_ = perms;
  sticky_ = sticky;
  // Names are appended to any already present, not substituted.
  methodNames_.insert(methodNames_.end(), names.begin(), names.end());
}

std::unique_ptr<SSession> SSessionAnonFactory::create(const char* methodName) {
  auto session = std::make_unique<SSessionWithPerms>();
  session->setPermissions(Permissions("d"));
  // A null method name leaves the list empty.
  if (methodName) session->methodNames().push_back(plat::String(methodName));
  return session;
}

}  // namespace kdauth
