/*
 * Decides on the server side which viewer connections may transfer files, and treats each incoming
 * message as activity.
 */
#include <ft/SExtension.h>

#include <kdauth/SSession.h>
#include <rfb/SConnection.h>
#include <svr/SConn.h>

namespace ft {

bool SExtension::isPermitted(rfb::Connection* conn) {
  auto* sconn = dynamic_cast<rfb::SConnection*>(conn);
  auto* session = sconn ? dynamic_cast<kdauth::SSessionWithPerms*>(sconn->getSession()) : nullptr;
  // Only a server connection whose session carries permissions that grant t may transfer; every
  // other connection is refused.
  return session && session->permissions().granted(kPermission);
}

bool SExtension::readMsg(rdr::InStream& is, rfb::Connection* conn) {
  if (auto* sconn = dynamic_cast<svr::SConn*>(conn)) sconn->restartInactivityTimer();
  return Extension::readMsg(is, conn);
}

}  // namespace ft
