/*
 * Decodes the server core's user-interface messages arriving on the channel and hands each to one
 * callback. The constructor registers this reader for the six names in kMessages and the
 * destructor removes it, so the channel must outlive the object. processMsg picks the message by
 * name, decodes its body with the score::uimsg readers, and converts a feature list into a
 * FeatureMap before the callback sees it.
 */
#include <sui/ServerComms.h>

#include <score/UiMsgs.h>

#include <plat/LogSrc.h>
#include <rdr/InStream.h>

#include <cstring>
#include <string>

namespace sui {

namespace {

plat::LogSrc vlog("ServerComms");

namespace m = score::uimsg;

constexpr const char* kMessages[] = {m::kDesktopStarted,   m::kAddRemConn,  m::kUpdateFeatures,
                                     m::kShowStatusDialog, m::kShowOptions, m::kSetServerExe};

std::string readText(rdr::InStream& in) {
  plat::String s = m::readTextMsg(in);
  // A text the reader returns as null becomes the empty string, so callers never get a null
  // pointer from here.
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
  if (std::strcmp(name, m::kDesktopStarted) == 0) {
    callback_->desktopStarted(m::readFlagMsg(body));
  } else if (std::strcmp(name, m::kAddRemConn) == 0) {
    const m::AddRemConn conn = m::readAddRemConn(body);
    callback_->addRemConn(conn.info, conn.added);
  } else if (std::strcmp(name, m::kUpdateFeatures) == 0) {
    FeatureMap features;
    for (const m::FeatureEntry& f : m::readUpdateFeatures(body))
      features[f.name.c_str() ? f.name.c_str() : ""] = FeatureFlags{f.effective, f.switched};
    callback_->updateFeatures(features);
  } else if (std::strcmp(name, m::kShowStatusDialog) == 0) {
    callback_->showStatusDialog();
  } else if (std::strcmp(name, m::kShowOptions) == 0) {
    const std::string page = readText(body);
    // An empty page string stands for "no page" and reaches the callback as null.
    callback_->showOptions(page.empty() ? nullptr : page.c_str());
  } else if (std::strcmp(name, m::kSetServerExe) == 0) {
    const std::string exe = readText(body);
    callback_->setServerExe(exe.c_str());
  }
  return true;
}

}  // namespace sui
