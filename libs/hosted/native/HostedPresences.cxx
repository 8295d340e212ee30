/*
 * Keeps a table of monitored principals with their last known presence and connectivity options,
 * kept current by long-polling the connection broker. monitor adds a principal and arms a
 * zero-delay timer. update then finds the broker through discovery if its address is unknown, and
 * sendPoll posts every principal with the presence the table holds. requestComplete applies the
 * answer, tells the listener of changes and polls again. Failures go through stop, which clears
 * the broker address and turns every announced presence back to unannounced. Only one poll runs at
 * a time, since update returns while request_ is set.
 */
#include <hosted/native/HostedPresences.h>

#include <hosted/native/ConnectionBrokerRequest.h>

#include <plat/LogSrc.h>

#include <cstring>
#include <vector>

namespace hosted {

namespace {

plat::LogSrc vlog("HostedPresences");

}  // namespace

PresencesException::PresencesException(const plat::Exception& cause) noexcept
    : HostedException(HostedException::fromCause(kStageConnectionBroker, cause)) {
  // The check goes by the error id the cause carries, not by a numeric status.
  if (strcmp(errorId(), "HTTPForbidden") == 0) appendFmt("Connection limit exceeded");
}

HostedPresences::HostedPresences(plat::SharedPtr<HostedClientConfig> clientConfig,
                                 PresenceListener* listener,
                                 plat::SharedPtr<HostedRequestContext> requestContext,
                                 plat::SharedPtr<HostedDiscovery> discovery)
    : clientConfig_(std::move(clientConfig)),
      listener_(listener),
      requestContext_(std::move(requestContext)),
      discovery_(std::move(discovery)) {}

HostedPresences::~HostedPresences() {
  // Cancels the request, both timers and any pending lookup, each of which has this object as its
  // callback.
  stopPolling();
}

void HostedPresences::monitor(const char* principal, bool add) {
  const plat::String name(principal);
  if (add) {
    // Adding a principal already monitored changes nothing, so the running poll continues.
    if (principals_.count(name)) return;
    principals_[name] = Entry();
    // Dropping the running poll lets update send a fresh one that includes the new principal. The
    // zero-delay timer runs update from the event loop rather than inside this call.
    request_.reset();
    updateTimer_.start(0);
    return;
  }
  principals_.erase(name);
  // Removing a principal other than the last keeps the running poll, which still names it. Its
  // entry in the answer is then skipped by applyAnswer, because the table no longer has it.
  if (principals_.empty()) request_.reset();
}

plat::SharedPtr<BedSeq> HostedPresences::getConnectivityOptions(const char* principal) const {
  auto i = principals_.find(plat::String(principal));
  return i == principals_.end() ? plat::SharedPtr<BedSeq>() : i->second.options;
}

int HostedPresences::presence(const char* principal) const {
  auto i = principals_.find(plat::String(principal));
  return i == principals_.end() ? -1 : i->second.state;
}

void HostedPresences::stopPolling() {
  request_.reset();
  updateTimer_.stop();
  retryTimer_.stop();
  // Only a lookup started by update is cancelled; lookingUp_ is cleared either way.
  if (lookingUp_) discovery_->cancelLookup(kConnectionBrokerService, this);
  lookingUp_ = false;
}

void HostedPresences::reset() {
  stopPolling();
  principals_.clear();
}

void HostedPresences::stopRequests() {
  stopPolling();
}

void HostedPresences::stop() {
  vlog.debug("Stopping Presences updates");
  // A null address makes the next update look the broker up again.
  serviceUri_ = plat::String();
  stopPolling();
  std::vector<plat::String> announced;
  // Names are collected first because tell calls the listener, which may add or remove principals
  // and so invalidate an iterator into principals_.
  for (const auto& [name, entry] : principals_)
    if (entry.state != kPresenceUnannounced) announced.push_back(name);
  // The listener may change the table: each entry is looked up again.
  for (const plat::String& name : announced) {
    auto i = principals_.find(name);
    if (i == principals_.end() || i->second.state == kPresenceUnannounced) continue;
    i->second.state = kPresenceUnannounced;
    tell(name.c_str(), kPresenceUnannounced);
  }
}

void HostedPresences::tell(const char* principal, int state) {
  if (listener_) listener_->presenceChanged(principal, state);
}

void HostedPresences::update() {
  // There is nothing to do while a poll runs or while nothing is monitored; the running poll's
  // completion calls update again.
  if (request_ || principals_.empty()) return;
  if (serviceUri_.isNull()) {
    lookingUp_ = true;
    discovery_->lookup(kConnectionBrokerService, this);
    return;
  }
  try {
    // A poll that can't even be sent ends all polling; polling resumes only when monitor adds a
    // new principal.
    sendPoll();
  } catch (plat::Exception& e) {
    request_.reset();
    vlog.error("Could not send request: %s", e.str());
    stop();
  }
}

void HostedPresences::sendPoll() {
  // The sequence is owned by testsHolder from the start, and each test map by its own holder
  // before it is added.
  BedSeq* tests = new BedSeq;
  BedPtr testsHolder(tests);
  for (const auto& [name, entry] : principals_) {
    BedMap* test = new BedMap;
    BedPtr testHolder(test);
    test->setString("any/name", name.c_str());
    // A principal never announced is sent by name only. The others carry the presence the client
    // believes (true for present, false for absent), which is what the broker compares against.
    if (entry.state != kPresenceUnannounced)
      test->set("cnn/present", BedPtr(new BedBool(entry.state == kPresencePresent)));
    tests->add(testHolder);
  }
  BedMap document;
  // The broker may hold the request up to kWaitSecs (30) seconds, and the request's long-poll
  // timeout is set to the same 30000 ms.
  document.set("any/wait", BedPtr(new BedInt(kWaitSecs)));
  document.set("cnn/presence-tests", testsHolder);
  plat::MBuf<unsigned char> body;
  bedEncode(document, body);
  HostedUri uri(serviceUri_.c_str(), "connectivity");
  request_ = std::make_unique<HostedRequest>(*requestContext_, uri.str(),
                                             static_cast<HostedRequestCallback*>(this),
                                             *clientConfig_, true, "POST", body, kBedMediaType);
  request_->setLongPollTimeout(kWaitSecs * 1000);
  request_->send();
}

void HostedPresences::serviceFound(const char*, const char* uri, const BedMap&) {
  lookingUp_ = false;
  vlog.debug("Using Connection-Broker service at %s", uri);
  serviceUri_ = uri;
  update();
}

void HostedPresences::lookupFailed(const char*, const HostedException& error) {
  lookingUp_ = false;
  vlog.info("Could not find Connection-Broker service: %s", error.str());
  stop();
}

std::vector<PresenceUpdate> readPresencesAnswer(const plat::SharedArray<>& body,
                                                const char* contentType, bool* presenceInfo) {
  std::vector<PresenceUpdate> updates;
  *presenceInfo = false;
  BedReader reader(body.get(), body.length());
  const BedPtr reply = reader.read(contentType, true);
  // Any missing key or wrong type throws out of this function, so callers never get a partial
  // list.
  const BedSeq& presences = reply->asMap().get("cnn/presences").asSeq();
  for (const BedPtr& element : presences.elements) {
    const BedMap& map = element->asMap();
    PresenceUpdate u{
        plat::String(map.get("any/name").asString().c_str()), kPresenceUnannounced, false, {}};
    if (BedValue* present = map.getOptional("cnn/present")) {
      // presenceInfo becomes true when at least one entry states a presence; entries without
      // cnn/present stay unannounced.
      u.state = present->asBool().value ? kPresencePresent : kPresenceAbsent;
      *presenceInfo = true;
    }
    if (BedValue* connectivity = map.getOptional("cnn/principal-connectivity")) {
      BedPtr copy = connectivity->asMap().get("cnn/connectivity-options").clone();
      // The result is unused; the call serves only as the check that the options are a sequence
      // before the static cast below.
      copy->asSeq();
      u.hasOptions = true;
      u.options = plat::SharedPtr<BedSeq>::staticCast(std::move(copy));
    }
    updates.push_back(std::move(u));
  }
  return updates;
}

bool HostedPresences::applyAnswer(const plat::SharedArray<>& body, const char* contentType) {
  // The whole answer is read before anything changes: a bad one changes nothing.
  bool presenceInfo = false;
  std::vector<PresenceUpdate> updates = readPresencesAnswer(body, contentType, &presenceInfo);
  for (PresenceUpdate& u : updates) {
    auto i = principals_.find(u.name);
    if (i == principals_.end()) continue;
    Entry& entry = i->second;
    // New options replace the old ones. An entry given no options keeps its old ones only when it
    // is now present, so absent and unannounced principals lose theirs.
    if (u.hasOptions)
      entry.options = std::move(u.options);
    else if (u.state != kPresencePresent)
      entry.options.reset();
    // The listener hears only of real state changes: a principal that stays present but gets new
    // options raises no call.
    if (entry.state == u.state) continue;
    entry.state = u.state;
    tell(u.name.c_str(), u.state);
  }
  return presenceInfo;
}

void HostedPresences::requestComplete(HostedRequest*, const plat::SharedArray<>& body,
                                      const char* contentType) {
  // Released at the end: contentType lives in it.
  std::unique_ptr<HostedRequest> done = std::move(request_);
  bool presenceInfo = false;
  try {
    presenceInfo = applyAnswer(body, contentType);
  } catch (BedException& e) {
    vlog.error("Illegal Connection-Broker service data: %s", e.str());
    stop();
    return;
  }
  // An answer in which no entry states a presence means the broker has no information yet. The
  // parsed options stay in the table, and the poll is repeated after kRetryMs (5000 ms) instead of
  // at once.
  if (!presenceInfo) {
    vlog.info("Presence information not available; retrying in %dms", kRetryMs);
    retryTimer_.start(kRetryMs);
    return;
  }
  // Once the broker does report presences, a principal still unannounced is treated as one the
  // broker doesn't know. It is dropped without telling the listener.
  for (auto i = principals_.begin(); i != principals_.end();) {
    if (i->second.state == kPresenceUnannounced) {
      vlog.debug("Removing principal \"%s\" from monitored list; suspected invalid principal",
                 i->first.c_str());
      i = principals_.erase(i);
    } else {
      ++i;
    }
  }
  update();
}

void HostedPresences::requestFailed(HostedRequest*, const plat::Exception& cause) {
  std::unique_ptr<HostedRequest> done = std::move(request_);
  const PresencesException failure(cause);
  vlog.info("Could not determine Presence information: %s", failure.str());
  // The next poll looks the broker up afresh.
  discovery_->invalidateService(kConnectionBrokerService);
  stop();
}

bool HostedPresences::timerFired(plat::Timer*) {
  update();
  // Both updateTimer_ and retryTimer_ end here; update itself does nothing if a poll is already
  // running.
  return false;
}

}  // namespace hosted
