#include "host/Plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "host/Image.h"

namespace Vornax {
namespace Host {

std::vector<std::string> defaultPluginPaths() {
  std::vector<std::string> paths;
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string exe(self, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    if (slash != std::string::npos) {
      const std::string bin = exe.substr(0, slash);
      paths.push_back(bin + "/../lib/vx/plugins/libvx_trans.so");
#ifdef VX_INSTALL_LIBDIR
      // Installs whose library directory is not plain lib (lib64, multiarch) put the plug-in there.
      paths.push_back(bin + "/../" VX_INSTALL_LIBDIR "/vx/plugins/libvx_trans.so");
#endif
    }
  }
#ifdef VX_TRANS_BUILD_PATH
  paths.push_back(VX_TRANS_BUILD_PATH);
#endif
  return paths;
}

void loadPlugin(const std::string& path) {
  // A bare name would make dlopen search the library path instead of the working directory.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    throw HostError("cannot load the plug-in: " + std::string(why ? why : path));
  }
  // Vornax::Trans::Initialize(), a static member function without arguments.
  using Entry = void (*)();
  void* symbol = dlsym(library, "_ZN6Vornax5Trans10InitializeEv");
  if (!symbol) throw HostError("not a vx plug-in (no Vornax::Trans::Initialize): " + path);
  reinterpret_cast<Entry>(symbol)();
}

}  // namespace Host
}  // namespace Vornax
