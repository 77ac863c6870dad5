/*
 * Runs the wide-character stream calls on real files in a temporary folder and compares three
 * views of each stream: the position it reports, the size of the file on disk, and the content
 * read back. A difference between the first two shows what is still held in the stream's buffer.
 * Failures that are awkward to produce for real are made by replacing one entry of g_sys within a
 * block. Where an error code matters, errno is cleared first, so that a value left by an earlier
 * call cannot pass for the expected one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/syscalls.h"
#include "platform/utf.h"
#include "tests/support/temp_dir.h"
#include "win/crt.h"

namespace {

std::wstring Wide(const std::string& s) { return QZPLAT::Utf8ToWide(s); }

// Gives -1 when stat fails, so a file that was not created (-1) can be told from one that is there
// but still empty (0).
off_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(TraceFileTest, WritesUtf8ThroughItsBuffer) {
    QZTEST::TempDir dir;
    std::string path = dir / "trace.log";
    QZCRT_FILE* f = _wfopen(Wide(path).c_str(), L"wN, ccs=UTF-8");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(qzcrt_setvbuf(f, nullptr, _IOFBF, 8192), 0);
    std::wstring text = L"caf\u00E9 \U0001F600 ";
    text.push_back(static_cast<wchar_t>(0xD800));  // a lone surrogate
    ASSERT_EQ(qzcrt_fputws(text.c_str(), f), 0);
    ASSERT_EQ(qzcrt_fputws(L"\n", f), 0);
    ASSERT_EQ(qzcrt_fwrite("raw", 1, 3, f), 3u);
    // The accented letter takes 2 bytes, the emoji 4, and the lone surrogate becomes U+FFFD with
    // 3. The total is 18 bytes, which ftell reports before the flush as descriptor position 0 plus
    // 18 buffered.
    const std::string expected = "caf\xC3\xA9 \xF0\x9F\x98\x80 \xEF\xBF\xBD\nraw";
    EXPECT_EQ(qzcrt_ftell(f), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(SizeOf(path), 0);  // still in the buffer
    ASSERT_EQ(qzcrt_fflush(f), 0);
    EXPECT_EQ(QZTEST::ReadFile(path), expected);  // no byte-order mark, no "\r"
    EXPECT_EQ(_ftelli64(f), static_cast<int64_t>(expected.size()));
    ASSERT_EQ(qzcrt_fclose(f), 0);

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TraceFileTest, BufferSizesAndUnbuffered) {
    QZTEST::TempDir dir;
    std::string path = dir / "t.log";
    QZCRT_FILE* f = _wfopen(Wide(path).c_str(), L"w");
    ASSERT_NE(f, nullptr);
    // With a capacity of 4, "abc" stays buffered. Adding "de" would make 5, so 3 bytes are written
    // and "de" is held. The 6 digits push out those 2 and then bypass the buffer, giving 3 + 2 + 6
    // = 11.
    ASSERT_EQ(qzcrt_setvbuf(f, nullptr, _IOFBF, 4), 0);
    qzcrt_fwrite("abc", 1, 3, f);
    EXPECT_EQ(SizeOf(path), 0);
    qzcrt_fwrite("de", 1, 2, f);  // does not fit: the buffer goes first
    EXPECT_EQ(SizeOf(path), 3);
    qzcrt_fwrite("123456", 1, 6, f);  // larger than the buffer: written at once
    EXPECT_EQ(SizeOf(path), 11);
    ASSERT_EQ(qzcrt_setvbuf(f, nullptr, _IONBF, 0), 0);
    qzcrt_fputws(L"x", f);
    EXPECT_EQ(SizeOf(path), 12);
    // Both calls are refused, the first because a buffer needs at least 2 bytes, the second for
    // its unknown mode. Neither changes the stream.
    EXPECT_NE(qzcrt_setvbuf(f, nullptr, _IOFBF, 1), 0);
    EXPECT_NE(qzcrt_setvbuf(f, nullptr, 12345, 100), 0);
    ASSERT_EQ(qzcrt_fclose(f), 0);
    EXPECT_EQ(QZTEST::ReadFile(path), "abcde123456x");
}

TEST(TraceFileTest, WriteTruncatesAndAppendAppends) {
    QZTEST::TempDir dir;
    std::string path = dir / "t.log";
    QZTEST::WriteFile(path, "old content");
    chmod(path.c_str(), 0600);
    QZCRT_FILE* f = _wfopen(Wide(path).c_str(), L"a, ccs=UTF-8");
    ASSERT_NE(f, nullptr);
    // Opening for append seeks to the end, so the position is already 11, the length of "old
    // content", before any write. The 5 bytes of "+more" then count while still buffered.
    EXPECT_EQ(qzcrt_ftell(f), 11);
    qzcrt_fputws(L"+more", f);
    EXPECT_EQ(qzcrt_ftell(f), 16);
    ASSERT_EQ(qzcrt_fclose(f), 0);
    EXPECT_EQ(QZTEST::ReadFile(path), "old content+more");

    f = _wfopen(Wide(path).c_str(), L"wN, ccs=UTF-8");
    ASSERT_NE(f, nullptr);
    // The old content is cut off by the open itself, not by the first write.
    EXPECT_EQ(qzcrt_ftell(f), 0);
    qzcrt_fputws(L"new", f);
    ASSERT_EQ(qzcrt_fclose(f), 0);
    EXPECT_EQ(QZTEST::ReadFile(path), "new");
}

uid_t OtherUser() { return 12345; }

TEST(TraceFileTest, RefusesWhatCouldRedirectTheWrites) {
    QZTEST::TempDir dir;
    std::string target = dir / "target";
    QZTEST::WriteFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    QZTEST::WriteFile(dir / "linked", "keep");
    ASSERT_EQ(link((dir / "linked").c_str(), (dir / "second").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    struct Row {
        std::string name;
        int err;
    } rows[] = {
        {"link", ELOOP}, {"dangling", ELOOP}, {"second", EACCES},
        {"fifo", ENXIO}, {"folder", EISDIR},  {"missing/x", ENOENT},
    };
    // Both symbolic links make the exclusive create report EEXIST, and the second open then stops
    // at the link with ELOOP. A FIFO without a reader gives ENXIO because that open does not
    // block. The hard link opens, but its link count of 2 fails the check. A missing parent folder
    // fails at the first open, with no retry.
    for (const Row& r : rows) {
        errno = 0;
        EXPECT_EQ(_wfopen(Wide(dir / r.name).c_str(), L"w"), nullptr) << r.name;
        EXPECT_EQ(errno, r.err) << r.name;
    }
    EXPECT_EQ(QZTEST::ReadFile(target), "keep");
    EXPECT_EQ(QZTEST::ReadFile(dir / "linked"), "keep");
    // Creating through the dangling link would have made this file.
    EXPECT_EQ(SizeOf(dir / "nowhere"), -1);

    // A file of another user.
    QZTEST::WriteFile(dir / "theirs", "keep");
    {
        // The file really belongs to the test's user; changing the reported effective user is
        // enough to make the owner check fail without special rights.
        QZPLAT::ScopedSysCall other(&QZPLAT::g_sys.geteuid, &OtherUser);
        EXPECT_EQ(_wfopen(Wide(dir / "theirs").c_str(), L"a"), nullptr);
        EXPECT_EQ(errno, EACCES);
    }
    EXPECT_EQ(QZTEST::ReadFile(dir / "theirs"), "keep");
}

TEST(TraceFileTest, BadModes) {
    QZTEST::TempDir dir;
    std::wstring path = Wide(dir / "t.log");
    for (const wchar_t* mode :
         {L"r, ccs=UTF-8", L"rw", L"w+", L"x", L"", L"w, ccs=UTF-16LE", L"w, ccs=", L"wz", L"w, UTF-8"}) {
        errno = 0;
        EXPECT_EQ(_wfopen(path.c_str(), mode), nullptr) << QZPLAT::WideToUtf8(mode);
        EXPECT_EQ(errno, EINVAL) << QZPLAT::WideToUtf8(mode);
    }
    // The mode is parsed before the open, so a bad one leaves no file behind.
    EXPECT_EQ(SizeOf(dir / "t.log"), -1);
    EXPECT_EQ(_wfopen(nullptr, L"w"), nullptr);
    // The encoding name is compared in upper case and trailing spaces are skipped.
    QZCRT_FILE* f = _wfopen(path.c_str(), L"wt, ccs=utf-8 ");
    ASSERT_NE(f, nullptr);
    qzcrt_fclose(f);
}

// ENOSPC ends the write loop at once; EINTR would make it try again.
ssize_t FailWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

TEST(TraceFileTest, WriteFailures) {
    QZTEST::TempDir dir;
    QZCRT_FILE* f = _wfopen(Wide(dir / "t.log").c_str(), L"w");
    ASSERT_NE(f, nullptr);
    qzcrt_fputws(L"line", f);
    {
        QZPLAT::ScopedSysCall fail(&QZPLAT::g_sys.write, &FailWrite);
        errno = 0;
        EXPECT_EQ(qzcrt_fflush(f), EOF);
        EXPECT_EQ(errno, ENOSPC);
        // The failed flush has already dropped "line". This text only enters the buffer, so it is
        // the flush inside fclose that fails next, which is why the close must happen while the
        // replacement is in force.
        qzcrt_fputws(L"more", f);
        EXPECT_EQ(qzcrt_fclose(f), EOF);  // closed and freed all the same
    }
    EXPECT_EQ(SizeOf(dir / "t.log"), 0);
}

TEST(TraceFileTest, PositionBeyondThirtyTwoBits) {
    QZTEST::TempDir dir;
    std::string path = dir / "big.log";
    QZTEST::WriteFile(path, "");
    chmod(path.c_str(), 0600);
    // 3 * 2^30 is 3221225472, above INT32_MAX (2147483647), so only the 64-bit call can report it.
    // The shift is done in off_t because it would overflow an int.
    const off_t big = off_t{3} << 30;
    ASSERT_EQ(truncate(path.c_str(), big), 0);  // sparse
    QZCRT_FILE* f = _wfopen(Wide(path).c_str(), L"a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(_ftelli64(f), static_cast<int64_t>(big));
    EXPECT_EQ(qzcrt_ftell(f), -1);
    qzcrt_fclose(f);
}

}  // namespace
