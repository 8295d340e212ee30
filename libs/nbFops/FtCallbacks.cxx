/*
 * Tracks file transfers in both directions for the progress display and for reporting to the
 * viewer. Incoming shares come in through ShareDownloader callbacks and are kept in jobs_ under
 * (shareId, kIncoming); outgoing ones come from the UploadManager under kOutgoing. The viewer's
 * own reports are tied to share ids through pendingViewerJob_, viewerJobOfShare_,
 * viewerValueOfJob_ and viewerValueOfUpload_, and the notifier sends those values back with each
 * start, completion or error. Each change of state ends in updateProgress, which recounts every
 * job and, once none is active, reports the outcome and empties jobs_. A cancel asked for by a
 * local download failure runs later from a zero-delay timer.
 */
#include <nbFops/FtCallbacks.h>

#include <nbFops/NbFopsTexts.h>

#include <ft/UploadManager.h>

#include <plat/path.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace nbFops {

namespace {

plat::LogSrc& vlog = logs::ftCallbacks;

constexpr const char* kCancelled = "CancelledJob";

uint32_t fraction(uint64_t done, uint64_t total) {
  // Scales to 0..65535, e.g. 1 of 4 bytes gives 16383; callers make sure total is not zero.
  return uint32_t(done * 65535 / total);
}

const char* firstName(const FtCallbacks::Job& job) {
  // The first name in set order, or "" for a job without names.
  return job.topLevel.empty() ? "" : job.topLevel.begin()->c_str();
}

// path is item itself or lies below it: "/d/ab" is not below "/d/a".
bool isWithin(const char* path, const char* item) {
  const size_t n = strlen(item);
  return strncmp(path, item, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// An incoming share's key holds its download's id: the source's address, then the share id.
FtCallbacks::ShareKey keyOf(ft::ShareDownloader::DownloadId id) {
  // Zeroed so bytes that are never written stay the same for equal ids; the address fills the
  // start, the share id sits at offset 8, and downloadIdOf reads back the same offsets.
  FtCallbacks::ShareKey key{};
  const auto source = reinterpret_cast<uintptr_t>(id.manager);
  memcpy(key.data(), &source, sizeof source);
  memcpy(key.data() + 8, &id.shareId, sizeof id.shareId);
  return key;
}

uint32_t valueOr0(const std::map<uint32_t, uint32_t>& map, uint32_t key) {
  auto i = map.find(key);
  // A missing key gives 0, which the callers also use for "no viewer job".
  return i == map.end() ? 0 : i->second;
}

}  // namespace

static ft::ShareDownloader::DownloadId downloadIdOf(const FtCallbacks::ShareKey& key) {
  uintptr_t source;
  ft::ShareDownloader::DownloadId id;
  memcpy(&source, key.data(), sizeof source);
  memcpy(&id.shareId, key.data() + 8, sizeof id.shareId);
  id.manager = reinterpret_cast<ft::DownloadManager*>(source);
  return id;
}

FtCallbacks::FtCallbacks(ProgressUI* progress, NotifyPeerCallback* notifier,
                         CancelShare cancelShare, ft::UploadManager* uploadManager)
    : progress_(progress),
      notifier_(notifier),
      cancelShare_(std::move(cancelShare)),
      uploadManager_(uploadManager) {}

FtCallbacks::FtCallbacks(ProgressUI* progress, NotifyPeerCallback* notifier,
                         ft::ShareDownloader* shareDownloader, ft::UploadManager* uploadManager)
    : FtCallbacks(progress, notifier, CancelShare(), uploadManager) {
  if (!shareDownloader) return;
  shareDownloader_ = shareDownloader;
  cancelShare_ = [shareDownloader](const ShareKey& key) {
    shareDownloader->cancel(downloadIdOf(key));
  };
  // Registers this object only when a share downloader is given; the destructor undoes it only
  // when this object is still its callback.
  shareDownloader_->setCallback(this);
  if (uploadManager_) uploadManager_->addProgressCallback(this);
}

FtCallbacks::~FtCallbacks() {
  if (shareDownloader_ && shareDownloader_->getCallback() == this)
    shareDownloader_->setCallback(nullptr);
  // Removes the progress callback under the same condition the constructor used to add it.
  if (shareDownloader_ && uploadManager_) uploadManager_->removeProgressCallback(this);
}

FtCallbacks::Job* FtCallbacks::find(uint32_t shareId, Kind kind) {
  auto i = jobs_.find({shareId, kind});
  return i == jobs_.end() ? nullptr : &i->second;
}

// --- incoming shares -------------------------------------------------------------------------

void FtCallbacks::shareStarted(uint32_t shareId, const ShareKey& key,
                               const std::set<plat::String>& names) {
  // Without names no job is made, and every later callback for this share finds none and returns.
  if (names.empty()) {
    vlog.error("Share %u has no top-level item", shareId);
    return;
  }
  Job& job = jobs_[{shareId, kIncoming}];
  job.shareKey = key;
  job.topLevel = names;
  // Active from the start: a share whose progress never comes is not over until it completes
  // or fails, whatever another job's progress says meanwhile.
  job.active = true;
  // A viewer job reported by onDownloadStarted is tied to the next share that starts, so the
  // viewer's report must come before the share does.
  if (pendingViewerJob_ != 0) {
    viewerJobOfShare_[shareId] = pendingViewerJob_;
    auto v = viewerValueOfJob_.find(pendingViewerJob_);
    if (v != viewerValueOfJob_.end()) notifier_->peerUploadStarted(shareId, v->second);
    pendingViewerJob_ = 0;
  }
  progress_->transferStarted(true);
  ++jobsStarted_;
}

void FtCallbacks::shareDestination(uint32_t shareId, const char* directory) {
  if (Job* job = find(shareId, kIncoming)) job->destination = plat::String(directory);
}

void FtCallbacks::itemStarted(uint32_t shareId, const char* path) {
  Job* job = find(shareId, kIncoming);
  if (!job) return;
  // Items below the current top item get no entry of their own; only the item itself maps to where
  // it was saved.
  if (currentItem_.c_str() && isWithin(path, currentItem_.c_str())) return;
  job->paths[plat::String(path)] = plat::String("");
  currentItem_ = plat::String(path);
}

void FtCallbacks::itemSaved(uint32_t shareId, const char* path) {
  Job* job = find(shareId, kIncoming);
  if (!job || !currentItem_.c_str()) return;
  // An item that kept its name has no entry left, and what is saved inside it keeps its place.
  auto entry = job->paths.find(currentItem_);
  // An entry for currentItem_ was erased or never made, so there is nothing left to record.
  if (entry == job->paths.end()) return;
  std::string saved = plat::normalisePath(path).c_str();
  std::replace(saved.begin(), saved.end(), '\\', '/');
  plat::String& target = entry->second;
  // Once a target is set, paths saved inside it are its contents, e.g. "/dl/a (1)/x" under target
  // "/dl/a (1)".
  if (!target.empty() && isWithin(saved.c_str(), target.c_str())) return;
  // Saved where it was reported, so no mapping is needed and the entry goes.
  if (saved == currentItem_.c_str()) {
    job->paths.erase(entry);
    return;
  }
  if (saved.size() > 1 && saved.back() == '/') saved.pop_back();
  // Cut so the pair still fits the string limit of a PathMap sent to the peer.
  if (saved.size() > kMaxStringLength) saved.resize(kMaxStringLength);
  target = plat::String(saved.c_str());
}

void FtCallbacks::shareFailed(uint32_t shareId, const char* code) {
  Job* job = find(shareId, kIncoming);
  // Only the first failure counts; a job whose error is set ignores the rest.
  if (!job || job->error.c_str()) return;
  vlog.error("Download failed (%s): %s", firstName(*job), code);
  job->error = plat::String(code);
  job->active = false;
  notifyDownloadJobFailed(shareId, *job);
  updateProgress();
}

void FtCallbacks::log(const char* text) {
  vlog.error("%s", text);
}

void FtCallbacks::shareProgress(uint32_t shareId, uint64_t done, uint64_t total) {
  Job* job = find(shareId, kIncoming);
  if (!job) return;
  job->active = true;
  job->bytesDone = done;
  // A total of 0 is stored as 1 so fraction never divides by zero.
  job->bytesTotal = total ? total : 1;
  updateProgress();
}

void FtCallbacks::shareCompleted(uint32_t shareId) {
  Job* job = find(shareId, kIncoming);
  if (!job) return;
  job->active = false;
  const uint32_t viewerJob = valueOr0(viewerJobOfShare_, shareId);
  // A share never tied to a viewer job gives viewer job 0 and value 0.
  notifier_->peerUploadCompleted(shareId, valueOr0(viewerValueOfJob_, viewerJob), job->paths);
  forgetViewerJob(viewerJob);
  updateProgress();
}

void FtCallbacks::downloadFailed(ft::ShareDownloader::DownloadId id, const char*, bool localFailure,
                                 const char* errorCode) {
  shareFailed(id.shareId, errorCode);
  // Only local failures cancel, and the cancel runs from timerFired rather than inside this
  // callback.
  if (!localFailure || !cancelShare_) return;
  toCancel_.push_back(keyOf(id));
  cancelTimer_.start(0);
}

bool FtCallbacks::timerFired(plat::Timer*) {
  // std::exchange takes the list and leaves toCancel_ empty before any cancel runs.
  for (const ShareKey& key : std::exchange(toCancel_, {}))
    cancelShare_(key);
  return false;
}

void FtCallbacks::downloadStarted(ft::ShareDownloader::DownloadId id,
                                  const std::set<std::string>& topLevel) {
  std::set<plat::String> names;
  for (const std::string& name : topLevel)
    names.insert(plat::String(name.c_str()));
  shareStarted(id.shareId, keyOf(id), names);
}

void FtCallbacks::fileStarted(ft::ShareDownloader::DownloadId, const char* relName) {
  lastRelName_ = relName;
}

// The item as the viewer named it goes where its local path lies, with the viewer's names in
// place of the components a name clash renamed.
void FtCallbacks::itemCreated(ft::ShareDownloader::DownloadId id, const char* localPath) {
  std::string asSent = localPath;
  // Strips one more component than relName has slashes; e.g. "/dl/a (1)/b.txt" with relName
  // "a/b.txt" strips twice to "/dl", then becomes "/dl/a/b.txt".
  for (size_t n = std::count(lastRelName_.begin(), lastRelName_.end(), '/') + 1; n > 0; --n) {
    const size_t slash = asSent.rfind('/');
    asSent.resize(slash == std::string::npos ? 0 : slash);
  }
  asSent += "/" + lastRelName_;
  itemStarted(id.shareId, asSent.c_str());
  itemSaved(id.shareId, localPath);
}

// --- outgoing shares -------------------------------------------------------------------------

void FtCallbacks::uploadStarted(rfb::Connection* conn, uint32_t shareId,
                                const std::vector<Entry>& entries) {
  // A new outgoing share starts with no current incoming item.
  currentItem_ = plat::String();
  uploadContext_ = conn;
  std::set<plat::String> topLevel;
  uint64_t total = 0;
  uint32_t files = 0;
  for (const Entry& e : entries) {
    const char* name = e.name.c_str() ? e.name.c_str() : "";
    const char* slash = strchr(name, '/');
    // Keeps the part before the first '/', so "a/b/c" counts as top-level "a"; a name without '/'
    // is taken whole.
    topLevel.insert(plat::String(name, slash ? int(slash - name) : -1));
    total += e.size;
    // Only files are counted; uploadFileDone counts them down and completes the job at zero.
    if (!e.isDirectory) ++files;
  }
  if (topLevel.empty()) {
    vlog.error("Share %u has no top-level item", shareId);
    return;
  }
  Job& job = jobs_[{shareId, kOutgoing}];
  job.topLevel = std::move(topLevel);
  job.bytesTotal = total;
  job.filesPending = files;
  job.active = true;
  ++jobsStarted_;
  notifier_->peerDownloadStarted(shareId);
  updateProgress();
  progress_->transferStarted(true);
}

void FtCallbacks::shareOffered(rfb::Connection* conn, uint32_t shareId,
                               const ft::UploadManager::Files& files) {
  // A connection is offered the current share as it comes, even when there is none.
  if (files.empty()) return;
  std::vector<Entry> entries;
  for (const auto& file : files)
    entries.push_back({file->name, file->size, file->isDirectory()});
  uploadStarted(conn, shareId, entries);
}

void FtCallbacks::uploadProgress(uint32_t shareId, uint64_t bytes) {
  Job* job = find(shareId, kOutgoing);
  if (!job) return;
  job->bytesDone += bytes;
  updateProgress();
}

void FtCallbacks::uploadFileDone(uint32_t shareId) {
  Job* job = find(shareId, kOutgoing);
  // Reports after the count reached zero are ignored, so completion is notified once.
  if (!job || job->filesPending == 0) return;
  if (--job->filesPending == 0) {
    job->active = false;
    notifier_->peerDownloadCompleted(shareId, valueOr0(viewerValueOfUpload_, shareId));
  }
}

void FtCallbacks::uploadFailed(uint32_t shareId, const char* message, const char* code) {
  Job* job = find(shareId, kOutgoing);
  if (!job) return;
  vlog.error("Upload failed (%s): %s", firstName(*job), message);
  job->error = plat::String(code);
  job->active = false;
  notifyUploadJobFailed(shareId, *job);
  updateProgress();
}

// --- the viewer's reports --------------------------------------------------------------------

void FtCallbacks::onDownloadStarted(uint32_t viewerJob, uint32_t value) {
  // A viewer job reported twice keeps its first value and does not become pending again.
  if (viewerValueOfJob_.count(viewerJob)) return;
  pendingViewerJob_ = viewerJob;
  viewerValueOfJob_[viewerJob] = value;
}

void FtCallbacks::onDownloadError(uint32_t viewerJob, const char* error) {
  Job* found = nullptr;
  for (const auto& [shareId, job] : viewerJobOfShare_) {
    if (job == viewerJob) {
      found = find(shareId, kIncoming);
      break;
    }
  }
  if (found) {
    found->error = plat::String(error);
    found->active = false;
    if (cancelShare_) cancelShare_(found->shareKey);
    forgetViewerJob(viewerJob);
  } else {
    // Without a tied share, a failed job is made under the viewer job number so the failure is
    // counted; its "" name lets it report like any other job.
    Job& placeholder = jobs_[{viewerJob, kIncoming}];
    placeholder.error = plat::String(error);
    placeholder.active = false;
    if (placeholder.topLevel.empty()) placeholder.topLevel.insert(plat::String(""));
  }
  updateProgress();
}

void FtCallbacks::onUploadStarted(uint32_t shareId, uint32_t value) {
  viewerValueOfUpload_.emplace(shareId, value);
}

void FtCallbacks::onUploadCompleted(uint32_t shareId) {
  Job* job = find(shareId, kOutgoing);
  if (!job) return;
  viewerValueOfUpload_.erase(shareId);
  // Redraws only when every file was sent, since only then has the job stopped being active.
  if (job->filesPending == 0) updateProgress();
}

void FtCallbacks::onUploadError(uint32_t shareId, const char* error) {
  // Without a connection from uploadStarted there is no share to abort, so the report is dropped.
  if (!uploadContext_) return;
  if (Job* job = find(shareId, kOutgoing)) {
    if (uploadManager_) uploadManager_->abortShareUpload(uploadContext_, shareId);
    job->error = plat::String(error);
    job->active = false;
    viewerValueOfUpload_.erase(shareId);
  } else {
    Job& placeholder = jobs_[{shareId, kOutgoing}];
    placeholder.error = plat::String(error);
    placeholder.active = false;
    placeholder.topLevel.insert(plat::String(""));
  }
  updateProgress();
}

// --- shared steps ----------------------------------------------------------------------------

void FtCallbacks::forgetViewerJob(uint32_t viewerJob) {
  viewerValueOfJob_.erase(viewerJob);
  // Erases the first share tied to the job and stops there.
  for (auto i = viewerJobOfShare_.begin(); i != viewerJobOfShare_.end(); ++i) {
    if (i->second == viewerJob) {
      viewerJobOfShare_.erase(i);
      break;
    }
  }
}

void FtCallbacks::notifyDownloadJobFailed(uint32_t shareId, const Job& job) {
  auto i = viewerJobOfShare_.find(shareId);
  // A share never tied to a viewer job sends the viewer no error.
  if (i == viewerJobOfShare_.end()) return;
  const uint32_t viewerJob = i->second;
  notifier_->peerUploadError(shareId, valueOr0(viewerValueOfJob_, viewerJob), job.error.c_str());
  forgetViewerJob(viewerJob);
}

void FtCallbacks::notifyUploadJobFailed(uint32_t shareId, const Job& job) {
  notifier_->peerDownloadError(shareId, valueOr0(viewerValueOfUpload_, shareId), job.error.c_str());
  viewerValueOfUpload_.erase(shareId);
}

void FtCallbacks::updateProgress() {
  // Each job counts as active, as failed (error set, "CancelledJob" marking a cancel) or as
  // succeeded; bytes are summed over all of them.
  uint32_t active = 0, succeeded = 0, failed = 0;
  bool cancelled = false;
  uint64_t done = 0, total = 0;
  for (const auto& [key, job] : jobs_) {
    if (job.active)
      ++active;
    else if (job.error.c_str())
      ++failed, cancelled = cancelled || job.error == kCancelled;
    else
      ++succeeded;
    done += job.bytesDone;
    total += job.bytesTotal;
  }
  progress_->countsChanged(jobsStarted_, active, succeeded, failed);
  // E.g. one finished job of 100 bytes and one active at 50 of 100 give overall 150 of 200, which
  // is 49151.
  if (active > 0) {
    for (const auto& [key, job] : jobs_)
      if (job.active && job.bytesTotal != 0)
        progress_->jobProgress(fraction(job.bytesDone, job.bytesTotal), job.topLevel, key.second,
                               job.bytesDone, job.bytesTotal);
    if (total != 0) progress_->overallProgress(fraction(done, total), done, total);
  }
  // Finished jobs stay in jobs_ until none is active, so each call reports them all again.
  for (const auto& [key, job] : jobs_)
    if (job.error.c_str()) progress_->jobFailed(job.error.c_str(), key.second == kOutgoing);
  for (const auto& [key, job] : jobs_)
    if (!job.active && !job.error.c_str())
      progress_->jobSucceeded(job.topLevel, key.second == kOutgoing);
  if (active == 0) {
    if (failed > 0)
      progress_->finishedWithFailures(cancelled);
    else
      progress_->allSucceeded();
    // Clears only when nothing is active, so the next transfer starts its counts from zero.
    jobs_.clear();
    jobsStarted_ = 0;
  }
}

}  // namespace nbFops
