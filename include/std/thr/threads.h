// The threads module: the default security descriptor the framework
// prepares for the threads it creates, built from the process token's
// default DACL and primary group.  The preparation is best effort: when it
// fails, the state stays empty and new threads get the system's default
// security.  Start-up and shut-down run under the framework's
// initialisation lock; the state has no lock of its own.
#pragma once

#include <windows.h>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"

// Start-up stage: builds the descriptor, replacing (and releasing) the one of
// an earlier start-up.  Never lets an error escape: a failure is traced, the
// state is left empty and the start-up goes on.
void QZSTD_InitializeThreads() noexcept;
// Shut-down stage: releases the descriptor and the token buffers it points
// into.  Harmless when the state is already empty.
void QZSTD_DeinitializeThreads();

// The prepared descriptor, or null when the state is empty.  Valid until the
// next start-up or shut-down stage of this module.
PSECURITY_DESCRIPTOR QZSTD_GetDefaultThreadSecurityDescriptor() noexcept;

// Reads one information class of a token into a new chunk, using the
// two-call protocol: a size query that must fail with 122, then the read.
// Throws the Win32 error the failing call left.
QZSTD::CAutoPtr<QZSTD::MemoryChunk> QZSTD_GetTokenInformation(HANDLE hToken,
                                                              TOKEN_INFORMATION_CLASS infoClass);
