// Local time and the time zone (see win/crt.h), from localtime_r and tzset.
// tzset runs on every call, so a changed TZ is seen at once.  tzset and the
// zone variables it sets belong to the whole process, and the C library's
// own lock ends when tzset returns, before the variables are read: one lock
// serialises the calls here, so threads may convert times at once.
#include <string.h>
#include <time.h>

#include <cerrno>
#include <mutex>

#include "win/crt.h"

namespace {

// What the Windows run-time leaves in the result of a failed conversion.
void FillInvalid(struct tm* ptm) {
    memset(ptm, 0, sizeof *ptm);
    ptm->tm_sec = ptm->tm_min = ptm->tm_hour = -1;
    ptm->tm_mday = ptm->tm_mon = ptm->tm_year = -1;
    ptm->tm_wday = ptm->tm_yday = ptm->tm_isdst = -1;
}

std::mutex g_zoneLock;

}  // namespace

extern "C" errno_t _localtime64_s(struct tm* ptm, const int64_t* ptime) {
    if (ptm == nullptr) return EINVAL;
    if (ptime == nullptr || *ptime < 0) {
        FillInvalid(ptm);
        return EINVAL;
    }
    std::lock_guard<std::mutex> lock(g_zoneLock);
    tzset();
    time_t t = static_cast<time_t>(*ptime);
    if (localtime_r(&t, ptm) == nullptr) {
        FillInvalid(ptm);
        return EINVAL;
    }
    return 0;
}

extern "C" errno_t _get_timezone(int32_t* pseconds) {
    if (pseconds == nullptr) return EINVAL;
    std::lock_guard<std::mutex> lock(g_zoneLock);
    tzset();
    *pseconds = static_cast<int32_t>(timezone);
    return 0;
}
