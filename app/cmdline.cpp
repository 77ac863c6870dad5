// The command-line splitter of the notifier's entry point.
#include "cmdline.h"

namespace {

// Writes into the argument buffers when there are any and counts either way.
class ArgWriter {
public:
    ArgWriter(wchar_t** ppArgs, wchar_t* pChars) noexcept : m_ppArgs(ppArgs), m_pChars(pChars) {}

    void BeginArg() noexcept {
        if (m_ppArgs != nullptr) {
            m_ppArgs[m_nPointers] = m_pChars + m_nChars;
        }
        ++m_nPointers;
    }
    void Put(wchar_t ch) noexcept {
        if (m_pChars != nullptr) {
            m_pChars[m_nChars] = ch;
        }
        ++m_nChars;
    }
    void PutBackslashes(size_t n) noexcept {
        for (; n > 0; --n) {
            Put(L'\\');
        }
    }
    void EndArg() noexcept { Put(L'\0'); }
    void Finish() noexcept {
        if (m_ppArgs != nullptr) {
            m_ppArgs[m_nPointers] = nullptr;
        }
        ++m_nPointers;
    }

    size_t Pointers() const noexcept { return m_nPointers; }
    size_t Chars() const noexcept { return m_nChars; }

private:
    wchar_t** m_ppArgs;
    wchar_t* m_pChars;
    size_t m_nPointers = 0;
    size_t m_nChars = 0;
};

bool IsBlank(wchar_t ch) noexcept { return ch == L' ' || ch == L'\t'; }

}  // namespace

void SplitCommandLine(const wchar_t* szwCmdLine, wchar_t** ppArgs, wchar_t* pChars,
                      size_t* pnPointers, size_t* pnChars) noexcept {
    static const wchar_t c_szwEmpty[] = L"";
    const wchar_t* p = szwCmdLine != nullptr ? szwCmdLine : c_szwEmpty;
    ArgWriter out(ppArgs, pChars);

    // The program name: a quoted name is taken without any backslash rule
    // and may be followed directly by the next argument.
    out.BeginArg();
    if (*p == L'"') {
        for (++p; *p != L'\0' && *p != L'"'; ++p) {
            out.Put(*p);
        }
        if (*p == L'"') {
            ++p;
        }
    } else {
        for (; *p != L'\0' && !IsBlank(*p); ++p) {
            out.Put(*p);
        }
        if (*p != L'\0') {
            ++p;
        }
    }
    out.EndArg();

    // The quoted state carries over from one argument to the next.
    bool bInQuotes = false;
    for (;;) {
        while (IsBlank(*p)) {
            ++p;
        }
        if (*p == L'\0') {
            break;
        }
        out.BeginArg();
        for (;;) {
            size_t nBackslashes = 0;
            while (*p == L'\\') {
                ++p;
                ++nBackslashes;
            }
            bool bCopy = true;
            if (*p == L'"') {
                if (nBackslashes % 2 == 0) {
                    if (bInQuotes && p[1] == L'"') {
                        ++p;  // the second quote of a doubled pair is copied
                    } else {
                        bCopy = false;
                    }
                    bInQuotes = !bInQuotes;
                }
                nBackslashes /= 2;
            }
            out.PutBackslashes(nBackslashes);
            if (*p == L'\0' || (!bInQuotes && IsBlank(*p))) {
                break;
            }
            if (bCopy) {
                out.Put(*p);
            }
            ++p;
        }
        out.EndArg();
    }
    out.Finish();

    if (pnPointers != nullptr) {
        *pnPointers = out.Pointers();
    }
    if (pnChars != nullptr) {
        *pnChars = out.Chars();
    }
}
