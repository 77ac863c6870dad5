// Gateway call (element prefix qzpxg-): a method addressed by instance, class and method name,
// with a params container as input and as result.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzpxg_method {
    xsd__wstring wstrInstance;
    xsd__wstring wstrClass;
    xsd__wstring wstrMethod;
    param__params data;
};

struct qzpxg_methodResponse {
    param__params result;
    struct param_error error;
};
