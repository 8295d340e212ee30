/*
 * Serves a line-based automation protocol over a named pipe. MuiComms creates a NamedPipeListener
 * on a name fixed at construction, either when test features are on at start or when
 * setEnabled(true) is called. Each accepted client becomes a MuiCommsConn, which reads lines of up
 * to kMaxLine, runs each through runAutomationCommand against the Mui installed at that moment,
 * and writes back one reply per line. Command splits the line into words, dispatches on the first
 * word, and finds dialogs by key or id and elements by a dotted path. Each reply is a body ending
 * in a newline followed by one more newline; "0" marks a failure. Only one MuiComms exists at a
 * time, tracked in instance.
 */
#include <mui/MuDialog.h>
#include <mui/MuList.h>
#include <mui/MuiComms.h>
#include <mui/MuiElementAtCursor.h>

#include <os/NamedPipe.h>
#include <os/PipePair.h>
#include <os/TestFeatures.h>
#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <ui/MenuBar.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mui {

namespace {

plat::LogSrc vlog("MuiComms");

// The longest command line handed to readLine.
constexpr int kMaxLine = 1024;

// Set by start and cleared by the destructor. start asserts it is null.
MuiComms* instance = nullptr;

// A whole decimal integer: an optional sign and digits, nothing else, within int.
bool parseInt(std::string_view word, int& value) {
  // The text is copied because strtol needs a terminated string.
  std::string text(word);
  if (text.empty()) return false;
  // Leading spaces are rejected here, although strtol would skip them. For example, "+7" gives 7,
  // while "-", " 7" and "12a" fail.
  size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (digits == text.size()) return false;
  for (size_t i = digits; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  errno = 0;
  long v = strtol(text.c_str(), nullptr, 10);
  // long may be wider than int, so a value such as 3000000000 can parse without ERANGE yet still
  // fail the int range test.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

// The command line taken word by word at single spaces; what is left stays whole.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(line), done_(false) {}

  // The next word; none at the end of the line.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    // For "click 3.main.ok 2", next gives "click", "3.main.ok" and "2", then nothing. Two spaces
    // in a row give an empty word. An empty line gives one empty word.
    size_t space = rest_.find(' ');
    std::string_view word = rest_.substr(0, space);
    if (space == std::string_view::npos)
      done_ = true;
    else
      rest_.remove_prefix(space + 1);
    return word;
  }
  // Everything after the last word taken; none when the line ended with it.
  std::optional<std::string_view> rest() const {
    // After "settext 1.name" is taken from "settext 1.name hello world", rest is "hello world". A
    // line ending in a space leaves an empty rest, not none.
    if (done_) return std::nullopt;
    return rest_;
  }

 private:
  std::string_view rest_;
  bool done_;
};

// Menu texts go on one line each.
std::string oneLine(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// The first item `which` chooses: by its index or a case-insensitive part of its text; an
// empty one chooses the first item with a text.
ui::Menu::Item* chooseItem(const std::vector<ui::Menu::Item*>& items, std::string_view which) {
  std::string needle(which);
  int index = -1;
  // The first item that matches either way wins. With items "File", "Save 2" and "Exit", the
  // selector "2" chooses "Save 2" at index 1, which contains "2", before index 2 is reached.
  bool numeric = parseInt(which, index);
  for (size_t i = 0; i < items.size(); ++i) {
    const char* text = items[i]->text();
    if (needle.empty()) {
      // An empty selector skips items whose text is null.
      if (text) return items[i];
      continue;
    }
    if ((numeric && static_cast<int>(i) == index) ||
        (text && plat::strFindNoCase(text, needle.c_str())))
      return items[i];
  }
  return nullptr;
}

class Command {
 public:
  // A Command is built for each line. It holds the toolkit by reference and parses words only as
  // each handler asks for them.
  Command(Mui& toolkit, std::string_view line) : toolkit_(toolkit), words_(line) {}

  // The body, without the terminator.
  plat::DString run() {
    std::optional<std::string_view> word = words_.next();
    // A line with no words reads as the empty command, which falls through to the "0" reply like
    // any unknown command.
    std::string command(word ? *word : "");
    if (command == "version") return ok(true);
    if (command == "dialogs") return dialogs();
    if (command == "lists") return lists();
    if (command == "listitems") return items();
    if (command == "state") return state();
    if (command == "show") return show();
    // These take at most one more word, which must be an integer. pressenter and settext pass the
    // whole rest of the line, spaces included.
    if (command == "click" || command == "dblclick" || command == "rightclick" ||
        command == "select")
      return action(command.c_str(), false);
    if (command == "pressenter" || command == "settext") return action(command.c_str(), true);
    if (command == "close") return close();
    if (command == "inspect") return inspect();
    if (command == "focus") return focus();
    if (command == "checklayout") return checkLayout();
    if (command == "menubar") return menuBar();
    if (command == "popupmenu" || command == "menu") return popupMenu();
    return ok(false);
  }

 private:
  static plat::DString ok(bool success) { return plat::DString(success ? "1\n" : "0\n"); }

  // The dialog of an address word: by key when the part before the first "." is a number, else
  // the first by id in key order.
  MuDialog* findDialog(std::string_view address, const char** path) {
    // For "3.main.ok", the part is "3" and the path is "main.ok". With no dot, *path is set to
    // null and that null goes on to findById.
    size_t dot = address.find('.');
    std::string part(address.substr(0, dot));
    // The path is kept in a member, so the pointer stored in *path stays valid after return, until
    // the next findDialog overwrites it.
    path_ = dot == std::string_view::npos ? std::string() : std::string(address.substr(dot + 1));
    if (path) *path = dot == std::string_view::npos ? nullptr : path_.c_str();
    const auto& dialogs = toolkit_.dialogsByKey();
    int key;
    // A numeric part is looked up only as a key, so a dialog whose id is all digits cannot be
    // reached by id.
    if (parseInt(part, key)) {
      auto found = dialogs.find(key);
      return found == dialogs.end() ? nullptr : found->second;
    }
    for (auto& [k, dialog] : dialogs)
      if (dialog->id() && part == dialog->id()) return dialog;
    return nullptr;
  }

  MuDialog* nextDialog() {
    std::optional<std::string_view> address = words_.next();
    return address ? findDialog(*address, nullptr) : nullptr;
  }

  MuElement* nextElement() {
    std::optional<std::string_view> address = words_.next();
    if (!address) return nullptr;
    const char* path;
    MuDialog* dialog = findDialog(*address, &path);
    return dialog ? dialog->findById(path) : nullptr;
  }

  plat::DString dialogs() {
    plat::DString out;
    for (auto& [key, dialog] : toolkit_.dialogsByKey())
      out.appendFmt("%d %s\n", key, dialog->id() ? dialog->id() : "");
    // An empty body becomes one empty line, so the full reply is "\n\n" rather than a bare
    // terminator.
    return out.length() ? out : plat::DString("\n");
  }

  // The walk is depth-first. Only children with an id are listed, but children without one are
  // still descended into.
  static void listElements(MuContainer* container, plat::DString& out) {
    for (int i = 0, n = container->getChildCount(); i < n; ++i) {
      MuElement* child = container->getChild(i);
      if (child->id()) {
        plat::String path = child->getPath();
        out.appendFmt("%s (%s)\n", path.c_str() ? path.c_str() : "", child->typeName());
      }
      if (auto* inner = dynamic_cast<MuContainer*>(child)) listElements(inner, out);
    }
  }

  plat::DString lists() {
    MuElement* element = nextElement();
    if (!element) return ok(false);
    plat::DString out;
    // An element that is not a container gives an empty body, so the reply is just the terminator.
    if (auto* container = dynamic_cast<MuContainer*>(element)) listElements(container, out);
    return out;
  }

  plat::DString items() {
    MuElement* element = nextElement();
    if (!element) return ok(false);
    plat::DString out = element->dumpItems();
    return out.length() ? out : plat::DString("\n");
  }

  plat::DString state() {
    MuElement* element = nextElement();
    return element ? element->dumpState() : ok(false);
  }

  plat::DString show() {
    MuDialog* dialog = nextDialog();
    std::optional<std::string_view> word = words_.next();
    int visible;
    if (!dialog || !word || !parseInt(*word, visible)) return ok(false);
    // Asking for the visibility a dialog already has counts as a failure.
    if (dialog->isVisible() == (visible != 0)) return ok(false);
    dialog->show(visible != 0);
    return ok(true);
  }

  plat::DString action(const char* name, bool restOfLine) {
    MuElement* element = nextElement();
    if (!element) return ok(false);
    std::string argument;
    bool hasArgument = false;
    if (restOfLine) {
      // An empty rest still counts as an argument, so "settext 1.x " passes "" rather than null.
      if (std::optional<std::string_view> rest = words_.rest()) {
        argument = *rest;
        hasArgument = true;
      }
    } else if (std::optional<std::string_view> word = words_.next()) {
      int number;
      // A non-integer word fails before any action runs. A valid one is passed as typed, so "+2"
      // stays "+2".
      if (!parseInt(*word, number)) return ok(false);
      argument = *word;
      hasArgument = true;
    }
    return ok(element->performAction(name, hasArgument ? argument.c_str() : nullptr));
  }

  plat::DString close() {
    MuDialog* dialog = nextDialog();
    // Fails when the address matches no dialog or when requestClose returns false.
    return ok(dialog && dialog->requestClose());
  }

  plat::DString inspect() {
    std::optional<plat::DString> text = inspectAtCursor();
    return text ? std::move(*text) : ok(false);
  }

  plat::DString focus() {
    MuDialog* dialog = nextDialog();
    std::optional<std::string_view> word = words_.next();
    int active;
    if (!dialog || !word || !parseInt(*word, active)) return ok(false);
    // Any nonzero integer sends DialogActivated and 0 sends DialogDeactivated. The dialog's
    // current state is not checked.
    dialog->sendEvent(active ? DialogActivated : DialogDeactivated);
    return ok(true);
  }

  plat::DString checkLayout() {
    MuElement* element = nextElement();
    if (!element) return ok(false);
    // Collects one line of the form "path: text" for each report during the check.
    struct Reports : MuLayoutCheckObserver {
      void report(MuElement* reporter, const char* text) override {
        plat::String path = reporter->getPath();
        out.appendFmt("%s: %s\n", path.c_str() ? path.c_str() : "", text ? text : "");
      }
      plat::DString out;
    } reports;
    element->checkLayout(&reports);
    return reports.out.length() ? std::move(reports.out) : plat::DString("\n");
  }

  plat::DString menuBar() {
    ui::MenuBar* bar = ui::MenuBar::instance();
    // Fails when there is no menu bar instance.
    return bar ? menuCommand(bar->collectItems()) : ok(false);
  }

  plat::DString popupMenu() {
    std::optional<std::string_view> name = words_.next();
    // With no name, the reply lists the registered popup menu names, one per line.
    if (!name) {
      plat::DString out;
      for (const std::string& registered : popupMenuRegistry().names())
        out.appendFmt("%s\n", oneLine(registered.c_str()).c_str());
      return out;
    }
    MuPopupMenu* menu = popupMenuRegistry().find(std::string(*name).c_str());
    return menu ? menuCommand(menu->menu().collectItems()) : ok(false);
  }

  plat::DString menuCommand(const std::vector<ui::Menu::Item*>& items) {
    std::optional<std::string_view> word = words_.next();
    if (!word) return ok(false);
    // Sub-commands are "listitems", "state <which>" and "invoke <which>". Any other word is itself
    // the selector, so "menubar Save" acts on the first item containing "save". Only the state and
    // invoke forms keep spaces in the selector, and "invoke" with nothing after it picks the first
    // item with a text.
    if (*word == "listitems") {
      plat::DString out;
      for (ui::Menu::Item* item : items)
        out.appendFmt("%s\n", oneLine(item->text()).c_str());
      return out;
    }
    bool stateOnly = *word == "state";
    std::string_view which = *word;
    if (stateOnly || *word == "invoke") which = words_.rest().value_or(std::string_view());
    ui::Menu::Item* item = chooseItem(items, which);
    if (!item) return ok(false);
    if (stateOnly)
      return plat::DString("%d %d\n", item->isEnabled() ? 1 : 0, item->isChecked() ? 1 : 0);
    // Its own callback, its menu's or the nearest enclosing one's; nothing while disabled.
    item->activate();
    return ok(true);
  }

  Mui& toolkit_;
  Words words_;
  std::string path_;
};

}  // namespace

plat::DString runAutomationCommand(Mui& toolkit, const char* line) {
  // A null line runs as an empty command, so the reply is "0\n\n".
  plat::DString reply = Command(toolkit, line ? line : "").run();
  reply.append("\n");
  return reply;
}

// One client: its command lines in, one reply each out, in order.
class MuiCommsConn : public io::IoHandler {
 public:
  // Registering in the owner's list lets the owner delete connections that are still open; the
  // destructor takes this one back out.
  MuiCommsConn(MuiComms* owner, io::Io* io) : io_(io, false, false), owner_(owner) {
    owner_->connections_.push_back(this);
  }
  ~MuiCommsConn() override { owner_->connections_.remove(this); }

  void ioReadable(io::Io* io) override {
    rdr::InStream& in = *io->getInStream();
    rdr::OutStream& out = *io->getOutStream();
    plat::DString line;
    try {
      for (;;) {
        // A checkpoint is set before each line. When data runs out mid-line, BlockException ends
        // this round until the next readable event.
        in.setCheckpoint();
        in.readLine(line, kMaxLine);
        vlog.debug("Got command %s", line.c_str());
        // The toolkit of the moment: a connection may outlive one and meet the next.
        plat::DString reply = Mui::installed() ? runAutomationCommand(Mui::instance(), line.c_str())
                                               : plat::DString("0\n\n");
        // Flushing after each reply sends it before the next line is read.
        out.writeBytes(reply.c_str(), reply.length());
        out.flush();
      }
    } catch (rdr::BlockException&) {
    } catch (rdr::EndOfStream&) {
      // The client closed after a whole line: a normal end. Replies still queued go out first.
      io->shutdown(true, true);
    }
  }

  void ioShutdown(io::Io*) override {
    // The connection deletes itself after this call.
    io_.release();
    delete this;
  }

 private:
  io::IoPtr io_;
  MuiComms* owner_;
};

// The pipe name is fixed here; no listener exists until setEnabled(true).
MuiComms::MuiComms(const char* app, int64_t id, int seq)
    : pipeName_(os::makeObjectName("MuiComms", nullptr, app, id, seq)) {}

std::unique_ptr<MuiComms> MuiComms::start(const char* app, int64_t id, int seq) {
  PLAT_ASSERT(!instance);
  // The server is registered as the single instance before it is enabled, and the caller owns it.
  std::unique_ptr<MuiComms> server(new MuiComms(app, id, seq));
  instance = server.get();
  if (plat::testFeaturesEnabled()) server->setEnabled(true);
  return server;
}

MuiComms::~MuiComms() {
  owner_.check("mui::MuiComms::~MuiComms");
  // Each connection's destructor removes it from connections_, so front() moves on until the list
  // is empty.
  while (!connections_.empty())
    delete connections_.front();
  // The listener goes after the connections, and instance is cleared only when it still points
  // here.
  listener_.reset();
  if (instance == this) instance = nullptr;
}

const char* MuiComms::pipePath() const {
  return listener_ ? listener_->path() : nullptr;
}

void MuiComms::setEnabled(bool enabled) {
  owner_.check("mui::MuiComms::setEnabled");
  if (enabled == this->enabled()) return;
  // Disabling drops only the listener, so connections already open keep being served.
  if (!enabled) {
    listener_.reset();
    return;
  }
  // listener_ is assigned only after construction succeeds, so a failure is logged and leaves the
  // server disabled.
  try {
    os::PipeServerParams params;
    params.name = pipeName_.c_str();
    auto listener = std::make_unique<os::NamedPipeListener>(std::move(params));
    listener->setAcceptor(this);
    listener_ = std::move(listener);
  } catch (plat::Exception& e) {
    vlog.error("MuiComms failed: %s", e.str());
  }
}

void MuiComms::accept(io::Io* io) {
  owner_.check("mui::MuiComms::accept");
  // The connection adds itself to connections_ and deletes itself in ioShutdown.
  io->setHandler(new MuiCommsConn(this, io), true);
}

}  // namespace mui
