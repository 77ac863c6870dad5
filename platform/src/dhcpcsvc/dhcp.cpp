// The DHCP client clean-up (see win/winsock.h): the layer keeps no DHCP
// client state, so there is nothing to do.
#include "win/winsock.h"

extern "C" void DhcpCApiCleanup(void) {}
