// Batches, exit codes, refusals and --info, through the built vxconvert.

#include "host/ExampleImages.h"
#include "tests/host/HostTestSupport.h"

namespace Vornax {
namespace Host {
namespace Testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class CommandLineTest : public ScratchTest {
 protected:
  // The base set-up runs first, because the files below are written into the scratch directory.
  // The tests that list the directory name exactly these four files plus what they add themselves.
  void SetUp() override {
    ScratchTest::SetUp();
    write("gray.png", writePng(bytesImage(ColorModel::Gray, 2, 1, {10, 20})));
    write("rgb.tif", writeTiff(bytesImage(ColorModel::RGB, 2, 3, {255, 0, 0, 0, 0, 255})));
    write("cmyk.tif", writeTiff(bytesImage(ColorModel::CMYK, 1, 4, {1, 2, 3, 4})));
    const Bytes png = readFile(path("gray.png"));
    // The signature and header chunk take 8 + 25 = 33 bytes, so the cut falls 7 bytes into the
    // next chunk: the file still looks like a PNG but cannot be decoded.
    write("broken.png", Bytes(png.begin(), png.begin() + 40));
  }
};

// The broken input stands between two good ones, so the test also shows that the batch goes on
// after a failure. The output directory does not exist beforehand; the program creates it.
TEST_F(CommandLineTest, BatchConvertsTheGoodInputsAndFailsTheRest) {
  const RunResult result = run({"--to", "gray", "--format", "png", "--output-dir", path("out"), path("gray.png"),
                                path("broken.png"), path("rgb.tif")});
  EXPECT_EQ(result.exitCode, 1);
  // rfind with position 0 can match only at the start, so this is a starts-with test; the wording
  // after the prefix is left open.
  EXPECT_EQ(result.errors.rfind("vxconvert: " + path("broken.png") + ": PNG: ", 0), 0u) << result.errors;
  EXPECT_EQ(read("out/gray.png").data, (Bytes{10, 20}));
  // Red gives 255 * 0.3 = 76.5 and blue 255 * 0.1 = 25.5, both truncated.
  EXPECT_EQ(read("out/rgb.png").data, (Bytes{76, 25}));
  EXPECT_FALSE(std::filesystem::exists(path("out/broken.png")));
  // Counting the entries also catches a leftover under another name, which the check above would
  // miss.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("out")), std::filesystem::directory_iterator()), 2);
}

TEST_F(CommandLineTest, BatchKeepsTheInputFormatWithoutFormatOption) {
  const RunResult result = run({"-q", "--output-dir", path("out"), path("gray.png"), path("rgb.tif")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.errors, "");  // stderr is not a terminal: no progress line
  // The colour samples come back unconverted: without --to the batch leaves RGB as RGB.
  EXPECT_EQ(read("out/rgb.tif").data, (Bytes{255, 0, 0, 0, 0, 255}));
  EXPECT_EQ(read("out/gray.png").data, (Bytes{10, 20}));
}

TEST_F(CommandLineTest, BatchOnATerminalShowsProgressUnlessQuiet) {
  const std::vector<std::string> batch = {"--output-dir", path("out"), path("gray.png"), path("rgb.tif")};
  const std::string shown = runOnTerminal(batch);
  // The counter shows the files already finished, so the first of two appears as 0 and the second
  // as 1.
  EXPECT_NE(shown.find("[0/2] " + path("gray.png")), std::string::npos) << shown;
  EXPECT_NE(shown.find("[1/2] " + path("rgb.tif")), std::string::npos) << shown;
  std::vector<std::string> quiet = batch;
  quiet.insert(quiet.begin(), "--quiet");
  // Quiet must leave the terminal entirely untouched, without even a sequence that clears a line.
  EXPECT_EQ(runOnTerminal(quiet), "");
}

// Code 2 is for a command line that cannot be right whatever the files hold; failures met while
// handling a file give 1. CMYK to a .png name is therefore a 2 here, while CMYK from a gray input
// to a .tif name is a 1 in the refusals test.
TEST_F(CommandLineTest, UsageErrorsExitWithTwo) {
  struct Case {
    int line;
    std::vector<std::string> arguments;
  };
  const std::string in = path("gray.png"), out = path("out.png");
  // The case with missing.png expects 2 and not the 1 of an input that cannot be opened, so the
  // options must be checked before any input is read.
  for (const Case& c : std::vector<Case>{
           {__LINE__, {"--bogus", in, out}},
           {__LINE__, {"--threads", "many", in, out}},
           {__LINE__, {"--threads", "0", in, out}},
           {__LINE__, {"--to", "lab", in, out}},
           {__LINE__, {"--window-width", "wide", in, out}},
           {__LINE__, {in}},
           {__LINE__, {in, out, path("third.png")}},
           {__LINE__, {}},
           {__LINE__, {"--palette", "web", "--to", "gray", in, out}},
           {__LINE__, {"--to", "cmyk", in, out}},
           {__LINE__, {"--to", "cmyk", "--format", "png", "--output-dir", path("dir"), in}},
           {__LINE__, {"--window-width", "-5", in, out}},
           {__LINE__, {"--dither", "ordered", in, out}},  // no palette to dither to
           {__LINE__, {"--dither", "none", "--output-dir", path("dir"), path("missing.png")}},
           {__LINE__, {"--palette", "web", "--dither", "random", in, out}},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    const RunResult result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.errors.rfind("vxconvert: ", 0), 0u) << result.errors;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(CommandLineTest, RefusalsFailWithOneAndWriteNothing) {
  // A hard link and a symbolic link reach the same file under other names, so comparing path
  // strings would not reveal that writing the output destroys the input.
  ASSERT_EQ(link(path("gray.png").c_str(), path("hardlink.png").c_str()), 0);
  ASSERT_EQ(symlink(path("gray.png").c_str(), path("symlink.png").c_str()), 0);
  struct Case {
    int line;
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string gray = path("gray.png"), rgb = path("rgb.tif");
  // Messages are matched as prefixes, so detail may follow them, such as the loader's own text
  // after the plug-in refusal. A missing parent directory is an error for a single output, unlike
  // --output-dir, which is created.
  for (const Case& c : std::vector<Case>{
           {__LINE__, {gray, gray}, gray + ": the output is the input"},
           {__LINE__, {gray, path("hardlink.png")}, gray + ": the output is the input"},
           {__LINE__, {gray, path("symlink.png")}, gray + ": the output is the input"},
           {__LINE__,
            {"--to", "cmyk", gray, path("out.tif")},
            gray + ": cannot convert gray to cmyk (gray converts to rgb, gray)"},
           {__LINE__,
            {"--to", "cmyk", rgb, path("out.tif")},
            rgb + ": cannot convert rgb to cmyk (rgb converts to rgb, gray)"},
           {__LINE__,
            {gray, path("missing/out.png")},
            path("missing/out.png") + ": cannot write in " + path("missing/") + ": No such file or directory"},
           {__LINE__, {"--from", "yiqk", rgb, path("out.png")}, rgb + ": cannot read 3 colour samples as yiqk"},
           {__LINE__, {gray, path("out.webp")}, path("out.webp") + ": unknown output format"},
           {__LINE__, {path("missing.png"), path("out.png")}, path("missing.png") + ": cannot open"},
           {__LINE__,
            {"--plugin", path("rgb.tif"), gray, path("out.png")},
            path("rgb.tif") + ": cannot load the plug-in"},
       }) {
    SCOPED_TRACE(::testing::Message() << "case at line " << c.line);
    // Read afresh for each case, so a change to the input is pinned on the case that made it.
    const Bytes before = readFile(gray);
    const RunResult result = run(c.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors.rfind("vxconvert: " + c.message, 0), 0u) << result.errors;
    EXPECT_EQ(readFile(gray), before);
    // The complete listing, in sorted order, is the four files of SetUp and the two links; a
    // partial output or temporary file would appear as an extra name.
    EXPECT_EQ(entries(), (std::vector<std::string>{"broken.png", "cmyk.tif", "gray.png", "hardlink.png", "rgb.tif",
                                                   "symlink.png"}));
  }
}

TEST_F(CommandLineTest, InfoDescribesTheRouteAndConvertsNothing) {
  // With --info both paths are inputs; no output name is given.
  const RunResult result = run({"--info", "--to", "gray", path("cmyk.tif"), path("gray.png")});
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_NE(result.output.find("size: 1x1"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("colour space: cmyk"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("unsigned 8-bit integer"), std::string::npos) << result.output;
  // CMYK has no direct step to gray here, so the report must name both steps and the 8-bit RGB
  // image between them.
  EXPECT_NE(result.output.find("route: cmyk -> rgb [cmyk to rgb] -> gray [rgb to gray], chained through an 8-bit RGB "
                               "intermediate"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("layout: contiguous, strips"), std::string::npos) << result.output;
  const RunResult dithered = run({"--info", "--palette", "web", "--dither", "diffusion", path("rgb.tif")});
  EXPECT_NE(dithered.output.find("matched against the output palette with error diffusion"), std::string::npos)
      << dithered.output;
  // A description still checks that the route exists, and an impossible one fails with 1 as the
  // real conversion does.
  const RunResult refused = run({"--info", "--to", "cmyk", path("gray.png")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.errors.find("cannot convert gray to cmyk"), std::string::npos);
  EXPECT_EQ(entries(), (std::vector<std::string>{"broken.png", "cmyk.tif", "gray.png", "rgb.tif"}));
}

TEST_F(CommandLineTest, NamesAreTakenInAnyCase) {
  // Covers letter case and the other spelling of gray. Each pass writes the same out.png, so
  // replacing an existing output is allowed as well.
  for (const char* to : {"GRAY", "grey", "Gray"}) {
    const RunResult result = run({"--to", to, path("rgb.tif"), path("out.png")});
    ASSERT_EQ(result.exitCode, 0) << to << ": " << result.errors;
    EXPECT_EQ(read("out.png").data, (Bytes{76, 25}));
  }
}

TEST_F(CommandLineTest, BatchRefusalsNameTheInputAndTheReason) {
  // The content is a valid PNG, so only the name can be the reason for the refusal.
  write("picture.webp", readFile(path("gray.png")));
  // A regular file that stands where the output directory is expected.
  write("file", Bytes{1});
  const RunResult unnamed = run({"-q", "--output-dir", path("out"), path("picture.webp"), path("gray.png")});
  EXPECT_EQ(unnamed.exitCode, 1);
  // The whole of stderr is compared: -q silences progress and warnings but not errors.
  EXPECT_EQ(unnamed.errors, "vxconvert: " + path("picture.webp") +
                                ": its name gives no output format: give --format (tiff, png or jpeg)\n");
  EXPECT_EQ(read("out/gray.png").data, (Bytes{10, 20}));
  const RunResult notADirectory = run({"--output-dir", path("file"), path("gray.png")});
  EXPECT_EQ(notADirectory.exitCode, 1);
  EXPECT_EQ(notADirectory.errors, "vxconvert: " + path("file") + ": not a directory: --output-dir needs one\n");
}

// An ineffective option is a warning and not an error: the exit code stays 0 and only -q removes
// the message.
TEST_F(CommandLineTest, AWindowThatChangesNothingIsNamed) {
  const RunResult result = run({"--window-width", "100", path("cmyk.tif"), path("out.png")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "vxconvert: " + path("cmyk.tif") +
                               ": warning: the window changes nothing: this conversion uses no source range\n");
  EXPECT_EQ(run({"-q", "--window-width", "100", path("cmyk.tif"), path("out.png")}).errors, "");
}

TEST_F(CommandLineTest, OneLongFileShowsItsRowsOnATerminal) {
  write("tall.tif", writeTiff(blankImage(600, 2000, ColorModel::RGB)));  // several bands
  const std::string shown = runOnTerminal({"--threads", "2", path("tall.tif"), path("tall.png")});
  // A single file shows its name and a percentage, where a batch shows a count of files.
  EXPECT_NE(shown.find(path("tall.tif") + " "), std::string::npos) << shown;
  EXPECT_NE(shown.find('%'), std::string::npos) << shown;
  // The sequence is four characters long: carriage return, escape, bracket and K.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << "the line is cleared at the end";
  EXPECT_EQ(runOnTerminal({"-q", path("tall.tif"), path("tall.png")}), "");
}

TEST_F(CommandLineTest, HelpAndVersionExitWithZero) {
  const RunResult help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("Examples:"), std::string::npos);
  // The first and the last occurrence coincide only if the heading is not repeated.
  EXPECT_EQ(help.output.find("Usage:"), help.output.rfind("Usage:")) << "one usage block";
  // The line break belongs to the expected text: the option and its argument must end their line.
  EXPECT_NE(help.output.find("--output-dir DIR\n"), std::string::npos) << help.output;
  const RunResult version = run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output.rfind("vxconvert ", 0), 0u);
}

}  // namespace
}  // namespace Testing
}  // namespace Host
}  // namespace Vornax
