// The event log as tests read it: the lines of <root>/eventlog.log under
// the process's platform root, each split at its tabs into the seven fields
// time, source, type, category, id, text and data.
#pragma once

#include <string>
#include <vector>

namespace QZTEST {

// Every line of the log (none when the file does not exist).
std::vector<std::vector<std::string>> EventLogLines();

// The UTF-16LE bytes of an ASCII text as the log writes data: lower-case
// hexadecimal, two digits a byte.
std::string Utf16LeHex(const std::string& strAscii);

}  // namespace QZTEST
