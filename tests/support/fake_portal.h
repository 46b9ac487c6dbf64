// A private session bus and the fake portal of fake_portal.py on it, for the tests of the
// sd-bus portal link: both child processes of the test, waited for with bounds and ended by
// their pids.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

// A child process whose standard input and output are pipes of the test's.
class pipedProcess {
 public:
  explicit pipedProcess(std::vector<std::string> argv) {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (std::string& a : argv) {
      args.push_back(a.data());
    }
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~pipedProcess() {
    end();
    ::close(in_);
    ::close(out_);
  }
  pipedProcess(const pipedProcess&) = delete;
  pipedProcess& operator=(const pipedProcess&) = delete;

  // The next line it writes, without its newline, or nothing when none is whole within wait.
  std::optional<std::string> line(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string whole = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return whole;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{out_, POLLIN, 0};
      if (left.count() < 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        return std::nullopt;
      }
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool send(const std::string& text) {
    return ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // SIGTERM, then SIGKILL when it is still there after 3 s; waits for it.
  void end() {
    if (pid_ <= 0) {
      return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// A dbus-daemon of the test's own, with no service it could start: while it lives it is the
// session bus (DBUS_SESSION_BUS_ADDRESS) of the test and of the processes the test starts.
class privateBus {
 public:
  privateBus() : dir_(makeDir()), daemon_(start(dir_)) {
    if (std::optional<std::string> printed = daemon_.line(std::chrono::seconds(5))) {
      address_ = *printed;
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
  }
  ~privateBus() {
    end();
    std::filesystem::remove_all(dir_);
  }
  privateBus(const privateBus&) = delete;
  privateBus& operator=(const privateBus&) = delete;

  // Empty when the bus did not start.
  const std::string& address() const { return address_; }
  void end() {
    daemon_.end();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  static std::string makeDir() {
    std::string dir = (std::filesystem::temp_directory_path() / "kestrova-bus-XXXXXX").string();
    return ::mkdtemp(dir.data()) != nullptr ? dir : std::string();
  }
  // The configuration lists no service directory, so that no name on it activates a program.
  static pipedProcess start(const std::string& dir) {
    const std::string config = dir + "/bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path="
        << dir
        << "/bus</listen>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    return pipedProcess({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork",
                         "--nopidfile", "--print-address"});
  }

  std::string dir_;
  pipedProcess daemon_;
  std::string address_;
};

// fake_portal.py on the private bus, started with a configuration (JSON) and ready once it owns
// the portal's name.
class fakePortal {
 public:
  explicit fakePortal(const std::string& config)
      : process_({"/usr/bin/python3", KESTROVA_FAKE_PORTAL, config}) {
    ready_ = process_.line(std::chrono::seconds(10)) == "ready";
  }

  bool ready() const { return ready_; }
  // The calls it took that have come in so far, one line each: a call is written before it is
  // answered, so a call that has returned is there.
  std::vector<std::string> calls() {
    std::vector<std::string> lines = std::move(taken_);
    taken_.clear();
    while (std::optional<std::string> next = process_.line(std::chrono::milliseconds(200))) {
      lines.push_back(*next);
    }
    return lines;
  }
  // Emits Closed on the open session; true once it has gone out.
  bool emitClosed() {
    if (!process_.send("closed\n")) {
      return false;
    }
    while (std::optional<std::string> next = process_.line(std::chrono::seconds(5))) {
      if (*next == "Closed") {
        return true;
      }
      taken_.push_back(*next);
    }
    return false;
  }

 private:
  pipedProcess process_;
  bool ready_ = false;
  std::vector<std::string> taken_;  // calls read while waiting for something else
};

}  // namespace testing_support
