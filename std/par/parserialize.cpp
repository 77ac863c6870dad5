// The serialization entry points and the framework's streams.  The XML
// form goes through the gSOAP runtime: a context is created only when XML is
// written or read, and only then does any of the runtime run.
#include "std/par/parserialize.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "gsoap/std/soapctx.h"
#include "gsoap/std/xmlshape.h"
#include "platform/readfull.h"
#include "soapH.h"
#include "soaptoparams.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/io/file.h"
#include "std/par/parlog.h"
#include "std/qznupwd/autoclear.h"
#include "std/trc/trace.h"

namespace {

// Callers put this size into dwSize, and both stream entry points refuse a format that carries
// another one.
constexpr uint32_t c_nFormatSize = sizeof(QZPAR::SerializeFormat);
// Three 32-bit fields. A new field or padding would change the size that existing callers pass, so
// it has to fail at compile time.
static_assert(c_nFormatSize == 12);

// The default arguments are evaluated where the function is called, so the error names the
// caller's file and line and not this helper's.
[[noreturn]] void ThrowNotImplemented(const char* szFile = __builtin_FILE(),
                                      int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdNotImplemented, {nullptr, szFile, nLine});
}

// Throws QZSTD nCode with pNested, when given, as its nested error.
[[noreturn]] void ThrowWithNested(int32_t nCode, QZERR::Error* pNested,
                                  const char* szFile = __builtin_FILE(),
                                  int32_t nLine = __builtin_LINE()) {
    QZSTD::CAutoPtr<QZERR::Error> pError;
    QZERR_CreateErrorV(pError.Out(), L"QZSTD", nCode, szFile, nLine, nullptr);
    if (pNested != nullptr) {
        pError->GetError2()->SetNestedError(pNested);
    }
    // The error is thrown as a raw pointer. Detach hands its reference over to whoever catches it;
    // without that, pError would release the error while the stack unwinds.
    throw pError.Detach();
}

// The bytes of XML text a reader takes at most, compressed or not: the
// input limit, and never less than the default count limit.
uint32_t XmlTextLimit(uint32_t nLimit) { return std::max(nLimit, QZPAR::c_nDefaultCountLimit); }

// Writes the binary form: marker, header and root block.  dwHeaderFlags is
// what the header records, dwWriterFlags what the writer does (compression,
// wiping).
void WriteBinaryForm(QZPAR::WriteStream* pFs, uint32_t dwVersion, uint32_t dwHeaderFlags,
                     uint32_t dwWriterFlags, QZPAR::Params* pParams, QZPAR::CrcAccumulator* pCrc,
                     uint32_t nBufferSizeHint) {
    // The fields are written in the order in which DeserializeParamsFromStream reads them: marker,
    // header size, version, flags, then the root block. A change to one side needs the same change
    // on the other.
    QZPAR::CBinWriter writer(pFs, dwWriterFlags, pCrc, nBufferSizeHint);
    writer.Write(QZPAR::c_abBinaryMarker, sizeof(QZPAR::c_abBinaryMarker));
    writer.WriteValue(QZPAR::c_nBinaryHeaderSize);
    writer.WriteValue(dwVersion);
    writer.WriteValue(dwHeaderFlags);
    QZPAR::CParamsBinWriter binWriter(writer);
    binWriter.WriteBinParams(pParams);
    // Bytes may still sit in the writer's buffer until this final flush. The callers take the
    // checksum or the length of the memory stream right after the return, so it can't be left to
    // them.
    writer.Flush(true);
}

// The context of one XML call, destroyed on every path.  With bWipe the
// context's buffers are zeroed first.
class SoapContext {
public:
    // When creation fails the constructor throws and the destructor never runs, which is why the
    // destructor can use m_pSoap without a null test.
    explicit SoapContext(bool bWipe) : m_pSoap(QZPAR::CreateSoapContext()), m_bWipe(bWipe) {
        if (m_pSoap == nullptr) {
            QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
        }
    }
    ~SoapContext() {
        if (m_bWipe) {
            // The buffers are members of the context, so they must be zeroed before it is
            // destroyed. OPENSSL_cleanse is used because a plain memset on memory about to be
            // freed may be optimized away.
            OPENSSL_cleanse(m_pSoap->buf, sizeof(m_pSoap->buf));
            OPENSSL_cleanse(m_pSoap->msgbuf, sizeof(m_pSoap->msgbuf));
            OPENSSL_cleanse(m_pSoap->tmpbuf, sizeof(m_pSoap->tmpbuf));
        }
        QZPAR::DestroySoapContext(m_pSoap);
    }
    // A copy would destroy the same context a second time.
    SoapContext(const SoapContext&) = delete;
    SoapContext& operator=(const SoapContext&) = delete;
    soap* Get() const noexcept { return m_pSoap; }

private:
    soap* m_pSoap;
    bool m_bWipe;
};

}  // namespace

namespace QZPAR {

// What the gSOAP callbacks reach through the context's user pointer.  The
// first error a callback catches is kept, to be nested in the error the
// call reports.
struct GsoapAdapterContext {
    // Set together with pError. It is tested on its own because pError is moved into place only
    // for the first failure.
    bool bError = false;
    // WriteXmlForm sets just the writer and ReadXmlForm just the reader, each before the runtime
    // can call back.
    CBinWriter* pWriter = nullptr;
    CBinReader* pReader = nullptr;
    uint64_t nTaken = 0;         // bytes handed to the XML parser
    uint64_t nTextLimit = 0;     // at most this many
    QZGSR::XmlShapeGuard shape;  // and no shape the parser is slow on
    // Kept apart from bError because no error object exists in this case; the callback merely
    // stops delivering text.
    bool bOverLimit = false;
    QZSTD::CAutoPtr<QZERR::Error> pError;

    // Every caught error is traced, but a later one does not replace the first, which is closest
    // to the cause.
    void Catch(QZSTD::CAutoPtr<QZERR::Error> pCaught, const char* szFunction) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pCaught, L"", szFunction);
        if (!bError) {
            pError = std::move(pCaught);
        }
        bError = true;
    }
};

// The send callback of the XML writer: hands the text to the binary writer
// (compressing and checksumming it on the way).
struct CGsoapAdapterW {
    static int fwrite(soap* pSoap, const char* pData, size_t nBytes) {
        auto* pContext = static_cast<GsoapAdapterContext*>(pSoap->user);
        // Errors are caught here so that no exception unwinds through the runtime's own frames.
        // The callback reports a plain code instead, and WriteXmlForm throws once the runtime has
        // returned.
        QZSTD::CAutoPtr<QZERR::Error> pError =
            QZERR_CatchErrors([&] { pContext->pWriter->Write(pData, nBytes); });
        if (pError) {
            pContext->Catch(std::move(pError), "QZPAR::CGsoapAdapterW::fwrite");
            return SOAP_EOF;
        }
        return SOAP_OK;
    }
};

// The receive callback of the XML reader: takes the text from the binary
// reader (inflating it when compressed); 0 at the end of the input, after
// an error, once the text limit is passed and once the text takes a shape
// the runtime is slow on.
struct CGsoapAdapterR {
    static size_t fread(soap* pSoap, char* pBuffer, size_t nBytes) {
        auto* pContext = static_cast<GsoapAdapterContext*>(pSoap->user);
        size_t nRead = 0;
        QZSTD::CAutoPtr<QZERR::Error> pError =
            QZERR_CatchErrors([&] { nRead = pContext->pReader->ReadUpTo(pBuffer, nBytes); });
        if (pError) {
            pContext->Catch(std::move(pError), "QZPAR::CGsoapAdapterR::fread");
            return 0;
        }
        // The sum has 64 bits so that it can't wrap around before it passes a limit near the top
        // of the 32-bit range.
        pContext->nTaken += nRead;
        // Text of exactly nTextLimit bytes is accepted. The piece that passes the limit is dropped
        // whole, and it isn't fed to the shape guard either, because the first condition already
        // decides.
        if (pContext->nTaken > pContext->nTextLimit || !pContext->shape.Feed(pBuffer, nRead)) {
            pContext->bOverLimit = true;
            // To the runtime 0 looks like an ordinary end of input, so the flag set above is the
            // only trace of what happened.
            return 0;
        }
        return nRead;
    }
};

}  // namespace QZPAR

namespace {

void WriteXmlForm(QZPAR::WriteStream* pFs, const QZPAR::SerializeFormat* pFormat,
                  QZPAR::Params* pParams, QZPAR::CrcAccumulator* pCrc, uint32_t nBufferSizeHint) {
    // The container isn't written as XML elements. It is first serialized to the binary form in
    // memory, and that block becomes the binfmt member of a small document which the runtime
    // writes out.
    const bool bWipe = (pFormat->dwFlags & QZPAR::c_dwFormatWipe) != 0;
    SoapContext context(bWipe);
    soap* pSoap = context.Get();
    param__params document;
    document.soap_default(pSoap);
    {
        // The container's binary form, copied once into the context.
        QZPAR::CMemoryWriteStream memory(bWipe);
        // The inner header records only the binary flag, while the writer also receives the wipe
        // flag, so wiping is done but not stored. No checksum is passed because the caller's
        // covers the XML text, which is produced further down.
        WriteBinaryForm(&memory, 1, QZPAR::c_dwFormatBinary,
                        QZPAR::c_dwFormatBinary | (pFormat->dwFlags & QZPAR::c_dwFormatWipe),
                        pParams, nullptr, 0xFFFFFFFF);
        const uint32_t nLength = memory.GetLength();
        // The block belongs to the context and is freed with it, so nothing here releases it. It
        // also outlives the memory stream, which ends with this scope.
        auto* pBlock = static_cast<unsigned char*>(soap_malloc(pSoap, nLength));
        if (pBlock == nullptr) {
            QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
        }
        const uint32_t nCopied = memory.CopyTo(pBlock, nLength);
        QZSTD_CHECK(nCopied == nLength);
        document.binfmt.__ptr = pBlock;
        document.binfmt.__size = static_cast<int>(nLength);
    }
    // Locals are destroyed in reverse order, so this runs before the context that owns the block
    // frees it, also when one of the throws below is taken.
    struct BlockWiper {
        param__params& document;
        bool bWipe;
        ~BlockWiper() {
            if (bWipe && document.binfmt.__ptr != nullptr) {
                OPENSSL_cleanse(document.binfmt.__ptr, static_cast<size_t>(document.binfmt.__size));
            }
        }
    } wiper{document, bWipe};

    // This writer gets the caller's flags, so compression applies to the finished XML text and not
    // to the block inside it.
    QZPAR::CBinWriter writer(pFs, pFormat->dwFlags, pCrc, nBufferSizeHint);
    QZPAR::GsoapAdapterContext adapter;
    adapter.pWriter = &writer;
    pSoap->user = &adapter;
    pSoap->fsend = QZPAR::CGsoapAdapterW::fwrite;
    pSoap->frecv = nullptr;
    pSoap->sendfd = 0;

    soap_begin(pSoap);
    int nResult = SOAP_OK;
    int nFailed = SOAP_OK;
    const char* szFailed = nullptr;
    // The runtime first walks the document to find what is referenced; the send calls after it
    // rely on the result.
    document.soap_serialize(pSoap);
    // Each step runs only if the one before succeeded, and szFailed keeps the name of the first
    // that didn't.
    if ((nResult = soap_begin_send(pSoap)) != SOAP_OK) {
        szFailed = "soap_begin_send";
    } else {
        const int nId = soap_embed(pSoap, &document, nullptr, 0, SOAP_TYPE_param__params);
        if ((nResult = document.soap_out(pSoap, "root", nId, "param:params")) != SOAP_OK) {
            szFailed = "soap_out";
        } else if ((nResult = soap_putindependent(pSoap)) != SOAP_OK) {
            szFailed = "soap_putindependent";
        } else if ((nResult = soap_end_send(pSoap)) != SOAP_OK) {
            szFailed = "soap_end_send";
        }
    }
    if (szFailed != nullptr) {
        nFailed = soap_set_error_code(pSoap, nResult, szFailed);
    }
    // Tested first because the runtime's own result would then be just the SOAP_EOF returned by
    // the callback. The kept error says what really failed and goes out nested.
    if (adapter.bError) {
        ThrowWithNested(1215, adapter.pError);
    }
    if (nFailed != SOAP_OK) {
        // Running out of memory inside the runtime gets a code of its own, 1183; other runtime
        // failures share 1182.
        ThrowWithNested(nFailed == SOAP_EOM ? 1183 : 1182, nullptr);
    }
    // Reached only after success, since each failure above has thrown. It pushes the rest of the
    // text out before the caller reads the checksum.
    writer.Flush(true);
}

}  // namespace

namespace QZPAR {

// --- Streams ----------------------------------------------------------------

CFileReadStream::CFileReadStream(QZSTD::File* pFile) {
    // Attach takes over a reference without adding one, so AddRef comes first. The stream then
    // holds its own reference, and the caller keeps the one it had.
    if (pFile != nullptr) {
        pFile->AddRef();
    }
    m_pFile.Attach(pFile);
}

CFileReadStream::~CFileReadStream() = default;

uint32_t CFileReadStream::Read(void* pBuffer, uint32_t nCapacity) {
    auto* p = static_cast<unsigned char*>(pBuffer);
    // A single read of the file may return less than asked for. Each further piece is placed
    // behind the nDone bytes already there.
    return QZPLAT::ReadUntilFull(
        nCapacity, [&](uint32_t nDone, uint32_t nRest) { return m_pFile->Read(p + nDone, nRest); });
}

uint32_t CMemoryReadStream::Read(void* pBuffer, uint32_t nCapacity) {
    // The position never exceeds the size, so the subtraction can't wrap. With 10 bytes, position
    // 8 and a capacity of 5, two bytes are copied; the next call returns 0, which marks the end.
    const uint32_t n = std::min(m_nSize - m_nPosition, nCapacity);
    std::memcpy(pBuffer, m_pData + m_nPosition, n);
    m_nPosition += n;
    return n;
}

bool CMemoryReadStream::GetBuffer(const void** ppData, uint32_t* pnSize) {
    *ppData = m_pData + m_nPosition;
    *pnSize = m_nSize - m_nPosition;
    // The unread rest is lent out without a copy and without moving the position. The pointer
    // leads into the memory given to the constructor, so it is valid only as long as that memory
    // is.
    return true;
}

// This reserves room for 100 chunk pointers, not for data; chunks are allocated as bytes arrive.
CMemoryWriteStream::CMemoryWriteStream(bool bWipe) : m_bWipe(bWipe) { m_vecChunks.reserve(100); }

CMemoryWriteStream::~CMemoryWriteStream() {
    // A partly filled last chunk holds written bytes too: wipe it as well.
    if (m_bWipe && m_pCurrentChunk) {
        QZNUPWD::AutoClear clear(m_pCurrentChunk.Get());
    }
    // Done in the destructor's body, before any member is destroyed, so the full chunks still
    // exist while their wipers clear them.
    m_vecWipers.clear();
}

void CMemoryWriteStream::Write(const void* pData, uint32_t nBytes) {
    // Written as a subtraction because the sum itself could wrap. With 4294967290 bytes stored, 5
    // more are accepted and 6 are refused. The test comes before any copying, so a refused write
    // leaves the stream as it was.
    if (nBytes > UINT32_MAX - m_nLength) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    const auto* p = static_cast<const unsigned char*>(pData);
    while (nBytes != 0) {
        if (!m_pCurrentChunk) {
            // A write larger than the usual chunk size gets a chunk that holds all of its
            // remaining bytes; small writes share one chunk.
            QZSTD_AllocMemoryChunk2(std::max(nBytes, c_nBufferSize), m_pCurrentChunk.Out());
            m_nCurrentChunk = 0;
        }
        // The real size of the chunk is used from here on, not the size that was requested.
        const uint32_t nChunk = static_cast<uint32_t>(m_pCurrentChunk->GetDataSize());
        QZSTD_CheckOrThrow(nChunk >= m_nCurrentChunk, "c_nBufferSize >= m_nCurrentChunk");
        const uint32_t nPart = std::min(nBytes, nChunk - m_nCurrentChunk);
        std::memcpy(static_cast<unsigned char*>(m_pCurrentChunk->GetDataPtr()) + m_nCurrentChunk, p,
                    nPart);
        m_nCurrentChunk += nPart;
        m_nLength += nPart;
        p += nPart;
        nBytes -= nPart;
        // A full chunk moves to m_vecChunks at once, so every chunk in that list is full and only
        // m_pCurrentChunk can be partly used. CopyTo depends on this.
        if (m_nCurrentChunk == nChunk) {
            QZSTD_CheckOrThrow(static_cast<bool>(m_pCurrentChunk), "m_pCurrentChunk");
            if (m_bWipe) {
                // The wiper has to be made before the move below, which leaves m_pCurrentChunk
                // empty. The empty pointer then makes the next round allocate a new chunk.
                m_vecWipers.push_back(std::make_shared<QZNUPWD::AutoClear>(m_pCurrentChunk.Get()));
            }
            m_vecChunks.push_back(std::move(m_pCurrentChunk));
        }
    }
}

uint32_t CMemoryWriteStream::CopyTo(void* pBuffer, uint32_t nBuffer) const {
    auto* p = static_cast<unsigned char*>(pBuffer);
    uint32_t nBufferPtr = 0;
    auto fnCopy = [&](QZSTD::MemoryChunk2* pChunk, uint32_t nBytes) {
        // nBufferPtr stays at or below nBuffer, so the difference can't wrap, and a buffer that is
        // too small is refused before the chunk that wouldn't fit is copied.
        QZSTD_CheckOrThrow(nBytes <= nBuffer - nBufferPtr, "nBufferPtr == nBuffer");
        std::memcpy(p + nBufferPtr, pChunk->GetDataPtr(), nBytes);
        nBufferPtr += nBytes;
    };
    for (const QZSTD::CAutoPtr<QZSTD::MemoryChunk2>& pChunk : m_vecChunks) {
        // Chunks in the list are copied at their full size; for the current one below, only the
        // bytes written so far count.
        fnCopy(pChunk, static_cast<uint32_t>(pChunk->GetDataSize()));
    }
    if (m_pCurrentChunk) {
        fnCopy(m_pCurrentChunk, m_nCurrentChunk);
    }
    QZSTD_CHECK(nBufferPtr == m_nLength);
    // The buffer must match the stored length exactly: one that is too large fails here, after the
    // copy.
    QZSTD_CHECK(nBufferPtr == nBuffer);
    return nBufferPtr;
}

}  // namespace QZPAR

// --- Entry points -----------------------------------------------------------

namespace {

// Reads one XML document from the reader (whose buffer holds it from its
// first byte) into *ppParams.
void ReadXmlForm(QZPAR::CBinReader& reader, uint32_t nLimit, QZPAR::Params** ppParams) {
    // A binfmt may hold an XML document again: each level counts.
    QZPAR::NestingGuard guard;
    SoapContext context(false);
    soap* pSoap = context.Get();
    param__params document;
    document.soap_default(pSoap);
    QZPAR::GsoapAdapterContext adapter;
    adapter.pReader = &reader;
    // The limit applies to the text after inflating, so a small compressed input can't expand
    // without bound.
    adapter.nTextLimit = XmlTextLimit(nLimit);
    pSoap->recvfd = 0;
    pSoap->user = &adapter;
    pSoap->frecv = QZPAR::CGsoapAdapterR::fread;

    soap_begin(pSoap);
    QZPAR::SoapBeginRecv(pSoap);
    if (soap_in_param__params(pSoap, "root", &document, "param:params") == nullptr) {
        soap_set_error_code(pSoap, pSoap->error, "soap_in_param__params");
        // adapter.pError is empty when the text itself was at fault; the error then goes out
        // without a nested one.
        ThrowWithNested(1192, adapter.pError);
    }
    // Elements that stand beside the root and are referenced from it are read by this step.
    if (soap_getindependent(pSoap) != SOAP_OK) {
        soap_set_error_code(pSoap, pSoap->error, "soap_getindependent");
        ThrowWithNested(1192, adapter.pError);
    }
    // References to elements that came later are completed here, before the
    // document is used.
    if (soap_end_recv(pSoap) != SOAP_OK) {
        soap_set_error_code(pSoap, pSoap->error, "soap_end_recv");
        ThrowWithNested(1192, adapter.pError);
    }
    // This has to be asked even after a successful parse. The callback answered with a plain end
    // of input, so the runtime may have accepted a document that was cut short.
    if (adapter.bOverLimit) {
        ThrowWithNested(1192, nullptr);
    }
    // A failed read can be hidden from the runtime in the same way; here the caught error is
    // available and gets nested.
    if (adapter.bError) {
        ThrowWithNested(1182, adapter.pError);
    }
    // The stored checksum is a signed xsd:int compared bit for bit.
    const uint32_t dwStored = static_cast<uint32_t>(document.checksum);
    QZSTD::CAutoPtr<QZPAR::Params> pParams;
    // The element form is used only when the document has a node and no binary block. If both are
    // present, the block wins.
    if (document.node != nullptr &&
        (document.binfmt.__ptr == nullptr || document.binfmt.__size <= 0)) {
        SoapToParams(&document, pParams.Out());
        // A stored checksum of 0 means that none is compared, here as well as for the block below.
        if (dwStored != 0) {
            uint32_t dwComputed = 0;
            const QZPAR::SerializeFormat format{c_nFormatSize, 1, QZPAR::c_dwFormatBinary};
            // The elements have no bytes of their own to compare, so the container just built is
            // serialized again in binary version 1. The null stream means that only the checksum
            // is produced.
            SerializeParamsToStream(nullptr, &format, pParams, &dwComputed);
            if (dwComputed != dwStored) {
                QZERR_throwError(L"QZSTD", QZERR::c_nStdCorrupted, nullptr);
            }
        }
    } else {
        uint32_t dwFlags = 0;
        uint32_t dwComputed = 0;
        // A missing block or a size of zero or less arrives as empty input, which leaves pParams
        // null and raises no error. The checksum is requested only when there is one to compare it
        // with. A block that again holds XML comes back to this function, one level deeper.
        DeserializeParamsFromMemory(document.binfmt.__ptr,
                                    static_cast<uint32_t>(std::max(document.binfmt.__size, 0)),
                                    &dwFlags, pParams.Out(), dwStored != 0 ? &dwComputed : nullptr);
        if (dwStored != 0 && dwComputed != dwStored) {
            QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZPAR",
                            L"Checksum mismatch: %u instead of %u\n", dwComputed, dwStored);
            // The container is dumped before the error is thrown, while it still exists; pParams
            // is released when the stack unwinds.
            QZPARLOG_LogParams(pParams);
            QZERR_throwError(L"QZSTD", QZERR::c_nStdCorrupted, nullptr);
        }
    }
    *ppParams = pParams.Detach();
}

}  // namespace

void SerializeParamsToStream(QZPAR::WriteStream* pFs, const QZPAR::SerializeFormat* pFormat,
                             QZPAR::Params* pParams, uint32_t* pdwChecksum,
                             uint32_t nBufferSizeHint) {
    QZERR_NoMemoryAsError([&] {
        // A null stream is accepted when a checksum is wanted: the form is then produced just to
        // be summed. With neither there would be nothing to do.
        if (pFs == nullptr && pdwChecksum == nullptr) {
            QZSTD_ThrowBadParam("pFs");
        }
        if (pFormat == nullptr) {
            QZSTD_ThrowBadParam("pFormat");
        }
        // Versions 0 and 1 pass. The binary form records the number given here, whereas the XML
        // form doesn't use it, as its inner block is written as version 1.
        if (pFormat->dwVersion > 1 || pFormat->dwSize != c_nFormatSize) {
            ThrowNotImplemented();
        }
        // Exists only on request; otherwise the writers get a null pointer and sum nothing.
        std::optional<QZPAR::CrcAccumulator> crc;
        if (pdwChecksum != nullptr) {
            crc.emplace();
        }
        if ((pFormat->dwFlags & QZPAR::c_dwFormatBinary) != 0) {
            WriteBinaryForm(pFs, pFormat->dwVersion, pFormat->dwFlags, pFormat->dwFlags, pParams,
                            crc ? &*crc : nullptr, nBufferSizeHint);
        } else {
            WriteXmlForm(pFs, pFormat, pParams, crc ? &*crc : nullptr, nBufferSizeHint);
        }
        // Set only after the form has been written and flushed, so a failed call leaves the
        // caller's variable untouched.
        if (pdwChecksum != nullptr) {
            *pdwChecksum = crc->checksum();
        }
    });
}

void SerializeParamsToStream(QZPAR::WriteStream* pFs, const QZPAR::SerializeFormat* pFormat,
                             QZPAR::Params* pParams, uint32_t* pdwChecksum) {
    SerializeParamsToStream(pFs, pFormat, pParams, pdwChecksum, 0xFFFFFFFF);
}

void DeserializeParamsFromStream(QZPAR::ReadStream* pFs, uint32_t dwOptions,
                                 QZPAR::SerializeFormat* pFormat, QZPAR::Params** ppParams,
                                 uint32_t* pdwChecksum, uint32_t nLimit) {
    QZERR_NoMemoryAsError([&] {
        if (pFs == nullptr) {
            QZSTD_ThrowBadParam("pFs");
        }
        if (pFormat == nullptr) {
            QZSTD_ThrowBadParam("pFormat");
        }
        QZSTD_CheckOutParam(ppParams, "ppParams");
        // Only the size is checked here. Version and flags are outputs of this function, so their
        // values on entry don't matter to the binary form.
        if (pFormat->dwSize != c_nFormatSize) {
            ThrowNotImplemented();
        }
        std::optional<QZPAR::CrcAccumulator> crc;
        if (pdwChecksum != nullptr) {
            crc.emplace();
        }
        QZPAR::CBinReader reader(pFs, crc ? &*crc : nullptr, nLimit);
        char abMarker[sizeof(QZPAR::c_abBinaryMarker)];
        reader.Read(abMarker, sizeof(abMarker));
        if (std::memcmp(abMarker, QZPAR::c_abBinaryMarker, sizeof(abMarker)) != 0) {
            // The bytes just read are the start of the XML text. They go back into the reader
            // because the parser needs the document from its first byte.
            reader.UnRead(abMarker, sizeof(abMarker));
            QZSTD::CAutoPtr<QZPAR::Params> pParams;
            ReadXmlForm(reader, nLimit, pParams.Out());
            if (pdwChecksum != nullptr) {
                reader.FinishChecksum();
                *pdwChecksum = crc->checksum();
            }
            *ppParams = pParams.Detach();
            // Leaves only the lambda. pFormat was not touched on this path, so for XML the caller
            // finds the version and flags it passed in.
            return;
        }
        reader.ReadValue<uint32_t>();  // the header size, not checked
        const uint32_t dwVersion = reader.ReadValue<uint32_t>();
        const uint32_t dwFlags = reader.ReadValue<uint32_t>();
        // Stored before the root block is read, so they are set even if that read throws.
        // *ppParams, in contrast, is assigned only at the very end.
        pFormat->dwVersion = dwVersion;
        pFormat->dwFlags = dwFlags;
        QZSTD::CAutoPtr<QZPAR::Params> pParams;
        {
            // Bit 0 of dwOptions reaches the binary reader alone; the XML path above ignores it.
            QZPAR::CParamsBinReader binReader(reader, (dwOptions & 1) != 0);
            binReader.ReadBinParams(pParams.Out());
        }
        if (pdwChecksum != nullptr) {
            // Must come before the checksum is taken, in this branch as in the XML one.
            reader.FinishChecksum();
            *pdwChecksum = crc->checksum();
        }
        *ppParams = pParams.Detach();
    });
}

void DeserializeParamsFromFile(const std::wstring& wstrFileName, uint32_t* pdwFlags,
                               QZPAR::Params** ppParams) {
    QZERR_NoMemoryAsError([&] {
        QZSTD_CheckOutParam(ppParams, "ppParams");
        if (pdwFlags == nullptr) {
            QZSTD_ThrowBadParam("pdwFlags");
        }
        QZSTD::CAutoPtr<QZSTD::File> pFile;
        QZSTD::OpenFileForRead(wstrFileName, pFile.Out());
        // A file of 4 GiB or more is bounded by the largest limit, not by the
        // low bits of its size.
        const uint32_t nLimit =
            static_cast<uint32_t>(std::min<uint64_t>(pFile->GetSize(), 0xFFFFFFFF));
        // For a file of 5 GiB the low 32 bits would have given a limit of only 1 GiB; the bounded
        // value is 4294967295.
        QZPAR::CFileReadStream stream(pFile);
        // The flags start at 0, and that is what the caller receives for an XML file, because only
        // a binary header replaces them.
        QZPAR::SerializeFormat format{c_nFormatSize, 1, 0};
        DeserializeParamsFromStream(&stream, 0, &format, ppParams, nullptr, nLimit);
        *pdwFlags = format.dwFlags;
    });
}

void DeserializeParamsFromMemory(const void* pData, uint32_t nSize, uint32_t* pdwFlags,
                                 QZPAR::Params** ppParams, uint32_t* pdwChecksum) {
    QZERR_NoMemoryAsError([&] {
        QZSTD_CheckOutParam(ppParams, "ppParams");
        // Cleared first so that the early return for empty input leaves a defined value.
        if (pdwChecksum != nullptr) {
            *pdwChecksum = 0;
        }
        // Empty input is not an error: the call ends without reading anything. It comes before the
        // test of pdwFlags, so in this case that pointer may be null.
        if (pData == nullptr || nSize == 0) {
            return;
        }
        if (pdwFlags == nullptr) {
            QZSTD_ThrowBadParam("pdwFlags");
        }
        QZPAR::CMemoryReadStream stream(pData, nSize);
        // pdwFlags is read as well as written. The caller's value goes in and comes back unchanged
        // for XML, while a binary header overwrites it.
        QZPAR::SerializeFormat format{c_nFormatSize, 1, *pdwFlags};
        // The input size serves as the limit. For XML, XmlTextLimit raises it to at least the
        // default count limit, so a short compressed text can still be inflated.
        DeserializeParamsFromStream(&stream, 0, &format, ppParams, pdwChecksum, nSize);
        *pdwFlags = format.dwFlags;
    });
}
