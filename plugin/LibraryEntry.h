#pragma once

namespace Vornax {

// The loader's notifications, with the values the Windows loader passes.
enum class LoaderNotification : int { ProcessDetach = 0, ProcessAttach = 1, ThreadAttach = 2, ThreadDetach = 3 };

// What the loader entry does, apart from the platform: on process attach it turns off thread
// notifications for `module`; every notification reports success, whatever the shim answers.
using DisableThreadNotifications = bool (*)(void* module);
bool onLoaderNotification(void* module, int notification, DisableThreadNotifications disable);

}  // namespace Vornax
