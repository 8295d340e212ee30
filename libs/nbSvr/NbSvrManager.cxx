/*
 * Builds the server's feature list in a fixed order and defines each permission letter right after
 * the feature that needs it. Each feature is created with the manager as its argument and the
 * result is not kept. The one exception is the screen recorder, which is handed to SFeatureNbSvr.
 * startFeatures runs only after every feature exists. printUsage and writeUsage walk the same
 * feature list to print each feature's commands and options, then the configuration group's help.
 */
#include <nbSvr/NbSvrManager.h>

#include <annotation/server/SModuleAnnotation.h>
#include <chat2/server/SModuleChat2.h>

#include <fops/SModuleFops.h>
#include <ft/FtTexts.h>
#include <nbFops/SModuleFops.h>

#include <screenrecorder/server/SModuleScreenRecorder.h>

#include <nbSvr/Elevate.h>
#include <nbSvr/InstanceFeatures.h>
#include <nbSvr/NbProxy.h>
#include <nbSvr/SessionFeatures.h>
#include <nbSvr/UiProcess.h>

#include <product/ProductInfo.h>

#include <score/Mode.h>

#include <smisc/Features.h>

#include <kdauth/Permissions.h>
#include <loc/Localize.h>
#include <os/ExePath.h>
#include <plat/ConsoleOutput.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/XmlConfig.h>
#include <plat/utf8.h>

#include <cstdlib>
#include <cstring>

namespace nbSvr {

namespace {

// One permission letter: the catalogue key of its description, its preset groups and the name of
// the setting that switches it.
struct PermissionRow {
  char letter;
  const char* descriptionKey;
  const char* groups;
  const char* parameter;
};
constexpr PermissionRow kPermissions[] = {
    {'l', "kdauth_permissions_listen_desc", "fdv", "AudioEnable"},
    {'w', "screenrecorder_permission_desc", "fd", "SessionRecordEnable"},
    {'x', "annotation_permission_desc", "fd", "EnableAnnotation"},
    {'t', "ft_permission_desc", "fd", "ShareFiles"},
};

}  // namespace

// An already defined letter returns at once, so a second call for the same letter adds nothing.
void definePermission(char letter) {
  if (kdauth::Permissions::findDefinition(letter)) return;
  // The file-transfer permission is described in its library's catalogue.
  ft::registerTranslations();
  // A letter not in the table falls through to the throw, e.g. definePermission('z') throws "No
  // permission 'z'".
  for (const PermissionRow& row : kPermissions)
    if (row.letter == letter) {
      kdauth::Permissions::registerPermission(letter, loc::tr(row.descriptionKey), row.groups,
                                              row.parameter);
      return;
    }
  throw plat::Exception("No permission '%c'", letter);
}

// The permission calls sit between the feature constructions, so 'w' is defined only after the
// recorder feature exists. startFeatures is last, after the full list is registered.
NbSvrManager::NbSvrManager() : ServerManager(0) {
  nbProduct = true;
  new smisc::FeatureEnabler(this);
  new smisc::SFeatureCtrlCommsListen(this);
  new SFeatureSingleInstance(this);
  new SFeatureStatePersist(this);
  new SFeatureWinZoneId(this);
  new SFeatureNbSvrUiProcess(this);
  new smisc::SFeatureClipboard(this);
  new chat2::SFeatureChat2(this);
  new smisc::FeatureMaxEncryption(this);
  new smisc::SFeatureRfb6(this);
  new smisc::SFeatureAudio(this);
  definePermission('l');
  auto* recorder = new screenrecorder::SFeatureScreenRecorder(this);
  definePermission('w');
  new SFeatureNbSvr(this, recorder);
  new SFeatureSecurityNb(this);
  new annotation::SFeatureAnnotation(this);
  definePermission('x');
  new SFeatureElevate(this);
  new smisc::SFeatureReboot(this);
  new SFeatureNbProxy(this);
  new fops::SFeatureFops(this);
  definePermission('t');
  new nbFops::SFeatureFileOps(this);
  new smisc::FeatureMonitorSelect(this);
  new smisc::FeatureMultiSurface(this);
  startFeatures();
}

// The program name is the part of the module path after its last '/'. It is the whole path when
// there is no '/', and "nimbrel" when the path is null.
void NbSvrManager::writeUsage(int kind, plat::Configuration* group, FILE* out) {
  plat::consoleFprintf(out, "%s\n\n", product::aboutText());
  const plat::String exe = os::getModuleFileName(nullptr, false, false);
  const char* slash = exe.c_str() ? std::strrchr(exe.c_str(), '/') : nullptr;
  const char* name = slash ? slash + 1 : (exe.c_str() ? exe.c_str() : "nimbrel");
  const char* label = loc::tr("plat_usage_label");
  plat::DString usage;
  usage.appendFmt("%s %s [OPTION...]\n", label, name);
  // The second line is indented by the label's UTF-8 length plus one, so its name lines up under
  // the first. A label of 6 characters gives 7 spaces.
  usage.appendFmt("%*s%s [OPTION...] COMMAND", plat::utf8Length(label) + 1, "", name);
  plat::consoleFprintf(out, "%s\n\n", usage.c_str());
  plat::consoleFprintf(out, "\nCommands:\n");
  plat::consoleFprintf(out, "  -h[elp] [all]           %s\n", loc::tr("plat_usage_help"));
  // The list is fetched once and walked twice, commands first and options second. dynamic_cast
  // skips any feature that is not an SFeature.
  const std::vector<feature::Feature*> features = SFeatureManager::instance->features();
  for (feature::Feature* f : features)
    if (auto* sf = dynamic_cast<score::SFeature*>(f)) sf->printCommandUsage(out, kind == 1);
  plat::DString options(loc::tr("plat_configuration_option_usage_with_extra"));
  options.wordWrap(80, 0);
  plat::consoleFprintf(out, "\n%s\n", options.c_str());
  for (feature::Feature* f : features)
    if (auto* sf = dynamic_cast<score::SFeature*>(f)) sf->printOptionUsage(out, kind == 1);
  plat::consoleFprintf(out, "\n");
  // Kind 1 asks for every setting. The second argument is false when running as a service without
  // admin.
  group->printHelp(kind == 1, !score::isServiceWithoutAdmin(), out);
}

// Kind 2 writes the configuration group as XML instead of the text. stdout is flushed before exit,
// so buffered output is not lost.
void NbSvrManager::printUsage(int kind, plat::Configuration* group) {
  if (kind == 2)
    plat::consolePuts(plat::writeXmlConfig(*group, false, false).c_str(), stdout);
  else
    writeUsage(kind, group, stdout);
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace nbSvr
