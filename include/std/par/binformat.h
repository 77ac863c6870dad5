// The binary params form: the byte layout of a params container with all its
// typed values, nested containers and arrays, its recursive writer and
// reader, and the sharing of equal string values while reading.
//
// Document, uncompressed: the 16 ASCII bytes "<!--QZPARBIN -->", u32 header
// size 28, u32 version, u32 flags, then the root params block.  Numbers are
// little-endian, names and string values UTF-16LE, date texts 8-bit; no text
// carries a terminator.  A params block is a u32 entry count (0xFFFFFFFF: no
// container) and per entry a u32 name length in UTF-16 units, the name and
// one value.  A value is a tag byte (type code + 1, 0 for no value) and its
// payload.  Compression and the checksum belong to the stream layer
// (std/par/binstream.h); the document itself stores no checksum.
//
// The reader trusts nothing it reads: counts, sizes and text lengths are
// bounded, memory grows as bytes arrive rather than as counts declare it, and
// nesting stops at QZPAR::c_nMaxNestingDepth (all QZSTD 1192).  The writer
// bounds only the nesting.
#pragma once

#include <cstdint>

#include "std/base/autoptr.h"
#include "std/base/guardbuf.h"
#include "std/par/binstream.h"
#include "std/par/params.h"

namespace QZPAR {

// The format descriptor ("pFormat"): dwSize must be 12; dwVersion 0 or 1
// for a writer (same layout); dwFlags c_dwFormatBinary (else the XML form),
// c_dwFormatCompress, c_dwFormatBestCompression, c_dwFormatWipe; other bits
// travel in the header unchanged.
struct SerializeFormat {
    uint32_t dwSize;
    uint32_t dwVersion;
    uint32_t dwFlags;
};

inline constexpr char c_abBinaryMarker[16] = {'<', '!', '-', '-', 'Q', 'Z', 'P', 'A',
                                              'R', 'B', 'I', 'N', ' ', '-', '-', '>'};
inline constexpr uint32_t c_nBinaryHeaderSize = 28;

// One shared string value per text while one document is read.
class PooledStrings : public QZSTD::QZBase {
public:
    // The shared value for szwText (null counts as empty) with a reference
    // added.  ppVal must be non-null and point to null (QZSTD 1187 "ppVal").
    virtual void Intern(const wchar_t* szwText, StringValue** ppVal) = 0;

protected:
    virtual ~PooledStrings() = default;
};

// Puts a new, empty map with one reference into the holder, releasing what
// it held.
void CreatePooledStrings(QZSTD::CAutoPtr<PooledStrings>& pHolder);

// Writes containers and values into a CBinWriter.  A stack object: AddRef
// and Release do nothing.  A container that does not answer
// "QZPAR::EnumValues" is QZSTD 1194; a type code above 11 QZSTD 1192; an
// entry without name or value QZSTD 1198; nesting deeper than the bound
// (a container that holds itself) QZSTD 1192.  Bytes written before an
// error stay written.
class CParamsBinWriter : public EnumValuesCallback {
public:
    explicit CParamsBinWriter(CBinWriter& writer) noexcept : m_writer(writer) {}
    ~CParamsBinWriter() override = default;

    // One params block; null writes the block of no container.
    void WriteBinParams(Params* pParams);
    // One tagged value; null writes tag 0.
    void WriteBinValue(Value* pValue);

    int32_t AddRef() override { return 0; }
    int32_t Release() override { return 0; }
    bool QueryInterface(const char* szClassName, void** ppObject) override;
    void OnValue(const wchar_t* szwName, Value* pValue) override;

private:
    void WriteText(const wchar_t* szwText);

    CBinWriter& m_writer;
};

// Reads containers and values from a CBinReader.  Nothing is handed out
// after an error: what was built so far is released.
class CParamsBinReader {
public:
    // bIntern makes equal string values of this document one object.
    // Outside the params module's initialisation: QZSTD 1185.
    CParamsBinReader(CBinReader& reader, bool bIntern);
    ~CParamsBinReader();
    CParamsBinReader(const CParamsBinReader&) = delete;
    CParamsBinReader& operator=(const CParamsBinReader&) = delete;

    // One params block into *ppParams (non-null, pointing to null: QZSTD
    // 1187 "ppParams"): the new container, or null for the block of no
    // container.
    void ReadBinParams(Params** ppParams);
    // One tagged value into *ppValue (non-null, pointing to null: QZSTD 1187
    // "ppValue"): the new value, or null for tag 0.
    void ReadBinValue(Value** ppValue);

private:
    void ReadBinaryValue(Value** ppValue);
    void ReadArrayValue(Value** ppValue);
    // The count, refused when negative as a signed number or above the
    // reader's count limit.
    uint32_t CheckCount(uint32_t nCount);

    CBinReader& m_reader;
    GuardedMemBuffer<wchar_t> m_wbufText;
    GuardedMemBuffer<char> m_abufDate;
    QZSTD::CAutoPtr<ValuesFactory> m_pFactory;
    QZSTD::CAutoPtr<PooledStrings> m_pPool;
};

}  // namespace QZPAR
