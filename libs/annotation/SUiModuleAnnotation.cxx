/*
 * Defines the user-interface module of the annotation feature. A namespace-scope initialiser
 * registers the feature's strings as the library loads.
 */
#include <annotation/AnnotationTexts.h>
#include <annotation/SUiModuleAnnotation.h>

namespace annotation {

namespace {
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);
}  // namespace

SUiModuleAnnotation::SUiModuleAnnotation(sui::SUiModuleMgr* app) : SUiModule("Annotation", app) {}

SUiModuleAnnotation::~SUiModuleAnnotation() = default;

}  // namespace annotation
