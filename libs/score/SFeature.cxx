/*
 * Keeps each server feature's modules, one per attached core, in step with whether the feature is
 * enabled, and drives the command line and start phases across all features. A feature's
 * enabledChanged syncs every core the process-wide manager holds. The manager's attachCore appends
 * a core and syncs every SFeature to it, while detaching removes the core, closes its UI channel
 * and has the features drop their modules in reverse order. Security features add their factories
 * when enabled and drop them when disabled, before their modules are synced. ServerManager offers
 * each argument to the features and then to the global configuration, records every taken argument
 * in passOnArgs, and calls argsDone after the last one.
 */
#include <score/SFeature.h>

#include <score/Mode.h>
#include <score/SModule.h>
#include <score/ScoreTexts.h>

#include <svr/SecurityManagers.h>

#include <io/MsgIpc.h>
#include <kdauth/SAuthFlows.h>
#include <kdauth/SAuthProtoImpl.h>
#include <kdutil/SecNums.h>
#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Translate.h>

#include <strings.h>
#include <algorithm>
#include <cstdlib>

namespace score {

// --- SFeature ---------------------------------------------------------------------------------

SFeature::SFeature(const char* name, SFeatureManager* manager)
    : feature::Feature(name, manager), sManager_(manager) {}

SFeature::~SFeature() {
  PLAT_ASSERT(modules_.empty());
}

void SFeature::enabledChanged() {
  // A copy of the manager's list, so the loop is not disturbed if a sync attaches or detaches a
  // core.
  const std::vector<SModuleMgr*> cores = sManager_->cores();
  for (SModuleMgr* core : cores)
    syncCore(core);
}

void SFeature::attachCore(SModuleMgr* core, bool attach) {
  if (attach)
    syncCore(core);
  else
    removeModule(core);
}

void SFeature::syncCore(SModuleMgr* core) {
  SModule* module = findModule(core);
  const bool enabled = isEnabled();
  if (enabled && !module)
    createModule(core);
  else if (!enabled && module)
    removeModule(core);
}

SModule* SFeature::createModule(SModuleMgr* core) {
  SModule* module = newModule(core);
  // newModule may return null, as the default does; then nothing is registered, null is returned,
  // and the next sync tries again.
  if (module) addRemoveModule(module, true);
  return module;
}

void SFeature::addRemoveModule(SModule* module, bool add) {
  if (add)
    modules_.push_back(module);
  else
    std::erase(modules_, module);
  // The core hears of the change only after this feature's list already holds, or no longer holds,
  // the module. Removing here does not delete the module.
  module->core->addRemoveModule(module, add);
}

void SFeature::removeModule(SModuleMgr* core) {
  // i is not advanced after an erase, because the next module then sits at i. For example, with
  // [A(c1), B(c2), C(c1)] and core c1, A is erased at i=0, B is skipped, C is erased at i=1, and
  // [B] is left.
  for (size_t i = 0; i < modules_.size();) {
    SModule* module = modules_[i];
    if (module->core != core) {
      ++i;
      continue;
    }
    modules_.erase(modules_.begin() + static_cast<std::ptrdiff_t>(i));
    core->addRemoveModule(module, false);
    // Deleted only after both this list and the core have let go of it.
    delete module;
  }
}

SModule* SFeature::findModule(SModuleMgr* core) const {
  for (SModule* module : modules_)
    if (module->core == core) return module;
  return nullptr;
}

// --- SFeatureSecurity -------------------------------------------------------------------------

SFeatureSecurity::~SFeatureSecurity() {
  removeFactories();
}

void SFeatureSecurity::enabledChanged() {
  // Holding factories means at least one of the three vectors is non-empty, so each enable adds
  // them once and each disable drops them all.
  const bool holding =
      !secTypeFactories.empty() || !cipherFactories.empty() || !authFactories.empty();
  const bool enabled = isEnabled();
  if (enabled && !holding)
    addFactories();
  else if (!enabled && holding)
    removeFactories();
  // Modules are synced after the factories have been changed.
  SFeature::enabledChanged();
}

void SFeatureSecurity::removeFactories() {
  // Pops from the back, so within each kind the factories are destroyed in reverse order of
  // appending: security types first, then ciphers, then authentication.
  while (!secTypeFactories.empty())
    secTypeFactories.pop_back();
  while (!cipherFactories.empty())
    cipherFactories.pop_back();
  while (!authFactories.empty())
    authFactories.pop_back();
}

// --- SFeatureManager --------------------------------------------------------------------------

SFeatureManager* SFeatureManager::instance = nullptr;

SFeatureManager::SFeatureManager(int instanceId)
    : instanceId_(instanceId),
      secTypeFactoryMgr_(std::make_unique<svr::SSecTypeFactoryMgr>()),
      cipherFactoryMgr_(std::make_unique<svr::SCipherFactoryMgr>()),
      authFactoryMgr_(std::make_unique<svr::SAuthFactoryMgr>(true)),
      authProtoFactory_(std::make_unique<kdauth::SAuthProtoImplFactory>(authFactoryMgr_.get())) {
  // instance is set only after the check, so a second manager fails the assertion.
  const bool singleton = instance == nullptr;
  PLAT_ASSERT(singleton);
  instance = this;
}

SFeatureManager::~SFeatureManager() {
  // The features (and their modules and factories) go before the registries they use.
  deleteFeatures();
  instance = nullptr;
  // Reset in reverse order of construction; the protocol factory goes first because it was given
  // the authentication registry's pointer.
  authProtoFactory_.reset();
  authFactoryMgr_.reset();
  cipherFactoryMgr_.reset();
  secTypeFactoryMgr_.reset();
  PLAT_ASSERT(cores_.empty());
}

void SFeatureManager::attachCore(SModuleMgr* core, bool attach) {
  // The core is appended before any feature syncs, so a feature that reads cores() during the sync
  // sees it.
  if (attach) cores_.push_back(core);
  std::vector<SFeature*> touched;
  const std::vector<feature::Feature*> all = features();
  for (feature::Feature* f : all) {
    auto* sf = dynamic_cast<SFeature*>(f);
    // Features that are not SFeatures have no modules and are skipped in both directions.
    if (!sf) continue;
    if (attach) sf->attachCore(core, true);
    touched.push_back(sf);
  }
  if (attach) {
    // Configuration reaches the core only after every feature has made its module.
    core->configChanged();
    return;
  }
  // On detach the core leaves the list first, then its UI channel is closed, and then the features
  // remove their modules in reverse of attach order.
  std::erase(cores_, core);
  if (io::MsgIpc* ui = core->getUiIpc()) ui->close(false);
  for (auto it = touched.rbegin(); it != touched.rend(); ++it)
    (*it)->attachCore(core, false);
}

void SFeatureManager::addCore(SModuleMgr* core) {
  attachCore(core, true);
}

// True as soon as any security type is offered; otherwise both a cipher suite and an
// authentication flow must exist. Every query is given an empty property set.
bool SFeatureManager::hasUsableSecurity() {
  const io::PropertySet none;
  SecNums types;
  secTypeFactoryMgr_->supportedTypes(types, nullptr, none);
  if (!types.empty()) return true;
  SecNums suites;
  cipherFactoryMgr_->supportedSuites(suites, none);
  if (suites.empty()) return false;
  kdauth::SAuthFlows flows;
  authFactoryMgr_->getFlows(flows, none);
  return !flows.empty();
}

// --- ServerManager ----------------------------------------------------------------------------

namespace {
// Process-wide: set by serverStarted and read by started() and by the destructor.
bool gStarted = false;

int helpLevel(char** at) {
  // at[1] may be the null that ends argv, which gives level 0. Case is ignored, so "-help XML"
  // gives 2.
  const char* next = at[1];
  if (next && strcasecmp(next, "xml") == 0) return 2;
  if (next && strcasecmp(next, "all") == 0) return 1;
  return 0;
}
}  // namespace

ServerManager::ServerManager(int instanceId) : SFeatureManager(instanceId) {}

ServerManager::~ServerManager() {
  if (gStarted) logs::serverManager.status("Server stopped");
}

bool ServerManager::started() {
  return gStarted;
}

std::vector<SFeature*> ServerManager::sFeatures() const {
  std::vector<SFeature*> out;
  for (feature::Feature* f : features())
    if (auto* sf = dynamic_cast<SFeature*>(f)) out.push_back(sf);
  return out;
}

void ServerManager::startFeatures() {
  // Three full passes, so every feature finishes one phase before any feature begins the next.
  for (SFeature* f : sFeatures())
    f->startPhase1();
  for (SFeature* f : sFeatures())
    f->startPhase2();
  for (SFeature* f : sFeatures())
    f->startPhase3();
}

bool ServerManager::handleArg(char*** cursor) {
  // The first feature that takes the argument wins; the global configuration is asked only when no
  // feature takes it.
  for (SFeature* f : sFeatures())
    if (f->handleArg(cursor)) return true;
  return plat::Configuration::global()->consumeArg(cursor);
}

void ServerManager::argsDone() {
  for (SFeature* f : sFeatures())
    f->argsDone();
}

void ServerManager::exitProcess(int code) {
  exit(code);
}

void ServerManager::processCommandLine(char** argv, HelpCallback help) {
  char** cursor = argv;
  while (cursor && *cursor) {
    if (plat::Configuration::isHelpArg(*cursor)) {
      const int level = helpLevel(cursor);
      // Only the xml level needs administrator rights; requireAdmin throws in service mode without
      // them.
      if (level == 2) requireAdmin();
      if (help) help(level, plat::Configuration::global());
      exitProcess(1);
      // Reached only when an overridden exitProcess returns, and it ends the parse without calling
      // argsDone.
      return;
    }
    char** start = cursor;
    if (!handleArg(&cursor)) {
      plat::DString message;
      message.appendReplaced(plat::translate("plat_bad_argument", true), "%S", *cursor);
      message.appendFmt("  %s", plat::translate("plat_run_with_help"));
      plat::Exception e(message.c_str());
      e.setTypeName("BadCmdLineArg");
      throw e;
    }
    // handleArg may leave the cursor on a value, so every argument from the switch through its
    // value is passed on. For example, with "-Foo bar" a feature that takes a value moves the
    // cursor to "bar", both strings are recorded, and parsing resumes after "bar".
    for (char** a = start; a <= cursor; ++a)
      passOnArgs().emplace_back(*a);
    ++cursor;
  }
  argsDone();
}

void ServerManager::serverStarted() {
  logs::serverManager.status("Server started");
  // The flag is set before the features are told, so started() is already true inside their
  // serverStarted.
  gStarted = true;
  for (SFeature* f : sFeatures())
    f->serverStarted();
  plat::Configuration::global()->logValues();
}

}  // namespace score
