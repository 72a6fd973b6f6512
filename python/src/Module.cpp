// vx_trans for Python: numpy arrays converted through the plug-in, loaded the way every host loads
// it, with the host's own rules for routes, sample scales and windows.

#include <dlfcn.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/ColorSpaces.h"
#include "host/ConversionPlan.h"
#include "host/Image.h"
#include "host/Plugin.h"
#include "python/src/StridedConversion.h"

namespace py = pybind11;

// Arguments taken as they come and checked here, so that a wrong one gets this module's message
// (a ValueError saying what is accepted); the casters only name their types in the signatures.
struct WindowArgument {
  // The object just as the caller passed it, None included; windowOf does the checking.
  py::object value;
};
struct OutArgument {
  py::object value;
};

namespace pybind11 {
namespace detail {
// `load` accepts every object, so pybind11 never turns a call away over this argument with its own
// signature error; the wrong ones reach windowOf, which raises the message.
template <>
struct type_caster<WindowArgument> {
  PYBIND11_TYPE_CASTER(WindowArgument, const_name("Optional[Tuple[float, float]]"));
  bool load(handle source, bool) {
    // Borrowing takes a reference of its own, so the object stays alive as long as the argument
    // holds it.
    value.value = reinterpret_borrow<object>(source);
    return true;
  }
  static handle cast(const WindowArgument& window, return_value_policy, handle) { return window.value.inc_ref(); }
};
// The same pass-through for `out`: resultFor tells None from an array and rejects the rest.
template <>
struct type_caster<OutArgument> {
  PYBIND11_TYPE_CASTER(OutArgument, const_name("Optional[numpy.ndarray]"));
  bool load(handle source, bool) {
    value.value = reinterpret_borrow<object>(source);
    return true;
  }
  static handle cast(const OutArgument& out, return_value_policy, handle) { return out.value.inc_ref(); }
};
}  // namespace detail
}  // namespace pybind11

namespace Vornax {
namespace Python {
namespace {

using Host::Space;

// normalised, low, high: what the plan needs to know of float samples.
using Statistics = std::tuple<bool, float, float>;

// The largest `threads` a caller may name; threadsOf refuses more.
constexpr int kMaxThreads = 1024;

// The directory holding this module, found through its own code.
std::string moduleDirectory() {
  Dl_info info;
  // dladdr names the shared object that contains the given address, here this very function. On
  // failure the empty string makes loadThePlugin leave out the candidate beside the package.
  if (!dladdr(reinterpret_cast<void*>(&moduleDirectory), &info) || !info.dli_fname) return "";
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  // A path without a slash is relative to the working directory, hence "."; "/a/b/m.so" gives
  // "/a/b".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// VX_TRANS_PLUGIN when set; else the plug-in installed beside the package, then the build tree's.
std::string loadThePlugin() {
  std::vector<std::string> candidates;
  const char* chosen = std::getenv("VX_TRANS_PLUGIN");
  // An empty variable counts as unset. A set one is the only candidate, so a mistyped path is an
  // import error and not a quiet fall back to another plug-in.
  if (chosen && *chosen) {
    candidates.push_back(chosen);
  } else {
    const std::string here = moduleDirectory();
    if (!here.empty()) candidates.push_back(here + "/" VX_PYTHON_PLUGIN_DIR "/libvx_trans.so");
#ifdef VX_TRANS_BUILD_PATH
    candidates.push_back(VX_TRANS_BUILD_PATH);
#endif
  }
  std::string tried;
  for (const std::string& path : candidates) {
    // Only a missing file moves the search on. One that exists but does not load ends it with an
    // import error below, so a broken plug-in is not hidden by the next candidate.
    if (access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    try {
      Host::loadPlugin(path);
    } catch (const Host::HostError& e) {
      const std::string why = e.what();
      // The path is added only when the host's message does not already contain it.
      throw py::import_error("vx_trans: " + why + (why.find(path) == std::string::npos ? " (" + path + ")" : ""));
    }
    return path;
  }
  throw py::import_error("vx_trans: no plug-in at " + tried +
                         (chosen && *chosen ? " (VX_TRANS_PLUGIN)" : "; set VX_TRANS_PLUGIN to its path"));
}

// Writes a shape as Python prints a tuple: (480, 640, 3) for three axes, and (5,) with its
// trailing comma for one.
std::string shapeOf(const py::array& a) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) text += (i ? ", " : "") + std::to_string(a.shape(i));
  return text + (a.ndim() == 1 ? ",)" : ")");
}

// Goes through Python's str, so messages show numpy's own name for the type, such as float64.
std::string dtypeOf(const py::array& a) { return py::str(static_cast<py::object>(a.dtype())); }

std::string quoted(const std::string& word) { return "'" + word + "'"; }

// isinstance on array_t compares the dtype and converts nothing, so a float64 or byte-swapped
// array matches none of the three and is refused instead of being copied into an accepted type.
Samples samplesOf(const py::array& a, const char* function, const char* what) {
  if (py::isinstance<py::array_t<std::uint8_t>>(a)) return Samples::UInt8;
  if (py::isinstance<py::array_t<std::uint16_t>>(a)) return Samples::UInt16;
  if (py::isinstance<py::array_t<float>>(a)) return Samples::Float32;
  throw py::type_error(std::string(function) + ": " + what + " of dtype " + dtypeOf(a) +
                       "; accepted: uint8, uint16 or float32 (native byte order)");
}

void requireBytes(const py::array& a, const char* function, const char* what) {
  if (!py::isinstance<py::array_t<std::uint8_t>>(a))
    throw py::type_error(std::string(function) + ": " + what + " of dtype " + dtypeOf(a) + "; accepted: uint8");
}

// Turns the host's error into a ValueError that says which argument was wrong (`what`) and in
// which Python function.
Space spaceOf(const std::string& name, const char* function, const char* what) {
  try {
    return Host::parseSpace(name);
  } catch (const Host::HostError&) {
    throw py::value_error(std::string(function) + ": unknown " + what + " colour space " + quoted(name) +
                          "; accepted: 'rgb', 'gray' (or 'grey'), 'cmyk', 'yiq', 'yiqk'");
  }
}

// The axes of a 3-D array: rows and columns are the two that do not hold the channels, in order.
struct Axes {
  int rows;
  int columns;
  int channels;
};

// Gives the channel axis as 0 to 2 and leaves the other two, in rising order, to rows and columns.
// For channel_axis -3 that is c = 0 and {1, 2, 0}: rows on axis 1, columns on axis 2. The range
// check must come first, since anything that is not 0 or 1 falls through to the last case.
Axes axesOf(int channelAxis, const char* function) {
  if (channelAxis < -3 || channelAxis > 2)
    throw py::value_error(
        std::string(function) + ": channel_axis " + std::to_string(channelAxis) +
        " names no axis of a 3-D image; accepted: -1 or 2 for (H, W, C), 0 or -3 for (C, H, W), 1 or -2");
  const int c = channelAxis < 0 ? channelAxis + 3 : channelAxis;
  return c == 0 ? Axes{1, 2, 0} : c == 1 ? Axes{0, 2, 1} : Axes{0, 1, 2};
}

// numpy lengths are 64-bit and StridedImage's are int here, so the limit is checked before the
// cast can cut a length short.
int dimension(py::ssize_t n, const char* function, const char* what) {
  if (n > INT32_MAX)
    throw py::value_error(std::string(function) + ": " + what + " has " + std::to_string(n) +
                          " rows or columns; at most " + std::to_string(INT32_MAX) + " are accepted");
  return static_cast<int>(n);
}

// The array as pixels: 2-D arrays hold one channel, 3-D ones their channels on `axes.channels`.
StridedImage gridOf(const py::array& a, Samples samples, Axes axes, const char* function, const char* what) {
  StridedImage image;
  image.samples = samples;
  // One StridedImage type serves inputs and outputs, so const is dropped here. For an output,
  // resultFor must have checked that the array is writeable before this runs.
  image.data = static_cast<unsigned char*>(const_cast<void*>(a.data()));
  // A 2-D array has its rows on axis 0 and its columns on axis 1 whatever `axes` says, so callers
  // may pass any axes with it.
  const int rows = a.ndim() == 2 ? 0 : axes.rows, columns = a.ndim() == 2 ? 1 : axes.columns;
  image.height = dimension(a.shape(rows), function, what);
  image.width = dimension(a.shape(columns), function, what);
  // Strides are numpy's, in bytes, and may be negative: a vertically flipped view has its data
  // pointer at its first row and steps back through memory. No copy is made, so the array must
  // outlive the StridedImage.
  image.rowStride = a.strides(rows);
  image.pixelStride = a.strides(columns);
  // A 2-D array leaves `channels` and `channelStride` at the values StridedImage starts with.
  if (a.ndim() == 3) {
    image.channels = static_cast<int>(a.shape(axes.channels));
    image.channelStride = a.strides(axes.channels);
  }
  return image;
}

// A colour image: (H, W) for one channel, or 3-D with the source's channels on the channel axis.
StridedImage imageOf(const py::array& image, Samples samples, Space source, Axes axes, const char* function) {
  const int channels = Host::channelsOf(source);
  // Called only while an error message is being built, so a good image does not pay for the
  // string.
  const auto space = [&] { return quoted(Host::spaceName(source)); };
  if (image.ndim() == 2) {
    if (channels != 1)
      throw py::value_error(std::string(function) + ": image of shape " + shapeOf(image) + " is 2-D, which is gray; " +
                            space() + " has " + std::to_string(channels) + " channels, e.g. (H, W, " +
                            std::to_string(channels) + ")");
  } else if (image.ndim() == 3) {
    if (image.shape(axes.channels) != channels)
      throw py::value_error(std::string(function) + ": image of shape " + shapeOf(image) + " has " +
                            std::to_string(image.shape(axes.channels)) + " channels on axis " +
                            std::to_string(axes.channels) + "; " + space() + " has " + std::to_string(channels));
  } else {
    throw py::value_error(std::string(function) + ": image of shape " + shapeOf(image) +
                          " is not an image; accepted: (H, W) for gray, or 3-D with the channels on channel_axis");
  }
  return gridOf(image, samples, axes, function, "image");
}

// Nothing is returned for None, which leaves the request's window unset in convertWith. Otherwise
// the pair is (center, width), checked as the floats that the request will hold.
std::optional<std::pair<float, float>> windowOf(const py::object& window, const char* function) {
  if (window.is_none()) return std::nullopt;
  const std::string given = py::repr(window);
  const std::string accepted = "; accepted: (center, width) in the image's units, width above 0";
  // A str is a Python sequence too, so without its own test "12" would pass as a pair of length 2.
  if (py::isinstance<py::str>(window) || !py::isinstance<py::sequence>(window) || py::len(window) != 2)
    throw py::value_error(std::string(function) + ": window " + given + " is not a pair" + accepted);
  const py::sequence pair = py::reinterpret_borrow<py::sequence>(window);
  double center, width;
  try {
    // py::float_ converts as Python's float() does, so ints and numpy scalars work as well as
    // floats. An element it cannot convert throws error_already_set, which becomes the ValueError
    // below.
    center = py::float_(pair[0]);
    width = py::float_(pair[1]);
  } catch (const py::error_already_set&) {
    throw py::value_error(std::string(function) + ": window " + given + " is not two numbers" + accepted);
  }
  // Narrowed before the checks, so that they judge the values really used: a width of 1e-60 is
  // above 0 as a double but becomes 0 as a float and is refused, and a center of 1e300 becomes
  // infinite and is refused too.
  const float c = static_cast<float>(center), w = static_cast<float>(width);
  if (!std::isfinite(c) || !std::isfinite(w) || !(w > 0))
    throw py::value_error(std::string(function) + ": window " + given + " needs a finite center and a finite width" +
                          accepted);
  return std::make_pair(c, w);
}

int threadsOf(const std::optional<int>& threads, const char* function) {
  // Asked once: the count is read from the system on every call.
  static const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (!threads) return cores;
  if (*threads < 1 || *threads > kMaxThreads)
    throw py::value_error(std::string(function) + ": threads=" + std::to_string(*threads) + "; accepted: 1 to " +
                          std::to_string(kMaxThreads) + ", or None for all cores");
  return *threads;
}

// Copies the entries into packed RGB triples, channel k of entry i at 3 * i + k, so the rest of
// the module need not know the array's strides.
std::vector<std::uint8_t> paletteOf(const py::array& palette, const char* function) {
  requireBytes(palette, function, "palette");
  if (palette.ndim() != 2 || palette.shape(1) != 3 || palette.shape(0) < 1 || palette.shape(0) > 256)
    throw py::value_error(std::string(function) + ": palette of shape " + shapeOf(palette) +
                          "; accepted: (N, 3) RGB entries, N from 1 to 256");
  std::vector<std::uint8_t> entries;
  entries.reserve(static_cast<std::size_t>(palette.shape(0)) * 3);
  const auto* data = static_cast<const unsigned char*>(palette.data());
  // Each byte is found through both strides, so a reversed, sliced or transposed palette is read
  // in the order its indices show.
  for (py::ssize_t i = 0; i < palette.shape(0); ++i)
    for (py::ssize_t k = 0; k < 3; ++k) entries.push_back(data[i * palette.strides(0) + k * palette.strides(1)]);
  return entries;
}

// Where the result goes: `out` when given (checked), else a new array. A result of one channel is
// (H, W); others put the channels on the image's channel axis.
py::array resultFor(const py::object& out, int height, int width, int channels, Axes axes, const char* function) {
  std::vector<py::ssize_t> shape;
  if (channels == 1) {
    shape = {height, width};
  } else {
    shape.assign(3, 0);
    // Each length goes to its axis: a 480 by 640 RGB result is (480, 640, 3) with the channels
    // last and (3, 480, 640) with channel_axis=0.
    shape[static_cast<std::size_t>(axes.rows)] = height;
    shape[static_cast<std::size_t>(axes.columns)] = width;
    shape[static_cast<std::size_t>(axes.channels)] = channels;
  }
  if (out.is_none()) return py::array_t<std::uint8_t>(shape);

  if (!py::isinstance<py::array>(out))
    throw py::type_error(std::string(function) + ": out is " + std::string(py::str(out.get_type())) +
                         "; accepted: a numpy.ndarray of uint8");
  py::array array = py::reinterpret_borrow<py::array>(out);
  requireBytes(array, function, "out");
  bool fits = array.ndim() == static_cast<py::ssize_t>(shape.size());
  // `fits` is already false when the ranks differ, which ends the loop before it asks for an axis
  // the array does not have.
  for (std::size_t i = 0; fits && i < shape.size(); ++i) fits = array.shape(static_cast<py::ssize_t>(i)) == shape[i];
  // Thus both (H, W) and (H, W, 1) are taken for a gray or indexed result, and outputGrid later
  // reads the rank to tell them apart.
  if (!fits && channels == 1 && array.ndim() == 3) {  // one channel may keep its axis
    fits = array.shape(axes.rows) == height && array.shape(axes.columns) == width && array.shape(axes.channels) == 1;
  }
  if (!fits) {
    std::string expected = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) expected += (i ? ", " : "") + std::to_string(shape[i]);
    throw py::value_error(std::string(function) + ": out of shape " + shapeOf(array) + "; the result has shape " +
                          expected + ")");
  }
  // This must be refused here, because gridOf drops const and nothing after it looks at numpy's
  // flag again.
  if (!array.writeable()) throw py::value_error(std::string(function) + ": out is read-only");
  // A stride of 0, as in a broadcast array, puts several samples on the same byte, and each would
  // overwrite the one before. An axis of length 1 is never stepped along, so its stride does not
  // matter.
  for (py::ssize_t i = 0; i < array.ndim(); ++i)
    if (array.shape(i) > 1 && array.strides(i) == 0)
      throw py::value_error(std::string(function) + ": out has a stride of 0 on axis " + std::to_string(i) +
                            "; every result sample needs bytes of its own");
  return array;
}

StridedImage outputGrid(const py::array& result, Axes axes, const char* function) {
  // The axes given for a 2-D result only fill the parameter; gridOf does not use them at that
  // rank.
  return gridOf(result, Samples::UInt8, result.ndim() == 3 ? axes : Axes{0, 1, 2}, function, "out");
}

// Refuses an output that would be written over input still to be read. Only the ends of the two
// byte ranges are compared, so arrays whose samples merely interleave within one range are refused
// as well.
void requireApart(const StridedImage& input, const StridedImage& output, bool inPlaceAllowed, const char* function) {
  // With no pixels on one side nothing can be overwritten, so empty images pass whatever their
  // addresses.
  if (output.pixels() == 0 || input.pixels() == 0) return;
  // Two ranges overlap when each begins before the other ends: 0 to 100 and 100 to 200 only touch
  // and pass, while 0 to 100 and 99 to 200 clash.
  if (!(output.low() < input.high() && input.low() < output.high())) return;
  if (inPlaceAllowed && output.sameLayout(input)) return;
  throw py::value_error(std::string(function) +
                        ": out shares memory with the input; give a separate array, or the input itself for a "
                        "conversion in place between spaces of as many channels");
}

// Planning errors, such as a pair of spaces with no route, reach Python as a ValueError that
// begins with the function's name.
Host::ConversionPlan planned(const Host::ImageHeader& header, const Host::ConversionRequest& request,
                             const Host::SampleStatistics& statistics, const char* function) {
  try {
    return Host::planConversion(header, request, &statistics);
  } catch (const Host::HostError& e) {
    throw py::value_error(std::string(function) + ": " + e.what());
  }
}

void run(const Host::ConversionPlan& plan, const StridedImage& input, const StridedImage& output,
         const std::vector<std::uint8_t>& sourcePalette, const std::vector<std::uint8_t>& outputPalette, int threads,
         const char* function) {
  try {
    // Other Python threads run during the conversion, so nothing in this scope may touch a Python
    // object; the arrays are seen only as StridedImages, and the caller keeps them alive. If
    // convertImage throws, leaving the scope takes the lock again before the handler runs.
    py::gil_scoped_release unlocked;
    convertImage(plan, input, output, sourcePalette, outputPalette, threads);
  } catch (const Host::HostError& e) {
    throw py::value_error(std::string(function) + ": " + e.what());
  }
}

// The statistics of an image's float samples, as the plan for this request needs them.
Host::SampleStatistics statisticsFor(const Host::ImageHeader& header, const Host::ConversionRequest& request,
                                     const StridedImage& image, const std::optional<Statistics>& given, int threads) {
  Host::SampleStatistics statistics;
  bool untilOutsideUnit = false;
  // When the plan can do without statistics the samples are not scanned and the defaults go back.
  // Otherwise `untilOutsideUnit` is set here for gatherStatistics to use.
  if (!Host::needsStatistics(header, request, &untilOutsideUnit)) return statistics;
  // Statistics handed in win over a scan. A block may lie within 0..1 while its whole array
  // reaches 300; scanned alone it would be scaled by another rule than its neighbours.
  if (given) {
    std::tie(statistics.normalised, statistics.low, statistics.high) = *given;
    return statistics;
  }
  py::gil_scoped_release unlocked;
  return gatherStatistics(image, untilOutsideUnit, threads);
}

// The common path of convert, match and convertPlanned. Arguments are checked and the plan made
// before a result array is created, and the overlap check runs before the first byte is written,
// so a refused call leaves `out` untouched. A non-null `palette` asks for indices, and `dest` is
// then not read.
py::array convertWith(const py::array& image, const std::string& source, const std::string& dest,
                      const py::object& window, const py::object& out, int channelAxis,
                      const std::optional<int>& threads, const std::optional<Statistics>& given,
                      const std::vector<std::uint8_t>* palette, const char* function) {
  const Samples samples = samplesOf(image, function, "image");
  const Space from = spaceOf(source, function, "source");
  const Axes axes = axesOf(channelAxis, function);
  const StridedImage input = imageOf(image, samples, from, axes, function);
  const auto range = windowOf(window, function);
  const int n = threadsOf(threads, function);

  Host::ConversionRequest request;
  request.from = from;
  if (palette)
    request.palette = *palette;
  else
    request.to = spaceOf(dest, function, "dest");
  if (range) {
    request.windowCenter = range->first;
    request.windowWidth = range->second;
  }
  request.threads = n;
  // The header describes the input to the planner; no palette goes with it, because `palette` here
  // belongs to the output.
  const Host::ImageHeader header = headerOf(input, from, nullptr);
  const Host::ConversionPlan plan = planned(header, request, statisticsFor(header, request, input, given, n), function);

  // An indexed result holds one byte a pixel, whatever the destination space; 2-D unless `out`
  // kept its channel axis.
  const int channels = plan.indexedOutput ? 1 : Host::channelsOf(plan.destination);
  py::array result = resultFor(out, input.height, input.width, channels, axes, function);
  const StridedImage output = outputGrid(result, axes, function);
  // Writing in place needs samples of the same size on both sides: a uint16 or float32 input is
  // wider than the byte results, and indices do not replace a pixel's samples one for one.
  requireApart(input, output, samples == Samples::UInt8 && !plan.indexedOutput, function);
  run(plan, input, output, {}, palette ? *palette : std::vector<std::uint8_t>{}, n, function);
  return result;
}

// Passes no statistics, so any the plan needs come from this image alone.
py::array convert(const py::array& image, const std::string& source, const std::string& dest,
                  const WindowArgument& window, const OutArgument& out, int channelAxis,
                  const std::optional<int>& threads) {
  return convertWith(image, source, dest, window.value, out.value, channelAxis, threads, std::nullopt, nullptr,
                     "vx_trans.convert");
}

// The "rgb" is only a filler for `dest`, which convertWith skips when it has a palette. `entries`
// lives until the call returns, so the pointer to it stays valid throughout.
py::array match(const py::array& image, const std::string& source, const py::array& palette,
                const WindowArgument& window, const OutArgument& out, int channelAxis,
                const std::optional<int>& threads) {
  const char* function = "vx_trans.match";
  const std::vector<std::uint8_t> entries = paletteOf(palette, function);
  return convertWith(image, source, "rgb", window.value, out.value, channelAxis, threads, std::nullopt, &entries,
                     function);
}

// Does not share convertWith, because here the palette belongs to the input: it goes into the
// header and is the source palette of `run`, while the output palette stays empty. There is no
// window to read either.
py::array expand(const py::array& indices, const py::array& palette, const std::string& dest,
                 const OutArgument& outArgument, int channelAxis, const std::optional<int>& threads) {
  const py::object& out = outArgument.value;
  const char* function = "vx_trans.expand";
  requireBytes(indices, function, "indices");
  if (indices.ndim() != 2)
    throw py::value_error(std::string(function) + ": indices of shape " + shapeOf(indices) + "; accepted: (H, W)");
  const std::vector<std::uint8_t> entries = paletteOf(palette, function);
  const Axes axes = axesOf(channelAxis, function);
  const int n = threadsOf(threads, function);
  // The indices are 2-D, so channel_axis has no effect on them; it only places the channels of the
  // result.
  const StridedImage input = gridOf(indices, Samples::UInt8, axes, function, "indices");

  Host::ConversionRequest request;
  request.to = spaceOf(dest, function, "dest");
  request.threads = n;
  // The source space is that of the palette's entries, not of the indices. Default statistics do,
  // since the samples are bytes.
  const Host::ConversionPlan plan = planned(headerOf(input, Space::RGB, &entries), request, {}, function);
  py::array result = resultFor(out, input.height, input.width, Host::channelsOf(plan.destination), axes, function);
  const StridedImage output = outputGrid(result, axes, function);
  // Never in place: even a gray result, which has the shape of the indices, must have memory of
  // its own.
  requireApart(input, output, false, function);
  run(plan, input, output, entries, {}, n, function);
  return result;
}

// For vx_trans.dask: statistics of one block, and a conversion with the whole array's statistics.
Statistics statisticsOf(const py::array& image, const std::string& source, int channelAxis, bool untilOutsideUnit) {
  const char* function = "vx_trans.dask.convert";
  const Samples samples = samplesOf(image, function, "image");
  const StridedImage input =
      imageOf(image, samples, spaceOf(source, function, "source"), axesOf(channelAxis, function), function);
  Host::SampleStatistics s;
  {
    py::gil_scoped_release unlocked;
    s = gatherStatistics(input, untilOutsideUnit, 1);
  }
  return {s.normalised, s.low, s.high};
}

// Folds the blocks' statistics into one, starting from a default SampleStatistics; an empty list
// gives back those defaults.
Statistics mergeStatistics(const std::vector<Statistics>& parts) {
  Host::SampleStatistics all;
  for (const Statistics& part : parts) {
    Host::SampleStatistics s;
    std::tie(s.normalised, s.low, s.high) = part;
    all.merge(s);
  }
  return {all.normalised, all.low, all.high};
}

// Converts one block into a new array. With `statistics` from mergeStatistics each block is
// planned alike; with None the block is scanned by itself if its plan needs it.
py::array convertPlanned(const py::array& image, const std::string& source, const std::string& dest,
                         const WindowArgument& window, int channelAxis, const std::optional<int>& threads,
                         const std::optional<Statistics>& statistics) {
  return convertWith(image, source, dest, window.value, py::none(), channelAxis, threads, statistics, nullptr,
                     "vx_trans.dask.convert");
}

py::array webPaletteArray() {
  const std::vector<std::uint8_t> entries = Host::webPalette();
  py::array_t<std::uint8_t> palette({static_cast<py::ssize_t>(entries.size() / 3), py::ssize_t{3}});
  // A newly made array is contiguous in row order, so the flat list of triples can be copied
  // straight in: entry i becomes row i.
  std::copy(entries.begin(), entries.end(), palette.mutable_data());
  // The array is one object shared by everyone who imports the module, so it is made read-only; a
  // write to it would change the palette for all of them.
  palette.attr("setflags")(py::arg("write") = false);
  return std::move(palette);
}

// The text behind Python's help(). It repeats the limits and messages of the checks above, so a
// change to an accepted dtype, shape or range has to be made here as well.
const char* const kConvertDoc = R"(Convert an image between colour spaces.

image
    A numpy array of uint8, uint16 or float32: (H, W) for gray, or 3-D with
    the channels on `channel_axis`: (H, W, C) by default, (C, H, W) with
    channel_axis=0. Gray may also be (H, W, 1). Any strides: slices, flips,
    transposes and planar data are read where they lie, without a copy.
    Samples that must be scaled first (uint16, float32 within 0..1) are
    scaled a few rows at a time, as vxconvert scales them.
source, dest
    'rgb', 'gray' (or 'grey'), 'cmyk', 'yiq', 'yiqk', in any case; the
    names vxconvert takes. A pair the plug-in has no conversion for goes
    through 8-bit RGB when both halves exist (CMYK to gray), as vxconvert's
    route does, and is a ValueError when not.
window
    (center, width): the source window, in the image's own units; the
    width must be above 0. CMYK to RGB and YIQK to CMYK read no window.
out
    A uint8 array of the result's shape, any strides, to write into; it
    is returned. It may be `image` itself when both spaces have as many
    channels.
channel_axis
    The axis holding the channels, of the image and of the result.
threads
    Bands of rows converted at once; default (None) all cores. The
    result is the same for every value.

Samples follow vxconvert's rules for 16-bit and float files:
- uint16 samples keep their units: a window is given on 0..65535. CMYK to
  RGB and YIQK to CMYK read 0..255, so they take the samples divided by 257.
- float32 samples within 0..1 are normalised: they are multiplied by 255, and
  so is a window given for them.
- float32 samples outside 0..255 with no window are stretched over the window
  floor(min)..ceil(max) of their finite samples (NaN and infinities do not
  count; NaN converts to the top level).
- other float32 samples are read on 0..255.

Returns a new uint8 array (or `out`): (H, W, C) with the destination's
channels, (C, H, W) with channel_axis=0, and (H, W) for gray.

Raises TypeError for a dtype other than uint8, uint16 and float32, and
ValueError for an unknown colour space or route, a shape or channel count
that does not fit `source`, a bad window, channel_axis or threads, or an
`out` of the wrong shape, read-only or sharing memory with `image`.)";

const char* const kMatchDoc = R"(Convert an image to RGB and index it into a palette.

Each pixel becomes the index of the palette entry nearest to its RGB colour
(smallest sum of squared differences, the lowest index on a tie), as
vxconvert --palette writes it.

image, source, window, channel_axis, threads
    As for convert(); samples follow the same rules.
palette
    (N, 3) uint8 RGB entries, N from 1 to 256, e.g. WEB_PALETTE.
out
    A uint8 array of shape (H, W), any strides, to write into; returned.

Returns (H, W) uint8 indices.)";

const char* const kExpandDoc = R"(Look indices up in a palette and convert the entries to `dest`.

indices
    (H, W) uint8 indices, any strides; every index must name an entry.
palette
    (N, 3) uint8 RGB entries, N from 1 to 256.
dest
    'rgb' or 'gray' (or 'grey'): the entries are RGB, converted as
    convert() converts RGB.
out, channel_axis, threads
    As for convert().

Returns (H, W, 3) uint8 for RGB ((3, H, W) with channel_axis=0), (H, W)
for gray. Raises ValueError for an index beyond the palette.)";

}  // namespace
}  // namespace Python
}  // namespace Vornax

// The name must match the extension file's, since Python looks for an init function named after
// the module it imports.
PYBIND11_MODULE(_vx_trans, m) {
  using namespace Vornax::Python;
  m.doc() = "The vx_trans plug-in's conversions on numpy arrays; see the vx_trans package.";
  // Loaded during the import, before any function is defined: if this throws, the import fails and
  // no half-working module is left. The path that loaded is kept for callers to see.
  m.attr("PLUGIN") = loadThePlugin();
  m.attr("__version__") = VX_VERSION;
  m.attr("WEB_PALETTE") = webPaletteArray();

  // Everything after kw_only must be passed by name, so the optional arguments can be reordered or
  // added to without breaking calls.
  m.def("convert", &convert, kConvertDoc, py::arg("image"), py::arg("source"), py::arg("dest"), py::kw_only(),
        py::arg("window") = py::none(), py::arg("out") = py::none(), py::arg("channel_axis") = -1,
        py::arg("threads") = py::none());
  m.def("match", &match, kMatchDoc, py::arg("image"), py::arg("source"), py::arg("palette"), py::kw_only(),
        py::arg("window") = py::none(), py::arg("out") = py::none(), py::arg("channel_axis") = -1,
        py::arg("threads") = py::none());
  m.def("expand", &expand, kExpandDoc, py::arg("indices"), py::arg("palette"), py::arg("dest") = "rgb", py::kw_only(),
        py::arg("out") = py::none(), py::arg("channel_axis") = -1, py::arg("threads") = py::none());
  // The underscored functions serve vx_trans.dask and have no defaults, so each argument must be
  // given, None included.
  m.def("_statistics", &statisticsOf, py::arg("image"), py::arg("source"), py::arg("channel_axis"),
        py::arg("until_outside_unit"));
  m.def("_merge_statistics", &mergeStatistics, py::arg("parts"));
  m.def("_convert", &convertPlanned, py::arg("image"), py::arg("source"), py::arg("dest"), py::arg("window"),
        py::arg("channel_axis"), py::arg("threads"), py::arg("statistics"));
}
