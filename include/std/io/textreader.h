// The text file line reader: a text file line by line as wide or narrow
// strings, whatever its encoding.  The byte-order marks of UTF-8, UTF-16LE
// and UTF-16BE are recognised and skipped, UTF-32 is refused, and a file
// without a mark is read in the ANSI code page (UTF-8 here) or, on request,
// in UTF-8 - on this system both decode alike.  Carriage returns and zero
// characters are dropped wherever they are; a line feed ends a line.  A line
// of more than c_cbMaxTextLine bytes of input is refused (QZSTD 1192), so a
// hostile file cannot make a line grow without bound.  Files on a cloud path
// are read from a local copy that goes with the reader.
//
// A reader serves one thread.  Failures are thrown as framework errors: a
// missing file QZSTD 1186, a UTF-32 mark or a narrow read of UTF-16 1192.
#pragma once

#include <string>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"

namespace QZSTD {

// The longest line the reader takes, in bytes of input.
constexpr size_t c_cbMaxTextLine = 1024 * 1024;

class TextFileLineReader : public QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZSTD::TextFileLineReader";

    // The next line without its line end; empty once the end was met.
    virtual void ReadLine(std::wstring& wstrLine) = 0;
    // The next line's raw bytes, for files read as bytes (no mark or a UTF-8
    // mark); QZSTD 1192 for UTF-16 files.
    virtual void ReadLine(std::string& strLine) = 0;
    // True once a read met the end of the file (the last line may have come
    // with it).
    virtual bool IsEof() = 0;

protected:
    virtual ~TextFileLineReader() = default;
};

}  // namespace QZSTD

// A new reader of szwFileName (not null nor empty: QZSTD 1187
// "szwFileName"); bDefaultUtf8: a file without a mark is UTF-8.
QZSTD::CAutoPtr<QZSTD::TextFileLineReader> QZSTD_CreateTextFileLineReader(
    const wchar_t* szwFileName, bool bDefaultUtf8);
