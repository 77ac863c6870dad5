// A watch over XML text on its way to the gSOAP runtime, for shapes the
// runtime handles in quadratic time: it compares every attribute of a start
// tag with those before it, so one tag of a hundred thousand attributes
// (a megabyte of text) keeps it busy for minutes.  Implemented in
// xmlshape.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QZGSR {

class XmlShapeGuard {
public:
    // Attributes a start tag may carry (the params document's root has 24).
    static constexpr uint32_t c_nMaxAttributes = 64;

    // Takes the next nBytes of the text.  False once a start tag seen so far
    // carries more than c_nMaxAttributes attributes; comments, CDATA
    // sections, processing instructions, declarations and quoted values are
    // not counted.
    bool Feed(const char* pText, size_t nBytes) noexcept;

private:
    enum class State : uint8_t {
        Text,
        Open,        // after '<'
        StartTag,    // inside a start tag
        Quoted,      // inside an attribute value
        OtherTag,    // an end tag or a declaration, up to '>'
        Bang,        // after "<!"
        Comment,     // after "<!-" and inside a comment
        CData,       // inside "<![...", up to "]]>"
        Instruction  // inside "<?", up to "?>"
    };
    State m_state = State::Text;
    char m_chQuote = 0;
    uint32_t m_nRun = 0;  // '-', ']' or '?' seen just before
    uint32_t m_nAttributes = 0;
    bool m_bFailed = false;
};

}  // namespace QZGSR
