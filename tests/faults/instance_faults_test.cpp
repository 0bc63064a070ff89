// SPDX-License-Identifier: GPL-3.0-or-later
// One copy per folder against what a shared machine can do: another user
// taking the name the program listens on, the same folder reached through a
// bind mount or from another network namespace, a folder held by a process
// that does not answer. Runs in the private mount namespace of mount_namespace.cpp.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <cstring>

#include "disk_faults.h"
#include "fault_server.h"
#include "platform/single_instance.h"
#include "running_program.h"
#include "support/hold_file.h"
#include "support/temp_dir.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;  // nobody

// The program is up: it holds the folder and listens in its runtime folder.
bool Listening(const std::filesystem::path& runtime) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(runtime, error)) {
    if (entry.path().filename().string().rfind("niteglaz-", 0) == 0) return true;
  }
  return false;
}

// Another user's process that takes what it can in `folder`'s name: the
// abstract socket name that the program once listened on (computed from the
// user and the folder's path), answering whoever connects, and a lock on the
// folder itself.
std::unique_ptr<OtherProcess> StartSquatter(const std::filesystem::path& folder) {
  const QString path = QDir(QString::fromStdString(folder.string())).canonicalPath();
  const QByteArray name =
      "niteglaz-" + QByteArray::number(::geteuid()) + "-" +
      QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  int server = -1;
  return std::make_unique<OtherProcess>(
      [&] {
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) return false;
        server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.constData(), static_cast<size_t>(name.size()));
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        return ::bind(server, reinterpret_cast<sockaddr*>(&addr), size) == 0 &&
               ::listen(server, 8) == 0 && dir >= 0 && ::flock(dir, LOCK_EX | LOCK_NB) == 0;
      },
      [&] {
        for (int peer; (peer = ::accept(server, nullptr, nullptr)) >= 0;) {
          char buf[64];
          [[maybe_unused]] ssize_t got = ::read(peer, buf, sizeof buf);
          ::close(peer);  // as a running copy would, once it has read the request
        }
      });
}

TEST(SingleInstance, AnotherUsersSquatterCannotStopAStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempCurrentDir dir;
  // Others may look into it, as into most home folders.
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                      std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                      std::filesystem::perms::others_exec);
  WriteSetupFile(TestSetup(ClosedPortCheckerUrl(), 300));
  WriteBytes("posts.dat", PostsImage({1, 2}));
  const auto squatter = StartSquatter(dir.path());
  ASSERT_TRUE(squatter->ready());

  const QProcessEnvironment env = ProgramEnvironment(dir / "run");
  auto program = StartProgram(dir.path(), env, dir / "niteglaz.log");
  ASSERT_TRUE(WaitFor([&] { return Listening(dir / "run"); }, 20s)) << program->Log();
  EXPECT_TRUE(program->Running()) << program->Log();
  // It is the folder's copy: a second start defers to it.
  auto second = StartProgram(dir.path(), env, dir / "second.log");
  EXPECT_EQ(second->WaitExit(20s), 0) << second->Log();
  ::kill(static_cast<pid_t>(program->Pid()), SIGTERM);
  EXPECT_EQ(program->WaitExit(20s), 0) << program->Log();
}

struct SecondStart {
  const char* name;
  bool through_bind_mount;  // in another path of the same folder
  QStringList prefix;       // what it runs under
};

void PrintTo(const SecondStart& start, std::ostream* out) {
  *out << start.name;
}

class SecondCopy : public ::testing::TestWithParam<SecondStart> {};

// The folder's first copy goes on; the second asks it to show its window and
// ends, writing nothing.
TEST_P(SecondCopy, DefersToTheFirstAndWritesNothing) {
  const SecondStart& start = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (start.through_bind_mount && !no_private_mounts.empty()) {
    GTEST_SKIP() << "needs a private mount namespace: " << no_private_mounts;
  }
  if (!start.prefix.isEmpty() && QStandardPaths::findExecutable(start.prefix.first()).isEmpty()) {
    GTEST_SKIP() << start.prefix.first().toStdString() << " is not installed";
  }
  TempCurrentDir dir;
  const std::filesystem::path folder = dir / "watch";
  std::filesystem::create_directory(folder);
  std::filesystem::current_path(folder);
  WriteSetupFile(TestSetup(ClosedPortCheckerUrl(), 300));
  WriteBytes("posts.dat", PostsImage({1, 2}));
  const std::string posts = ReadBytes("posts.dat");
  std::filesystem::path second_folder = folder;
  if (start.through_bind_mount) {
    second_folder = dir / "other-path";
    std::filesystem::create_directory(second_folder);
    ASSERT_EQ(::mount(folder.c_str(), second_folder.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
  }

  const QProcessEnvironment env = ProgramEnvironment(dir / "run");
  auto first = StartProgram(folder, env, dir / "first.log");
  ASSERT_TRUE(WaitFor([&] { return Listening(dir / "run"); }, 20s)) << first->Log();
  auto second = StartProgram(second_folder, env, dir / "second.log", start.prefix);
  EXPECT_EQ(second->WaitExit(20s), 0) << second->Log();
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(ReadBytes("posts.dat"), posts);
  ::kill(static_cast<pid_t>(first->Pid()), SIGTERM);
  EXPECT_EQ(first->WaitExit(20s), 0) << first->Log();
  EXPECT_EQ(ReadBytes("posts.dat"), posts);
  if (start.through_bind_mount) ::umount2(second_folder.c_str(), MNT_DETACH);
  std::filesystem::current_path(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    Folder, SecondCopy,
    ::testing::Values(SecondStart{"through_a_bind_mount", true, {}},
                      SecondStart{"in_another_network_namespace", false, {"unshare", "-n"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A process holds the folder's lock and no window answers (a copy that hangs,
// or anything else holding the file): the start does not run beside it, says
// why, and touches no file. Its message box closes on a signal.
TEST(SingleInstance, AHeldFolderWhoseHolderDoesNotAnswerIsLeftAlone) {
  TempCurrentDir dir;
  WriteSetupFile(TestSetup(ClosedPortCheckerUrl(), 300));
  WriteBytes("posts.dat", PostsImage({1, 2}));
  const std::string posts = ReadBytes("posts.dat"), setup = ReadBytes("setup.dat");
  WriteBytes(platform::SingleInstance::LockFileName(), "");
  FileHeldByOtherProcess holder(platform::SingleInstance::LockFileName());
  ASSERT_TRUE(holder.held());

  auto program = StartProgram(dir.path(), ProgramEnvironment(dir / "run"), dir / "niteglaz.log");
  ASSERT_TRUE(WaitFor(
      [&] { return program->Log().find("его окно не отвечает") != std::string::npos; }, 20s))
      << program->Log();
  ::kill(static_cast<pid_t>(program->Pid()), SIGTERM);
  EXPECT_EQ(program->WaitExit(20s), 1) << program->Log();
  EXPECT_EQ(ReadBytes("posts.dat"), posts);
  EXPECT_EQ(ReadBytes("setup.dat"), setup);
}

}  // namespace
}  // namespace faults
