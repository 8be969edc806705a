// Whether the page's web process gets WebKit's sandbox: the decision, and the
// probe of user namespaces in real processes.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/linux/gtk_shell.hpp"

namespace pelmar::shell {
namespace {

TEST(WebViewSandboxTest, DecisionByUserAndProbe) {
  struct Case {
    const char* name;
    bool root;
    bool refused;
    bool sandboxed;
    bool probed;
  };
  const Case cases[] = {
      {"root: bubblewrap needs no user namespace", true, true, true, false},
      {"user, namespaces allowed", false, false, true, true},
      {"user, namespaces refused", false, true, false, true},
  };
  for (const auto& c : cases) {
    bool probed = false;
    const bool sandboxed = use_sandbox(c.root, [&] {
      probed = true;
      return c.refused;
    });
    EXPECT_EQ(sandboxed, c.sandboxed) << c.name;
    EXPECT_EQ(probed, c.probed) << c.name;
  }
}

int exit_code(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// util-linux's unshare, run as this same user, is the independent answer.
TEST(WebViewSandboxTest, ProbeAgreesWithUnshareTool) {
  const int status = std::system("unshare --user --mount true >/dev/null 2>&1");
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "no unshare program";
  const auto namespace_before = std::filesystem::read_symlink("/proc/self/ns/user");
  EXPECT_EQ(user_namespaces_refused(), WEXITSTATUS(status) != 0);
  // The probe leaves this process in its own namespace.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/self/ns/user"), namespace_before);
}

// What a normal user meets in a chroot: the kernel refuses the namespaces.
TEST(WebViewSandboxTest, ChrootedUnprivilegedUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to chroot and drop to another user";
  std::string dir = (std::filesystem::temp_directory_path() / "pelmar-sandbox-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t nobody = 65534;
    if (chroot(dir.c_str()) != 0 || chdir("/") != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
      _exit(2);
    _exit(user_namespaces_refused() ? 0 : 1);
  }
  const int code = exit_code(child);
  std::filesystem::remove(dir);
  EXPECT_EQ(code, 0) << "1: the probe allowed namespaces; 2: the child could not become an unprivileged chrooted user";
}

}  // namespace
}  // namespace pelmar::shell
