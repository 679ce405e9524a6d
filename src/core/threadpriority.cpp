/*
 * Lowers the calling thread's nice value by `steps`, never past 19; negative steps change nothing.
 */
#include "threadpriority.h"

#include <algorithm>
#include <cerrno>

#include <sys/resource.h>
#include <unistd.h>

namespace ThreadPriority
{

void lowerThisThread(int steps)
{
    const id_t self = id_t(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    // Priority -1 can be a real value, so errno, cleared just before the call, tells it apart from
    // a failure.
    if (now == -1 && errno != 0)
        return;
    ::setpriority(PRIO_PROCESS, self, std::min(19, now + std::max(0, steps)));
}

} // namespace ThreadPriority
