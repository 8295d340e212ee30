// python3-dbusmock's notification daemon on the session bus of the test (a private one,
// os/tests/PrivateBus.h), and the controls the tests drive it with: the calls it was sent, the
// signals it sends, and replaced methods.
#pragma once

#include <io/FdManager.h>
#include <plat/tests/Child.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace ui::test {

// Whether the daemon can be run here.
inline bool haveNotificationMock() {
  return plat::test::runPeer("/usr/bin/python3 -c 'import dbusmock'").status == 0;
}

// The mock's log of Notify and CloseNotification calls, one line each, and its controls.
inline const char* const kMockControl = R"(
import sys
import dbus
bus = dbus.SessionBus()
mock = dbus.Interface(bus.get_object('org.freedesktop.Notifications',
                                     '/org/freedesktop/Notifications'), 'org.freedesktop.DBus.Mock')
what = sys.argv[1]
if what == 'calls':
    for _, method, args in mock.GetCalls():
        if method == 'Notify':
            print('Notify|%s|%s|%s|%s|%d' % (args[0], args[3], args[4], ','.join(args[5]), args[7]))
        elif method == 'CloseNotification':
            print('Close|%d' % args[0])
elif what == 'signal':
    member, a, b = sys.argv[2:5]
    if member == 'ActionInvoked':
        mock.EmitSignal('org.freedesktop.Notifications', member, 'us', [dbus.UInt32(int(a)), b])
    else:
        mock.EmitSignal('org.freedesktop.Notifications', member, 'uu',
                        [dbus.UInt32(int(a)), dbus.UInt32(int(b))])
elif what == 'refuse':
    mock.AddMethod('org.freedesktop.Notifications', 'Notify', 'susssasa{sv}i', 'u',
                   'raise dbus.exceptions.DBusException("refused", name="%s")' % sys.argv[2])
elif what == 'closeByCall':
    # What the specification asks of a daemon: a withdrawn notification is closed with reason 3.
    mock.AddMethod('org.freedesktop.Notifications', 'CloseNotification', 'u', '',
                   'self.EmitSignal("", "NotificationClosed", "uu", [args[0], 3])')
elif what == 'owned':
    print(bus.name_has_owner('org.freedesktop.Notifications'))
)";

// Runs for the object's life; capabilities: the daemon's answer to GetCapabilities. With loop,
// the test's loop keeps running while a control script does: a notifier on it must not sit out
// a slow script (its calls to the daemon would time out unanswered).
class MockDaemon {
 public:
  explicit MockDaemon(const std::string& capabilities, io::FdManager* loop = nullptr)
      : loop_(loop),
        daemon_({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
                 "{\"capabilities\": \"" + capabilities + "\"}"},
                plat::test::Child::Options{.out = dir_ / "daemon.log", .stopSignal = SIGTERM}) {
    // It says nothing when it is ready: wait until it owns its name.
    for (int i = 0; i < 200 && daemon_.running() && control("owned") != "True\n"; ++i)
      usleep(50000);
  }
  // args: words separated by single blanks.
  std::string control(const std::string& args) {
    std::vector<std::string> argv = {"/usr/bin/python3", script_};
    std::istringstream words(args);
    for (std::string word; words >> word;)
      argv.push_back(word);
    plat::test::Child script(argv);
    while (loop_ && script.running())
      loop_->getMessage(nullptr, 10);
    std::string out;
    for (std::string line; !(line = script.readLine()).empty();)
      out += line + "\n";
    script.wait();
    return out;
  }
  // "Notify|<app>|<summary>|<body>|<actions>|<expiry>" and "Close|<id>", in order.
  std::vector<std::string> calls() { return plat::test::lines(control("calls")); }

 private:
  plat::test::TempDir dir_;
  std::string script_ = dir_.write("control.py", kMockControl);
  io::FdManager* loop_;
  plat::test::Child daemon_;
};

}  // namespace ui::test
