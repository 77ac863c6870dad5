// A watch over XML text on its way to the gSOAP runtime, for shapes the
// runtime handles in quadratic time: it compares every attribute of a start
// tag with those before it, so one tag of a hundred thousand attributes
// (a megabyte of text) keeps it busy for minutes; and every item of an
// array read item by item is checked against every pending reference, so
// two hundred thousand references (four megabytes) take as long; elements
// with an id are each entered in a hash table of fixed size.
// Implemented in xmlshape.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QZGSR {

class XmlShapeGuard {
public:
    // Attributes a start tag may carry (the params document's root has 24).
    static constexpr uint32_t c_nMaxAttributes = 64;
    // References ("href" attributes, any prefix) a document may carry.
    static constexpr uint32_t c_nMaxReferences = 1000;
    // Elements with an "id" attribute (any prefix) a document may carry.
    static constexpr uint32_t c_nMaxIds = 10000;

    // Takes the next nBytes of the text.  False once a start tag seen so far
    // carries more than c_nMaxAttributes attributes, or the text more than
    // c_nMaxReferences references or c_nMaxIds ids; comments, CDATA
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
    uint32_t m_nReferences = 0;
    uint32_t m_nIds = 0;
    uint32_t m_dwNameTail = 0;   // the last four characters of the name
    uint32_t m_nNameLength = 0;  // since the last blank or ':'
    bool m_bFailed = false;
};

}  // namespace QZGSR
