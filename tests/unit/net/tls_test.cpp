// HTTPS against a loopback server (openssl s_server) with a CA this test
// makes: trusted through each CA setting, refused without, a host name
// mismatch named as such, and verification off only when asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "net/http_fetcher.h"
#include "platform/services_testing.h"

// Handed to the spawned process as its environment; POSIX leaves it to the program to declare this
// variable.
extern char** environ;

namespace orvex {
namespace net {
namespace {

// True only if the command could be run and ended with status 0; a chain joined by && therefore
// fails as soon as one step does.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// The port in the zeroed address is 0, which makes the kernel pick a free one at bind; getsockname
// then reads it back. The socket is closed so that the server can bind the port itself.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A bare TCP connect without a TLS handshake: it tells that something listens on the port, not
// that the certificate works.
bool Accepting(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// openssl s_server serving the files of `dir` on 127.0.0.1 until destroyed.
class TlsServer {
 public:
  TlsServer(const std::string& dir, const std::string& cert, const std::string& key)
      : port_(FreePort()) {
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    // argv holds pointers into accept, cert and key, which all live until the spawn is done, and
    // ends with the null pointer that the call requires.
    const char* argv[] = {"openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(),
                          "-cert", cert.c_str(), "-key", key.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With -WWW the server looks up files relative to its working directory, so the child changes
    // into dir before it starts. Relative certificate or key paths would then be looked up there
    // too; the tests pass absolute ones.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The spawn returns before the child listens, so the port is polled for up to ten seconds. A
    // failed spawn skips the loop, and ok() then reports false.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !Accepting(port_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a child process starting
  }
  ~TlsServer() {
    // The guard is needed: kill with a pid of -1 would signal every process this user may signal.
    // After SIGTERM, waitpid collects the child so that no zombie remains.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return pid_ > 0 && Accepting(port_); }
  std::string Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
};

class Tls : public ::testing::Test {
 protected:
  // Runs once for the suite, because the tests only read the keys and certificates made here.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tls_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const std::string d = dir_ + "/";
    // With -nodes the private keys are written without a passphrase, so neither openssl nor the
    // server stops to ask for one.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    ASSERT_TRUE(Shell("cd " + d + " && openssl req -x509" + ec +
                    "-keyout ca.key -out ca.pem -days 2 -subj /CN=OrvexTestCA 2>/dev/null"));
    for (const std::string name : {"good", "other"}) {
      const std::string san = name == "good" ? "IP:127.0.0.1" : "DNS:other.test";
      ASSERT_TRUE(Shell("cd " + d + " && openssl req" + ec + "-keyout " + name + ".key -out " +
                      name + ".csr -subj /CN=" + name + " 2>/dev/null && printf 'subjectAltName=" +
                      san + "' > " + name + ".ext && openssl x509 -req -in " + name +
                      ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + name +
                      ".ext -out " + name + ".pem 2>/dev/null"));
    }
    // A CA directory is searched by file names made from a hash of the subject; rehash creates
    // those links, and a plain copy of ca.pem would not be found.
    ASSERT_TRUE(Shell("mkdir -p " + d + "cadir && cp " + d + "ca.pem " + d +
                    "cadir/ && openssl rehash " + d + "cadir >/dev/null 2>&1"));
    std::ofstream(d + "m.mpd") << "<MPD/>";
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }
  void TearDown() override {
    // Environment variables belong to the whole process, so they are cleared even when a test
    // stopped early, or they would change the trust of the next one.
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "ORVEX_TLS_INSECURE"})
      unsetenv(name);
  }

  // A fresh fetcher: the settings are read when it is made.
  static FetchResult Get(const std::string& url) {
    Fetcher fetcher;
    FetchRequest r;
    r.url = url;
    r.connect_timeout_ms = 3000;
    r.total_timeout_ms = 10000;
    // A TLS failure is then reported from the first attempt.
    r.max_retries = 0;
    std::string body;
    return fetcher.FetchToString(r, &body);
  }

  static std::string dir_;
};
std::string Tls::dir_;

TEST_F(Tls, TrustedThroughEachCaSettingAndRefusedWithout) {
  TlsServer server(dir_, dir_ + "/good.pem", dir_ + "/good.key");
  ASSERT_TRUE(server.ok());
  const std::string url = server.Url("/m.mpd");

  // Fetched before any setting is made, which shows that the successes below come from the
  // settings and not from the system's own CA store.
  FetchResult refused = Get(url);
  EXPECT_FALSE(refused.ok);
  // rfind with position 0 matches only at the start, so this checks the beginning of the message
  // and leaves the rest free.
  EXPECT_EQ(refused.error.rfind("TLS: certificate not trusted for " + url, 0), 0u)
      << refused.error;

  struct Case {
    const char* variable;
    std::string value;
  } cases[] = {{"CURL_CA_BUNDLE", dir_ + "/ca.pem"},
               {"SSL_CERT_FILE", dir_ + "/ca.pem"},
               {"SSL_CERT_DIR", dir_ + "/cadir"},
               {"ORVEX_TLS_INSECURE", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    setenv(c.variable, c.value.c_str(), 1);
    FetchResult res = Get(url);
    EXPECT_TRUE(res.ok) << res.error;
    // Cleared before the next round, so that each variable has to bring success on its own.
    unsetenv(c.variable);
  }
  for (const std::string key : {"ca_file", "ca_path"}) {
    SCOPED_TRACE("platform setting network/tls/" + key);
    const std::string value = dir_ + (key == "ca_file" ? "/ca.pem" : "/cadir");
    // Builds JSON such as {"kvstore": {"network/tls/ca_file": "<dir>/ca.pem"}}. The object has to
    // outlive the fetch below, so it is a named variable and not a temporary.
    platform::testing::ScopedPlatformConfig config("{\"kvstore\": {\"network/tls/" + key +
                                                   "\": \"" + value + "\"}}");
    FetchResult res = Get(url);
    EXPECT_TRUE(res.ok) << res.error;
  }
}

TEST_F(Tls, HostNameMismatchIsNamed) {
  TlsServer server(dir_, dir_ + "/other.pem", dir_ + "/other.key");
  ASSERT_TRUE(server.ok());
  // The CA is trusted here, so the chain is accepted and the name is the only reason left to
  // refuse.
  setenv("CURL_CA_BUNDLE", (dir_ + "/ca.pem").c_str(), 1);
  const std::string url = server.Url("/m.mpd");
  FetchResult res = Get(url);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.error.rfind("TLS: host name mismatch for " + url, 0), 0u) << res.error;
}

}  // namespace
}  // namespace net
}  // namespace orvex
