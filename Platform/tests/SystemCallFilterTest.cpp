/*
 * Checks the seccomp-style filters that tests install in a child process through ExitCodeInChild.
 * Each child returns 2 when the filter cannot be installed, 1 when the refused call or the call
 * let through behaves other than it should, and 0 when both behave as they should. Running in a
 * child keeps the filter away from the test process.
 */
#include "testing/SystemCallFilter.h"

#include "testing/Processes.h"
#include "testing/TemporaryDirectory.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

// The sandboxes the file layer's tests make: each filter fails its one call and lets every
// other through.
namespace
{

TEST(SystemCallFilterTest, WithoutFaccessat2OnlyTheTestWithFlagsIsRefused)
{
    Testing::TemporaryDirectory dir;
    const std::string folder = dir.Path().string();
    EXPECT_EQ(Testing::ExitCodeInChild(
                  [&]
                  {
                      if (!Testing::FilterOutFaccessat2(EPERM))
                      {
                          return 2;
                      }
                      const bool refused =
                          ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == -1 &&
                          errno == EPERM;
                      return refused && ::access(folder.c_str(), W_OK) == 0 ? 0 : 1;
                  }),
              0);
}

TEST(SystemCallFilterTest, WithoutUnnamedFilesOnlyTheirOpenIsRefused)
{
    Testing::TemporaryDirectory dir;
    const std::string folder = dir.Path().string();
    const std::string file = (dir.Path() / "file").string();
    EXPECT_EQ(Testing::ExitCodeInChild(
                  [&]
                  {
                      if (!Testing::FilterOutUnnamedFiles())
                      {
                          return 2;
                      }
                      const bool refused =
                          ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) == -1 &&
                          errno == EOPNOTSUPP;
                      const int named = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                      return refused && named >= 0 ? 0 : 1;
                  }),
              0);
}

} // namespace
