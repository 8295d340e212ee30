/*
 * Serves service lookups through one task per service name, which share a task map, a results
 * cache and a blacklist. A lookup for any service other than the discovery service first needs the
 * discovery service's own answer. That answer comes from a request to the URI the bootstrap walk
 * produced, and its serviceFound then starts every waiting task. Each task sends one request,
 * caches the answer, and delivers the answer or an error to all its callbacks from finish, always
 * on a later turn when the answer is served from the cache. Addresses that answer 500 or 503, or
 * do not answer, are blacklisted, and later requests ask to exclude them.
 */
#include <hosted/HostedDiscovery.h>

#include <hosted/BootstrapConfig.h>
#include <hosted/HostedClientConfig.h>
#include <hosted/HostedRequest.h>

#include <http/HttpStatus.h>

#include <io/Endpoint.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <climits>
#include <cstring>

namespace hosted {

plat::IntParameter hostedDiscoveryBlacklistTime("_HostedDiscoveryBlacklistTime",
                                                "Blacklist duration for discovery attempts (s)",
                                                3600, false, nullptr, 1, 86400);

namespace {

plat::LogSrc vlog("HostedDiscovery");

const char* const kDsyNoService = "DSYNoService";
const char* const kDiscovery = "discovery";

}  // namespace

// One lookup of one service, for every callback waiting on it.
class HostedDiscovery::Task : public HostedRequestCallback, public plat::Timer::Callback {
 public:
  Task(HostedDiscovery* parent, const char* service) : parent(parent), service(service) {}

  void reset() {
    finishTimer.stop();
    error = HostedException();
    request.reset();
  }

  void requestComplete(HostedRequest*, const plat::SharedArray<>& body,
                       const char* contentType) override {
    // Moved out before finish, so the request outlives this task, which finish deletes; the
    // request is destroyed on return.
    std::unique_ptr<HostedRequest> done = std::move(request);
    try {
      plat::String uri = readDiscoveryAnswer(body, contentType);
      if (!parent->resultsCache_.count(service))
        parent->resultsCache_[service] = Answer{std::move(uri), body};
    } catch (plat::Exception& e) {
      vlog.error("Illegal Discovery service data: %s", e.str());
      parent->invalidateService(service.c_str());
      error = HostedException(kStageDiscovery, kErrBed, e.str());
    }
    finish();
  }

  void requestFailed(HostedRequest* failed, const plat::Exception& cause) override {
    plat::String url(failed->url());
    std::unique_ptr<HostedRequest> done = std::move(request);
    const http::HttpError* status = dynamic_cast<const http::HttpError*>(&cause);
    // -1 stands for a failure without an HTTP status, which takes the retry branch below.
    int code = status ? static_cast<int>(status->status) : -1;
    // 204 becomes DSYNoService through HostedDiscoveryException, with the service name appended.
    if (code == 204) {
      error = HostedDiscoveryException(cause);
      error.appendFmt("%s", service.c_str());
      finish();
    } else if (code == 500 || code == 503 || code < 0) {
      // The address is taken out of use and the lookup waits for another discovery service.
      parent->blacklist(url.c_str());
      parent->invalidateService(kDiscovery);
      // The task stays in tasks_ with its callbacks but no request; the new discovery answer's
      // serviceFound restarts it.
      parent->lookup(kDiscovery, parent);
    } else {
      error = HostedDiscoveryException(cause);
      finish();
    }
  }

  bool timerFired(plat::Timer*) override {
    finish();
    return false;
  }

  // Delivers the outcome; deletes this task.
  void finish() {
    // Null when tasks_ no longer holds this very task; otherwise self deletes it on return from
    // finish.
    std::unique_ptr<Task> self = parent->release(this);
    // Read once, before any callback: one may invalidate the cached answer.
    Answer answer;
    BedPtr reply;
    if (error.stage() == kStageNoError) {
      auto r = parent->resultsCache_.find(service);
      PLAT_ASSERT(r != parent->resultsCache_.end());
      answer = r->second;
      BedReader reader(answer.reply.get(), answer.reply.length());
      // A reply is read only when there is no error, so whether it is present chooses between the
      // two callbacks below.
      reply = reader.read(nullptr, true);
    }
    // One at a time, and withdrawable until called: a callback may cancel (and delete) another.
    HostedDiscovery* discovery = parent;
    discovery->delivering_.push_back(this);
    while (!callbacks.empty()) {
      HostedDiscoveryCallback* callback = *callbacks.begin();
      callbacks.erase(callbacks.begin());
      if (reply)
        callback->serviceFound(service.c_str(), answer.uri.c_str(), reply->asMap());
      else
        callback->lookupFailed(service.c_str(), error);
    }
    std::erase(discovery->delivering_, this);
  }

  std::set<HostedDiscoveryCallback*> callbacks;
  std::unique_ptr<HostedRequest> request;
  HostedDiscovery* parent;
  plat::String service;
  HostedException error;
  plat::Timer finishTimer{this};
};

plat::String readDiscoveryAnswer(const plat::SharedArray<>& body, const char* contentType) {
  BedReader reader(body.get(), body.length());
  BedPtr doc = reader.read(contentType, true);
  // The URI is read from key "dsy/service-uri" and checked by checkBootstrapUri; a throw here
  // becomes a BED error in requestComplete.
  plat::String uri = doc->asMap().get("dsy/service-uri").asString().text;
  checkBootstrapUri(uri.c_str(), false);
  // Every later use compares the scheme as text.
  return io::lowerUrlScheme(uri.c_str());
}

// HTTPNoContent is renamed DSYNoService, and both get the text "Unable to find service"; any other
// id passes a null detail, so the base uses its standard text.
HostedDiscoveryException::HostedDiscoveryException(const char* errorId)
    : HostedException(kStageDiscovery,
                      strcmp(errorId, "HTTPNoContent") == 0 ? kDsyNoService : errorId,
                      strcmp(errorId, "HTTPNoContent") == 0 || strcmp(errorId, kDsyNoService) == 0
                          ? "Unable to find service"
                          : nullptr) {}

HostedDiscoveryException::HostedDiscoveryException(const plat::Exception& cause)
    : HostedException(HostedException::fromCause(kStageDiscovery, cause)) {
  // A 204 cause is rebuilt as DSYNoService, replacing the message that fromCause built.
  if (strcmp(errorId(), "HTTPNoContent") == 0) *this = HostedDiscoveryException(kDsyNoService);
}

plat::String DiscoveryBlacklist::prefixOf(const char* uri) {
  io::EndpointUri parsed(uri);
  if (parsed.scheme.isNull() || parsed.host.isNull() || !*parsed.host.c_str())
    throw plat::Exception("Bad uri: \"%s\"", uri);
  return plat::strFormat("%s://%s/", parsed.scheme.c_str(), parsed.host.c_str());
}

void DiscoveryBlacklist::add(const char* uri, int64_t expiry) {
  prefixes_.insert(prefixOf(uri));
  // The set has one expiry, so each add also extends the life of every earlier prefix; a bad uri
  // throws before the expiry moves.
  expiry_ = expiry;
}

bool DiscoveryBlacklist::contains(const char* uri) const {
  try {
    return prefixes_.count(prefixOf(uri)) != 0;
  } catch (plat::Exception&) {
    return false;
  }
}

std::vector<plat::String> DiscoveryBlacklist::exclusions(const char* service, int64_t now) {
  if (expiry_ != 0 && now >= expiry_) prefixes_.clear();
  std::vector<plat::String> result;
  for (const plat::String& prefix : prefixes_)
    result.push_back(plat::strFormat("%s%s", prefix.c_str(), service));
  return result;
}

HostedDiscovery::HostedDiscovery(plat::SharedPtr<HostedClientConfig> clientConfig,
                                 plat::SharedPtr<HostedRequestContext> requestContext)
    : bootstrap_(std::make_unique<HostedBootstrap>(clientConfig.get(), requestContext.get(),
                                                   static_cast<HostedBootstrapCallback*>(this))),
      clientConfig_(std::move(clientConfig)),
      requestContext_(std::move(requestContext)) {}

HostedDiscovery::HostedDiscovery() = default;

HostedDiscovery::~HostedDiscovery() {
  // Requests first, while the request context is surely held.
  tasks_.clear();
  bootstrap_.reset();
}

int HostedDiscovery::maxBackoffSecs() const {
  return bootstrap_ ? bootstrap_->maxBackoffSecs() : -1;
}

HostedDiscovery::Task* HostedDiscovery::findOrCreate(const char* service) {
  std::unique_ptr<Task>& task = tasks_[plat::String(service)];
  if (!task) task = std::make_unique<Task>(this, service);
  return task.get();
}

std::unique_ptr<HostedDiscovery::Task> HostedDiscovery::release(Task* task) {
  auto i = tasks_.find(task->service);
  // Null when the name is absent or now maps to a different task.
  if (i == tasks_.end() || i->second.get() != task) return nullptr;
  std::unique_ptr<Task> owned = std::move(i->second);
  tasks_.erase(i);
  return owned;
}

void HostedDiscovery::lookup(const char* service, HostedDiscoveryCallback* callback) {
  Task* task = findOrCreate(service);
  task->callbacks.insert(callback);
  // A cached answer is delivered on the timer's next turn, never from inside lookup; reset drops
  // any request in flight and any earlier error.
  if (resultsCache_.count(plat::String(service))) {
    task->reset();
    task->finishTimer.start(0);
  } else if (strcmp(service, kDiscovery) != 0) {
    // Other services wait for the discovery answer; HostedDiscovery's own serviceFound then starts
    // this task.
    lookup(kDiscovery, this);
  } else if (!discoveryUri_.isNull()) {
    if (!task->request) startTask(task, discoveryUri_.c_str());
  } else {
    // With no discovery URI yet, bootstrapComplete or bootstrapFailed carries on from here.
    bootstrap_->start();
  }
}

void HostedDiscovery::startTask(Task* task, const char* discoveryUri) {
  std::vector<plat::String> excluded =
      blacklist_.exclusions(task->service.c_str(), plat::monotonicNow());
  HostedUri uri(discoveryUri, "service");
  uri.appendPath(task->service.c_str());
  plat::MBuf<unsigned char> body;
  // Blacklisted prefixes are sent by PUT as a Bed map whose "dsy/exclude-service-uris" holds the
  // list; with none, the request is a GET with an empty body.
  if (!excluded.empty()) {
    BedSeq* list = new BedSeq;
    BedPtr listHolder(list);
    for (const plat::String& e : excluded)
      list->add(BedPtr(new BedString(e.c_str())));
    BedMap exclusion;
    exclusion.set("dsy/exclude-service-uris", listHolder);
    bedEncode(exclusion, body);
  }
  task->request.reset();
  task->request =
      std::make_unique<HostedRequest>(*requestContext_, uri.str(), task, *clientConfig_, true,
                                      excluded.empty() ? "GET" : "PUT", body, kBedMediaType);
  task->request->send();
}

void HostedDiscovery::cancelLookup(const char* service, HostedDiscoveryCallback* callback) {
  for (Task* task : delivering_)
    if (strcmp(task->service.c_str(), service) == 0) task->callbacks.erase(callback);
  auto i = tasks_.find(plat::String(service));
  if (i == tasks_.end()) return;
  i->second->callbacks.erase(callback);
  // A task with a request in flight is kept even without callbacks, so its answer still fills the
  // cache.
  if (i->second->callbacks.empty() && !i->second->request) tasks_.erase(i);
}

void HostedDiscovery::invalidateService(const char* service) {
  resultsCache_.erase(plat::String(service));
}

int HostedDiscovery::blacklist(const char* uri) {
  int ms = plat::secondsToMs(hostedDiscoveryBlacklistTime.getValue());
  vlog.debug("Blacklist URI: %s", uri);
  try {
    // The expiry is in monotonic ticks. Example: the default 3600 s gives 3,600,000 ms and a
    // returned retry delay of 3,605,000 ms.
    blacklist_.add(uri, plat::monotonicNow() + ms * plat::kTicksPerMs);
  } catch (plat::Exception& e) {
    vlog.error("Unable to add server to blacklist - %s", e.str());
  }
  // Forgetting a blacklisted discovery URI makes the next discovery lookup run the bootstrap walk
  // again.
  if (!discoveryUri_.isNull() && blacklist_.contains(discoveryUri_.c_str()))
    discoveryUri_ = plat::String();
  return ms + 5000;
}

void HostedDiscovery::failAll(const HostedException& error) {
  for (auto& [name, task] : tasks_) {
    // reset drops any request, so each task only delivers the error, on the next turn.
    task->reset();
    task->error = error;
    task->finishTimer.start(0);
  }
}

void HostedDiscovery::bootstrapComplete(const char* discoveryUri) {
  // A blacklisted result restarts the walk instead of being used.
  if (blacklist_.contains(discoveryUri)) {
    vlog.debug("Skipping blacklisted Discovery URI: %s", discoveryUri);
    bootstrap_->start();
    return;
  }
  // Requests to the old discovery service and pending finishes are dropped, along with every
  // cached answer; waiting callbacks stay and are served once the new discovery answer arrives.
  for (auto& [name, task] : tasks_)
    task->reset();
  resultsCache_.clear();
  vlog.debug("Using initial Discovery service at %s", discoveryUri);
  discoveryUri_ = discoveryUri;
  Task* task = findOrCreate(kDiscovery);
  task->callbacks.insert(this);
  startTask(task, discoveryUri_.c_str());
}

void HostedDiscovery::bootstrapFailed(const HostedException& error) {
  // Without this, the discovery task's failure would reach lookupFailed here, which would record
  // the error and restart the walk.
  cancelLookup(kDiscovery, this);
  failAll(error);
  resultsCache_.clear();
}

void HostedDiscovery::serviceFound(const char*, const char* uri, const BedMap&) {
  vlog.debug("Using Discovery service at %s", uri);
  for (auto& [name, task] : tasks_)
    if (strcmp(name.c_str(), kDiscovery) != 0 && !task->request && !task->finishTimer.isRunning())
      startTask(task.get(), uri);
}

void HostedDiscovery::lookupFailed(const char*, const HostedException& error) {
  vlog.info("Lookup for Discovery service failed: %s", error.str());
  const char* id = error.errorId();
  // Authorization refusals and a missing service end every lookup; any other failure records the
  // error with the bootstrap and starts over from the walk, because discoveryUri_ is cleared.
  if (error.stage() == kStageDiscovery &&
      (strcmp(id, "HTTPUnauthorized") == 0 || strcmp(id, "HTTPForbidden") == 0 ||
       strcmp(id, kDsyNoService) == 0)) {
    failAll(error);
    return;
  }
  bootstrap_->setLastError(error);
  discoveryUri_ = plat::String();
  lookup(kDiscovery, this);
}

}  // namespace hosted
