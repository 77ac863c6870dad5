// Helpers of the file tests: wide paths and handle shorthands.
#pragma once

#include <string>

#include "platform/utf.h"
#include "windows.h"

namespace QZFILETEST {

inline std::wstring W(const std::string& s) { return QZPLAT::Utf8ToWide(s); }

// Unless told otherwise it creates a missing file and opens an existing one; the caller closes the
// handle.
inline HANDLE Open(const std::string& path, DWORD access, DWORD share,
                   DWORD disposition = OPEN_ALWAYS, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(W(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

// A short write counts as a failure.
inline bool Write(HANDLE h, const std::string& data) {
    DWORD n = 0;
    return WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) &&
           n == data.size();
}

// Starts at the handle's current position; a failed read ends the loop just as the end of the file
// does.
inline std::string ReadRest(HANDLE h) {
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof(buf), &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}

}  // namespace QZFILETEST
