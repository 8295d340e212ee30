// The creators through which every element is made: one pointer per element type, installed by
// the back-end right after its toolkit object (mui/MuHeadless.h installs the headless ones). A
// creator makes the back-end's subclass with its peer; the portable create function then hands
// it to the parent. A create function whose creator is missing is a fatal assertion naming it.
#pragma once

#include <mui/MuElement.h>

namespace plat::Markup {
class LinkCallback;
}

namespace mui {

class MuButton;
class MuCheck;
class MuChoice;
class MuEdit;
class MuFrame;
class MuImage;
class MuLayout;
class MuLine;
class MuList;
class MuPager;
class MuPopupMenu;
class MuScroll;
class MuSlider;
class MuSplitter;
class MuStatic;
class MuSuperbox;
class MuText;

using MuButtonCreator = MuButton* (*)(MuContainer* parent, const char* id, const char* label,
                                      int type, int flags, int alignment);
using MuCheckCreator = MuCheck* (*)(MuContainer* parent, const char* id, const char* label,
                                    int type, MuCheck* radioGroupSource, const char* imageBase);
using MuChoiceCreator = MuChoice* (*)(MuContainer* parent, const char* id, const char* label,
                                      int flags);
using MuDialogCreator = MuDialog* (*)(const char* id, const char* title, Size size, int flags,
                                      MuDialog* ownerDialog, uintptr_t ownerWindow);
using MuEditCreator = MuEdit* (*)(MuContainer* parent, const char* id, const char* label, int type,
                                  int flags);
using MuFrameCreator = MuFrame* (*)(MuContainer* parent, const char* id, const char* title,
                                    int type);
using MuImageCreator = MuImage* (*)(MuContainer* parent, const char* id, const char* imageName,
                                    Size size);
using MuLayoutCreator = MuLayout* (*)(MuContainer* parent, const char* id, int orientation);
using MuLineCreator = MuLine* (*)(MuContainer* parent, const char* id, bool horizontal, int etched,
                                  int thickness);
using MuListCreator = MuList* (*)(MuContainer* parent, const char* id, int style,
                                  void* rowCallback);
using MuPagerCreator = MuPager* (*)(MuContainer* parent, const char* id, int type);
using MuPopupMenuCreator = MuPopupMenu* (*)(const char* name, intptr_t backEndValue);
using MuScrollCreator = MuScroll* (*)(MuContainer* parent, const char* id, int style);
using MuSliderCreator = MuSlider* (*)(MuContainer* parent, const char* id, int style);
using MuSplitterCreator = MuSplitter* (*)(MuContainer* parent, const char* id, int orientation,
                                          bool thin, bool keepSizes);
using MuStaticCreator = MuStatic* (*)(MuContainer* parent, const char* id, const char* text,
                                      int type);
class MuSuperboxKeyCallback;
using MuSuperboxCreator = MuSuperbox* (*)(MuContainer* parent, const char* id, const char* label,
                                          MuSuperboxKeyCallback* keyCallback, int popupHeight);
using MuTextCreator = MuText* (*)(MuContainer* parent, const char* id, const char* plainText,
                                  plat::Markup::LinkCallback* linkCallback, int renderingFlag);

extern MuButtonCreator muButtonFactory;
extern MuCheckCreator muCheckFactory;
extern MuChoiceCreator muChoiceFactory;
extern MuDialogCreator muDialogFactory;
extern MuEditCreator muEditFactory;
extern MuFrameCreator muFrameFactory;
extern MuImageCreator muImageFactory;
extern MuLayoutCreator muLayoutFactory;
extern MuLineCreator muLineFactory;
extern MuListCreator muListFactory;
extern MuPagerCreator muPagerFactory;
extern MuPopupMenuCreator muPopupMenuFactory;
extern MuScrollCreator muScrollFactory;
extern MuSliderCreator muSliderFactory;
extern MuSplitterCreator muSplitterFactory;
extern MuStaticCreator muStaticFactory;
extern MuSuperboxCreator muSuperboxFactory;
extern MuTextCreator muTextFactory;

// Hands a new element to its parent; returns it.
template <typename T>
T* adopt(MuContainer* parent, T* element) {
  if (parent) parent->addChild(element);
  return element;
}

}  // namespace mui
