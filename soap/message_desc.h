// The message descriptor and the SOAP header record: gSOAP definitions,
// compiled by soapcpp2 through definitions.h.
//
// message-desc (a request flag, a message identifier and a request
// identifier) is a custom type: its record is the C++ struct of
// message_desc_record.h, and its default, marking, writer and reader are
// written by hand in message_desc.cpp; the generator adds the instantiator,
// deleter, copy, pointer forms and dispatch cases.

#include "soap/message_desc_record.h"

extern typedef struct message_desc_record message_desc;

// The record of the envelope's header.  Nothing writes or reads it; the
// dispatch only instantiates and deletes it.
struct SOAP_ENV__Header {
};
