// Loading the translations of the framework's texts from the localisation
// files ("*.cvloc") beside the executable.
#pragma once

#include <string>

namespace QZSTD {

// Reads every "*.cvloc" file of the executable's folder, in the order the
// listing gives (sorted), as a params container and stores each entry under
// its name: the entry's string, or an empty text for an entry of another
// type.  A later file, or a later entry, replaces what an earlier one
// stored; nothing is ever removed.  A file that cannot be read or is
// malformed contributes nothing; every failure is traced and swallowed.
void LoadStrings() noexcept;
// The same for the localisation files of another folder.
void LoadStringsFrom(const std::wstring& wstrFolder) noexcept;

}  // namespace QZSTD
