/*
 * Calls the library's loader entry directly with each notification code and a recording callback
 * in place of the real one. The callback is a plain function pointer, so its records and its
 * chosen answer live in static members.
 */
#include <gtest/gtest.h>

#include <vector>

#include "plugin/LibraryEntry.h"

namespace Vornax {
namespace {

// The shim records what it is asked; its answer must not change the entry's.
struct ShimCalls {
  static std::vector<void*> modules;
  static bool answer;
  static bool disable(void* module) {
    modules.push_back(module);
    return answer;
  }
};
std::vector<void*> ShimCalls::modules;
bool ShimCalls::answer = true;

struct NotificationCase {
  int line;
  int notification;
  bool disables;
};

// The last row, 7, is none of the four named notifications and must still succeed without calling
// the shim.
const NotificationCase notificationCases[] = {
    {__LINE__, static_cast<int>(LoaderNotification::ProcessAttach), true},
    {__LINE__, static_cast<int>(LoaderNotification::ProcessDetach), false},
    {__LINE__, static_cast<int>(LoaderNotification::ThreadAttach), false},
    {__LINE__, static_cast<int>(LoaderNotification::ThreadDetach), false},
    {__LINE__, 7, false},
};

TEST(LibraryEntry, OnlyProcessAttachTurnsOffThreadNotificationsAndEveryNotificationSucceeds) {
  // Only its address matters, as a recognizable module handle.
  int module = 0;
  for (const NotificationCase& c : notificationCases) {
    for (bool shimAnswer : {true, false}) {
      SCOPED_TRACE(c.line);
      SCOPED_TRACE(shimAnswer);
      // The records outlive a round, so without this the second attach round would find two
      // modules instead of one.
      ShimCalls::modules.clear();
      ShimCalls::answer = shimAnswer;
      EXPECT_TRUE(onLoaderNotification(&module, c.notification, ShimCalls::disable));
      EXPECT_EQ(ShimCalls::modules, c.disables ? std::vector<void*>{&module} : std::vector<void*>{});
    }
  }
}

}  // namespace
}  // namespace Vornax
