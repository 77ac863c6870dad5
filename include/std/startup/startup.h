// Counted start-up and shut-down of the framework.
//
// Any number of users call QZSTD_Initialize and QZSTD_Deinitialize in
// matched pairs: the first QZSTD_Initialize of the process (or the first
// after a complete shut-down) creates every process-wide service of the
// framework in a fixed order, and the QZSTD_Deinitialize that balances the
// last one tears them down again.  The count follows the same pattern as
// every module initialiser (QZSTD::CountedInit, std/base/init.h), under the
// same re-entrant initialisation lock.
#pragma once

#include <cstdint>

// Counted; never throws: any failure inside is a fatal stop.
void QZSTD_Initialize() noexcept;
// Counted; a call without a matching initialisation does nothing; never
// throws: any failure inside is a fatal stop.
void QZSTD_Deinitialize() noexcept;

// The framework's use count (0 when not initialised).
int32_t QZSTD_GetFrameworkUseCount() noexcept;
