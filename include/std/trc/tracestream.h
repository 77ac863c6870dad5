// Trace streams: wide output streams whose text is delivered line by line to
// a tracer.  The stream buffer keeps no buffer of its own; its tracer
// collects characters up to each line feed and delivers every complete,
// non-empty line.  A partial last line is delivered when the stream buffer is
// destroyed.  A carriage return stays in the line; only line feeds split.
//
//   QZSTDTRC::DefTraceBuff buff(3, L"QZPAR");      // each line: one statement
//   {
//       QZSTDTRC::DefTraceStream stream(&buff);
//       stream << L"count: " << n << L"\n";
//   }
//
// A stream belongs to one thread; the destinations lock for themselves.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>

namespace QZSTDTRC {

namespace detail {

// Appends n characters to the pending line and calls deliver(line) for each
// complete, non-empty line.
template <class Ch, class Deliver>
void CollectLines(std::basic_string<Ch>& pending, const Ch* p, size_t n, Deliver&& deliver) {
    while (n != 0) {
        size_t i = 0;
        while (i < n && p[i] != Ch('\n')) {
            ++i;
        }
        pending.append(p, i);
        if (i == n) {
            return;
        }
        if (!pending.empty()) {
            deliver(pending);
            pending.clear();
        }
        p += i + 1;
        n -= i + 1;
    }
}

}  // namespace detail

// The stream buffer over a tracer.  Every insertion reaches overflow or
// xsputn.
template <class Ch, class Tr, class Tracer>
class basic_tracebuff : public std::basic_streambuf<Ch, Tr>, public Tracer {
public:
    template <class... A>
    explicit basic_tracebuff(A&&... args) : Tracer(std::forward<A>(args)...) {}
    basic_tracebuff(const basic_tracebuff&) = delete;
    basic_tracebuff& operator=(const basic_tracebuff&) = delete;

    // Delivers a pending partial line.
    ~basic_tracebuff() override {
        const Ch lf = Ch('\n');
        try {
            this->Write(&lf, 1);
        } catch (...) {
        }
    }

protected:
    typename Tr::int_type overflow(typename Tr::int_type c) override {
        if (Tr::eq_int_type(c, Tr::eof())) {
            return 0;
        }
        const Ch ch = Tr::to_char_type(c);
        this->Write(&ch, 1);
        return c;
    }

    std::streamsize xsputn(const Ch* p, std::streamsize n) override {
        this->Write(p, static_cast<size_t>(n));
        return n;
    }
};

// A wide output stream over a trace stream buffer that the caller owns and
// that outlives the stream.
template <class Ch, class Tr, class Tracer>
class basic_tracestream : public std::basic_ostream<Ch, Tr> {
public:
    explicit basic_tracestream(basic_tracebuff<Ch, Tr, Tracer>* pBuff)
        : std::basic_ostream<Ch, Tr>(pBuff) {}
};

// The tracer that makes each line one trace statement ("%ls") of its level
// and module, each with its own prefix and level test.
class DefTracer {
public:
    // szwModule must outlive the tracer.
    DefTracer(int32_t nLevel, const wchar_t* szwModule)
        : m_nLevel(nLevel), m_szwModule(szwModule) {}
    void Write(const wchar_t* p, size_t n);

private:
    std::wstring m_wstrLine;
    int32_t m_nLevel;
    const wchar_t* m_szwModule;
};

using DefTraceBuff = basic_tracebuff<wchar_t, std::char_traits<wchar_t>, DefTracer>;
using DefTraceStream = basic_tracestream<wchar_t, std::char_traits<wchar_t>, DefTracer>;

}  // namespace QZSTDTRC
