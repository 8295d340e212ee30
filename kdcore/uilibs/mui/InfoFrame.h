// The information panel: an icon, a text and an optional link on a tinted background, hidden
// while it has nothing to say. Not an element: it builds elements in its parent and leaves them
// to it.
#pragma once

#include <plat/Markup.h>

namespace mui {

class MuContainer;
class MuFrame;
class MuImage;
class MuLayout;
class MuSpacer;
class MuText;

class InfoFrame {
 public:
  enum Kind {
    kNotify = 0,
    kSuccess = 1,
    kWarning = 2,
    kError = 3,
    kLocked = 4,
    kDefault = 5,
    kPreference = 6
  };

  // The link's target is "app://infoframe//<id>"; linkCallback hears it.
  InfoFrame(MuContainer* parent, const char* id, int frameType,
            plat::Markup::LinkCallback* linkCallback);

  // text is markup (outside text goes in through plat::Markup::appendText); null hides the
  // panel. linkText (plain) adds the link below the text.
  void setInfo(int kind, const char* text, const char* linkText);

  static const char* pictureFor(int kind);

  MuFrame* frame() const { return frame_; }
  MuText* text() const { return text_; }
  MuText* link() const { return link_; }
  MuImage* icon() const { return icon_; }

 private:
  MuContainer* parent_;
  plat::Markup::LinkCallback* linkCallback_;
  MuFrame* frame_;
  MuLayout* split_;
  MuImage* icon_;
  MuLayout* textLayout_;
  MuText* text_;
  MuSpacer* spacer_ = nullptr;
  MuText* link_ = nullptr;
};

}  // namespace mui
