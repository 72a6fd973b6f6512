/*
 * Answers the Windows loader's calls: DllMain hands each notification, with
 * DisableThreadLibraryCalls wrapped in a plain function pointer, to the platform-free
 * onLoaderNotification, which calls that pointer only on process attach and skips a null one.
 */
#include "plugin/LibraryEntry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace Vornax {

bool onLoaderNotification(void* module, int notification, DisableThreadNotifications disable) {
  if (notification == static_cast<int>(LoaderNotification::ProcessAttach) && disable) disable(module);
  return true;
}

}  // namespace Vornax

#ifdef _WIN32
namespace {
bool disableThreadLibraryCalls(void* module) { return DisableThreadLibraryCalls(static_cast<HMODULE>(module)) != 0; }
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  return Vornax::onLoaderNotification(instance, static_cast<int>(reason), disableThreadLibraryCalls) ? TRUE : FALSE;
}
#endif
