// The run-time locale calls (see win/crt.h).  The recorded locale name is
// kept per process, or per thread once the thread has switched to a
// locale of its own; the C library's locale is never changed.
#include <langinfo.h>
#include <locale.h>
#include <wchar.h>

#include <cerrno>
#include <cstdlib>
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

// The user's default locale ("") as the C library resolves it from the
// environment: whether it loads, and its name.  Loading a locale reads its
// files, so a resolution is kept and reused while the variables it came
// from are unchanged.
bool ResolveUserDefault(std::wstring* pName) {
    static const char* const s_aszVars[] = {
        "LC_ALL",     "LC_COLLATE",   "LC_CTYPE",       "LC_MONETARY", "LC_NUMERIC",
        "LC_TIME",    "LC_MESSAGES",  "LC_PAPER",       "LC_NAME",     "LC_ADDRESS",
        "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG", "LOCPATH"};
    std::string key;
    for (const char* szVar : s_aszVars) {
        const char* szValue = getenv(szVar);
        // A variable that is unset differs from one that is empty.
        if (szValue != nullptr) key.append(szValue).push_back('\x01');
        key.push_back('\0');
    }
    static constinit std::mutex s_lock;
    static std::string* s_pKey = nullptr;
    static std::wstring* s_pName = nullptr;
    static bool s_bLoads = false;
    std::lock_guard<std::mutex> guard(s_lock);
    if (s_pKey == nullptr || *s_pKey != key) {
        locale_t loc = newlocale(LC_ALL_MASK, "", nullptr);
        std::wstring name;
        if (loc != nullptr) {
            name = QZPLAT::Utf8ToWide(nl_langinfo_l(_NL_LOCALE_NAME(LC_CTYPE), loc));
            freelocale(loc);
        }
        if (s_pKey == nullptr) {
            s_pKey = new std::string;
            s_pName = new std::wstring;
        }
        *s_pKey = std::move(key);
        *s_pName = std::move(name);
        s_bLoads = loc != nullptr;
    }
    if (s_bLoads) *pName = *s_pName;
    return s_bLoads;
}

}  // namespace

extern "C" wchar_t* _wsetlocale(int category, const wchar_t* locale) {
    if (!IsCategory(category)) {
        errno = EINVAL;
        return nullptr;
    }
    if (locale != nullptr) {
        std::wstring name;
        if (*locale == L'\0') {
            // "" is the user's default: name it as the system resolved it.
            if (!ResolveUserDefault(&name)) return nullptr;
        } else {
            std::string narrow = QZPLAT::WideToUtf8(locale);
            locale_t loc = newlocale(LC_ALL_MASK, narrow.c_str(), nullptr);
            if (loc == nullptr) return nullptr;
            freelocale(loc);
            name = locale;
        }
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
