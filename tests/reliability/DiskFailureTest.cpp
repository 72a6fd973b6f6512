// vxconvert writing where it cannot: a full disk (a file-size limit in the child), a directory it
// may not write to, a directory that is not there. Each must fail with a clear message, leave no
// output and no temporary file, keep an earlier output as it was, and leave the input intact.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/ExampleImages.h"
#include "host/TiffCodec.h"

namespace Vornax {
namespace {

enum class Trouble { FullDisk, ReadOnlyDirectory, MissingDirectory };

constexpr int childCannotDropPrivilege = 77;

std::vector<char> contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> entries(const std::string& directory) {
  std::set<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

struct Outcome {
  int status;
  std::string error;
};

// Runs vxconvert INPUT OUTPUT in a child that first brings on the trouble.
Outcome convert(const std::string& input, const std::string& output, Trouble trouble) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {-1, "pipe"};
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    if (trouble == Trouble::FullDisk) {
      // Writes past the limit then fail with EFBIG instead of raising SIGXFSZ.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{100, 100};  // less than any TIFF header and directory
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Root writes anywhere: drop the capabilities that override permissions, for the program.
    if (trouble == Trouble::ReadOnlyDirectory && geteuid() == 0 &&
        (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
         prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
      _exit(childCannotDropPrivilege);
    execl(VXCONVERT_PATH, "vxconvert", "-q", "--threads", "1", input.c_str(), output.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[1]);
  std::string error;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    error.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, error};
}

class DiskFailure : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vx-disk-failure-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    chmod(root.c_str(), 0755);
    input = root + "/input.tif";
    const std::vector<std::uint8_t> file = Host::writeTiff(Host::makeRgbPattern(64, 48));
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    target = root + "/out";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  }

  void TearDown() override {
    chmod(target.c_str(), 0755);
    std::system(("rm -rf '" + root + "'").c_str());
  }

  std::string root;
  std::string input;
  std::string target;
};

TEST_F(DiskFailure, NoPartialOutputAndTheInputIntact) {
  struct Case {
    int line;
    Trouble trouble;
    bool earlierOutput;  // an output of an earlier run is already there
    const char* reason;  // as the system words it
  };
  const Case cases[] = {
      {__LINE__, Trouble::FullDisk, false, "File too large"},
      {__LINE__, Trouble::FullDisk, true, "File too large"},
      {__LINE__, Trouble::ReadOnlyDirectory, false, "Permission denied"},
      {__LINE__, Trouble::ReadOnlyDirectory, true, "Permission denied"},
      {__LINE__, Trouble::MissingDirectory, false, "No such file or directory"},
  };
  const std::vector<char> inputBefore = contents(input);
  ASSERT_GT(inputBefore.size(), 100u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    chmod(target.c_str(), 0755);
    std::system(("rm -rf '" + target + "'/*").c_str());
    const std::string directory = c.trouble == Trouble::MissingDirectory ? target + "/missing" : target;
    const std::string output = directory + "/converted.tif";
    const std::string earlier = "an earlier output";
    if (c.earlierOutput) std::ofstream(output, std::ios::binary) << earlier;
    if (c.trouble == Trouble::ReadOnlyDirectory) chmod(target.c_str(), 0555);
    const std::set<std::string> before = entries(target);

    const Outcome run = convert(input, output, c.trouble);
    if (run.status == childCannotDropPrivilege) GTEST_SKIP() << "cannot give up the right to write anywhere";

    EXPECT_EQ(run.status, 1) << run.error;
    EXPECT_EQ(run.error.rfind("vxconvert: " + output + ": ", 0), 0u) << run.error;
    EXPECT_NE(run.error.find(c.reason), std::string::npos) << run.error;
    EXPECT_EQ(entries(target), before) << "a temporary or partial file was left";
    if (c.earlierOutput) {
      const std::vector<char> kept = contents(output);
      EXPECT_EQ(std::string(kept.begin(), kept.end()), earlier);
    } else {
      EXPECT_NE(access(output.c_str(), F_OK), 0);
    }
    EXPECT_EQ(contents(input), inputBefore);
  }
}

}  // namespace
}  // namespace Vornax
