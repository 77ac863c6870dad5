// The serialization entry points: the road between bytes and a params
// container.  One writer produces the form the caller's descriptor asks
// for; the readers recognise the form by themselves (the binary form by its
// marker, plain or "ZLIB"-compressed; anything else is taken for the XML
// form, read through the gSOAP runtime, also when compressed).
//
// Every call is self-contained and keeps no shared state, so any number of
// threads may serialise at once.  All failures are thrown error objects,
// memory exhaustion included (QZSTD 1183); a reader hands out its result
// only when the whole input has been read, so after any failure *ppParams is
// still null.
#pragma once

#include <cstdint>
#include <string>

#include "std/par/binformat.h"
#include "std/par/streams.h"

// Writes pParams (null: the block of no container) to pFs in the form of
// pFormat.  pFs may be null when pdwChecksum is given: the call then only
// computes the checksum.  With pdwChecksum the CRC-32 of the uncompressed
// document is stored there (for the XML form the CRC-32 of the XML text).
// nBufferSizeHint sizes the writer's buffer (0xFFFFFFFF: the default 64
// KiB).  Both pFs and pdwChecksum null: QZSTD 1187 "pFs"; null pFormat: 1187
// "pFormat"; dwSize other than 12 or dwVersion above 1: QZSTD 1194, before
// anything is written.  Errors of the binary form's stream pass through;
// bytes it took stay written.  XML: a failing stream is QZSTD 1215 with the
// stream's error nested, a failing runtime QZSTD 1183 (out of memory) or
// 1182; nothing is then flushed as complete.
void SerializeParamsToStream(QZPAR::WriteStream* pFs, const QZPAR::SerializeFormat* pFormat,
                             QZPAR::Params* pParams, uint32_t* pdwChecksum,
                             uint32_t nBufferSizeHint);
void SerializeParamsToStream(QZPAR::WriteStream* pFs, const QZPAR::SerializeFormat* pFormat,
                             QZPAR::Params* pParams, uint32_t* pdwChecksum);

// Reads one document from pFs into *ppParams (non-null, pointing to null:
// QZSTD 1187 "ppParams"), which receives the container with one reference,
// or stays null for a document of no container.  dwOptions bit 0 makes equal
// string values one object.  For binary input pFormat receives the stored
// version and flags.  nLimit (0: none) bounds the reader's buffer and the
// counts the input may declare.  With pdwChecksum the CRC-32 of the
// uncompressed bytes consumed is stored there.  Null pFs: 1187 "pFs"; null
// pFormat: 1187 "pFormat"; dwSize other than 12: QZSTD 1194; input shorter
// than 16 bytes, malformed, or compressed and inflating beyond the bound of
// CBinReader: QZSTD 1192.  XML input is also 1192 when its
// root is not a params element "root", when it nests deeper than the
// reader allows, when its text passes max(nLimit, 0x2000000) bytes or when
// its checksum does not match; a failing stream after a complete document
// is QZSTD 1182 with the stream's error nested.
void DeserializeParamsFromStream(QZPAR::ReadStream* pFs, uint32_t dwOptions,
                                 QZPAR::SerializeFormat* pFormat, QZPAR::Params** ppParams,
                                 uint32_t* pdwChecksum, uint32_t nLimit);

// Reads the file, opened with QZSTD::OpenFileForRead (whose errors pass
// through), with the file's size, up to 0xFFFFFFFF, as the input limit.
// Checks ppParams, then pdwFlags (null: QZSTD 1187 "pdwFlags"), which
// receives the stored flags of a binary document.
void DeserializeParamsFromFile(const std::wstring& wstrFileName, uint32_t* pdwFlags,
                               QZPAR::Params** ppParams);

// Reads nSize bytes at pData.  Checks ppParams first, then sets a requested
// checksum to 0; a null pointer or a size of 0 reads nothing and leaves the
// result null.  *pdwFlags is the descriptor's flags on the way in and the
// stored flags on the way out (null while there is something to read: QZSTD
// 1187 "pdwFlags").
void DeserializeParamsFromMemory(const void* pData, uint32_t nSize, uint32_t* pdwFlags,
                                 QZPAR::Params** ppParams, uint32_t* pdwChecksum);
