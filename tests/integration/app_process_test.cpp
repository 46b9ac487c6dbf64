// The helper executable as a process: console lines, the page server, the browser launch,
// the taken helper port and quitting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/loopback.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using testing_support::client;
using testing_support::freePort;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One run of the helper with its standard error in a file and a stand-in xdg-open first on
// PATH that records the address it is given. No display reaches it, so no desktop backend
// starts; extraEnv is added to its environment.
class helperProcess {
 public:
  helperProcess(const char* noBrowser, std::uint16_t helperPort,
                const std::vector<std::string>& extraEnv = {}) {
    dir_ = fs::temp_directory_path() /
           ("kestrova-app-test-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_));
    fs::create_directories(dir_);
    // The stand-in also records its pid and soft descriptor limit and, when asked, stays.
    const fs::path opener = dir_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nulimit -Sn > '" << (dir_ / "limit").string()
                          << "'\necho $$ > '" << (dir_ / "pid").string()
                          << "'\nprintf '%s' \"$1\" > '" << (dir_ / "opened").string()
                          << "'\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened-all").string()
                          << "'\n[ -n \"$STAND_IN_STAYS\" ] && exec sleep 30\nexit 0\n";
    fs::permissions(opener, fs::perms::owner_all);

    // Without DISPLAY and WAYLAND_DISPLAY the helper is in no desktop session: it answers
    // 501, and never moves the pointer of a desktop the test runs on.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("KESTROVA_") && !v.starts_with("PATH=") && !v.starts_with("DISPLAY=") &&
          !v.starts_with("WAYLAND_DISPLAY=") && !v.starts_with("ASAN_OPTIONS=")) {
        env.emplace_back(v);
      }
    }
    // A preloaded library comes before a sanitizer's runtime, which must then not insist on
    // being first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    env.push_back("PATH=" + dir_.string() + ":/usr/bin:/bin");
    env.push_back("KESTROVA_HELPER_PORT=" + std::to_string(helperPort));
    if (noBrowser != nullptr) {
      env.push_back(std::string("KESTROVA_NO_BROWSER=") + noBrowser);
    }
    std::vector<char*> envp;
    for (auto& e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string exe = KESTROVA_HELPER_EXE;
    char* argv[] = {exe.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~helperProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (const pid_t standIn = standInPid(); standIn > 0) {
      ::kill(standIn, SIGKILL);  // not our child: the helper started it, and it is gone
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Standard error once it holds count lines (waits up to 5 s).
  std::string stderrLines(std::size_t count) {
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text = readFile(dir_ / "stderr");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  // What the stand-in browser was given, once it ran (waits up to waitMs).
  std::string opened(int waitMs = 5000) {
    for (int i = 0; i < waitMs / 10; ++i) {
      if (fs::exists(dir_ / "opened") && !readFile(dir_ / "opened").empty()) {
        return readFile(dir_ / "opened");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // Every address the stand-in browser was given, one a line, once there are count of them
  // (waits up to waitMs).
  std::string openedAll(std::size_t count, int waitMs = 5000) {
    std::string text;
    for (int i = 0; i < waitMs / 10; ++i) {
      text = readFile(dir_ / "opened-all");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  // The stand-in browser's pid once it has written it, or 0.
  pid_t standInPid() const {
    const std::string text = readFile(dir_ / "pid");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }
  // The soft descriptor limit the stand-in browser ran with.
  std::string standInLimit() const { return readFile(dir_ / "limit"); }
  pid_t pid() const { return pid_; }

  // The exit status once the process ends (waits up to 5 s), or -1.
  int waitExit() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }

 private:
  static inline int runs_ = 0;
  fs::path dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

std::uint16_t pagePort(const std::string& lines) {
  std::smatch m;
  const std::regex pageLine(
      "kestrova-helper: page at http://127\\.0\\.0\\.1:([0-9]+)/ \\(browser not opened\\)\n");
  return std::regex_search(lines, m, pageLine) ? static_cast<std::uint16_t>(std::stoi(m[1])) : 0;
}

std::string get(std::uint16_t port, const std::string& request) {
  client c(port);
  c.send(request);
  return testing_support::withoutDate(c.readReply());
}

TEST(app, consoleLinesPageRoutesAndQuit) {
  const std::uint16_t helper = freePort();
  helperProcess app("1", helper);
  const std::string lines = app.stderrLines(2);
  EXPECT_NE(lines.find("kestrova-helper: listening on http://127.0.0.1:" + std::to_string(helper) +
                       " (platform linux)\n"),
            std::string::npos)
      << lines;
  const std::uint16_t page = pagePort(lines);
  ASSERT_NE(page, 0) << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;

  for (const char* request :
       {"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /?from=test HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"}) {
    const std::string reply = get(page, request);
    EXPECT_TRUE(
        reply.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                          "Cache-Control: no-store\r\n"))
        << reply;
    EXPECT_NE(reply.find("<html lang=\"pt-BR\">"), std::string::npos);
  }
  const std::string notFound =
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n";
  EXPECT_EQ(get(page, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"), notFound);
  EXPECT_EQ(get(page, "GET /__quit/ HTTP/1.1\r\nHost: x\r\n\r\n"), notFound);
  // The page server has no guard: any Host, any method.
  EXPECT_EQ(get(helper, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n").substr(0, 15),
            "HTTP/1.1 200 OK");

  const std::string ok =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\nok";
  const auto firstQuit = clock_type::now();
  EXPECT_EQ(get(page, "POST /__quit HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 0\r\n\r\n"),
            ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto secondQuit = clock_type::now();
  EXPECT_EQ(get(page, "GET /__quit?x HTTP/1.1\r\nHost: x\r\n\r\n"), ok);
  EXPECT_EQ(app.waitExit(), 0);
  const auto exited = clock_type::now();
  EXPECT_GE(exited - firstQuit, std::chrono::milliseconds(300));
  // The first timer ends the process; the second one's 300 ms never run out.
  EXPECT_LT(exited - secondQuit, std::chrono::milliseconds(300));
}

TEST(app, browserOpensUnlessTheSwitchIsExactlyOne) {
  for (const char* value : {static_cast<const char*>(nullptr), "true", "0", "01", "", " 1"}) {
    const std::uint16_t helper = freePort();
    helperProcess app(value, helper);
    const std::string url = app.opened();
    EXPECT_TRUE(std::regex_match(url, std::regex("http://127\\.0\\.0\\.1:[0-9]+/")))
        << (value == nullptr ? "(unset)" : value) << ": " << url;
    const std::string lines = app.stderrLines(1);
    EXPECT_EQ(lines.find("page at"), std::string::npos) << lines;
    if (!url.empty()) {
      const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
      EXPECT_NE(get(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").find("Kestrova"), std::string::npos);
    }
  }
  helperProcess quiet("1", freePort());
  ASSERT_NE(pagePort(quiet.stderrLines(2)), 0);
  EXPECT_EQ(quiet.opened(500), "");
}

// Calls visit(its /proc folder, its state letter) for every process whose parent is pid.
template <typename Visit>
void forEachChildOf(pid_t pid, Visit visit) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string stat = readFile(entry.path() / "stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) {
      continue;
    }
    std::istringstream fields(stat.substr(end + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == pid) {
      visit(entry.path(), state);
    }
  }
}

// The children of pid that have ended and not been waited for.
int zombiesOf(pid_t pid) {
  int zombies = 0;
  forEachChildOf(pid, [&](const fs::path&, char state) { zombies += state == 'Z' ? 1 : 0; });
  return zombies;
}

TEST(app, theBrowserLauncherIsLeftNoZombie) {
  // The stand-in ends at once, as xdg-open does once it has handed the address on.
  helperProcess app(nullptr, freePort());
  ASSERT_NE(app.opened(), "");
  int zombies = -1;
  for (int i = 0; i < 200 && zombies != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zombies = zombiesOf(app.pid());
  }
  EXPECT_EQ(zombies, 0);
}

// The helper server of app reports its port unavailable in one line with the system's error
// text, and says nothing else; the page is served all the same.
void expectHelperUnavailableAndThePage(helperProcess& app, std::uint16_t helperPort) {
  const std::string lines = app.stderrLines(2);
  const std::string prefix =
      "kestrova-helper: 127.0.0.1:" + std::to_string(helperPort) + " unavailable: ";
  const std::size_t at = lines.find(prefix);
  ASSERT_NE(at, std::string::npos) << lines;
  EXPECT_GT(lines.find('\n', at), at + prefix.size()) << "no error text";
  EXPECT_EQ(lines.find("listening"), std::string::npos) << lines;
  const std::uint16_t page = pagePort(lines);
  ASSERT_NE(page, 0) << lines;
  EXPECT_NE(get(page, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").find("Fechar o aplicativo Kestrova"),
            std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(app.stderrLines(2), lines) << "more than one line of the helper server";
}

TEST(app, takenHelperPortReportsAndThePageGoesOn) {
  http::tcp::acceptor taken(testing_support::syncIo());
  ASSERT_FALSE(http::bindListener(taken, "127.0.0.1", 0));
  const std::uint16_t port = taken.local_endpoint().port();
  helperProcess app("1", port);
  expectHelperUnavailableAndThePage(app, port);
}

// A library preloaded into the helper that makes one system call fail (see fault_shim.c).
std::vector<std::string> failing(const char* call) {
  return {std::string("LD_PRELOAD=") + KESTROVA_FAULT_SHIM,
          std::string("KESTROVA_SHIM_FAIL=") + call};
}

TEST(app, helperServerThatCannotListenReportsAndThePageGoesOn) {
  const std::uint16_t helper = freePort();
  helperProcess app("1", helper, failing("listenHelper"));
  expectHelperUnavailableAndThePage(app, helper);
}

TEST(app, pageListenerOrEventLoopThatCannotBeMadeEndsAtOnceSilently) {
  for (const char* call : {"bind0", "epoll_create1"}) {
    SCOPED_TRACE(call);
    const std::uint16_t helper = freePort();
    helperProcess app(nullptr, helper, failing(call));
    EXPECT_EQ(app.waitExit(), 0);
    EXPECT_EQ(app.stderrLines(0), "");
    EXPECT_EQ(app.opened(200), "") << "a browser was opened";
    // The helper port was never bound: it can be bound here.
    http::tcp::acceptor probe(testing_support::syncIo());
    EXPECT_FALSE(http::bindListener(probe, "127.0.0.1", helper));
  }
}

// The soft and hard descriptor limits of a process, from /proc.
std::pair<std::string, std::string> openFilesLimit(pid_t pid) {
  std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max open files")) {
      std::istringstream fields(line.substr(14));
      std::string soft, hard;
      fields >> soft >> hard;
      return {soft, hard};
    }
  }
  return {};
}

// The sockets a process holds open, from /proc.
int socketsOf(pid_t pid) {
  int sockets = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    sockets += fs::read_symlink(entry.path(), linkError).string().starts_with("socket:") ? 1 : 0;
  }
  return sockets;
}

TEST(app, restartRightAfterQuitBindsAndTheBrowserHoldsNoSocket) {
  // Started with a low soft limit on descriptors: the helper raises it for itself and gives
  // the browser the old one back.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = std::min<rlim_t>(before.rlim_max, 1000);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::uint16_t helper = freePort();
  auto first = std::make_unique<helperProcess>(nullptr, helper,
                                               std::vector<std::string>{"STAND_IN_STAYS=1"});
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_NE(first->opened(), "");
  const std::string lines = first->stderrLines(1);
  ASSERT_NE(lines.find("listening"), std::string::npos) << lines;
  const auto [soft, hard] = openFilesLimit(first->pid());
  EXPECT_EQ(soft, hard) << "the helper's own limit was not raised";
  EXPECT_EQ(first->standInLimit(), std::to_string(low.rlim_cur) + "\n");
  const pid_t standIn = first->standInPid();
  ASSERT_GT(standIn, 0);

  // A keep-alive connection of a client is open when the helper quits; the quit closes it
  // from the server's side.
  client kept(helper);
  ASSERT_TRUE(kept.send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_NE(kept.readReply().find("200 OK"), std::string::npos);
  const std::string url = first->opened();
  const auto page = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
  get(page, "GET /__quit HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(first->waitExit(), 0);
  EXPECT_TRUE(kept.closedByServer());

  // The browser stays, holding no socket of the helper's; a new helper binds the port at once.
  EXPECT_EQ(::kill(standIn, 0), 0) << "the stand-in browser did not stay";
  EXPECT_EQ(socketsOf(standIn), 0);
  helperProcess second("1", helper);
  EXPECT_NE(second.stderrLines(2).find("kestrova-helper: listening on http://127.0.0.1:" +
                                       std::to_string(helper)),
            std::string::npos)
      << second.stderrLines(2);
  ::kill(standIn, SIGKILL);
}

TEST(app, browserStillOpensWhenTheHelperPortIsTaken) {
  http::tcp::acceptor taken(testing_support::syncIo());
  ASSERT_FALSE(http::bindListener(taken, "127.0.0.1", 0));
  const std::uint16_t port = taken.local_endpoint().port();
  helperProcess app(nullptr, port);
  EXPECT_TRUE(std::regex_match(app.opened(), std::regex("http://127\\.0\\.0\\.1:[0-9]+/")));
  const std::string lines = app.stderrLines(1);
  EXPECT_NE(lines.find("127.0.0.1:" + std::to_string(port) + " unavailable: "), std::string::npos)
      << lines;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

// The running helpers that are children of this test.
int helpersRunning() {
  int helpers = 0;
  forEachChildOf(::getpid(), [&](const fs::path& process, char state) {
    std::error_code linkError;
    helpers += state != 'Z' &&
                       fs::read_symlink(process / "exe", linkError) == fs::path(KESTROVA_HELPER_EXE)
                   ? 1
                   : 0;
  });
  return helpers;
}

std::string helperLine(std::uint16_t helper) {
  return "kestrova-helper: listening on http://127.0.0.1:" + std::to_string(helper) +
         " (platform linux)\n";
}

bool portIsFree(std::uint16_t port) {
  http::tcp::acceptor probe(testing_support::syncIo());
  return !http::bindListener(probe, "127.0.0.1", port);
}

TEST(app, aSecondStartHandsOverToTheRunningHelper) {
  const std::uint16_t helper = freePort();
  helperProcess first(nullptr, helper);
  const std::string page = first.opened();
  ASSERT_TRUE(std::regex_match(page, std::regex("http://127\\.0\\.0\\.1:[0-9]+/"))) << page;
  ASSERT_EQ(first.stderrLines(1), helperLine(helper));

  const auto started = clock_type::now();
  helperProcess second(nullptr, helper);
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_LT(clock_type::now() - started, std::chrono::seconds(2));
  // Nothing written, no browser of its own: it bound no page and no helper port, either of
  // which says so or opens a browser.
  EXPECT_EQ(second.stderrLines(0), "");
  EXPECT_EQ(second.opened(300), "");
  EXPECT_EQ(first.openedAll(2), page + "\n" + page + "\n");
  EXPECT_EQ(helpersRunning(), 1);
  EXPECT_EQ(first.stderrLines(1), helperLine(helper)) << "the first copy wrote more";

  // The page's close ends the only copy, and the helper port with it.
  const auto pagePortNumber = static_cast<std::uint16_t>(std::stoi(page.substr(17)));
  get(pagePortNumber, "GET /__quit HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(first.waitExit(), 0);
  EXPECT_EQ(helpersRunning(), 0);
  EXPECT_TRUE(portIsFree(helper));
}

TEST(app, aSecondStartWithoutTheBrowserWritesThePageLineOfTheFirst) {
  const std::uint16_t helper = freePort();
  helperProcess first("1", helper);
  const std::string lines = first.stderrLines(2);
  const std::uint16_t page = pagePort(lines);
  ASSERT_NE(page, 0) << lines;
  // The first copy decides by its own environment: the second's asks for a browser.
  helperProcess second(nullptr, helper);
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.stderrLines(0), "");
  const std::string pageLine = "kestrova-helper: page at http://127.0.0.1:" + std::to_string(page) +
                               "/ (browser not opened)\n";
  EXPECT_EQ(first.stderrLines(3), lines + pageLine);
  EXPECT_EQ(first.opened(300), "");
}

TEST(app, differentHelperPortsGiveTwoHelpers) {
  const std::uint16_t one = freePort();
  std::uint16_t other = freePort();
  while (other == one) {
    other = freePort();
  }
  helperProcess a("1", one);
  helperProcess b("1", other);
  for (auto [app, port] : {std::pair{&a, one}, std::pair{&b, other}}) {
    const std::string lines = app->stderrLines(2);
    EXPECT_NE(lines.find(helperLine(port)), std::string::npos) << lines;
    EXPECT_NE(pagePort(lines), 0) << lines;
    EXPECT_EQ(get(port, "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n").substr(0, 15),
              "HTTP/1.1 200 OK");
  }
  EXPECT_EQ(helpersRunning(), 2);
}

TEST(app, aKilledHelperLeavesNothingThatStopsTheNextStart) {
  const std::uint16_t helper = freePort();
  helperProcess first("1", helper);
  ASSERT_NE(first.stderrLines(2).find(helperLine(helper)), std::string::npos);
  ::kill(first.pid(), SIGKILL);
  EXPECT_EQ(first.waitExit(), 128 + SIGKILL);
  helperProcess next("1", helper);
  const std::string lines = next.stderrLines(2);
  EXPECT_NE(lines.find(helperLine(helper)), std::string::npos) << lines;
  EXPECT_NE(pagePort(lines), 0) << lines;
}

// A python3 script run as nobody, a user other than the test's, ended by pid when it goes.
class otherUsersScript {
 public:
  explicit otherUsersScript(const std::string& script) {
    std::string setpriv = "/usr/bin/setpriv", reuid = "--reuid=65534", regid = "--regid=65534",
                clear = "--clear-groups", python = "/usr/bin/python3", dash = "-c", code = script;
    char* argv[] = {setpriv.data(), reuid.data(), regid.data(), clear.data(),
                    python.data(),  dash.data(),  code.data(),  nullptr};
    EXPECT_EQ(posix_spawn(&pid_, setpriv.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~otherUsersScript() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once it ends (waits up to 5 s), or -1.
  int waitExit() {
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string abstractName(std::uint16_t helper) {
  return "kestrova-helper-" + std::to_string(::getuid()) + "-" + std::to_string(helper);
}

// Whether a socket listens on the abstract name, from /proc/net/unix (waits up to 5 s).
bool abstractNameListens(const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    std::istringstream table(readFile("/proc/net/unix"));
    for (std::string line; std::getline(table, line);) {
      if (line.ends_with(" @" + name)) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(app, anotherUsersListenerOnTheNameIsNoHelperToHandOverTo) {
  ASSERT_EQ(::getuid(), 0U) << "the test starts a process as another user";
  const std::uint16_t helper = freePort();
  const std::string name = abstractName(helper);
  // It acknowledges every request, as a helper would.
  otherUsersScript impostor(
      "import socket\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.bind('\\0" +
      name +
      "')\n"
      "s.listen(16)\n"
      "while True:\n"
      "    c, _ = s.accept()\n"
      "    c.send(b'1')\n");
  ASSERT_TRUE(abstractNameListens(name));
  helperProcess app(nullptr, helper);
  const std::string url = app.opened();
  EXPECT_TRUE(std::regex_match(url, std::regex("http://127\\.0\\.0\\.1:[0-9]+/"))) << url;
  EXPECT_EQ(app.stderrLines(1), helperLine(helper));
  EXPECT_EQ(helpersRunning(), 1);
}

TEST(app, aHelperIgnoresRequestsOfAnotherUser) {
  ASSERT_EQ(::getuid(), 0U) << "the test starts a process as another user";
  const std::uint16_t helper = freePort();
  helperProcess app("1", helper);
  const std::string lines = app.stderrLines(2);
  ASSERT_NE(pagePort(lines), 0) << lines;
  ASSERT_TRUE(abstractNameListens(abstractName(helper)));
  // Exits 3 when the helper answers it at all, 0 when the helper closes without an answer.
  otherUsersScript asker(
      "import socket, sys\n"
      "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "s.settimeout(3)\n"
      "s.connect('\\0" +
      abstractName(helper) +
      "')\n"
      "sys.exit(3 if s.recv(1) else 0)\n");
  EXPECT_EQ(asker.waitExit(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(app.stderrLines(2), lines) << "the page was shown again";
}

}  // namespace
