// The shape watch over XML text.
#include "gsoap/std/xmlshape.h"

namespace {

// Packed with the first character in the highest byte, just as Feed builds m_dwNameTail: "href" is
// 0x68726566 and "id" is 0x6964.
constexpr uint32_t c_dwHref = ('h' << 24) | ('r' << 16) | ('e' << 8) | 'f';
constexpr uint32_t c_dwId = ('i' << 8) | 'd';

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

}  // namespace

namespace QZGSR {

// Steps a state machine one character at a time. All progress is in members, so the text may be
// cut anywhere between calls, but an object serves one document. A failure is final: later calls
// skip the loop and return false.
bool XmlShapeGuard::Feed(const char* pText, size_t nBytes) noexcept {
    for (size_t i = 0; i < nBytes && !m_bFailed; ++i) {
        const char ch = pText[i];
        switch (m_state) {
            case State::Text:
                if (ch == '<') {
                    m_state = State::Open;
                }
                break;
            case State::Open:
                if (ch == '!') {
                    m_state = State::Bang;
                } else if (ch == '?') {
                    m_state = State::Instruction;
                    m_nRun = 0;
                } else if (ch == '/') {
                    m_state = State::OtherTag;
                } else {
                    // "<>" returns to plain text. Any other character begins an element name and
                    // is not itself added to the name tail.
                    m_state = ch == '>' ? State::Text : State::StartTag;
                    m_nAttributes = 0;
                    m_nNameLength = 0;
                }
                break;
            case State::StartTag:
                if (ch == '"' || ch == '\'') {
                    m_state = State::Quoted;
                    m_chQuote = ch;
                } else if (ch == '=') {
                    // At '=' the tail holds the end of the name just read, and the length rules
                    // out longer names: "xhref" has the tail "href" but length 5. In "x:href" the
                    // colon restarts the length, so it counts as a reference.
                    const bool bReference = m_nNameLength == 4 && m_dwNameTail == c_dwHref;
                    // The mask drops the two upper bytes, which may still hold characters of an
                    // earlier name.
                    const bool bId = m_nNameLength == 2 && (m_dwNameTail & 0xFFFF) == c_dwId;
                    // Each counter is raised before the comparison, so the 64th attribute passes
                    // and the 65th fails.
                    m_bFailed = ++m_nAttributes > c_nMaxAttributes ||
                                (bReference && ++m_nReferences > c_nMaxReferences) ||
                                (bId && ++m_nIds > c_nMaxIds);
                } else if (ch == '>') {
                    m_state = State::Text;
                } else if (IsBlank(ch) || ch == ':') {
                    // Resetting the length is enough; stale characters in the tail do not matter,
                    // as the length must match as well.
                    m_nNameLength = 0;
                } else {
                    m_dwNameTail = (m_dwNameTail << 8) | static_cast<unsigned char>(ch);
                    ++m_nNameLength;
                }
                break;
            case State::Quoted:
                if (ch == m_chQuote) {
                    m_state = State::StartTag;
                    m_nNameLength = 0;
                }
                break;
            case State::OtherTag:
                // The first '>' ends a declaration, even inside a DOCTYPE with an internal subset.
                // What follows, such as "]>", is read as text, and a further "<!ENTITY" opens a
                // new declaration.
                if (ch == '>') {
                    m_state = State::Text;
                }
                break;
            case State::Bang:
                m_nRun = 0;
                m_state = ch == '-' ? State::Comment : ch == '[' ? State::CData : State::OtherTag;
                break;
            case State::Comment:
                // "-->" ends it; the "<!-" already read counts no dash.
                if (ch == '>' && m_nRun >= 2) {
                    m_state = State::Text;
                }
                // Counts dashes in a row, and any other character starts over. "--->" therefore
                // ends a comment, while "-- >" does not.
                m_nRun = ch == '-' ? m_nRun + 1 : 0;
                break;
            case State::CData:
                if (ch == '>' && m_nRun >= 2) {
                    m_state = State::Text;
                }
                m_nRun = ch == ']' ? m_nRun + 1 : 0;
                break;
            case State::Instruction:
                if (ch == '>' && m_nRun >= 1) {
                    m_state = State::Text;
                }
                // A single '?' directly before '>' is enough here. The one in the opening "<?" is
                // not counted, so "<?>" stays inside the instruction.
                m_nRun = ch == '?' ? 1 : 0;
                break;
        }
    }
    return !m_bFailed;
}

}  // namespace QZGSR
