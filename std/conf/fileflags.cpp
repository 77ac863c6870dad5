// The file store of configuration flags.
#include "std/conf/flags_base.h"
#include "std/err/error.h"

QZSTD::ConfigFlags* QZSTDCONF::NewFileConfigFlags(const wchar_t*, const wchar_t*, const wchar_t*,
                                                  int32_t) {
    QZERR_throwError(L"QZSTD", 1194, __FILE__, __LINE__, nullptr);
}
