/*
 * Builds a tree of configuration sections, each a SyncMgr over its parent's configuration and
 * priority with its own vertical layout of controls. A child goes onto a scrolled page when the
 * parent has a page host, into a titled frame when it has a title, or straight into the parent's
 * layout; `outer_` is its outermost element. Load, save, validate, action keys and lookup recurse
 * through the children. A section owns its children: destroying it deletes them and unlinks it
 * from its parent.
 */
#include <muimisc/ConfigSection.h>

#include <mui/MuContainers.h>
#include <mui/MuLayout.h>

#include <algorithm>
#include <cstring>

namespace muimisc {

ConfigSection::ConfigSection(ConfigSection* parent, const char* name, const char* title)
    : SyncMgr(parent->config, parent->priority), parent_(parent), title_(title) {
  mui::MuContainer* frame = nullptr;
  if (mui::MuPager* pager = parent->pageHost()) {
    auto* scroll =
        mui::MuScroll::create(pager, name,
                              pager->type != 0 ? mui::MuScroll::kVertical | mui::MuScroll::kBorder
                                               : mui::MuScroll::kVertical);
    outer_ = scroll;
    frame = mui::MuFrame::create(scroll, nullptr, nullptr, mui::MuFrame::kPlain);
    pager->setPageTitle(scroll, title);
  } else if (title) {
    frame = mui::MuFrame::create(parent->layout_, name, title, mui::MuFrame::kTitled);
    outer_ = frame;
  }
  layout_ = mui::MuLayout::create(frame ? frame : parent->layout_, name, mui::MuLayout::kVertical);
  layout_->addRemoveObserver(this, true);
  // With no page and no title the layout itself is the outer element.
  if (!outer_) outer_ = layout_;
  parent->addChild(this);
}

ConfigSection::ConfigSection(plat::Configuration* config, int priority, mui::MuLayout* layout)
    : SyncMgr(config, priority), parent_(nullptr), outer_(layout), layout_(layout) {
  // Registered as observer here and unregistered in the destructor with false.
  if (layout_) layout_->addRemoveObserver(this, true);
}

ConfigSection::~ConfigSection() {
  if (layout_) layout_->addRemoveObserver(this, false);
  // A copy, because each child's destructor erases itself from children_ and would disturb the
  // loop.
  std::vector<ConfigSection*> children = children_;
  for (ConfigSection* child : children)
    delete child;
  if (parent_) std::erase(parent_->children_, this);
}

void ConfigSection::load(mui::MuElement* except) {
  // On a full load a child section with no controls is hidden; the root is never hidden.
  if (!except && parent_ && outer_) outer_->show(layout_->getChildCount() > 0);
  SyncMgr::load(except);
  for (ConfigSection* child : children_)
    child->load(except);
}

bool ConfigSection::save(mui::MuElement* control) {
  bool saved = SyncMgr::save(control);
  for (ConfigSection* child : children_)
    saved |= child->save(control);
  return saved;
}

bool ConfigSection::isLocked() {
  return (layout_ && layout_->isLocked()) || SyncMgr::isLocked();
}

mui::MuContainer* ConfigSection::controlContainer() {
  return layout_;
}

ConfigSection* ConfigSection::findSection(const char* name) {
  if (!name) return nullptr;
  // Matches the name given to the child constructor, which names the outer scroll area, frame or
  // layout; the search is depth first.
  if (outer_ && outer_->id() && strcmp(outer_->id(), name) == 0) return this;
  for (ConfigSection* child : children_)
    if (ConfigSection* found = child->findSection(name)) return found;
  return nullptr;
}

void ConfigSection::showSection(const char* name) {
  // Passed up the tree; at the root the base version stops.
  if (parent_) parent_->showSection(name);
}

bool ConfigSection::validate() {
  // all_of stops at the first child that fails, so later children are not validated.
  return std::all_of(children_.begin(), children_.end(),
                     [](ConfigSection* child) { return child->validate(); });
}

bool ConfigSection::actionKey(int index, mui::MuDialog* dialog) {
  for (ConfigSection* child : children_)
    if (child->actionKey(index, dialog)) return true;
  return false;
}

mui::MuLayout* ConfigSection::addIndentedRow(mui::MuContainer* container) {
  auto* row =
      mui::MuLayout::create(container ? container : layout_, nullptr, mui::MuLayout::kHorizontal);
  row->addIndent(false);
  return row;
}

}  // namespace muimisc
