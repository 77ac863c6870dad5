// The trace-file writer and the text-file reader (see win/crt.h): streams
// with their own buffer over one descriptor, reached through the
// system-call table.
//
// Opening follows the safe-open rules for files in shared folders: create
// with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600, or, when the name
// exists, open it without following a link and without blocking, and use it
// only when it is a regular file of the effective user with one link, so
// that a planted link, FIFO or hard link cannot redirect the writes.  A
// "w" stream truncates only after that check.  A read stream opens only
// regular files, without blocking on a FIFO or a device.
#include <limits.h>
#include <stdint.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "platform/utf.h"
#include "win/crt.h"

// The read cursor (_ptr, _cnt) is the public part: _getc_nolock takes bytes
// from it without a call.
struct QZCRT_FILE : QZCRT_IOBUF {
    QZCRT_FILE() : QZCRT_IOBUF{nullptr, 0} {}  // nothing read ahead

    std::mutex lock;
    int fd = -1;
    bool bRead = false;
    bool bUnbuffered = false;
    bool bError = false;
    size_t cbBuffer = 4096;
    std::vector<char> buffer;  // writing: bytes not yet written; reading: bytes read ahead
};

namespace {

using QZPLAT::g_sys;

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t written = g_sys.write(fd, p, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

// Caller holds the stream's lock.
bool FlushLocked(QZCRT_FILE* f) {
    bool bOk = WriteAll(f->fd, f->buffer.data(), f->buffer.size());
    f->buffer.clear();
    return bOk;
}

bool WriteLocked(QZCRT_FILE* f, const char* p, size_t n) {
    if (f->bUnbuffered) return WriteAll(f->fd, p, n);
    if (f->buffer.size() + n > f->cbBuffer) {
        if (!FlushLocked(f)) return false;
        if (n >= f->cbBuffer) return WriteAll(f->fd, p, n);
    }
    f->buffer.insert(f->buffer.end(), p, p + n);
    return true;
}

// Parses a mode: "w", "a" or "r", then t, b or N, then optionally (not for
// "r") ", ccs=UTF-8".
bool ParseMode(const wchar_t* pszMode, bool* pbAppend, bool* pbRead) {
    const wchar_t* p = pszMode;
    *pbRead = *p == L'r';
    if (*p == L'w' || *p == L'r') {
        *pbAppend = false;
    } else if (*p == L'a') {
        *pbAppend = true;
    } else {
        return false;
    }
    for (++p; *p == L't' || *p == L'b' || *p == L'N'; ++p) {
    }
    while (*p == L' ') ++p;
    if (*p == L'\0') return true;
    if (*pbRead) return false;
    if (*p++ != L',') return false;
    while (*p == L' ') ++p;
    if (wcsncmp(p, L"ccs=", 4) != 0) return false;
    p += 4;
    std::wstring encoding;
    for (; *p != L'\0' && *p != L' '; ++p) encoding.push_back(QZPLAT::ToUpperInvariant(*p));
    while (*p == L' ') ++p;
    return *p == L'\0' && encoding == L"UTF-8";
}

// The safe open; -1 with errno on failure.
int OpenForWriting(const char* pszPath, bool bAppend) {
    int access = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (bAppend ? O_APPEND : 0);
    // A name that vanishes between the two opens is tried again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = g_sys.open(pszPath, access | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
        fd = g_sys.open(pszPath, access | O_NONBLOCK | O_NOCTTY, 0);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return -1;
        }
        struct stat st;
        if (g_sys.fstat(fd, &st) != 0) {
            int err = errno;
            g_sys.close(fd);
            errno = err;
            return -1;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != g_sys.geteuid() || st.st_nlink != 1) {
            g_sys.close(fd);
            errno = EACCES;
            return -1;
        }
        int flags = g_sys.fcntl_int(fd, F_GETFL, 0);
        if (flags < 0 || g_sys.fcntl_int(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            (!bAppend && g_sys.ftruncate(fd, 0) != 0)) {
            int err = errno;
            g_sys.close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
    errno = ENOENT;
    return -1;
}

// Opens a regular file for reading; -1 with errno on failure (EISDIR for a
// folder, ENXIO for a FIFO, socket or device, which are never waited on).
int OpenForReading(const char* pszPath) {
    int fd = g_sys.open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) return -1;
    struct stat st;
    int err = 0;
    if (g_sys.fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    } else {
        int flags = g_sys.fcntl_int(fd, F_GETFL, 0);
        if (flags < 0 || g_sys.fcntl_int(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
    }
    if (err != 0) {
        g_sys.close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int64_t TellLocked(QZCRT_FILE* f) {
    off_t pos = g_sys.lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0) return -1;
    if (f->bRead) return static_cast<int64_t>(pos) - f->_cnt;
    return static_cast<int64_t>(pos) + static_cast<int64_t>(f->buffer.size());
}

// Reads the next buffer ahead; the count, 0 at the end, -1 on an error
// (the stream's error flag is raised).
ssize_t Refill(QZCRT_FILE* f) {
    f->buffer.resize(f->cbBuffer);
    for (;;) {
        ssize_t n = g_sys.read(f->fd, f->buffer.data(), f->buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) f->bError = true;
        f->_ptr = f->buffer.data();
        f->_cnt = n > 0 ? static_cast<int32_t>(n) : 0;
        return n;
    }
}

// Checks the arguments of a block read or write (bStream: the stream is there
// and open for it) and gives its byte count in *pcb: false with errno EINVAL
// for a bad argument, true with 0 when there is nothing to move.
bool BlockBytes(const void* buffer, size_t size, size_t count, bool bStream, size_t* pcb) {
    if (!bStream || (buffer == nullptr && size != 0 && count != 0) ||
        (size != 0 && count > SIZE_MAX / size)) {
        errno = EINVAL;
        return false;
    }
    *pcb = size * count;
    return true;
}

}  // namespace

extern "C" QZCRT_FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
    bool bAppend = false;
    bool bRead = false;
    if (filename == nullptr || mode == nullptr || !ParseMode(mode, &bAppend, &bRead)) {
        errno = EINVAL;
        return nullptr;
    }
    auto* f = new (std::nothrow) QZCRT_FILE;
    if (f == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::string path = QZPLAT::WideToUtf8(filename);
    f->bRead = bRead;
    f->fd = bRead ? OpenForReading(path.c_str()) : OpenForWriting(path.c_str(), bAppend);
    if (f->fd < 0) {
        delete f;
        return nullptr;
    }
    // The position of an appending stream is the end of the file from the
    // start.
    if (bAppend) g_sys.lseek(f->fd, 0, SEEK_END);
    return f;
}

extern "C" int qzcrt_setvbuf(QZCRT_FILE* stream, char*, int mode, size_t size) {
    if (stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> guard(stream->lock);
    if (stream->bRead) {
        // Takes effect with the next read ahead.
        if ((mode != _IOFBF && mode != _IOLBF && mode != _IONBF) || size > INT_MAX) {
            errno = EINVAL;
            return -1;
        }
        stream->cbBuffer = mode == _IONBF || size == 0 ? 1 : size;
        return 0;
    }
    if (mode == _IONBF) {
        if (!FlushLocked(stream)) return -1;
        stream->bUnbuffered = true;
        return 0;
    }
    if ((mode != _IOFBF && mode != _IOLBF) || size < 2 || size > INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    if (!FlushLocked(stream)) return -1;
    stream->bUnbuffered = false;
    stream->cbBuffer = size;
    stream->buffer.reserve(size);
    return 0;
}

extern "C" int qzcrt_fflush(QZCRT_FILE* stream) {
    if (stream == nullptr) {
        errno = EINVAL;
        return EOF;
    }
    std::lock_guard<std::mutex> guard(stream->lock);
    return FlushLocked(stream) ? 0 : EOF;
}

extern "C" int64_t _ftelli64(QZCRT_FILE* stream) {
    if (stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> guard(stream->lock);
    return TellLocked(stream);
}

extern "C" int32_t qzcrt_ftell(QZCRT_FILE* stream) {
    int64_t pos = _ftelli64(stream);
    if (pos > INT32_MAX) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int32_t>(pos);
}

extern "C" int qzcrt_fclose(QZCRT_FILE* stream) {
    if (stream == nullptr) {
        errno = EINVAL;
        return EOF;
    }
    bool bOk;
    {
        std::lock_guard<std::mutex> guard(stream->lock);
        bOk = stream->bRead || FlushLocked(stream);
        if (g_sys.close(stream->fd) != 0 && errno != EINTR) bOk = false;
    }
    delete stream;
    return bOk ? 0 : EOF;
}

extern "C" size_t qzcrt_fwrite(const void* buffer, size_t size, size_t count, QZCRT_FILE* stream) {
    size_t cb = 0;
    if (!BlockBytes(buffer, size, count, stream != nullptr, &cb) || cb == 0) return 0;
    std::lock_guard<std::mutex> guard(stream->lock);
    return WriteLocked(stream, static_cast<const char*>(buffer), cb) ? count : 0;
}

extern "C" int qzcrt_fputws(const wchar_t* str, QZCRT_FILE* stream) {
    if (stream == nullptr || str == nullptr) {
        errno = EINVAL;
        return EOF;
    }
    std::string bytes = QZPLAT::WideToUtf8(str);
    std::lock_guard<std::mutex> guard(stream->lock);
    return WriteLocked(stream, bytes.data(), bytes.size()) ? 0 : EOF;
}

extern "C" int _filbuf(QZCRT_FILE* stream) {
    if (stream == nullptr || !stream->bRead) {
        errno = EINVAL;
        return EOF;
    }
    if (Refill(stream) <= 0) return EOF;
    --stream->_cnt;
    return static_cast<unsigned char>(*stream->_ptr++);
}

extern "C" size_t qzcrt_fread(void* buffer, size_t size, size_t count, QZCRT_FILE* stream) {
    size_t cbWanted = 0;
    if (!BlockBytes(buffer, size, count, stream != nullptr && stream->bRead, &cbWanted) ||
        cbWanted == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(stream->lock);
    char* p = static_cast<char*>(buffer);
    size_t cbDone = 0;
    while (cbDone < cbWanted) {
        if (stream->_cnt <= 0 && Refill(stream) <= 0) break;
        const size_t cb = std::min(cbWanted - cbDone, static_cast<size_t>(stream->_cnt));
        std::memcpy(p + cbDone, stream->_ptr, cb);
        stream->_ptr += cb;
        stream->_cnt -= static_cast<int32_t>(cb);
        cbDone += cb;
    }
    return cbDone / size;
}

extern "C" int qzcrt_fseek(QZCRT_FILE* stream, int32_t offset, int origin) {
    if (stream == nullptr || (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> guard(stream->lock);
    off_t distance = offset;
    if (stream->bRead) {
        // Bytes read ahead are not yet the caller's.
        if (origin == SEEK_CUR) distance -= stream->_cnt;
        stream->_cnt = 0;
    } else if (!FlushLocked(stream)) {
        return -1;
    }
    return g_sys.lseek(stream->fd, distance, origin) < 0 ? -1 : 0;
}

extern "C" int qzcrt_ferror(QZCRT_FILE* stream) {
    if (stream == nullptr) return 0;
    std::lock_guard<std::mutex> guard(stream->lock);
    return stream->bError ? 1 : 0;
}
