// The notifier's own command-line splitter: one wide command line, program
// name included, into an argument vector, by the rules of the Windows run-time
// library the notifier was designed for (quoted program name taken as it
// stands; 2n backslashes before a quote give n and a quote that toggles the
// quoted state, 2n + 1 give n and a literal quote; a doubled quote inside
// quotes gives one quote and leaves the quoted section).
#pragma once

#include <cstddef>

// Splits szwCmdLine.  With ppArgs and pChars both null it only counts.  Else
// ppArgs receives one pointer per argument into pChars and a final null
// entry, and pChars the arguments one after the other, each ending in a
// zero; the buffers must hold what a counting call reported.
// *pnPointers: arguments + 1 (the null entry); *pnChars: all argument
// characters plus one terminator per argument.  A null line counts as an
// empty one (one empty program name).  Never fails, never allocates.
void SplitCommandLine(const wchar_t* szwCmdLine, wchar_t** ppArgs, wchar_t* pChars,
                      size_t* pnPointers, size_t* pnChars) noexcept;
