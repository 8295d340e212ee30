/*
 * Makes and refreshes the GtkLabel of a plain static text. create gives a heading its bold, larger
 * style on the element itself, before any measuring, and makes a top-aligned label; update sets
 * the text, the alignment, wrapping or ellipsis, and one Pango attribute list for weight, size,
 * italic, underline and, while enabled, colour.
 */
#include <mui/MuControls.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/linux/MuCommonGtk.h>

#include <plat/getColor.h>

#include <algorithm>

namespace mui {

GtkWidget* MuStaticLabelGtk::create(MuElement* element) {
  auto* label = dynamic_cast<MuStatic*>(element);
  if (!label) return nullptr;
  // A heading is measured in its own font too, so the layout leaves it room.
  if (label->type == MuStatic::kHeading) {
    // 700 is bold on Pango's weight scale; size 140 against the base 120 scales the text by about
    // 1.17.
    label->style().weight = 700;
    label->style().size = 140;
  }
  GtkWidget* widget = gtk_label_new(nullptr);
  gtk_label_set_yalign(GTK_LABEL(widget), 0);
  return widget;
}

// The element's text style, alignment and ellipsis.
void MuStaticLabelGtk::update(MuElement* element, GtkWidget* widget) {
  auto* label = static_cast<MuStatic*>(element);
  GtkLabel* gtkLabel = GTK_LABEL(widget);
  gtk_label_set_text(gtkLabel, label->label() ? label->label() : "");

  const float align = label->type == MuStatic::kCenteredText ? 0.5f
                      : label->type == MuStatic::kRightText  ? 1.0f
                                                             : 0.0f;
  gtk_label_set_xalign(gtkLabel, align);
  gtk_label_set_justify(gtkLabel, label->type == MuStatic::kCenteredText ? GTK_JUSTIFY_CENTER
                                  : label->type == MuStatic::kRightText  ? GTK_JUSTIFY_RIGHT
                                                                         : GTK_JUSTIFY_LEFT);
  // Either wrapped over lines or cut to one line with an ellipsis, never both.
  gtk_label_set_line_wrap(gtkLabel, !label->ellipsis);
  gtk_label_set_single_line_mode(gtkLabel, label->ellipsis != 0);
  gtk_label_set_ellipsize(gtkLabel, label->ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);

  const plat::Markup::Style& style = label->effectiveStyle();
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(
      attributes,
      pango_attr_weight_new(static_cast<PangoWeight>(std::clamp(style.weight, 100, 1000))));
  // Size 120 is the base: 90 scales by 0.75; a size of 0 or less adds no scale.
  if (style.size > 0 && style.size != 120)
    pango_attr_list_insert(attributes, pango_attr_scale_new(style.size / 120.0));
  if (style.flags & plat::Markup::Style::kItalic)
    pango_attr_list_insert(attributes, pango_attr_style_new(PANGO_STYLE_ITALIC));
  if (style.flags & plat::Markup::Style::kUnderline)
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
  // A disabled label is left to the theme, which draws an insensitive label in its grey (and
  // follows a change of theme by itself).
  if (headlessPeer(label)->enabled()) {
    const char* colour = style.colour.isNull() ? "contentText" : style.colour.c_str();
    plat::Rgb ink = plat::getColorOr(colour, plat::Rgb{0, 0, 0});
    // Each 8-bit component times 257 spans Pango's 16-bit range: 255 gives 65535.
    pango_attr_list_insert(attributes,
                           pango_attr_foreground_new((ink.r & 0xff) * 257, (ink.g & 0xff) * 257,
                                                     (ink.b & 0xff) * 257));
  }
  // The label takes its own reference to the list, so this one is dropped.
  gtk_label_set_attributes(gtkLabel, attributes);
  pango_attr_list_unref(attributes);
}

}  // namespace mui
