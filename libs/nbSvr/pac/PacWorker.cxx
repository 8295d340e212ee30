// nimbrel-pac: evaluates a proxy auto-config script for one URL, on behalf of http::PacResolver.
//
// Reads three lines from its standard input: the script, the URL and its host. The script is
// the PAC file's URL (http, https or file) or "auto" to look for one by WPAD through DNS (the
// request does not travel on the command line, which every user can read). Prints one line: "found
// <answer of FindProxyForURL>", "none" when auto-detection found no script, or "error <message>".
// The script is downloaded code: this process runs it alone, gives up root first, and dies with its
// parent.

#include <http/HttpRequest.h>
#include <http/PacResolver.h>
#include <http/native/NativeHttpClient.h>
#include <ssl/SslCertLookup.h>
#include <ssl/SslHttp.h>

#include <io/Endpoint.h>
#include <io/FdManager.h>
#include <io/IoConnector.h>
#include <io/IpResolver.h>
#include <os/AppInfo.h>
#include <plat/Exception.h>
#include <plat/StdioFile.h>

#include <grp.h>
#include <netdb.h>
#include <pacparser.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMaxScriptSize = 1 << 20;
constexpr int kRequestTimeoutMs = 20000;
constexpr uid_t kNobody = 65534;

void dropPrivileges() {
  if (geteuid() == 0 || getegid() == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      throw plat::SystemException("Giving up root", errno);
  }
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

// Fetches PAC files directly: never through a proxy, which may be what the script chooses.
class DirectHttpClient : public http::NativeHttpClient {
 public:
  using NativeHttpClient::NativeHttpClient;

 protected:
  std::unique_ptr<io::IoConnector> makeTcpConnector(const char* host, int port) override {
    return io::makeTcpConnector(host, port);
  }
};

struct Download : http::HttpCallback {
  bool done = false;
  std::string error;
  void requestComplete(http::HttpRequest*) override { done = true; }
  void requestFailed(http::HttpRequest*, plat::Exception* e) override {
    done = true;
    error = e->str();
  }
};

// The calling thread's name resolver while it exists.
struct ThreadResolver {
  ThreadResolver() { io::setThreadIpResolver(&resolver); }
  ~ThreadResolver() { io::setThreadIpResolver(nullptr); }
  io::IpResolverViaThread resolver;
};

std::string readFile(const std::string& url) {
  plat::StdioFile file(url.c_str() + 7, plat::StdioFile::Read, 0);
  plat::MBuf<unsigned char> data = file.readAll(kMaxScriptSize);
  return std::string(reinterpret_cast<const char*>(data.buf), static_cast<size_t>(data.size));
}

std::string download(const std::string& url) {
  io::FdManager manager;
  ThreadResolver resolver;
  std::unique_ptr<DirectHttpClient> client;
  if (io::isHttpsUrl(url.c_str()))
    client = std::make_unique<DirectHttpClient>(
        std::make_unique<ssl::SslConnFactory>(ssl::makeSystemCertLookup()));
  else
    client = std::make_unique<DirectHttpClient>(nullptr);
  Download result;
  std::unique_ptr<http::HttpRequest> request = client->createRequest("GET", url.c_str());
  request->setTimeout(kRequestTimeoutMs);
  request->setMaxBodySize(kMaxScriptSize);
  request->start(&result);
  while (!result.done)
    manager.getMessage(nullptr, -1);
  // The URL may carry a password: the message leaves it out.
  if (!result.error.empty()) throw plat::Exception("PAC file: %s", result.error.c_str());
  plat::SharedArray<> body = request->getResponseBody();
  return std::string(reinterpret_cast<const char*>(body.get()), body.length());
}

// This machine's fully qualified name, or its plain host name.
std::string fullName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* info = nullptr;
  std::string full = name;
  if (getaddrinfo(name, nullptr, &hints, &info) == 0) {
    if (info && info->ai_canonname) full = info->ai_canonname;
    freeaddrinfo(info);
  }
  return full;
}

// The script WPAD finds through DNS; empty when there is none.
std::string discover() {
  for (const std::string& url : http::wpadUrls(fullName().c_str())) {
    try {
      return download(url);
    } catch (plat::Exception&) {
    }
  }
  return "";
}

// pacparser reports its errors through a plain function, without a context.
std::string errors;

int collectError(const char* fmt, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, fmt, args);
  if (strncmp(text, "DEBUG:", 6) != 0 && strncmp(text, "WARNING:", 8) != 0) errors += text;
  return 0;
}

std::string evaluate(const std::string& script, const char* url, const char* host) {
  pacparser_set_error_printer(collectError);
  if (!pacparser_init()) throw plat::Exception("PAC engine: %s", errors.c_str());
  if (!pacparser_parse_pac_string(script.c_str()))
    throw plat::Exception("PAC script: %s", errors.c_str());
  const char* answer = pacparser_find_proxy(url, host);
  if (!answer) throw plat::Exception("FindProxyForURL: %s", errors.c_str());
  std::string copy = answer;
  pacparser_cleanup();
  return copy;
}

// One line of output, whatever the texts hold.
std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return text;
}

// The request's three lines; empty when there are not three.
std::vector<std::string> readRequest() {
  std::string text;
  char chunk[4096];
  size_t n;
  while (text.size() < 65536 && (n = fread(chunk, 1, sizeof chunk, stdin)) > 0)
    text.append(chunk, n);
  std::vector<std::string> lines;
  for (size_t at = 0, eol; (eol = text.find('\n', at)) != std::string::npos; at = eol + 1)
    lines.push_back(text.substr(at, eol - at));
  if (lines.size() != 3) lines.clear();
  return lines;
}

}  // namespace

int main() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 1;  // the parent is gone already
  close_range(3, ~0U, 0);
  const std::vector<std::string> request = readRequest();
  if (request.empty()) {
    fprintf(stderr, "nimbrel-pac: expects the script, the URL and the host on standard input\n");
    return 2;
  }
  std::string line;
  try {
    const std::string& source = request[0];
    // A local file is read with the caller's rights, which chose it; nothing else is.
    const bool local = io::hasUrlScheme(source.c_str(), "file");
    std::string script = local ? readFile(source) : "";
    dropPrivileges();
    os::AppInfo::set("Nimbrel", "Kandrel", "kiv");
    if (!local) script = source == "auto" ? discover() : download(source);
    if (script.empty() && source == "auto")
      line = "none";
    else
      line = "found " + oneLine(evaluate(script, request[1].c_str(), request[2].c_str()));
  } catch (plat::Exception& e) {
    line = "error " + oneLine(e.str());
  }
  printf("%s\n", line.c_str());
  fflush(stdout);
  _exit(0);  // no engine or loop clean-up that could hang or crash after the answer
}
