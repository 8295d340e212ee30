// Fonts as the user interface asks for them: a family, a character height in pixels, a weight,
// italic and underline. A Font is a description; the user-interface back-end turns it into the
// display's font (Pango) where it measures and draws, so nothing here opens a display.
//
// The system's message font, from which every font of the dialogs derives, is what the back-end
// reads from the desktop's settings and installs here; until it does, a fixed default stands in.
#pragma once

#include <string>

namespace plat {

class Font {
 public:
  // The family and size of the message font until a back-end installs the desktop's.
  static constexpr const char* kDefaultFamily = "Sans";
  static constexpr int kDefaultHeight = 13;

  Font() = default;
  Font(std::string family, int height, int weight = 400)
      : family(std::move(family)), height(height), weight(weight) {}

  // Holds a copy of from with the height and weight replaced where they are not 0.
  void create(const Font& from, int height, int weight);
  // The same from the system's message font.
  void createMessageFont(int height, int weight);

  // The message font of the desktop (installed by the user-interface back-end, once, before
  // fonts are made; empty family: back to the default).
  static void setMessageFont(const Font& font);
  static Font messageFont();

  bool isNull() const { return family.empty(); }
  bool operator==(const Font&) const = default;

  std::string family;
  int height = 0;  // character height (the em) in pixels
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool antialias = true;
};

}  // namespace plat
