// The positional template formatter.
#include "std/strings/template.h"

#include <cwchar>
#include <limits>

#include "std/base/heapstr.h"
#include "std/err/error.h"

namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Appends argument nNumber (from 1), or "?" past the last one.
void AppendArgument(std::wstring& wstrOut, uint32_t nNumber, const wchar_t* const* ppArgs,
                    uint32_t nArgs) {
    if (nNumber > nArgs) {
        wstrOut += L'?';
        return;
    }
    // A null argument, or a null array, adds nothing, while a number past the count gives "?". The
    // subtraction cannot wrap, since Format takes numbers that start with 1 to 9.
    const wchar_t* szwArg = ppArgs != nullptr ? ppArgs[nNumber - 1] : nullptr;
    if (szwArg != nullptr) {
        wstrOut += szwArg;
    }
}

// Runs a state machine over the template. A state either consumes the character with ++i or leaves
// it for the next state to read again. The terminator is consumed by no state: each one falls back
// to Text on it, and Text returns, so the scan cannot run past the end. Argument texts are
// appended without being scanned, so a "%2" inside an argument stays as it is.
std::wstring Format(const wchar_t* szw, const wchar_t* const* ppArgs, uint32_t nArgs) {
    enum class State { Text, Percent, FirstDigit, Number, Bang, BangS, Substitute };
    std::wstring wstrOut;
    State state = State::Text;
    uint32_t nNumber = 0;
    size_t i = 0;
    for (;;) {
        const wchar_t c = szw[i];
        switch (state) {
            case State::Text:
                if (c == L'\0') {
                    return wstrOut;
                }
                if (c == L'%') {
                    state = State::Percent;
                } else {
                    wstrOut += c;
                }
                ++i;
                break;
            case State::Percent:
                state = State::Text;
                switch (c) {
                    case L' ':
                    case L'!':
                    case L'%':
                    case L'.':
                        wstrOut += c;
                        ++i;
                        break;
                    case L'0':
                        // The zero goes into the output and the scan continues;
                        // QZSTD_FormatTemplateText later cuts the result there, so "a%0b" gives
                        // "a".
                        wstrOut += L'\0';
                        ++i;
                        break;
                    case L'n':
                        wstrOut += L'\n';
                        ++i;
                        break;
                    default:
                        if (c >= L'1' && c <= L'9') {
                            nNumber = static_cast<uint32_t>(c - L'0');
                            state = State::FirstDigit;
                            ++i;
                        }
                        // Anything else is read again as text; the "%" is dropped.
                        break;
                }
                break;
            case State::FirstDigit:
                // Takes at most one more digit, so numbers run from 1 to 99: "%123" is argument 12
                // followed by the text "3".
                if (IsDigit(c)) {
                    nNumber = nNumber * 10 + static_cast<uint32_t>(c - L'0');
                    ++i;
                }
                state = State::Number;
                break;
            case State::Number:
                if (c == L'!') {
                    state = State::Bang;
                    ++i;
                } else {
                    // The character stays unread, so in "%1, " the comma is copied after the
                    // argument.
                    state = State::Substitute;
                }
                break;
            case State::Bang:
                if (c == L's') {
                    state = State::BangS;
                    ++i;
                } else {
                    // Leaving for Text without Substitute drops the argument but not the
                    // character: "%1!d!" with "x" gives "d!".
                    state = State::Text;
                }
                break;
            case State::BangS:
                if (c == L'!') {
                    state = State::Substitute;
                    ++i;
                } else {
                    // An unclosed "!s" drops the argument too, so "%1!s" at the end of a template
                    // gives nothing.
                    state = State::Text;
                }
                break;
            case State::Substitute:
                AppendArgument(wstrOut, nNumber, ppArgs, nArgs);
                state = State::Text;
                break;
        }
    }
}

}  // namespace

std::wstring QZSTD_FormatTemplateText(const wchar_t* szwTemplate, const wchar_t* const* ppArgs,
                                      uint32_t nArgs) {
    if (szwTemplate == nullptr || *szwTemplate == L'\0') {
        szwTemplate = L"<Missed format string>";
    }
    // This count means that the array ends at its first null pointer. A null array then counts as
    // empty, and its placeholders become "?".
    if (nArgs == 0xFFFFFFFFu) {
        nArgs = 0;
        while (ppArgs != nullptr && ppArgs[nArgs] != nullptr) {
            ++nArgs;
        }
    }
    std::wstring wstrResult = Format(szwTemplate, ppArgs, nArgs);
    // A "%0" ends the text.
    wstrResult.resize(std::wcslen(wstrResult.c_str()));
    return wstrResult;
}

bool QZSTD_FormatTemplate(const wchar_t* szwTemplate, const wchar_t* const* ppArgs, uint32_t nArgs,
                          wchar_t** ppResult) {
    const std::wstring wstrResult = QZSTD_FormatTemplateText(szwTemplate, ppArgs, nArgs);
    // The length is handed on as an int32_t, so a longer text is refused before the cast could
    // change it.
    if (wstrResult.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    *ppResult = QZSTD_AllocWString(wstrResult.c_str(), static_cast<int32_t>(wstrResult.size()));
    return true;
}

std::wstring FormatMessageArgs(const std::wstring& wstrTemplate,
                               const std::vector<std::wstring>& vecArgs) {
    // The pointers borrow the strings of vecArgs, which outlive the call. An argument is read up
    // to its first zero character.
    std::vector<const wchar_t*> vecPointers;
    vecPointers.reserve(vecArgs.size());
    for (const std::wstring& wstrArg : vecArgs) {
        vecPointers.push_back(wstrArg.c_str());
    }
    wchar_t* pwstrResult = nullptr;
    QZSTD_FormatTemplate(wstrTemplate.c_str(), vecPointers.empty() ? nullptr : vecPointers.data(),
                         static_cast<uint32_t>(vecPointers.size()), &pwstrResult);
    // Copies by the stored length before the heap string is released; this function owns that
    // string.
    std::wstring wstrResult(pwstrResult, static_cast<size_t>(QZSTD_GetWStringLength(pwstrResult)));
    QZSTD_FreeWString(&pwstrResult);
    return wstrResult;
}
