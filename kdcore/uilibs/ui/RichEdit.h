// A multi-line text control whose text the user can select and copy: the toolkit's selectable
// static text. On a display it is a GTK text view; its text also lives in the window's record.
//
// URLs in the text (http://, https://, www.) are marked as links while URL detection is on,
// which it is from creation until the user turns it off.
//
// User-interface thread only.
#pragma once

#include <os/Window.h>
#include <plat/getColor.h>

#include <string>

namespace ui {

class RichEdit : public os::Window {
 public:
  // Styles of create besides the window's.
  static constexpr unsigned ES_MULTILINE = 0x0004;
  static constexpr unsigned ES_READONLY = 0x0800;
  // The control's class.
  static constexpr const char* kClassName = "RICHEDIT50W";

  RichEdit() = default;

  // Throws plat::SystemException "CreateWindowEx" when the window cannot be made.
  void create(unsigned style, int x, int y, int width, int height, os::Hwnd parent,
              unsigned exStyle = 0, uintptr_t id = 0);
  void setText(const char* text);
  std::string text() const;
  void setTextColour(const plat::Rgb& colour);
  void setAutoUrlDetect(bool on);

  bool autoUrlDetect() const { return autoUrlDetect_; }
  const plat::Rgb& textColour() const { return colour_; }
  // The default character height in twips (1/1440 inch at 96 pixels per inch).
  int defaultCharHeight() const { return defaultCharHeight_; }

 private:
  void showText();

  bool autoUrlDetect_ = false;
  plat::Rgb colour_;
  int defaultCharHeight_ = 0;
};

}  // namespace ui
