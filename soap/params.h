// gSOAP definitions of the params XML form (namespace prefix param), of the
// value wrappers that may stand in a legacy entry's "data", and of the error
// record "param-error" that responses carry.  This file is soapcpp2 input,
// imported by definitions.h; it is not a C++ header.
//
// A name's double underscore is the namespace colon (param__params is
// param:params), a single underscore a hyphen (param_error is param-error),
// a trailing underscore is dropped (xsd__int_ is xsd:int, beside the plain
// int that members use).

//gsoap ns schema namespace: urn:person
//gsoap param schema namespace: urn:x-placeholder:param
//gsoap cvhalyt schema namespace: urn:x-placeholder:cvhalyt

// The wide-string type of members and array items ("xsd:wstring", UTF-8 on
// the wire).
typedef wchar_t* xsd__wstring;

// The root of the value polymorphism: an element read through a pointer to
// it becomes the class its xsi:type names; without one it stays this class,
// whose content is skipped.
class xsd__anyType {
public:
};

// Value wrappers, one per XML Schema type a datum may carry.
class xsd__anySimpleType : public xsd__anyType { public: };
class xsd__anyURI_ : public xsd__anyType { public: char* __item; };
class xsd__boolean_ : public xsd__anyType { public: bool __item; };
class xsd__date_ : public xsd__anyType { public: char* __item; };
class xsd__dateTime_ : public xsd__anyType { public: char* __item; };
class xsd__double_ : public xsd__anyType { public: double __item; };
class xsd__duration_ : public xsd__anyType { public: char* __item; };
class xsd__float_ : public xsd__anyType { public: float __item; };
class xsd__time_ : public xsd__anyType { public: char* __item; };
class xsd__decimal_ : public xsd__anyType { public: char* __item; };
class xsd__integer_ : public xsd__anyType { public: char* __item; };
class xsd__long_ : public xsd__anyType { public: LONG64 __item; };
class xsd__int_ : public xsd__anyType { public: int __item; };
class xsd__short_ : public xsd__anyType { public: short __item; };
class xsd__byte_ : public xsd__anyType { public: char __item; };
class xsd__nonPositiveInteger_ : public xsd__anyType { public: char* __item; };
class xsd__negativeInteger_ : public xsd__anyType { public: char* __item; };
class xsd__nonNegativeInteger_ : public xsd__anyType { public: char* __item; };
class xsd__positiveInteger_ : public xsd__anyType { public: char* __item; };
class xsd__unsignedLong_ : public xsd__anyType { public: ULONG64 __item; };
class xsd__unsignedInt_ : public xsd__anyType { public: unsigned int __item; };
class xsd__unsignedShort_ : public xsd__anyType { public: unsigned short __item; };
class xsd__unsignedByte_ : public xsd__anyType { public: unsigned char __item; };
class xsd__wstring_ : public xsd__anyType { public: wchar_t* __item; };
class xsd__string_ : public xsd__anyType { public: char* __item; };
class xsd__normalizedString_ : public xsd__anyType { public: char* __item; };
class xsd__token_ : public xsd__anyType { public: char* __item; };
class xsd__hexBinary : public xsd__anyType { public: unsigned char* __ptr; int __size; };
class xsd__base64Binary : public xsd__anyType { public: unsigned char* __ptr; int __size; };

class param__node;
class param__value;

// One value of a legacy entry: the datum writes its own xsi:type.
class param__value {
public:
    xsd__anyType* data;
};

// A named entry of a legacy node tree.
class param__entry {
public:
    wchar_t* name;
    param__value value;
};

// The entries of a legacy node tree, each written as "item".
class param__node {
public:
    param__entry* __ptr;
    int __size;
};

// A params container: a legacy node tree (read only), the checksum of the
// embedded binary form (0: not verified) and that binary form.
class param__params : public xsd__anyType {
public:
    param__node* node;
    int checksum;
    xsd__base64Binary binfmt;
};

// An array datum of a legacy node tree, each value written as "item".
class param__arrayvalue : public xsd__anyType {
public:
    param__value* __ptr;
    int __size;
};

// The null datum; no member uses it.
typedef bool param__null;

// The arguments of a localisable error text.
class param_error_loc_args {
public:
    xsd__wstring* __ptr;
    int __size;
};

// The localisation record of an error.
class param_error_loc {
public:
    int format_id;
    xsd__wstring format;
    xsd__wstring locmodule;
    param_error_loc_args args;
};

// The error record: the fields of an error object.
struct param_error {
    int code;
    xsd__wstring module;
    char* file;
    int line;
    xsd__wstring message;
    param_error_loc* locdata;
    int* subcode;
};
