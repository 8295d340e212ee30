/*
 * Holds the annotation feature's user-facing strings, each row an identifier followed by its
 * translations, and hands that table to the localisation catalogue on request.
 */
#include <annotation/AnnotationTexts.h>

#include <loc/Texts.h>

namespace annotation {

namespace {

constexpr loc::TextRow kTexts[] = {
    {"annotation_param_enabled", "Allow connected users to annotate.",
     "Kommentare von verbundenen Benutzern zulassen.",
     "Permitir que los usuarios conectados realicen anotaciones.",
     "Autoriser les utilisateurs connectés à annoter.",
     "Permitir que usuários conectados façam anotações."},
    {"annotation_permission_desc", "Allow users to annotate", "Kommentare von Benutzern zulassen",
     "Permitir a usuarios realizar anotaciones", "Autoriser les utilisateurs à annoter",
     "Permitir que os usuários façam anotações"},
};

}  // namespace

// Takes and returns an int so that a call can initialise a namespace-scope constant; registration
// goes through addTextsOnce.
int registerTranslations(int passThrough) {
  loc::addTextsOnce(kTexts);
  return passThrough;
}

}  // namespace annotation
