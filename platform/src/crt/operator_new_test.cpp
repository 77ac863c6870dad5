#include <gtest/gtest.h>
#include <stdint.h>
#include <unistd.h>

#include <functional>
#include <new>

#include "tests/support/child_process.h"
#include "win/crt.h"

// A pure virtual function called while its object is being built.  Outside
// the anonymous namespace, so that the compiler cannot know every derived
// class and turn the call into a direct one.
namespace qzcrt_purecall_test {
struct Base;
void CallHook(Base* p);
struct Base {
    Base() { CallHook(this); }
    virtual ~Base() = default;
    virtual void Hook() = 0;
};
struct Derived : Base {
    void Hook() override {}
};
__attribute__((noinline)) void CallHook(Base* p) { p->Hook(); }
}  // namespace qzcrt_purecall_test

namespace {

// No allocation of this size can succeed.
constexpr size_t c_nImpossible = SIZE_MAX - 4096;

size_t g_seenSize = 0;
int g_calls = 0;
int g_retries = 0;  // answers 1 (retry) this many times, then 0

int RecordingNewHandler(size_t n) {
    g_seenSize = n;
    ++g_calls;
    if (g_retries > 0) {
        --g_retries;
        return 1;
    }
    return 0;
}

// Restores the slot after each test.
class NewHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_old = _set_new_handler(RecordingNewHandler);
        g_seenSize = 0;
        g_calls = 0;
        g_retries = 0;
    }
    void TearDown() override { _set_new_handler(m_old); }

private:
    _PNH m_old = nullptr;
};

// The volatile size keeps the compiler from reasoning about the request.
volatile size_t g_size = c_nImpossible;

TEST_F(NewHandlerTest, EveryFormReachesTheHandlerWithTheSize) {
    constexpr auto c_nAlign = std::align_val_t{64};
    struct Row {
        const char* name;
        bool bThrows;
        std::function<void*()> allocate;
    } rows[] = {
        {"new", true, [] { return ::operator new(g_size); }},
        {"new[]", true, [] { return ::operator new[](g_size); }},
        {"new nothrow", false, [] { return ::operator new(g_size, std::nothrow); }},
        {"new[] nothrow", false, [] { return ::operator new[](g_size, std::nothrow); }},
        {"new aligned", true, [=] { return ::operator new(g_size, c_nAlign); }},
        {"new[] aligned", true, [=] { return ::operator new[](g_size, c_nAlign); }},
        {"new aligned nothrow", false,
         [=] { return ::operator new(g_size, c_nAlign, std::nothrow); }},
        {"new[] aligned nothrow", false,
         [=] { return ::operator new[](g_size, c_nAlign, std::nothrow); }},
    };
    for (const Row& r : rows) {
        g_seenSize = 0;
        g_calls = 0;
        if (r.bThrows) {
            EXPECT_THROW(r.allocate(), std::bad_alloc) << r.name;
        } else {
            EXPECT_EQ(r.allocate(), nullptr) << r.name;
        }
        EXPECT_EQ(g_seenSize, c_nImpossible) << r.name;
        EXPECT_EQ(g_calls, 1) << r.name;
    }
}

TEST_F(NewHandlerTest, NonZeroAnswerRetries) {
    g_retries = 2;
    EXPECT_THROW((void)::operator new(g_size), std::bad_alloc);
    EXPECT_EQ(g_calls, 3);
}

TEST_F(NewHandlerTest, OrdinaryAllocationsWork) {
    auto* p = new int[1000]();
    p[999] = 7;
    delete[] p;
    void* q = ::operator new (100, std::align_val_t{256});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 256, 0u);
    ::operator delete (q, std::align_val_t{256});
    void* z = ::operator new(0);  // a unique non-null pointer
    EXPECT_NE(z, nullptr);
    ::operator delete(z);
    EXPECT_EQ(g_calls, 0);
}

void PurecallExit() { _exit(42); }

TEST(PureCallTest, ReachesThePurecallHandler) {
    QZTEST::Child child = QZTEST::ForkChild([] {
        _set_purecall_handler(PurecallExit);
        qzcrt_purecall_test::Derived d;
        return 1;
    });
    EXPECT_EQ(child.Wait(), 42);
}

}  // namespace
