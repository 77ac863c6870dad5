// The lazy initialiser of the HTTP-client library (libcurl).  The framework's
// start-up only counts a user; nothing in the framework starts the library,
// and the notifier never loads it.  The last user's deinitialisation cleans
// the library's global state up when it was started.
#pragma once

void QZCURL_Initialize();
void QZCURL_Deinitialize();
