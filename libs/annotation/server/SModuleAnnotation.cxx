/*
 * Ties the extension to the annotator proxy: requests from viewers are checked for state,
 * permission x, availability and shape limits before an owner identifier is attached and they
 * reach the annotator. Calls without a connection come from local users; they skip the per-viewer
 * checks and use owner 0. A joining viewer hears its colour, width, init, availability and
 * permission in that order. The first viewer relaunches the annotator; when the last one leaves,
 * all annotations are removed and the annotator is replaced by a fresh one that is not launched.
 * The feature makes modules only while it is switched on and EnableAnnotation holds.
 */
#include <annotation/server/SModuleAnnotation.h>

#include <annotation/AnnotationTexts.h>

#include <svr/SConn.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <plat/LogSrc.h>
#include <rfb/SConnection.h>

namespace annotation {

namespace {

plat::LogSrc vlog("SModuleAnnotation");

// Registers the translations once, during static initialisation.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

const kdauth::Permissions* permissionsOf(rfb::Connection* conn) {
  auto* sconn = dynamic_cast<rfb::SConnection*>(conn);
  auto* session =
      sconn ? dynamic_cast<const kdauth::SSessionWithPerms*>(sconn->getSession()) : nullptr;
  // A connection that is not a server connection, or whose session carries no permissions, yields
  // null.
  return session ? &session->permissions() : nullptr;
}

bool mayAnnotate(rfb::Connection* conn) {
  const kdauth::Permissions* permissions = permissionsOf(conn);
  // No permissions means no annotating.
  return permissions && permissions->granted('x');
}

// States in which the connection carries extension messages.
bool carriesExtensions(rfb::Connection* conn) {
  // The state must lie between waiting-for-init and initialised inclusive.
  auto* sconn = dynamic_cast<rfb::SConnection*>(conn);
  return sconn && sconn->state >= rfb::SConnection::stateWaitingForInit &&
         sconn->state <= rfb::SConnection::stateInitialised;
}

}  // namespace

plat::BoolParameter enableAnnotation("EnableAnnotation", plat::LocKey{"annotation_param_enabled"},
                                     true);

SModuleAnnotation::SModuleAnnotation(score::SModuleMgr* core) : SModule(core) {
  newAnnotator();
  // The annotator exists before the extension is added, since joining viewers use it at once.
  core->addRemoveExtension(&extension_, true);
}

SModuleAnnotation::~SModuleAnnotation() {
  // The extension goes first so no viewer message reaches an annotator being destroyed.
  core->addRemoveExtension(&extension_, false);
  annotator_.reset();
}

void SModuleAnnotation::newAnnotator() {
  // The old annotator and its channel go before the new one is made, so two never coexist.
  annotator_.reset();
  annotator_ = std::make_unique<IPCAnnotator>(this, core);
  annotator_->start();
}

bool SModuleAnnotation::isAvailable() {
  // Without active viewers nothing is drawn, whatever the annotator reports.
  return annotator_->isAvailable() && activeCount_ > 0;
}

int32_t SModuleAnnotation::ownerOf(rfb::Connection* conn) {
  if (!conn) return 0;
  // A connection keeps its identifier; only a new entry consumes nextOwner_. For example, the
  // first viewer gets 1 and nextOwner_ becomes 2; the step after the wrap to 0 is forced to 1, so
  // 0 stays with local users.
  auto [entry, added] = owners_.try_emplace(conn, nextOwner_);
  if (added && ++nextOwner_ == 0) nextOwner_ = 1;
  return entry->second;
}

void SModuleAnnotation::clearAnnotations(rfb::Connection* conn, bool fade) {
  vlog.debug("Clearing annotations from %p", static_cast<void*>(conn));
  annotator_->removeAnnotations(ownerOf(conn), fade);
}

void SModuleAnnotation::addAnnotation(rfb::Connection* conn, int type,
                                      std::unique_ptr<ShapeData> shape, uint32_t colour,
                                      int32_t delay, int32_t duration) {
  vlog.verbose("Attempting to place annotation");
  // Checks apply only to viewers; local calls pass null.
  if (conn && !(carriesExtensions(conn) && mayAnnotate(conn))) {
    vlog.debug("Rejected: no permission");
    return;
  }
  if (!isAvailable()) {
    vlog.debug("Rejected: annotations disallowed");
    return;
  }
  // A viewer's numbers stay within its desktop, so that nothing downstream overflows.
  if (conn && !shape->withinLimits(conn->fbRect)) {
    vlog.debug("Rejected: outside the desktop or width out of range: %s",
               shape->describe().c_str());
    return;
  }
  vlog.verbose("Annotation request accepted");
  annotator_->addAnnotation(ownerOf(conn), type, std::move(shape), packTiming(delay, duration),
                            colour);
}

void SModuleAnnotation::setMonitor(const char* deviceName) {
  annotator_->setMonitor(deviceName);
}

void SModuleAnnotation::connectionAdded(rfb::Connection* conn) {
  // Colours come from the palette in joining order; the counter restarts when the last viewer
  // leaves.
  extension_.sendColour(conn, colourPalette(colourCounter_++));
  extension_.sendWidth(conn, kDefaultWidth);
  extension_.sendInit(conn);
  // A first viewer hears no availability here; it relaunches the annotator and hears the
  // annotator's report later through availabilityChanged.
  if (activeCount_ != 0)
    extension_.sendAvailability(conn, annotator_->isAvailable());
  else
    annotator_->relaunch();
  // Counted only after the check above, so the relaunch happens only when the count was 0.
  ++activeCount_;
  extension_.sendPermission(conn, mayAnnotate(conn));
}

void SModuleAnnotation::connectionRemoved(rfb::Connection* conn) {
  // With the last viewer leaving, everything drawn is removed, the local annotations included.
  if (--activeCount_ == 0) {
    colourCounter_ = 0;
    vlog.debug("Clearing all annotations");
    annotator_->removeAll(false);
  }
  clearAnnotations(conn, false);
  owners_.erase(conn);
  // The leaving viewer is still in the extension's active set and hears this too; after the last
  // one it is false.
  reportAvailability(isAvailable());
  // Ending the old annotator here means the next first viewer relaunches a fresh one.
  if (activeCount_ == 0) newAnnotator();
}

void SModuleAnnotation::availabilityChanged(bool available) {
  // A report of true counts only while viewers are active.
  reportAvailability(available && activeCount_ > 0);
}

void SModuleAnnotation::reportAvailability(bool available) {
  extension_.broadcastAvailability(available);
}

void SModuleAnnotation::desktopUserChanged(score::SModuleMgr*) {
  vlog.debug("Desktop user changed");
  // The annotator must run as the new user, but only if someone is watching.
  if (activeCount_ > 0) annotator_->relaunch();
  // Unlike isAvailable, this does not depend on the viewer count.
  extension_.broadcastAvailability(annotator_->isAvailable());
}

// The annotator learns the new desktop, and viewers hear availability again.
void SModuleAnnotation::pixelBufferChanged() {
  vlog.debug("Pixel buffer size changed");
  annotator_->desktopChanged();
  reportAvailability(isAvailable());
}

void SModuleAnnotation::connectionChanged(svr::SConn* conn, const kdauth::Permissions& previous) {
  permissionsChanged(conn, previous);
}

void SModuleAnnotation::permissionsChanged(rfb::Connection* conn,
                                           const kdauth::Permissions& previous) {
  const bool now = mayAnnotate(conn);
  // Only a change in permission x is sent; a change to other permissions sends nothing.
  if (now != previous.granted('x')) extension_.sendPermission(conn, now);
}

// --- SFeatureAnnotation -----------------------------------------------------------------------

SFeatureAnnotation::SFeatureAnnotation(score::SFeatureManager* manager)
    : SFeature("Annotation", manager), watch_(&enableAnnotation, this) {}

bool SFeatureAnnotation::isEnabled() {
  // Both are needed: the feature switched on and EnableAnnotation set.
  return switchedOn() && enableAnnotation.getValue();
}

void SFeatureAnnotation::parameterChanged(plat::ConfigParameter*, int) {
  // Announcing the state again lets a change of EnableAnnotation take effect; switching it off
  // removes the module and ends its annotator.
  announceState();
}

score::SModule* SFeatureAnnotation::newModule(score::SModuleMgr* core) {
  // One module for each server core.
  return new SModuleAnnotation(core);
}

}  // namespace annotation
