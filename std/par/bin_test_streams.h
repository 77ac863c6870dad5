// Streams for the tests of the binary layer: an in-memory source that hands
// out at most a given number of bytes per call, and a sink that keeps what
// it is given.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "std/par/streams.h"

namespace QZPARTEST {

class ChunkedReadStream : public QZPAR::ReadStream {
public:
    // nMaxPerCall 0: as much as asked.
    explicit ChunkedReadStream(std::string strData, uint32_t nMaxPerCall = 0)
        : m_strData(std::move(strData)), m_nMaxPerCall(nMaxPerCall) {}

    uint32_t Read(void* pBuffer, uint32_t nCapacity) override {
        ++m_nCalls;
        size_t n = std::min<size_t>(nCapacity, m_strData.size() - m_nPosition);
        if (m_nMaxPerCall != 0) {
            n = std::min<size_t>(n, m_nMaxPerCall);
        }
        std::memcpy(pBuffer, m_strData.data() + m_nPosition, n);
        m_nPosition += n;
        return static_cast<uint32_t>(n);
    }
    bool GetBuffer(const void**, uint32_t*) override { return false; }

    // Bytes handed out so far.
    size_t Position() const { return m_nPosition; }
    size_t Calls() const { return m_nCalls; }

private:
    std::string m_strData;
    uint32_t m_nMaxPerCall;
    size_t m_nPosition = 0;
    size_t m_nCalls = 0;
};

class StringWriteStream : public QZPAR::WriteStream {
public:
    void Write(const void* pData, uint32_t nBytes) override {
        m_strData.append(static_cast<const char*>(pData), nBytes);
        ++m_nCalls;
    }
    std::string m_strData;
    size_t m_nCalls = 0;
};

// Little-endian bytes of a number, for building documents by hand.
template <class T>
std::string LeBytes(T value) {
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &value, sizeof(T));
    return s;
}

}  // namespace QZPARTEST
