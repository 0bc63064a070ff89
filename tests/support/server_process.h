// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A server program of this project (the demo forum, the bridge) started as a
// process of its own, without a shell and without a fork (the test process
// already runs threads). Its first line on standard output is "port N", once
// it listens.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// `argv` (beginning with the program's path) started without a shell and
// without a fork, its standard output on a pipe whose reading end goes to
// `*out`; its pid, or 0 when it cannot be started.
inline pid_t SpawnWithStdout(std::vector<std::string>& argv, int* out) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (rc != 0) {
    ::close(pipe_ends[0]);
    return 0;
  }
  *out = pipe_ends[0];
  return pid;
}

class ServerProcess {
 public:
  // `argv` begins with the program's path. Throws when it cannot be started or
  // names no port within a generous time.
  explicit ServerProcess(std::vector<std::string> argv) {
    pid_ = SpawnWithStdout(argv, &out_);
    if (pid_ == 0) throw std::runtime_error("cannot start " + argv[0]);
    const std::string line = ReadLine(std::chrono::seconds(30));
    if (line.rfind("port ", 0) != 0) {
      Stop();
      throw std::runtime_error(argv[0] + " named no port: " + line);
    }
    port_ = std::stoi(line.substr(5));
  }
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // `signal` (SIGTERM), then its exit code; -1 when it did not exit by itself
  // (a process that has not ended after 30 s is killed).
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return exit_code_;
    ::kill(pid_, signal);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 3000 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    ::close(out_);
    out_ = -1;
    return exit_code_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::string ReadLine(std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  pid_t pid_ = 0;
  int out_ = -1;
  int port_ = 0;
  int exit_code_ = -1;
};

// What a program run to its end printed, and how it ended.
struct SpawnResult {
  bool exited = false;  // by itself, within the limit
  int code = -1;
  std::string out;
};

// `argv` (beginning with the program's path) run to its end as ServerProcess
// starts a server, without a shell and without a fork; its standard output
// read meanwhile. A program still running after `limit` is killed.
inline SpawnResult SpawnToEnd(std::vector<std::string> argv, std::chrono::milliseconds limit) {
  SpawnResult result;
  int out = -1;
  const pid_t pid = SpawnWithStdout(argv, &out);
  if (pid == 0) return result;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{out, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(out, buffer, sizeof buffer);
    if (n <= 0) break;  // the end of its output
    result.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(out);
  int status = 0;
  bool reaped = false;
  while (!reaped && std::chrono::steady_clock::now() < end) {
    reaped = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!reaped) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return result;
  }
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : -1;
  return result;
}
