// A block of markup text (plat/Markup.h) whose links the owner acts on, whether the user or
// automation clicks them. The markup is the element's label; the targets of its links are kept
// in document order.
#pragma once

#include <mui/MuElement.h>

#include <plat/Markup.h>

namespace mui {

class MuText : public MuElement, private plat::Markup::Handler {
 public:
  // Creation text is plain: it is escaped, never taken as markup.
  static MuText* create(MuContainer* parent, const char* id, const char* plainText,
                        plat::Markup::LinkCallback* linkCallback, int renderingFlag);
  static MuText* createBold(MuContainer* parent, const char* id, const char* text);
  static MuText* createCentred(MuContainer* parent, const char* id, const char* text);

  MuText(MuElement* parent, const char* id, plat::Markup::LinkCallback* linkCallback,
         int renderingFlag)
      : MuElement(parent, id, nullptr), linkCallback(linkCallback), renderingFlag(renderingFlag) {}
  ~MuText() override { linkCallback = nullptr; }

  virtual void setMarkup(const char* markup);

  const char* markup() const { return label(); }
  const std::vector<plat::String>& links() const { return links_; }

  const char* typeName() const override { return "text"; }
  plat::DString dumpState() override;
  // "click" n opens link n through the callback, even while disabled or hidden; no event.
  bool performAction(const char* action, const char* argument) override;

  plat::Markup::LinkCallback* linkCallback;
  const int renderingFlag;

 private:
  void link(const plat::Markup::Style& style, const char* url, const char* text) override;

  std::vector<plat::String> links_;
};

}  // namespace mui
