#include <sui/ServerComms.h>

#include <score/UiComms.h>

#include <plat/LogSrc.h>
#include <rdr/InStream.h>

#include <cstring>
#include <string>

namespace sui {

namespace {

plat::LogSrc vlog("ServerComms");

constexpr const char* kMessages[] = {"desktopStarted",   "addRemConn",  "updateFeatures",
                                     "showStatusDialog", "showOptions", "setServerExe"};

std::string readShort(rdr::InStream& in) {
  plat::String s = in.readShortString();
  return s.c_str() ? s.c_str() : "";
}

}  // namespace

ServerComms::ServerComms(io::MsgIpc* channel, Callback* callback)
    : channel_(channel), callback_(callback) {
  for (const char* name : kMessages)
    channel_->addReader(name, this);
}

ServerComms::~ServerComms() {
  channel_->removeReader(this);
}

bool ServerComms::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  vlog.debug("Received %s", name);
  if (std::strcmp(name, "desktopStarted") == 0) {
    const bool started = body.readU8() != 0;
    callback_->desktopStarted(started);
  } else if (std::strcmp(name, "addRemConn") == 0) {
    score::ConnectionInfo conn;
    conn.read(body);
    const bool added = body.readU8() != 0;
    callback_->addRemConn(conn, added);
  } else if (std::strcmp(name, "updateFeatures") == 0) {
    FeatureMap features;
    for (int n = body.readU16(); n > 0; --n) {
      std::string feature = readShort(body);
      FeatureFlags flags;
      flags.enabled = body.readU8() != 0;
      flags.switchedOn = body.readU8() != 0;
      features[std::move(feature)] = flags;
    }
    callback_->updateFeatures(features);
  } else if (std::strcmp(name, "showStatusDialog") == 0) {
    callback_->showStatusDialog();
  } else if (std::strcmp(name, "showOptions") == 0) {
    const std::string page = readShort(body);
    callback_->showOptions(page.empty() ? nullptr : page.c_str());
  } else if (std::strcmp(name, "setServerExe") == 0) {
    const std::string exe = readShort(body);
    callback_->setServerExe(exe.c_str());
  }
  return true;
}

}  // namespace sui
