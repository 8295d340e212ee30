#include <ft/FtTexts.h>

#include <loc/Localize.h>

namespace ft {

namespace {

struct Entry {
  const char* key;
  const char* de;
  const char* es;
  const char* fr;
  const char* en;
  const char* pt;
};

const Entry kTexts[] = {
    {"ft_downloadsdialog_withdrawn", "Dateien von der Quelle zurückgezogen",
     "Archivos retirados por el origen", "Fichiers retirés par la source",
     "Files withdrawn by source", "Arquivos retirados pela origem"},
};

int calls = 0;

}  // namespace

int registerTranslations(int passThrough) {
  if (calls++ == 0) {
    loc::Localize* catalogue = loc::Localize::instance();
    struct Language {
      const char* name;
      const char* Entry::*text;
    };
    // Languages in this order; keys in table order within each.
    constexpr Language kLanguages[] = {{"de", &Entry::de},
                                       {"es", &Entry::es},
                                       {"fr", &Entry::fr},
                                       {"en", &Entry::en},
                                       {"pt", &Entry::pt}};
    for (const Language& language : kLanguages)
      for (const Entry& e : kTexts)
        catalogue->addTranslation(language.name, e.key, e.*language.text);
  }
  return passThrough;
}

}  // namespace ft
