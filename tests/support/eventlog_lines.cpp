/*
 * Reads the event log back as rows of fields and builds the hexadecimal form in which data appears
 * there, so tests can compare the two.
 */
#include "tests/support/eventlog_lines.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace QZTEST {

std::vector<std::vector<std::string>> EventLogLines() {
    std::vector<std::vector<std::string>> vecLines;
    const char* szRoot = std::getenv("TERNAVO_PLATFORM_ROOT");
    std::ifstream in(std::string(szRoot != nullptr ? szRoot : "") + "/eventlog.log",
                     std::ios::binary);
    for (std::string strLine; std::getline(in, strLine);) {
        std::vector<std::string> vecFields;
        size_t nStart = 0;
        for (size_t nTab; (nTab = strLine.find('\t', nStart)) != std::string::npos;
             nStart = nTab + 1) {
            vecFields.push_back(strLine.substr(nStart, nTab - nStart));
        }
        // Text after the last tab is a field too: x, tab, tab, y gives x, an empty field and y.
        vecFields.push_back(strLine.substr(nStart));
        vecLines.push_back(std::move(vecFields));
    }
    return vecLines;
}

std::string Utf16LeHex(const std::string& strAscii) {
    static const char c_achHex[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned char c : strAscii) {
        strHex += c_achHex[c >> 4];
        strHex += c_achHex[c & 0xF];
        // ASCII has a zero high byte, so A (0x41) becomes 4100.
        strHex += "00";
    }
    return strHex;
}

}  // namespace QZTEST
