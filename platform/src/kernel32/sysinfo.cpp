// The machine's NetBIOS names and default locale (see win/sysinfo.h).
#include "win/sysinfo.h"

#include <limits.h>

#include <cerrno>
#include <string>

#include "platform/handle.h"
#include "platform/syscalls.h"
#include "platform/utf.h"

namespace {

// The host name cut at its first "." and to 15 UTF-16 units, never inside a
// surrogate pair.  Returns false with errno set when the name cannot be read.
bool NetBiosName(std::wstring* pName) {
    char szHost[HOST_NAME_MAX + 2] = {};
    if (QZPLAT::g_sys.gethostname(szHost, sizeof szHost - 1) != 0) {
        return false;
    }
    std::string_view host(szHost);
    host = host.substr(0, host.find('.'));
    const std::wstring wide = QZPLAT::Utf8ToWide(host);
    pName->clear();
    size_t nUnits = 0;
    for (const wchar_t c : wide) {
        const size_t n = static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
        if (nUnits + n > MAX_COMPUTERNAME_LENGTH) break;
        nUnits += n;
        pName->push_back(c);
    }
    return true;
}

}  // namespace

extern "C" BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer,
                                   LPDWORD nSize) {
    if (nSize == nullptr ||
        (NameType != ComputerNameNetBIOS && NameType != ComputerNamePhysicalNetBIOS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring name;
    if (!NetBiosName(&name)) {
        QZPLAT::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    const DWORD nNeeded = static_cast<DWORD>(name.size() + 1);
    if (lpBuffer == nullptr || *nSize < nNeeded) {
        *nSize = nNeeded;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    name.copy(lpBuffer, name.size());
    lpBuffer[name.size()] = L'\0';
    *nSize = nNeeded - 1;
    return TRUE;
}

extern "C" LCID GetSystemDefaultLCID(void) { return 1033; }

extern "C" LANGID GetSystemDefaultLangID(void) { return 1033; }
