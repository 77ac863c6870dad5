// The file store on real folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"
#include "std/conf/configflags.h"
#include "std/io/filesem.h"
#include "tests/support/child_process.h"
#include "tests/support/io_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

// Typed on purpose: a bare nullptr fits both the chunk and the text overload of LoadFlag and would
// not compile.
QZSTD::MemoryChunk* const c_pNoChunk = nullptr;

using ::testing::Contains;
using ::testing::HasSubstr;

// Widens byte by byte without decoding, so a path passed through it has to be ASCII.
std::wstring Wide(const std::string& str) { return std::wstring(str.begin(), str.end()); }

// A store whose data root is a fresh folder (QZNUVY_ROOT_PATH).
class FileFlagsTest : public ::testing::Test {
protected:
    // Has to be set before Store() is called, because the store works out its data root once, in
    // its constructor, and keeps it.
    void SetUp() override { setenv("QZNUVY_ROOT_PATH", m_dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("QZNUVY_ROOT_PATH"); }

    // The true argument asks for the file store. Layouts 0 to 3 use the data root, 2 and 3 without
    // the cluster sources; other layouts leave it empty.
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> Store(int32_t nLayout = 0) const {
        QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
        CreateConfigFlags(pFlags, true, L"prod", L"ver", L"sec", nLayout);
        return pFlags;
    }
    std::string Folder() const { return m_dir / "prod/ver/sec"; }
    std::string FlagFile(const std::string& strName) const { return Folder() + "/" + strName; }
    // Writes the file directly, past the store's lock, temporary file and name checks, so tests
    // can plant contents and names that a save would not produce. Mode 0755 matters under uid 0,
    // where a folder that its group or others can write makes the flag count as absent.
    void PutFile(const std::string& strName, const std::string& strContent) const {
        mkdir((m_dir / "prod").c_str(), 0755);
        mkdir((m_dir / "prod/ver").c_str(), 0755);
        mkdir(Folder().c_str(), 0755);
        QZTEST::WriteFile(FlagFile(strName), strContent);
    }

    QZTEST::TempDir m_dir;
};

// The text "<null>" keeps a missing chunk apart from an empty one, which would give "".
std::string ChunkText(QZSTD::MemoryChunk* pChunk) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pHeld(pChunk);
    if (!pHeld) return "<null>";
    return std::string(static_cast<const char*>(pHeld->GetDataPtr()), pHeld->GetDataSize());
}

// Copies by size, not up to a zero, so binary values such as "\0\xFF" arrive whole.
QZSTD::CAutoPtr<QZSTD::MemoryChunk> Chunk(const std::string& strBytes) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk;
    QZSTD_AllocMemoryChunk(strBytes.size(), pChunk.Out());
    std::memcpy(pChunk->GetDataPtr(), strBytes.data(), strBytes.size());
    return pChunk;
}

TEST_F(FileFlagsTest, NumbersParseInBaseZero) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    struct Case {
        const char* szText;
        uint32_t dwExpected;
    };
    // No text below stands for 77, so getting it back means that the text was refused.
    const uint32_t d32 = 77;
    // Parsing has to take the whole text: "12\n" stops at the line end and "0x" after its zero.
    // For "-4294967296" the 64-bit conversion succeeds, but the magnitude 4294967296 is one above
    // the 32-bit range, so the default is returned; "-1" has magnitude 1 and wraps to 0xFFFFFFFF.
    const Case aCases32[] = {
        {"0x10", 16},
        {"0X10", 16},
        {"010", 8},
        {"-1", 0xFFFFFFFFu},
        {"  42", 42},
        {"+7", 7},
        {"12\n", d32},
        {"", d32},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", d32},
        {"-4294967296", d32},
        {"abc", d32},
        {"0x", d32},
    };
    for (const Case& c : aCases32) {
        // The same flag is rewritten behind the open store, so each load has to read the file
        // again and not a remembered value.
        PutFile("n", c.szText);
        EXPECT_EQ(c.dwExpected, pFlags->LoadFlag(L"n", d32)) << c.szText;
    }
    struct Case64 {
        const char* szText;
        uint64_t qwExpected;
    };
    const uint64_t d64 = 99;
    // "-9223372036854775808" wraps to 2^64 - 2^63, which is 0x8000000000000000.
    // "18446744073709551616" is 2^64 and out of range for both the unsigned and the signed
    // conversion, so the default stays.
    const Case64 aCases64[] = {
        {"18446744073709551615", UINT64_MAX},
        {"-1", UINT64_MAX},
        {"-9223372036854775808", 0x8000000000000000ull},
        {"18446744073709551616", d64},
        {"0x10", 16},
        {"4294967296", 4294967296ull},
        {"", d64},
    };
    for (const Case64& c : aCases64) {
        PutFile("n", c.szText);
        EXPECT_EQ(c.qwExpected, pFlags->LoadFlag(L"n", d64)) << c.szText;
    }
    EXPECT_EQ(d32, pFlags->LoadFlag(L"absent", d32));
}

TEST_F(FileFlagsTest, SavesWriteThePlainForms) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    pFlags->SaveFlag(L"d", uint32_t{4294967295u});
    pFlags->SaveFlag(L"q", uint64_t{18446744073709551615ull});
    pFlags->SaveFlag(L"s", L"caf\u00E9 \U0001F600");
    // The temporary chunk lives until the end of the statement, so the pointer from Get() is valid
    // for the whole call.
    pFlags->SaveFlag(L"b", Chunk(std::string("\0\xFF", 2)).Get());
    pFlags->SaveFlag(L"n", static_cast<QZSTD::MemoryChunk*>(nullptr));
    pFlags->SaveFlag(L"f", 0.1);
    EXPECT_EQ("4294967295", QZTEST::ReadFile(FlagFile("d")));
    EXPECT_EQ("18446744073709551615", QZTEST::ReadFile(FlagFile("q")));
    EXPECT_EQ("caf\xC3\xA9 \xF0\x9F\x98\x80", QZTEST::ReadFile(FlagFile("s")));
    EXPECT_EQ(std::string("\0\xFF", 2), QZTEST::ReadFile(FlagFile("b")));
    EXPECT_EQ("", QZTEST::ReadFile(FlagFile("n")));
    EXPECT_EQ("0.1", QZTEST::ReadFile(FlagFile("f")));

    EXPECT_EQ(L"caf\u00E9 \U0001F600", pFlags->LoadFlag(L"s", L""));
    // An exact comparison: the text "0.1" has to read back as the very same double. The default
    // 7.0 would show a failed load.
    EXPECT_EQ(0.1, pFlags->LoadFlag(L"f", 7.0));
    EXPECT_EQ(std::string("\0\xFF", 2), ChunkText(pFlags->LoadFlag(L"b", c_pNoChunk)));
    // An empty file exists and loads as no chunk, whatever the default.
    EXPECT_TRUE(pFlags->IsExistFlag(L"n"));
    EXPECT_EQ("<null>", ChunkText(pFlags->LoadFlag(L"n", Chunk("def"))));
    EXPECT_EQ("def", ChunkText(pFlags->LoadFlag(L"absent", Chunk("def"))));
    // No temporary file and the lock file are left.
    for (const char* szLeft : {"~d~", "~s~", ".lock"}) {
        EXPECT_NE(0, access(FlagFile(szLeft).c_str(), F_OK)) << szLeft;
    }

    // The result tells whether a file was removed, so the second call returns false without being
    // an error.
    EXPECT_TRUE(pFlags->RemoveFlag(L"d"));
    EXPECT_FALSE(pFlags->RemoveFlag(L"d"));
    EXPECT_FALSE(pFlags->IsExistFlag(L"d"));
    EXPECT_TRUE(pFlags->RemoveStorage());
    EXPECT_NE(0, access(Folder().c_str(), F_OK));
    // RemoveStorage takes away the section's folder and leaves the version folder, which other
    // sections may share.
    EXPECT_EQ(0, access((m_dir / "prod/ver").c_str(), F_OK));
    EXPECT_FALSE(pFlags->RemoveStorage());
}

TEST_F(FileFlagsTest, TextsDecodeUpToTheirFirstZeroWithoutALeadingMark) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    struct Case {
        std::string strContent;
        const wchar_t* szwExpected;
    };
    // The first bytes are U+FEFF in UTF-8. The length 5 keeps the zero inside "ab\0cd", which ends
    // the text on loading. An invalid byte turns into U+FFFD and does not fail the load. An empty
    // file gives empty text, not the default, unlike the number forms.
    const Case aCases[] = {
        {"\xEF\xBB\xBFtext", L"text"},
        {"\xEF\xBB\xBF\xEF\xBB\xBFtext", L"\xFEFFtext"},  // only one mark goes
        {std::string("ab\0cd", 5), L"ab"},
        {"bad\xFF", L"bad\xFFFD"},
        {"", L""},
    };
    for (const Case& c : aCases) {
        PutFile("s", c.strContent);
        EXPECT_EQ(c.szwExpected, pFlags->LoadFlag(L"s", L"default"));
    }
}

TEST_F(FileFlagsTest, TheLargestFlagFileIsRead) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    // 67108864 is 0x4000000, the value of c_qwMaxFileSize, and that size itself is still accepted.
    std::string strBig(67108864, 'x');
    PutFile("big", strBig);
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk(pFlags->LoadFlag(L"big", c_pNoChunk));
    ASSERT_TRUE(pChunk);
    EXPECT_EQ(67108864u, pChunk->GetDataSize());
    // One byte more fails the size check in ReadBytes. As this is no missing-file error, DoRead
    // tries again under the shared lock, fails again, and the caller gets its default.
    strBig.push_back('x');
    PutFile("big", strBig);
    QZTEST::TraceCapture capture({{L"QZERR", 5}});
    EXPECT_EQ("def", ChunkText(pFlags->LoadFlag(L"big", Chunk("def"))));
    bool bTraced = false;
    for (const std::wstring& wstr : capture.Texts()) {
        bTraced = bTraced || wstr.find(L"1198") != std::wstring::npos;
    }
    EXPECT_TRUE(bTraced);
}

TEST_F(FileFlagsTest, ReservedAndInvalidNamesDoNothing) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    // Both files hold a readable number, so a load that let these names through would return 5 and
    // not the default 9.
    PutFile(".lock", "5");
    PutFile("~x~", "5");
    // "~" is reserved too, as its one character is both the first and the last. Errors stay inside
    // the store: the save returns quietly, the load gives its default and the other two give
    // false.
    for (const wchar_t* szwName : {L".lock", L".", L"..", L"~x~", L"~", L"a/b", L"", L"a:b"}) {
        pFlags->SaveFlag(szwName, uint32_t{1});
        EXPECT_EQ(9u, pFlags->LoadFlag(szwName, uint32_t{9})) << szwName;
        EXPECT_FALSE(pFlags->IsExistFlag(szwName)) << szwName;
        EXPECT_FALSE(pFlags->RemoveFlag(szwName)) << szwName;
    }
    EXPECT_EQ("5", QZTEST::ReadFile(FlagFile(".lock")));
    EXPECT_EQ("5", QZTEST::ReadFile(FlagFile("~x~")));
    pFlags->SaveFlag(L"~x", uint32_t{1});  // one tilde is a plain name
    EXPECT_EQ(1u, pFlags->LoadFlag(L"~x", uint32_t{9}));
}

TEST_F(FileFlagsTest, LayoutsChooseTheDataRoot) {
    QZTEST::TempDir cwd;
    char szOld[4096];
    ASSERT_NE(nullptr, getcwd(szOld, sizeof(szOld)));
    ASSERT_EQ(0, chdir(cwd.path().c_str()));
    // Layout 7 lies outside 0 to 3, so the data root is empty and the path stays relative: the
    // file lands under the current folder, here the temporary one.
    Store(7)->SaveFlag(L"x", uint32_t{7});
    Store(2)->SaveFlag(L"x", uint32_t{2});
    ASSERT_EQ(0, chdir(szOld));
    EXPECT_EQ("7", QZTEST::ReadFile(cwd / "prod/ver/sec/x"));
    EXPECT_EQ("2", QZTEST::ReadFile(FlagFile("x")));
    // No cluster suffix is set, so skipping the cluster sources changes nothing and layouts 0, 2
    // and 3 meet in one folder.
    EXPECT_EQ(2u, Store(3)->LoadFlag(L"x", uint32_t{0}));
    EXPECT_EQ(2u, Store(0)->LoadFlag(L"x", uint32_t{0}));
}

TEST_F(FileFlagsTest, WithoutADataRootEveryOperationFails) {
    // The default pattern cannot be expanded: no data root at all.
    setenv("ALLUSERSPROFILE", std::string(2000, 'a').insert(0, "/").c_str(), 1);
    // The environment root comes before the default pattern and would still supply a data root.
    unsetenv("QZNUVY_ROOT_PATH");
    QZTEST::TempDir cwd;
    char szOld[4096];
    ASSERT_NE(nullptr, getcwd(szOld, sizeof(szOld)));
    ASSERT_EQ(0, chdir(cwd.path().c_str()));
    // Construction succeeds even so; the store remembers that it has no root, and each operation
    // then fails on its own.
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store(0);
    pFlags->SaveFlag(L"x", uint32_t{1});
    EXPECT_EQ(9u, pFlags->LoadFlag(L"x", uint32_t{9}));
    EXPECT_FALSE(pFlags->IsExistFlag(L"x"));
    EXPECT_FALSE(pFlags->RemoveStorage());
    ASSERT_EQ(0, chdir(szOld));
    unsetenv("ALLUSERSPROFILE");
    struct stat st;
    // Joining an empty root with the product could give a relative "prod" or "/prod"; neither may
    // have been created.
    EXPECT_NE(0, stat((cwd / "prod").c_str(), &st));
    EXPECT_NE(0, stat("/prod", &st));
}

TEST_F(FileFlagsTest, AsRootOnlyFilesRootAloneCouldWriteCount) {
    // For other users the ownership check accepts each file at once, and chown to another user
    // needs uid 0 as well.
    if (geteuid() != 0) GTEST_SKIP() << "needs uid 0";
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    pFlags->SaveFlag(L"x", uint32_t{5});
    ASSERT_EQ(5u, pFlags->LoadFlag(L"x", uint32_t{9}));
    struct Case {
        const char* szWhat;
        std::function<void()> fnSpoil;
        std::function<void()> fnMend;
    };
    const std::string strFile = FlagFile("x");
    const std::string strVersion = m_dir / "prod/ver";
    // The check masks the mode with 022: 0646 leaves 002 for others and 0664 leaves 020 for the
    // group. It climbs from the file through "sec", "ver" and "prod"; spoiling "ver" shows that it
    // goes on past the file's own folder.
    const Case aCases[] = {
        {"file writable by others", [&] { chmod(strFile.c_str(), 0646); },
         [&] { chmod(strFile.c_str(), 0644); }},
        {"file writable by its group", [&] { chmod(strFile.c_str(), 0664); },
         [&] { chmod(strFile.c_str(), 0644); }},
        {"file of another user", [&] { ASSERT_EQ(0, chown(strFile.c_str(), 65534, 65534)); },
         [&] { ASSERT_EQ(0, chown(strFile.c_str(), 0, 0)); }},
        {"folder writable by others", [&] { chmod(strVersion.c_str(), 0757); },
         [&] { chmod(strVersion.c_str(), 0755); }},
        {"folder of another user", [&] { ASSERT_EQ(0, chown(strVersion.c_str(), 65534, 0)); },
         [&] { ASSERT_EQ(0, chown(strVersion.c_str(), 0, 0)); }},
    };
    for (const Case& c : aCases) {
        c.fnSpoil();
        QZTEST::TraceCapture capture({{L"QZFLAGS", 1}});
        EXPECT_EQ(9u, pFlags->LoadFlag(L"x", uint32_t{9})) << c.szWhat;
        EXPECT_FALSE(pFlags->IsExistFlag(L"x")) << c.szWhat;
        EXPECT_FALSE(capture.Texts().empty()) << c.szWhat;
        c.fnMend();
        // The refusal changes nothing on disk, so the old value is back once the mode or owner is
        // mended, and the next case starts clean.
        EXPECT_EQ(5u, pFlags->LoadFlag(L"x", uint32_t{9})) << c.szWhat;
    }
    // The data root itself is the caller's choice.
    chmod(m_dir.path().c_str(), 0777);
    // The climb stops before the data root, so even mode 0777 there does not matter.
    EXPECT_EQ(5u, pFlags->LoadFlag(L"x", uint32_t{9}));
}

TEST_F(FileFlagsTest, ASaveWaitsForTheFoldersLockAndGivesUpAtTheBound) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    // Also creates the section's folder, which the holder needs for its lock file.
    pFlags->SaveFlag(L"x", L"old");
    const std::string strLock = FlagFile(".lock");
    QZTEST::Pipe toHolder, fromHolder;
    // The lock is held by another process, and the pipes set the order: 'h' means held, 'g' asks
    // for release, 'd' confirms it, and 'e' lets the child end.
    QZTEST::Child holder = QZTEST::ForkChild([&] {
        QZSTD::CAutoPtr<QZSTD::FileSemaphoreNoReadLock> pSem;
        QZSTD_CreateFileSemaphoreNoReadLock(Wide(strLock), pSem.Out());
        // Enters exclusively, as a save does, with a wait of zero because nobody else holds the
        // semaphore yet.
        pSem->Enter(false, 0);
        fromHolder.Send('h');
        toHolder.Receive();
        pSem->Leave();
        fromHolder.Send('d');
        toHolder.Receive();
        return 0;
    });
    ASSERT_EQ('h', fromHolder.Receive());
    {
        // A holder that never lets go: the save is dropped at the bound.
        QZTEST::VirtualDelays delays;
        QZTEST::TraceCapture capture({{L"QZERR", 1}});
        pFlags->SaveFlag(L"x", L"dropped");
        // Adds up the recorded sleeps and timed waits. The sum has to reach the 120000 of
        // c_lLockTimeout and may exceed it by less than 2000.
        int64_t nWaited = 0;
        for (int64_t n : delays.Sleeps()) nWaited += n;
        for (int64_t n : delays.TimedWaits()) nWaited += n;
        EXPECT_GE(nWaited, 120000);
        EXPECT_LT(nWaited, 122000);
        EXPECT_FALSE(capture.Texts().empty());
    }
    // Loads take no lock at first, so this one works while the holder still has it. The dropped
    // save gave up before it opened its temporary file, so the old value is intact.
    EXPECT_EQ(L"old", pFlags->LoadFlag(L"x", L""));
    {
        QZTEST::VirtualDelays delays;
        // Release is asked for at the second sleep exactly, so it happens once and after the save
        // has met the held lock. Receiving 'd' blocks until the holder has left, so a later try
        // finds the lock free.
        delays.OnSleep([&] {
            if (delays.Sleeps().size() == 2) {
                toHolder.Send('g');
                fromHolder.Receive();
            }
        });
        pFlags->SaveFlag(L"x", L"new");
        EXPECT_GE(delays.Sleeps().size(), 2u);
    }
    EXPECT_EQ(L"new", pFlags->LoadFlag(L"x", L""));
    EXPECT_NE(0, access(FlagFile("~x~").c_str(), F_OK));
    toHolder.Send('e');
    EXPECT_EQ(0, holder.Wait());
}

}  // namespace
