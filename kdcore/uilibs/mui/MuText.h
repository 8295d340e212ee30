// A block of markup text (plat/Markup.h) whose links the owner acts on, whether the user or
// automation clicks them. The markup is the element's label; the targets of its links are kept
// in document order.
//
// A long text that grows may show in several texts one below the other, each continued by the
// next, so that growing it measures only its last part again: the first then reads, to
// automation, as the whole text, with the links of all of them numbered in order.
#pragma once

#include <mui/MuElement.h>

#include <plat/Markup.h>

#include <string>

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

  // The text shown next as the rest of this one (not owned; null: none).
  void setContinuation(MuText* next) { next_ = next; }
  MuText* continuation() const { return next_; }
  // This text's markup and that of all its continuations.
  std::string wholeMarkup() const;

  const char* typeName() const override { return "text"; }
  plat::DString dumpState() override;
  // "click" n opens link n through the callback, even while disabled or hidden; no event.
  bool performAction(const char* action, const char* argument) override;

  plat::Markup::LinkCallback* linkCallback;
  const int renderingFlag;

 private:
  void link(const plat::Markup::Style& style, const char* url, const char* text) override;
  void appendLabelState(plat::DString& out) override;

  std::vector<plat::String> links_;
  MuText* next_ = nullptr;
};

}  // namespace mui
