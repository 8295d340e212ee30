/*
 * Builds the logo band at the top of a session dialog, sized to fit a box while keeping the
 * image's proportions.
 */
#include <nbSvr/UiDlgParts.h>

#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <ui/NamedImage.h>

#include <os/AppInfo.h>

namespace nbSvr {

mui::MuImage* addLogo(mui::MuDialog* dialog, int width, int height) {
  mui::MuLayout* header = mui::MuLayout::create(dialog, "Header", mui::MuLayout::kVertical);
  dialog->setPanelMode(header, mui::MuDialog::kTopBand);
  ui::NamedImagePtr logo = ui::getNamedImage("logo");
  mui::Size size{width, height};
  if (logo->width() > 0 && logo->height() > 0) {
    // Rounded to nearest.
    const long w =
        (static_cast<long>(logo->width()) * height * 2 + logo->height()) / (2L * logo->height());
    if (w < width)
      size.width = static_cast<int>(w);
    else
      size.height = static_cast<int>(
          (static_cast<long>(logo->height()) * width * 2 + logo->width()) / (2L * logo->width()));
  }
  mui::MuImage* image = mui::MuImage::create(header, "logo", "logo", size);
  image->setDescription(os::AppInfo::productName());
  header->setChildMode(image, mui::MuLayout::kNatural | mui::MuLayout::kCentre, 0);
  return image;
}

}  // namespace nbSvr
