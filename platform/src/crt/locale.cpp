// The run-time locale calls (see win/crt.h).  The recorded locale name is
// kept per process, or per thread once the thread has switched to a
// locale of its own; the C library's locale is never changed.
#include <langinfo.h>
#include <locale.h>
#include <wchar.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/utf.h"
#include "win/crt.h"

struct qzcrt_locale {
    locale_t loc;
};

namespace {

constinit std::mutex g_nameLock;

std::wstring& ProcessName() {
    static auto* s_p = new std::wstring(L"C");
    return *s_p;
}

thread_local bool t_bPerThread = false;
thread_local std::wstring t_name;
thread_local std::wstring t_result;

bool IsCategory(int category) {
    switch (category) {
        case LC_ALL:
        case LC_COLLATE:
        case LC_CTYPE:
        case LC_MONETARY:
        case LC_NUMERIC:
        case LC_TIME:
            return true;
        default:
            return false;
    }
}

int MaskOf(int category) {
    switch (category) {
        case LC_COLLATE:
            return LC_COLLATE_MASK;
        case LC_CTYPE:
            return LC_CTYPE_MASK;
        case LC_MONETARY:
            return LC_MONETARY_MASK;
        case LC_NUMERIC:
            return LC_NUMERIC_MASK;
        case LC_TIME:
            return LC_TIME_MASK;
        default:
            return LC_ALL_MASK;
    }
}

std::wstring CurrentName() {
    if (t_bPerThread) return t_name;
    std::lock_guard<std::mutex> guard(g_nameLock);
    return ProcessName();
}

locale_t ClassicLocale() {
    static locale_t s_loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return s_loc;
}

}  // namespace

extern "C" wchar_t* _wsetlocale(int category, const wchar_t* locale) {
    if (!IsCategory(category)) {
        errno = EINVAL;
        return nullptr;
    }
    if (locale != nullptr) {
        std::string narrow = QZPLAT::WideToUtf8(locale);
        locale_t loc = newlocale(LC_ALL_MASK, narrow.c_str(), nullptr);
        if (loc == nullptr) return nullptr;
        // "" is the user's default: name it as the system resolved it.
        std::wstring name = narrow.empty()
                                ? QZPLAT::Utf8ToWide(nl_langinfo_l(_NL_LOCALE_NAME(LC_CTYPE), loc))
                                : std::wstring(locale);
        freelocale(loc);
        if (t_bPerThread) {
            t_name = name;
        } else {
            std::lock_guard<std::mutex> guard(g_nameLock);
            ProcessName() = name;
        }
    }
    t_result = CurrentName();
    return t_result.data();
}

extern "C" int _configthreadlocale(int per_thread_locale_type) {
    int previous = t_bPerThread ? _ENABLE_PER_THREAD_LOCALE : _DISABLE_PER_THREAD_LOCALE;
    switch (per_thread_locale_type) {
        case 0:
            break;
        case _ENABLE_PER_THREAD_LOCALE:
            if (!t_bPerThread) t_name = CurrentName();
            t_bPerThread = true;
            break;
        case _DISABLE_PER_THREAD_LOCALE:
            t_bPerThread = false;
            break;
        default:
            return -1;
    }
    return previous;
}

extern "C" _locale_t _create_locale(int category, const char* locale) {
    if (!IsCategory(category) || locale == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    locale_t loc = newlocale(MaskOf(category), locale, nullptr);
    if (loc == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return new (std::nothrow) qzcrt_locale{loc};
}

extern "C" void _free_locale(_locale_t locale) {
    if (locale == nullptr) return;
    freelocale(locale->loc);
    delete locale;
}

extern "C" double _wcstod_l(const wchar_t* str, wchar_t** endptr, _locale_t locale) {
    return wcstod_l(str, endptr, locale != nullptr ? locale->loc : ClassicLocale());
}
