// The record of the message descriptor "message-desc", named message_desc in
// the generated layer (a custom type; its serializers are in
// message_desc.cpp).  The members have initialisers because the runtime
// instantiates records with a plain new.
#pragma once

struct message_desc_record {
    int RequestFlag = 0;
    int MessageId = 0;
    char* ReqId = nullptr;
};
