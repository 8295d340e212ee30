// The about dialog: the product's picture beside its version line and product information
// (product/ProductInfo.h, kept in the current language by its VersionInfoUpdater), with OK.
#pragma once

#include <mui/MuButtonBar.h>
#include <mui/MuElement.h>

#include <plat/String.h>

#include <memory>

namespace mui {

class MuImage;
class MuLayout;
class MuText;

class MuAboutDialog : public MuObserver {
 public:
  // picture null: the application's name (os::AppInfo::app).
  MuAboutDialog(MuElement* parent, uintptr_t ownerWindow, const char* picture);
  ~MuAboutDialog() override;

  // Replaces the product's texts: versionLine is plain text; productInfo is markup (legal
  // notices and product information).
  void setTexts(const char* versionLine, const char* productInfo);

  MuDialog* dialog() const { return dialog_.get(); }

  void notify(MuElement* source, MuEventType event) override;

 private:
  void loadPicture();

  std::unique_ptr<MuDialog> dialog_;
  MuLayout* main_;
  MuLayout* row_;
  plat::String picture_;
  MuImage* image_;
  MuText* text_;
  std::unique_ptr<MuButtonBar> bar_;
};

}  // namespace mui
