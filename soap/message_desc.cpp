// The serializers of the message descriptor "message-desc", which depart
// from the generated ones: the writer types its integer and string children
// and uses the id it is given as it stands; the reader refuses a nil element
// in every mode, answers another xsi:type with SOAP_TAG_MISMATCH, checks no
// occurrence and reads a RequestFlag of 1 as 0.
#include "soap/guard.h"
#include "soapH.h"

void soap_default_message_desc(struct soap* soap, message_desc* a) {
    (void)soap;
    a->RequestFlag = 0;
    a->MessageId = 0;
    a->ReqId = nullptr;
}

void soap_serialize_message_desc(struct soap* soap, const message_desc* a) {
    soap_serialize_string(soap, const_cast<char* const*>(&a->ReqId));
}

int soap_out_message_desc(struct soap* soap, const char* tag, int id, const message_desc* a,
                          const char* type) {
    if (soap_element_begin_out(soap, tag, id, type) ||
        soap_out_int(soap, "RequestFlag", -1, &a->RequestFlag, "xsd:int") ||
        soap_out_int(soap, "MessageId", -1, &a->MessageId, "xsd:int") ||
        (a->ReqId != nullptr && soap_out_string(soap, "ReqId", -1, &a->ReqId, "xsd:string"))) {
        return soap->error;
    }
    return soap_element_end_out(soap, tag);
}

message_desc* soap_in_message_desc(struct soap* soap, const char* tag, message_desc* a,
                                   const char* type) {
    if (soap_element_begin_in(soap, tag, 0, nullptr)) {
        return nullptr;
    }
    if (soap->null) {
        soap->error = SOAP_NULL;
        return nullptr;
    }
    if (type != nullptr && *soap->type != '\0' && soap_match_tag(soap, soap->type, type)) {
        soap->error = SOAP_TAG_MISMATCH;
        return nullptr;
    }
    if (a == nullptr && (a = soap_new_message_desc(soap)) == nullptr) {
        return nullptr;
    }
    // The id is entered as the generated readers enter it, so that a
    // reference to this element resolves.
    a = static_cast<message_desc*>(soap_id_enter(soap, soap->id, a, SOAP_TYPE_message_desc,
                                                 sizeof(message_desc), nullptr, nullptr, nullptr,
                                                 nullptr));
    if (a == nullptr) {
        return nullptr;
    }
    if (soap->body && *soap->href != '#') {
        soap_default_message_desc(soap, a);
        bool bRequestFlag = true;
        bool bMessageId = true;
        bool bReqId = true;
        for (;;) {
            soap->error = SOAP_TAG_MISMATCH;
            if (bRequestFlag && soap_in_int(soap, "RequestFlag", &a->RequestFlag, "xsd:int")) {
                bRequestFlag = false;
                continue;
            }
            if (bMessageId && soap->error == SOAP_TAG_MISMATCH &&
                soap_in_int(soap, "MessageId", &a->MessageId, "xsd:int")) {
                bMessageId = false;
                continue;
            }
            if (bReqId && soap->error == SOAP_TAG_MISMATCH &&
                soap_in_string(soap, "ReqId", &a->ReqId, "xsd:string")) {
                bReqId = false;
                continue;
            }
            if (soap->error == SOAP_TAG_MISMATCH) {
                soap->error = soap_ignore_element(soap);
            }
            if (soap->error == SOAP_NO_TAG) {
                break;
            }
            if (soap->error) {
                return nullptr;
            }
        }
        if (soap_element_end_in(soap, tag)) {
            return nullptr;
        }
        // A request flag of 1 reads as 0; peers rely on it.
        if (a->RequestFlag == 1) {
            a->RequestFlag = 0;
        }
    } else {
        a = static_cast<message_desc*>(
            soap_id_forward(soap, soap->href, a, 0, SOAP_TYPE_message_desc, SOAP_TYPE_message_desc,
                            sizeof(message_desc), 0, soap_finsert, nullptr));
        if (soap->body && soap_element_end_in(soap, tag)) {
            return nullptr;
        }
    }
    return a;
}
