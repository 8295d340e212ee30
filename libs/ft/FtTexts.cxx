#include <ft/FtTexts.h>

#include <loc/Texts.h>

namespace ft {

namespace {

// Languages in this order; keys in table order within each.
constexpr loc::LangText kTexts[] = {
    {"de", "ft_downloadsdialog_withdrawn", "Dateien von der Quelle zurückgezogen"},
    {"es", "ft_downloadsdialog_withdrawn", "Archivos retirados por el origen"},
    {"fr", "ft_downloadsdialog_withdrawn", "Fichiers retirés par la source"},
    {"en", "ft_downloadsdialog_withdrawn", "Files withdrawn by source"},
    {"pt", "ft_downloadsdialog_withdrawn", "Arquivos retirados pela origem"},
};

}  // namespace

int registerTranslations(int passThrough) {
  loc::addTextsOnce(kTexts);
  return passThrough;
}

}  // namespace ft
