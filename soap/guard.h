// Refuses to build the SOAP layer with the runtime's debug logging: with
// DEBUG or SOAP_DEBUG the gSOAP headers make every context write each
// message it sends and receives to log files in the working folder.
#pragma once

#if defined(DEBUG) || defined(SOAP_DEBUG)
#error "the SOAP layer must not be built with DEBUG or SOAP_DEBUG (the runtime logs every message)"
#endif
