// A section of an options dialog: a page, a titled group or a plain layout of controls bound
// to parameters (muimisc/Sync.h), in a tree whose root is the dialog's. Loading and saving run
// through the whole tree; a section whose layout stays empty hides itself.
//
// A child section belongs to its parent, which deletes it: make it with new. The elements
// belong to the dialog; delete the root section before the dialog.
#pragma once

#include <muimisc/Sync.h>

#include <mui/MuDialog.h>

namespace mui {
class MuPager;
}

namespace muimisc {

class ConfigSection : public SyncMgr, public mui::ActionKeyCallback, public mui::MuObserver {
 public:
  // A section named name in parent: a page of parent's pager when it has one, else a frame
  // titled title (when given) holding the layout named name, else the layout alone.
  ConfigSection(ConfigSection* parent, const char* name, const char* title);
  // A root; its layout (may be null) holds the first level of sections.
  ConfigSection(plat::Configuration* config, int priority, mui::MuLayout* layout = nullptr);
  ~ConfigSection() override;

  // With no element, a child section shows only when it has controls; then loads its own
  // bindings and its children's.
  void load(mui::MuElement* except) override;
  // The control's binding here, then in every child.
  bool save(mui::MuElement* control) override;
  // Its layout is locked, or a binding is.
  bool isLocked() override;
  mui::MuContainer* controlContainer() override;

  // This section when its outer element has that id, else the first match, depth first.
  virtual ConfigSection* findSection(const char* name);
  // Passed up; the root brings the section into view.
  virtual void showSection(const char* name);
  // The root's pager when it shows sections as pages.
  virtual mui::MuPager* pageHost() { return nullptr; }
  // Every child agrees; subclasses ask the user before risky settings are applied.
  virtual bool validate();
  virtual void addChild(ConfigSection* child) { children_.push_back(child); }

  // The key goes to the children in order; true at the first that takes it.
  bool actionKey(int index, mui::MuDialog* dialog) override;

  // A row in container (the section's layout when null) starting with the layout's indent.
  mui::MuLayout* addIndentedRow(mui::MuContainer* container);

  ConfigSection* parent() const { return parent_; }
  const std::vector<ConfigSection*>& children() const { return children_; }
  const char* title() const { return title_.c_str(); }
  mui::MuElement* outer() const { return outer_; }
  mui::MuLayout* layout() const { return layout_; }

 private:
  ConfigSection* parent_;
  std::vector<ConfigSection*> children_;
  plat::String title_;
  mui::MuElement* outer_ = nullptr;
  mui::MuLayout* layout_ = nullptr;
};

}  // namespace muimisc
