#include <kdauth/SSession.h>

#include <loc/Localize.h>

namespace kdauth {

bool SSession::merge(SSession& other) {
  if (!*storedUserName()) userName_ = other.storedUserName();
  for (const plat::String& name : other.methodNames())
    methodNames_.push_back(name);
  return false;
}

const char* SSessionWithPerms::userName() const {
  if (*storedUserName()) return storedUserName();
  registerTranslations();
  return loc::tr("kdauth_anonymous_session");
}

void SSessionWithPerms::setPermissions(const Permissions& permissions) {
  Permissions previous = permissions_;
  permissions_ = permissions;
  if (callback_) callback_->permissionsChanged(this, previous);
}

}  // namespace kdauth
