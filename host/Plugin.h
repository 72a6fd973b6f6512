#pragma once

#include <string>
#include <vector>

namespace Vornax {
namespace Host {

// Where the plug-in is looked for when no path is given: beside the installed program first,
// then in the build tree it was built in.
std::vector<std::string> defaultPluginPaths();

// Loads the plug-in and registers its factories with the common library's registry. The library
// stays loaded for the life of the process: the registry keeps its factories. Throws HostError.
void loadPlugin(const std::string& path);

}  // namespace Host
}  // namespace Vornax
