// The command line of the process, rebuilt from its argv (see
// GetCommandLineW in win/env.h).  Exposed inside the layer for its tests.
#pragma once

#include <string>
#include <vector>

namespace QZPLAT {

// The Windows command line that the Windows splitting rules turn back into
// exactly these arguments, but for one case they cannot express: a double
// quote in an argv[0] that must be quoted (it holds a blank or tab, starts
// with a double quote, or is empty) is left out.
std::wstring BuildCommandLine(const std::vector<std::wstring>& args);

// The arguments of the running process from /proc/self/cmdline, decoded as
// UTF-8 (bytes that are not UTF-8 become U+FFFD); empty when it cannot be
// read.
std::vector<std::wstring> ReadProcessArguments();

}  // namespace QZPLAT
