/*
 * Gives the tests a private directory, a way to run the built converter as a child process, and
 * builders for small images and oddly tagged TIFF files. ScratchTest owns the directory; its
 * helpers turn bare names into paths there and hand it to runVxconvert, which parks the child's
 * output in it until the child has ended. The image builders work purely in memory, and the patch
 * functions edit an encoded file's bytes before it is written or decoded.
 */
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "host/FileIO.h"
#include "host/Image.h"
#include "host/Plugin.h"
#include "host/PngCodec.h"
#include "host/TiffCodec.h"

namespace Vornax {
namespace Host {
namespace Testing {

// Loads the build tree's plug-in into this process, once, for tests that convert in-process.
inline void loadPluginOnce() {
  // The static keeps the first answer, even a false one, so later calls do not search again. If
  // loadPlugin throws, the static stays uninitialised and the next call retries.
  static const bool loaded = [] {
    for (const std::string& candidate : defaultPluginPaths())
      if (access(candidate.c_str(), R_OK) == 0) {
        loadPlugin(candidate);
        return true;
      }
    return false;
  }();
  // A fatal assertion returns from this function only; the calling test runs on unless it checks
  // for the failure itself.
  ASSERT_TRUE(loaded) << "the plug-in was not found in the build tree";
}

// Filled by position in runVxconvert, so the order of the fields matters.
struct RunResult {
  int exitCode;
  std::string errors;  // stderr
  std::string output;  // stdout
};

// A file that cannot be opened reads as an empty string.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the built vxconvert with `arguments`, without a shell.
inline RunResult runVxconvert(const std::vector<std::string>& arguments, const std::string& scratch) {
  // Both names are fixed, so two runs at once must not share a scratch directory.
  const std::string errPath = scratch + "/.stderr", outPath = scratch + "/.stdout";
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    std::string program = VXCONVERT_PATH;
    argv.push_back(program.data());
    // execv wants mutable char pointers. They point into these strings, so the vector must not
    // change once they are taken.
    std::vector<std::string> copies(arguments);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!freopen(errPath.c_str(), "w", stderr) || !freopen(outPath.c_str(), "w", stdout)) _exit(127);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers that fork
    // copied from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal reports 128 plus its number, as a shell does: SIGTERM, 15, gives
  // 143.
  RunResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(errPath), slurp(outPath)};
  // Removed before returning so that entries() does not list them.
  std::filesystem::remove(errPath);
  std::filesystem::remove(outPath);
  return result;
}

// Runs vxconvert with its stderr on a pseudo-terminal; answers what the terminal received.
inline std::string runOnTerminal(const std::vector<std::string>& arguments) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    dup2(slave, STDERR_FILENO);
    std::vector<std::string> copies(arguments);
    std::string program = VXCONVERT_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent holds the slave open, the read below would not end after the child exits.
  close(slave);
  std::string received;
  char buffer[256];
  // Drained before waitpid, since a child blocked on a full terminal buffer would never exit. On
  // Linux the read fails once the last slave closes, which ends the loop just as zero would.
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  close(master);
  waitpid(pid, nullptr, 0);
  return received;
}

// A fresh directory per test.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/vxconvert-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    writeFileAtomically(path(name), bytes);
  }
  RunResult run(const std::vector<std::string>& arguments) const { return runVxconvert(arguments, dir); }
  Image read(const std::string& name) const { return decodeImage(readFile(path(name))); }
  // Names in the directory, so that a stray temporary file is seen.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir;
};

// An interleaved image whose samples are listed row after row.
template <typename T>
Image imageOf(ColorModel model, int width, int height, int samples, SampleFormat format, int bits,
              std::initializer_list<T> values) {
  Image image;
  image.width = width;
  image.height = height;
  image.model = model;
  image.samples = samples;
  image.format = format;
  image.bits = bits;
  // EXPECT because ASSERT cannot be used in a function that returns a value. T must match `format`
  // and `bits`, which nothing here checks.
  EXPECT_EQ(values.size(), static_cast<std::size_t>(width) * height * samples);
  image.data.resize(values.size() * sizeof(T));
  std::memcpy(image.data.data(), values.begin(), image.data.size());
  return image;
}

inline Image bytesImage(ColorModel model, int width, int samples, std::initializer_list<std::uint8_t> values) {
  // The height follows from the values: 12 of them at width 2 with 3 samples give 12 / 6 = 2 rows.
  // A remainder is dropped here and then fails imageOf's count check.
  return imageOf<std::uint8_t>(model, width, static_cast<int>(values.size()) / (width * samples), samples,
                               SampleFormat::UInt8, 8, values);
}

// The same image with its planes one after the other.
inline Image planarOf(const Image& image) {
  Image planar = image;
  planar.planar = true;
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  const std::size_t element = static_cast<std::size_t>(image.elementSize());
  // With 4 pixels of 3 samples, sample 2 of pixel 1 moves from element 1 * 3 + 2 = 5 to 2 * 4 + 1
  // = 9. The source must be interleaved.
  for (std::size_t p = 0; p < pixels; ++p)
    for (int k = 0; k < image.samples; ++k)
      std::memcpy(planar.data.data() + (k * pixels + p) * element,
                  image.data.data() + (p * image.samples + k) * element, element);
  return planar;
}

// Rewrites the value of a SHORT or LONG tag of a little-endian classic TIFF in place.
inline void patchTiffTag(std::vector<std::uint8_t>& file, std::uint16_t tag, std::uint32_t value) {
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
  };
  ASSERT_EQ(file[0], 'I');
  const std::size_t ifd = u32(4);
  const std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // A two-byte count precedes the 12-byte entries, each holding tag, type, count and value at
    // offsets 0, 2, 4 and 8. Only the first directory is searched.
    const std::size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != tag) continue;
    ASSERT_EQ(u32(entry + 4), 1u) << "tag " << tag << " has more than one value";
    if (value > 0xFFFF) {  // widen a SHORT so that the value fits
      // Type 4 is LONG. The value field is four bytes wide for either type, so nothing has to
      // move.
      file[entry + 2] = 4;
      file[entry + 3] = 0;
    }
    const std::uint16_t type = u16(entry + 2);
    if (type == 3) {
      file[entry + 8] = static_cast<std::uint8_t>(value);
      file[entry + 9] = static_cast<std::uint8_t>(value >> 8);
    } else {
      for (int b = 0; b < 4; ++b) file[entry + 8 + b] = static_cast<std::uint8_t>(value >> (8 * b));
    }
    return;
  }
  FAIL() << "no tag " << tag;
}

// Rewrites entry `index` of a SHORT or LONG array tag (StripByteCounts, say) of a little-endian
// classic TIFF, or with `count` set, the number of entries the tag claims instead.
inline void patchTiffArray(std::vector<std::uint8_t>& file, std::uint16_t tag, std::size_t index, std::uint32_t value,
                           bool count = false) {
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(file[at] | file[at + 1] << 8); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
  };
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) file[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  ASSERT_EQ(file[0], 'I');
  const std::size_t ifd = u32(4);
  for (std::size_t i = 0; i < u16(ifd); ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (u16(entry) != tag) continue;
    // Only the claimed count changes; the stored values stay as they are.
    if (count) return put(entry + 4, value, 4);
    const int size = u16(entry + 2) == 3 ? 2 : 4;
    // Checked against the count the entry holds now, so patch values before changing the count.
    ASSERT_LT(index, u32(entry + 4));
    // Values totalling four bytes or less sit in the entry itself: two SHORTs do, while three take
    // 6 bytes and the field holds their file offset.
    const std::size_t values = u32(entry + 4) * size <= 4 ? entry + 8 : u32(entry + 8);
    // The type is not widened here, so a SHORT keeps the low 16 bits: 70000 is stored as 4464.
    return put(values + index * size, value, size);
  }
  FAIL() << "no tag " << tag;
}

}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
