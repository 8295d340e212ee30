#include <muimisc/ConfigSection.h>
#include <muimisc/Sync.h>

#include <crypto/ObfPasswd.h>
#include <mui/MuControls.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>

#include <algorithm>
#include <cstring>

namespace muimisc {

namespace {

// Two nulls match, and a null never matches text, so a value or an on/off text with no string
// compares without a crash.
bool sameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

// Wipes a copy of a password before it is freed.
struct WipeOnExit {
  plat::String& text;
  // The bytes are overwritten in place before the string frees them; c_str is const, hence the
  // cast.
  ~WipeOnExit() {
    if (text.c_str()) explicit_bzero(const_cast<char*>(text.c_str()), strlen(text.c_str()));
  }
};

}  // namespace

// --- SyncMgr -------------------------------------------------------------------------------

SyncMgr::~SyncMgr() {
  // A detached binding skips the map in its own destructor, so bindings that outlive the manager
  // never touch it.
  for (auto& [control, sync] : syncs_)
    sync->detach();
}

void SyncMgr::load(mui::MuElement* except) {
  // The bindings do not depend on each other; a copy lets one load replace another.
  std::vector<Sync*> syncs;
  // The map is ordered by control pointer, so loads run in that order, not in creation order.
  for (auto& [control, sync] : syncs_)
    if (control != except) syncs.push_back(sync);
  for (Sync* sync : syncs) {
    sync->load();
    // The lock state is worked out again on every load, so a control unlocks once a policy's value
    // is removed.
    sync->control()->setLocked(sync->isLocked());
  }
}

bool SyncMgr::save(mui::MuElement* control) {
  Sync* sync = find(control);
  // False both for a control with no binding and for a failed write.
  return sync && sync->save();
}

bool SyncMgr::isLocked() {
  // Asks each binding, so an unknown bound parameter throws here as well.
  return std::any_of(syncs_.begin(), syncs_.end(),
                     [](const auto& entry) { return entry.second->isLocked(); });
}

Sync* SyncMgr::find(mui::MuElement* control) const {
  auto i = syncs_.find(control);
  return i == syncs_.end() ? nullptr : i->second;
}

std::optional<plat::String> SyncMgr::valueBelow(const char* parameter) const {
  // The map is keyed by priority. lower_bound finds the first entry at or above the manager's
  // priority, and the entry before it is the highest below. With entries at 10 and 30 and a
  // manager at 20, this returns the value at 10; a value at exactly 20 is never counted.
  std::map<int, plat::String> values = config->getParameter(parameter)->getValueStrings();
  auto below = values.lower_bound(priority);
  if (below == values.begin()) return std::nullopt;
  return std::prev(below)->second;
}

// --- Sync ----------------------------------------------------------------------------------

Sync::Sync(SyncMgr* manager, mui::MuElement* control, const char* parameter)
    : manager_(manager), control_(control) {
  if (parameter) parameters_.emplace_back(parameter);
  // Assignment replaces any earlier binding of the same control in the map.
  if (manager_ && control_) manager_->syncs_[control_] = this;
}

Sync::~Sync() {
  // A detached binding has no map to leave.
  if (!manager_) return;
  auto i = manager_->syncs_.find(control_);
  // The entry is erased only while it still names this binding, so a replaced binding going away
  // does not remove its successor.
  if (i != manager_->syncs_.end() && i->second == this) manager_->syncs_.erase(i);
}

bool Sync::isLocked() {
  // Only a strictly higher priority locks; a value at the manager's own priority does not.
  for (const plat::String& name : parameters_)
    if (manager_->config->getParameter(name.c_str())->getPriority() > manager_->priority)
      return true;
  return false;
}

mui::MuContainer* Sync::containerFor(SyncMgr* manager, mui::MuContainer* parent) {
  // Without a parent, the manager's controlContainer decides where the new control goes.
  return parent ? parent : manager->controlContainer();
}

// --- SyncCheck -----------------------------------------------------------------------------

SyncCheck::SyncCheck(SyncMgr* manager, const char* parameter, const char* label,
                     const char* tooltip, mui::MuContainer* parent)
    : SyncCheck(manager,
                mui::MuCheck::create(containerFor(manager, parent), parameter, label,
                                     mui::MuCheck::kCheckBox, nullptr, nullptr),
                parameter) {
  if (tooltip) control_->setTooltip(tooltip);
}

SyncCheck::SyncCheck(SyncMgr* manager, mui::MuCheck* control, const char* parameter)
    : Sync(manager, control, parameter) {}

mui::MuCheck* SyncCheck::check() const {
  return static_cast<mui::MuCheck*>(control_);
}

void SyncCheck::setValues(const char* on, const char* off) {
  on_ = on;
  off_ = off;
}

void SyncCheck::load() {
  // With no parameter the control is left as it is.
  if (parameters_.empty()) return;
  std::optional<bool> state;
  for (const plat::String& name : parameters_) {
    plat::String value = manager_->config->getParameter(name.c_str())->getValueString();
    std::optional<bool> here;
    // A value that is neither the on nor the off text, or one that differs from an earlier
    // parameter, makes the box indeterminate: "1" and "yes" stop at the second value.
    if (sameText(value.c_str(), on_.c_str()))
      here = true;
    else if (sameText(value.c_str(), off_.c_str()))
      here = false;
    if (!here || (state && *state != *here)) {
      check()->setIndeterminate();
      return;
    }
    state = here;
  }
  // state is always set here, since the loop ran at least once and every pass set it or returned.
  check()->setValue(*state);
}

bool SyncCheck::save() {
  // An indeterminate box writes the off text even when getValue reports ticked.
  const char* text =
      check()->getValue() && !check()->isIndeterminate() ? on_.c_str() : off_.c_str();
  bool result = false;
  for (const plat::String& name : parameters_)
    result = manager_->config->setParameter(name.c_str(), text, manager_->priority);
  return result;
}

SyncCheckParamTip::SyncCheckParamTip(SyncMgr* manager, const char* parameter, const char* label,
                                     mui::MuContainer* parent)
    : SyncCheck(manager, parameter, label, nullptr, parent) {
  // get yields null for an unknown name, so no exception here, and a parameter with no description
  // keeps the box without a tooltip.
  if (plat::ConfigParameter* p = manager->config->get(parameter))
    if (const char* description = p->getDescription()) control_->setTooltip(description);
}

// --- SyncChoice ----------------------------------------------------------------------------

SyncChoice::SyncChoice(SyncMgr* manager, const char* parameter, const char* label,
                       const char* tooltip, mui::MuContainer* parent)
    : Sync(manager, mui::MuChoice::create(containerFor(manager, parent), parameter, label, 0),
           parameter) {
  if (tooltip) control_->setTooltip(tooltip);
}

mui::MuChoice* SyncChoice::choice() const {
  return static_cast<mui::MuChoice*>(control_);
}

void SyncChoice::load() {
  if (parameters_.empty()) return;
  // The first parameter is the reference; any other that differs clears the selection to -1.
  int value = manager_->config->getParameter(parameters_[0].c_str())->getInt();
  for (size_t i = 1; i < parameters_.size(); ++i) {
    if (manager_->config->getParameter(parameters_[i].c_str())->getInt() != value) {
      choice()->select(-1);
      return;
    }
  }
  choice()->select(value);
}

bool SyncChoice::save() {
  int value = choice()->getSelection();
  bool result = false;
  for (const plat::String& name : parameters_)
    result = manager_->config->getParameter(name.c_str())->setInt(value, manager_->priority);
  return result;
}

// --- SyncPasswd ----------------------------------------------------------------------------

SyncPasswd::SyncPasswd(SyncMgr* manager, mui::MuEdit* control, const char* parameter)
    : Sync(manager, control, parameter) {}

void SyncPasswd::load() {
  if (parameters_.empty()) return;
  // The control must be an MuEdit; the cast is unchecked.
  auto* edit = static_cast<mui::MuEdit*>(control_);
  plat::MBuf<unsigned char> stored;
  // Only the first parameter is read, while save writes all of them.
  manager_->config->getBinaryParameter(parameters_[0].c_str())->getValue(stored);
  try {
    // An undecodable value throws plat::Exception and is shown as an empty field instead; a null
    // result also shows as empty.
    plat::SecureString plain = crypto::deobfuscatePasswd(stored);
    edit->setText(plain.c_str() ? plain.c_str() : "");
  } catch (plat::Exception&) {
    edit->setText("");
  }
}

bool SyncPasswd::save() {
  plat::String text = static_cast<mui::MuEdit*>(control_)->getText();
  // Declared after text, so it is destroyed first and wipes the copy before the string releases
  // it.
  WipeOnExit wipe{text};
  plat::MBuf<unsigned char> form = crypto::obfuscatePasswd(text.c_str());
  bool result = false;
  for (const plat::String& name : parameters_)
    result = manager_->config->getBinaryParameter(name.c_str())->setValue(form, manager_->priority);
  return result;
}

// --- SyncNumber ----------------------------------------------------------------------------

SyncNumber::SyncNumber(SyncMgr* manager, mui::MuSlider* control, const char* parameter, int divisor)
    : Sync(manager, control, parameter), divisor_(std::max(1, divisor)) {}

void SyncNumber::load() {
  if (parameters_.empty()) return;
  int value = manager_->config->getParameter(parameters_[0].c_str())->getInt();
  for (size_t i = 1; i < parameters_.size(); ++i)
    if (manager_->config->getParameter(parameters_[i].c_str())->getInt() != value) value = 0;
  auto* slider = static_cast<mui::MuSlider*>(control_);
  // Integer division truncates (15000 over 1000 gives 15), and the clamp keeps it in range (900000
  // gives 900, shown as 60 on a 0–60 slider). The upper bound is raised to the minimum because
  // std::clamp requires lo ≤ hi.
  slider->setValue(std::clamp(value / divisor_, slider->getMinimum(),
                              std::max(slider->getMinimum(), slider->getMaximum())));
}

bool SyncNumber::save() {
  // Multiplying back loses what the division dropped: 15500 loads as 15 and saves as 15000.
  int value = static_cast<mui::MuSlider*>(control_)->getValue() * divisor_;
  bool result = false;
  for (const plat::String& name : parameters_)
    result = manager_->config->getParameter(name.c_str())->setInt(value, manager_->priority);
  return result;
}

}  // namespace muimisc
