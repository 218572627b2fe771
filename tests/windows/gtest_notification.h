// Forced into every file of the Windows unit tests, GoogleTest's own
// included. Debian's MinGW compiler has the win32 thread model: no std::mutex
// or std::condition_variable, which GoogleTest's Notification is made of
// (its own threads use Win32 calls). Only GoogleTest's self-tests wait on a
// Notification, so a flag polled with atomics stands in for it.
#pragma once

#ifdef __cplusplus
#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;
    void Notify() { notified_.store(true); }
    void WaitForNotification()
    {
        while (!notified_.load()) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

} // namespace internal
} // namespace testing
#endif
