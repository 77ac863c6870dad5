// The environment, the known folders and the current folder (see
// win/env.h).  The environment is read from `environ` on every call, so a
// variable set later is seen; nothing here is cached.
#include "win/env.h"

#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handle.h"
#include "platform/root.h"
#include "platform/syscalls.h"
#include "platform/utf.h"

extern char** environ;

namespace QZPLAT {
namespace {

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ToUpperInvariant(a[i]) != ToUpperInvariant(b[i])) return false;
    }
    return true;
}

// The value of a variable: the entry with exactly this name, else the first
// whose name matches ignoring case.  Entries without "=" have no value to
// find and are skipped.
bool LookUpVariable(std::wstring_view name, std::wstring* pValue) {
    if (name.empty() || environ == nullptr) return false;
    const char* pszFolded = nullptr;
    for (char** pp = environ; *pp != nullptr; ++pp) {
        const char* pszEq = strchr(*pp, '=');
        if (pszEq == nullptr || pszEq == *pp) continue;
        std::wstring entryName = Utf8ToWide(std::string_view(*pp, pszEq - *pp));
        if (entryName == name) {
            *pValue = Utf8ToWide(pszEq + 1);
            return true;
        }
        if (pszFolded == nullptr && EqualsIgnoringCase(entryName, name)) pszFolded = pszEq + 1;
    }
    if (pszFolded == nullptr) return false;
    *pValue = Utf8ToWide(pszFolded);
    return true;
}

// A folder of the layer's own below the platform root, made on demand so
// that callers who check for it find it.
std::string RootFolder(const char* relative) {
    std::string path = PlatformRootPath(relative);
    if (!path.empty() && MakePlatformRoot() == 0) {
        g_sys.mkdir(path.c_str(), 0700);  // EEXIST is the usual answer
    }
    return path;
}

// The Windows convention of the calls that fill a caller's buffer: the text
// and its length when it fits with its terminator, else the size needed
// (terminator included) and the buffer untouched.
DWORD CopyOut(const std::wstring& text, LPWSTR pBuffer, DWORD nSize) {
    if (text.size() + 1 > 0xFFFFFFFFu) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (pBuffer == nullptr || nSize < needed) return needed;
    wmemcpy(pBuffer, text.c_str(), needed);
    return needed - 1;
}

}  // namespace

std::wstring GetWindowsTempFolder() {
    std::string root = RootFolder("tmp");
    return Utf8ToWide(root.empty() ? std::string("/var/tmp") : root);
}

}  // namespace QZPLAT

using QZPLAT::Utf8ToWide;

extern "C" LPWCH GetEnvironmentStringsW(void) {
    std::wstring block;
    if (environ != nullptr) {
        for (char** pp = environ; *pp != nullptr; ++pp) {
            // An empty entry would end the block early and hide the rest.
            if (**pp == '\0') continue;
            block += Utf8ToWide(*pp);
            block.push_back(L'\0');
        }
    }
    block.push_back(L'\0');
    if (block.size() == 1) block.push_back(L'\0');
    auto* p = static_cast<WCHAR*>(malloc(block.size() * sizeof(WCHAR)));
    if (p == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    wmemcpy(p, block.data(), block.size());
    return p;
}

extern "C" BOOL FreeEnvironmentStringsW(LPWCH penv) {
    free(penv);
    return TRUE;
}

extern "C" DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    std::wstring value;
    if (lpName == nullptr || !QZPLAT::LookUpVariable(lpName, &value)) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    DWORD result = QZPLAT::CopyOut(value, lpBuffer, nSize);
    if (value.empty() && result == 0) SetLastError(ERROR_SUCCESS);
    return result;
}

extern "C" DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
    if (lpSrc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring out;
    const wchar_t* p = lpSrc;
    while (*p != L'\0') {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        const wchar_t* pClose = wcschr(p + 1, L'%');
        if (pClose == nullptr) {  // a lone "%": the rest stays as it is
            out.append(p);
            break;
        }
        std::wstring_view name(p + 1, pClose - p - 1);
        std::wstring value;
        if (QZPLAT::LookUpVariable(name, &value)) {
            out += value;
        } else if (QZPLAT::EqualsIgnoringCase(name, L"ALLUSERSPROFILE")) {
            std::string root = QZPLAT::PlatformRootPath("ProgramData");
            out += Utf8ToWide(root.empty() ? std::string("/var/lib") : root);
        } else {
            out.append(p, pClose + 1);
        }
        p = pClose + 1;
    }
    if (out.size() + 1 > 0xFFFFFFFFu) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    DWORD needed = static_cast<DWORD>(out.size() + 1);
    if (lpDst != nullptr && nSize >= needed) {
        wmemcpy(lpDst, out.c_str(), needed);
    } else if (lpDst != nullptr && nSize > 0) {
        // A cut path would name another folder: give no text instead.
        lpDst[0] = L'\0';
    }
    return needed;
}

extern "C" DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::string path;
    const char* pszTmp = secure_getenv("TMPDIR");
    if (pszTmp != nullptr && *pszTmp != '\0') {
        path = pszTmp;
    } else {
        path = QZPLAT::RootFolder("tmp");
        if (path.empty()) path = "/tmp";
    }
    if (path.back() != '/') path.push_back('/');
    return QZPLAT::CopyOut(Utf8ToWide(path), lpBuffer, nBufferLength);
}

extern "C" DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::vector<char> buf(256);
    while (QZPLAT::g_sys.getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) {
            QZPLAT::SetLastErrorFromErrno(errno);
            return 0;
        }
        buf.resize(buf.size() * 2);
    }
    return QZPLAT::CopyOut(Utf8ToWide(buf.data()), lpBuffer, nBufferLength);
}
