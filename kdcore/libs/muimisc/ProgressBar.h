// A progress bar element (a filled part and a track in two colours), and the progress panel
// built around it: an icon, a status text, a progress text, the bar and a cancel button.
#pragma once

#include <mui/MuElement.h>

#include <cstdint>

namespace mui {
class MuButton;
class MuImage;
class MuLayout;
class MuStatic;
}  // namespace mui

namespace muimisc {

class ProgressBar : public mui::MuElement {
 public:
  static constexpr uint16_t kFull = 65535;

  using Creator = ProgressBar* (*)(mui::MuContainer* parent, const char* id);
  // Installed by the back-end beside the toolkit's creators.
  static Creator progressBarFactory;

  static ProgressBar* create(mui::MuContainer* parent, const char* id);

  ProgressBar(mui::MuElement* parent, const char* id) : MuElement(parent, id, nullptr) {}

  // 0 to 65535 for 0 % to 100 %.
  void setValue(uint16_t value);
  uint16_t value() const { return value_; }
  int filledWidth() const { return filled_; }

  // What a back-end paints: the whole element, the filled part in the fill colour and the rest
  // in the track colour.
  struct Paint {
    rfb::Rect whole, filled, track;
  };
  Paint paintRects();

  void setSize(mui::Size size) override;
  int getWidth(int height) override;
  int getHeightForWidth(int width) override;
  const char* typeName() const override { return "progressBar"; }
  plat::DString dumpItems() override;
  bool performAction(const char*, const char*) override { return false; }

  plat::String fillColour{"#288cf4"};
  plat::String trackColour{"#d0d0d0"};

 private:
  void updateFill();

  int filled_ = 0;
  uint16_t value_ = 0;
};

// Installs (or removes) the headless back-end's progress bar creator.
void installHeadlessProgressBar(bool install);

struct ProgressPanel {
  static constexpr int kCompact = 0, kFull = 1;

  // Fills the record with the elements in parent; with outHeight, the panel's height for one
  // line of status text.
  void build(mui::MuContainer* parent, const char* id, int style, const char* cancelLabel,
             const char* background, int* outHeight = nullptr);

  // Null hides the icon.
  void setIcon(const char* picture);
  void setProgress(uint16_t value);
  void setProgressText(const char* text);
  void setStatusText(const char* text);
  void show(bool visible);

  int style = kCompact;
  mui::MuLayout* main = nullptr;
  mui::MuLayout* inner = nullptr;    // full style only
  mui::MuLayout* textRow = nullptr;  // full style only
  mui::MuImage* icon = nullptr;
  mui::MuStatic* statusText = nullptr;
  mui::MuStatic* progressText = nullptr;  // full style only
  mui::MuButton* cancel = nullptr;
  ProgressBar* progress = nullptr;
};

inline void buildProgressPanel(ProgressPanel& panel, mui::MuContainer* parent, const char* id,
                               int style, const char* cancelLabel, const char* background,
                               int* outHeight = nullptr) {
  panel.build(parent, id, style, cancelLabel, background, outHeight);
}

}  // namespace muimisc
