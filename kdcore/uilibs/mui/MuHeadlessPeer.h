// The headless back-end's peer: one synthetic window per element (see mui/MuHeadless.h).
#pragma once

#include <mui/MuElement.h>
#include <mui/MuHeadless.h>

#include <os/Window.h>

#include <climits>
#include <string>

namespace mui {

class HeadlessPeer : public MuCommon, private os::Window::MsgHandler {
 public:
  // What the element shows, measured by the back-end's element class.
  class Content {
   public:
    virtual ~Content() = default;
    virtual int contentWidth(int height) = 0;
    virtual int contentHeightForWidth(int width) = 0;
  };

  // A child window of the nearest ancestor's window, or a top-level one.
  HeadlessPeer(MuElement* element, Content* content, MuElement* parent);
  ~HeadlessPeer() override;

  os::Hwnd hwnd() const;
  bool enabled() const { return enabled_; }
  const std::string& tooltip() const { return tooltip_; }

  void show(bool visible) override;
  bool isVisible() override;
  void setEnabled(bool enabled) override {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    contentChanged();
  }
  void setFocus() override;
  bool hasFocus() override;
  void setTooltip(const char* text) override {
    if (tooltip_ == (text ? text : "")) return;
    tooltip_ = text ? text : "";
    contentChanged();
  }
  void setSize(Size size) override;
  Size getSize() override;
  int getWidth(int height) override;
  int getHeightForWidth(int width) override;
  void setPos(Point p) override;
  Point getPos() override;
  void invalidate(const rfb::Rect& r) override;
  uintptr_t nativeWindow() override { return static_cast<uintptr_t>(hwnd()); }
  void contentChanged() override { MuiHeadless::instance().elementChanged(element_); }

  // The element's font: its line height.
  int lineHeight();
  // The text wrapped at width (INT_MAX: unwrapped) in the element's font.
  Size textSize(const char* text, int width = INT_MAX);

 private:
  bool handleMessage(os::Window* window, os::Hwnd hwnd, unsigned msg, os::WParam wParam,
                     os::LParam lParam, os::LResult& result) override;

  MuElement* element_;
  Content* content_;
  os::Window window_;
  bool enabled_ = true;
  std::string tooltip_;
};

// Installs (or removes) the headless creators.
void installHeadlessCreators(bool install);
void installHeadlessContainerCreators(bool install);

// The peer of an element of the headless back-end.
// A new element, once its peer exists: the installed toolkit may show it on a display.
template <class Element>
Element* presented(Element* element) {
  MuiHeadless::instance().elementCreated(element);
  return element;
}

inline HeadlessPeer* headlessPeer(MuElement* element) {
  return static_cast<HeadlessPeer*>(element->peer());
}

}  // namespace mui
