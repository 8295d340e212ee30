/*
 * Creates text elements through the installed muTextFactory and keeps each text's link targets in
 * step with its markup. setMarkup stores the markup as the label and reparses it, with the parser
 * calling link for each link in document order. A chain of continuations through next_ lets the
 * label dump, the state dump and the click action treat several texts as one, numbering their
 * links one after another.
 */
#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuText.h>

#include <plat/Assertion.h>

#include <cstring>

namespace mui {

// Must be set before the first create, which asserts on it.
MuTextCreator muTextFactory = nullptr;

MuText* MuText::create(MuContainer* parent, const char* id, const char* plainText,
                       plat::Markup::LinkCallback* linkCallback, int renderingFlag) {
  PLAT_ASSERT(muTextFactory);
  // The factory makes the element, and the plain text is then also escaped and set as markup, so
  // links_ and the label agree from the start.
  MuText* text = adopt(parent, muTextFactory(parent, id, plainText, linkCallback, renderingFlag));
  plat::DString markup;
  plat::Markup::appendText(markup, plainText ? plainText : "");
  text->setMarkup(markup.c_str() ? markup.c_str() : "");
  return text;
}

MuText* MuText::createBold(MuContainer* parent, const char* id, const char* text) {
  // Both convenience creators pass rendering flag 1, where create callers choose their own.
  MuText* element = create(parent, id, nullptr, nullptr, 1);
  plat::DString markup;
  plat::Markup::appendBold(markup, text, nullptr, 120);
  element->setMarkup(markup.c_str());
  return element;
}

MuText* MuText::createCentred(MuContainer* parent, const char* id, const char* text) {
  MuText* element = create(parent, id, nullptr, nullptr, 1);
  plat::DString markup;
  plat::Markup::appendDivStart(markup, plat::Markup::Paragraph::kCenter, nullptr);
  plat::Markup::appendText(markup, text);
  markup.append("</div>");
  element->setMarkup(markup.c_str());
  return element;
}

void MuText::setMarkup(const char* markup) {
  setLabelText(markup);
  // Links are cleared before parsing, so the list holds only the new markup's targets in order. A
  // null markup parses as empty and leaves none.
  links_.clear();
  plat::Markup::defaultParser().parse(markup ? markup : "", this);
}

void MuText::link(const plat::Markup::Style&, const char* url, const char*) {
  links_.emplace_back(url);
}

std::string MuText::wholeMarkup() const {
  std::string whole;
  for (const MuText* t = this; t; t = t->next_)
    whole += t->markup() ? t->markup() : "";
  return whole;
}

void MuText::appendLabelState(plat::DString& out) {
  // A single text dumps its label as usual; the head of a chain dumps the chain's joined markup
  // instead.
  if (!next_) return MuElement::appendLabelState(out);
  out.appendFmt("label %s\n", dumpText(wholeMarkup().c_str()).c_str());
}

plat::DString MuText::dumpState() {
  plat::DString out = MuElement::dumpState();
  out.append("element Text\n");
  int i = 0;
  for (const MuText* t = this; t; t = t->next_)
    for (const plat::String& link : t->links_)
      out.appendFmt("%d %s\n", i++, dumpText(link.c_str()).c_str());
  return out;
}

bool MuText::performAction(const char* action, const char* argument) {
  // The argument is a link number counted across the whole chain. For example, with 2 links in
  // this text and 3 in the next, n = 3 skips this text (3 >= 2, so n becomes 1) and opens the next
  // text's link 1. It uses the callback of the text holding the link, and fails when that text has
  // none.
  if (!isAction(action, "click") || !argument) return false;
  int n = actionArgument(argument);
  if (n < 0) return false;
  for (const MuText* t = this; t; t = t->next_) {
    if (n < static_cast<int>(t->links_.size())) {
      if (!t->linkCallback) return false;
      t->linkCallback->openLink(t->links_[n].c_str());
      return true;
    }
    n -= static_cast<int>(t->links_.size());
  }
  return false;
}

}  // namespace mui
