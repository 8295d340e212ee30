/*
 * Holds the product library's built-in catalogue and adds it to the translation service once. Each
 * row is a key followed by its text in each of the row's language columns; ProductInfo.cxx fetches
 * the entries by key through plat::translate. Both files call registerTranslations during static
 * initialisation, and the done flag keeps the table from being added twice whichever runs first.
 */
#include <product/ProductTexts.h>

#include <loc/Localize.h>

namespace product {

namespace {

// The signs ©, ® and ™ stay in the texts here; plainSigns spells them out only for the plain about
// text. Every product_info_marked_up_fmt entry keeps "%S" where update inserts the escaped
// acknowledgements link, and is already markup, so it is appended without further escaping. The
// keys must match those update asks for, or the texts come out untranslated.
constexpr loc::TextRow kTexts[] = {
    {"product_ack_intro",
     "For third party acknowledgements see:", "Hinweise zu Drittanbietern finden Sie unter:",
     "Para ver los reconocimientos de terceros, consulte:",
     "Pour les mentions de tiers, consultez :", "Para os reconhecimentos de terceiros, consulte:"},
    {"product_copyright", "Copyright © 2002-2026 Kandrel Ltd. All rights reserved.",
     "Copyright © 2002-2026 Kandrel Ltd. Alle Rechte vorbehalten.",
     "Copyright © 2002-2026 Kandrel Ltd. Todos los derechos reservados.",
     "Copyright © 2002-2026 Kandrel Ltd. Tous droits réservés.",
     "Copyright © 2002-2026 Kandrel Ltd. Todos os direitos reservados."},
    {"product_trademarks",
     "Kandrel® and Nimbrel™ are trademarks of Kandrel Ltd. and may be registered in some "
     "countries.",
     "Kandrel® und Nimbrel™ sind Marken der Kandrel Ltd. und können in einigen Ländern "
     "eingetragen sein.",
     "Kandrel® y Nimbrel™ son marcas comerciales de Kandrel Ltd. y pueden estar registradas en "
     "algunos países.",
     "Kandrel® et Nimbrel™ sont des marques de Kandrel Ltd. et peuvent être déposées dans "
     "certains pays.",
     "Kandrel® e Nimbrel™ são marcas comerciais da Kandrel Ltd. e podem estar registradas em "
     "alguns países."},
    {"product_patents", "Protected by patents and patents pending.",
     "Geschützt durch Patente und angemeldete Patente.",
     "Protegido por patentes y patentes en trámite.",
     "Protégé par des brevets et des demandes de brevets en cours.",
     "Protegido por patentes e patentes pendentes."},
    {"product_further_info", "For further information visit https://www.kandrel.example/.",
     "Weitere Informationen finden Sie unter https://www.kandrel.example/.",
     "Para más información, visite https://www.kandrel.example/.",
     "Pour plus d'informations, consultez https://www.kandrel.example/.",
     "Para mais informações, visite https://www.kandrel.example/."},
    {"product_info_marked_up_fmt",
     "<div>For further information visit <a href=\"https://www.kandrel.example/\">"
     "www.kandrel.example</a>.</div><div>Click <a href=\"%S\">here</a> for third party "
     "acknowledgements.</div>",
     "<div>Weitere Informationen finden Sie unter <a href=\"https://www.kandrel.example/\">"
     "www.kandrel.example</a>.</div><div>Klicken Sie <a href=\"%S\">hier</a> für Hinweise zu "
     "Drittanbietern.</div>",
     "<div>Para más información, visite <a href=\"https://www.kandrel.example/\">"
     "www.kandrel.example</a>.</div><div>Haga clic <a href=\"%S\">aquí</a> para ver los "
     "reconocimientos de terceros.</div>",
     "<div>Pour plus d'informations, consultez <a href=\"https://www.kandrel.example/\">"
     "www.kandrel.example</a>.</div><div>Cliquez <a href=\"%S\">ici</a> pour les mentions de "
     "tiers.</div>",
     "<div>Para mais informações, visite <a href=\"https://www.kandrel.example/\">"
     "www.kandrel.example</a>.</div><div>Clique <a href=\"%S\">aqui</a> para os "
     "reconhecimentos de terceiros.</div>"},
};

}  // namespace

int registerTranslations(int passThrough) {
  // A function-local flag is already set to false before any dynamic initialiser runs, so the
  // guard holds even when another file's initialiser calls this before this file's own gTexts.
  static bool done = false;
  if (!done) {
    done = true;
    loc::addTexts(kTexts);
  }
  // Returning the argument lets a namespace-scope constant be initialised from the call, which is
  // how each caller forces registration at start-up.
  return passThrough;
}

namespace {
// Registers at start-up even if no other file of the program calls registerTranslations.
[[maybe_unused]] const int gTexts = registerTranslations();
}  // namespace

}  // namespace product
