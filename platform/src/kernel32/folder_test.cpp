/*
 * Runs the Win32 attribute, folder and search calls, and the descriptor-relative walk, against
 * real files in temporary folders and compares results and last-error codes with literal numbers.
 * Fixtures lay out the objects, and most tests then step through a table of rows; in the create,
 * remove and walk tables later rows depend on what earlier ones created or deleted. Modes and
 * contents are checked with plain POSIX calls or the test helpers, so a wrong answer of the layer
 * cannot confirm itself. The last two tests repeat calls under another user, because root passes
 * most permission checks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "file_test_util.h"
#include "platform/fsext.h"
#include "platform/syscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace QZFILETEST;

// Gives a link's own mode, not its target's. A failed lstat yields 0, which differs from the modes
// expected below, so a vanished file fails the comparison.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder with one object of each kind.
struct Zoo {
    QZTEST::TempDir dir;
    Zoo() {
        QZTEST::WriteFile(dir / "file", "x");
        QZTEST::WriteFile(dir / "ro", "x");
        // The mode is set after the content is written; 0444 has no write bit, which is what makes
        // the file read-only to the layer.
        chmod((dir / "ro").c_str(), 0444);
        mkdir((dir / "sub").c_str(), 0755);
        // Link targets are relative, so they resolve inside the temporary folder. "nowhere" does
        // not exist, which leaves the third link without a target to take the directory flag from.
        symlink("sub", (dir / "dirlink").c_str());
        symlink("file", (dir / "filelink").c_str());
        symlink("nowhere", (dir / "dangling").c_str());
        mkfifo((dir / "fifo").c_str(), 0600);
    }
};

// The three failing rows separate the missing cases: "missing" lacks only its last component and
// gives 2, while "none/x" lacks its parent and "file/x" has a parent that is no folder, so both
// give 3.
TEST(AttributesTest, FromLstat) {
    Zoo zoo;
    struct Row {
        const char* name;
        DWORD dwAttributes;  // INVALID_FILE_ATTRIBUTES: dwError
        DWORD dwError;
    } rows[] = {
        {"file", FILE_ATTRIBUTE_NORMAL, 0},
        {"ro", FILE_ATTRIBUTE_READONLY, 0},
        {"sub", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"dirlink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
        {"filelink", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"dangling", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"fifo", FILE_ATTRIBUTE_DEVICE, 0},
        {"missing", INVALID_FILE_ATTRIBUTES, 2},
        {"none/x", INVALID_FILE_ATTRIBUTES, 3},
        {"file/x", INVALID_FILE_ATTRIBUTES, 3},
    };
    for (const Row& r : rows) {
        // Cleared so that an error left by the previous row cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(W(zoo.dir / r.name).c_str()), r.dwAttributes) << r.name;
        if (r.dwAttributes == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(GetLastError(), r.dwError) << r.name;
        }
    }
}

TEST(AttributesTest, ReadOnlyIsTheWriteBits) {
    Zoo zoo;
    std::wstring file = W(zoo.dir / "file");
    // Setting the mode explicitly makes the start independent of the umask. Setting read-only
    // clears 0222, so 0664 becomes 0444; clearing it adds only 0200, so 0444 becomes 0644 and the
    // group does not get its write bit back.
    chmod((zoo.dir / "file").c_str(), 0664);
    EXPECT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ModeOf(zoo.dir / "file"), 0444u);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(ModeOf(zoo.dir / "file"), 0644u);  // the owner's write bit only
    // Through a link nothing changes, neither the link nor its target.
    chmod((zoo.dir / "file").c_str(), 0444);
    // The open refuses the link with ELOOP, which counts as success. The target starts at 0444
    // because a change that did follow the link would then show up as 0644.
    EXPECT_TRUE(SetFileAttributesW(W(zoo.dir / "filelink").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(ModeOf(zoo.dir / "file"), 0444u);
    // Folders and devices have no read-only attribute to change.
    EXPECT_TRUE(SetFileAttributesW(W(zoo.dir / "sub").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ModeOf(zoo.dir / "sub"), 0755u);
    // Opening a FIFO for reading could wait for a writer; the call opens it without blocking, sees
    // that it is not a regular file and leaves the mode alone.
    EXPECT_TRUE(SetFileAttributesW(W(zoo.dir / "fifo").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(SetFileAttributesW(W(zoo.dir / "missing").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), 2u);
}

// Row order matters: "new" is created, then removed, and the second removal finds it missing and
// gives 2. A removal aimed at a link deletes the link, even one that points to a file or to
// nothing.
TEST(FolderTest, CreateAndRemove) {
    Zoo zoo;
    struct Row {
        BOOL (*call)(const std::wstring&);
        const char* name;
        DWORD dwError;  // 0: success
    } rows[] = {
        {[](const std::wstring& p) { return CreateDirectoryW(p.c_str(), nullptr); }, "new", 0},
        {[](const std::wstring& p) { return CreateDirectoryW(p.c_str(), nullptr); }, "sub", 183},
        {[](const std::wstring& p) { return CreateDirectoryW(p.c_str(), nullptr); }, "file", 183},
        {[](const std::wstring& p) { return CreateDirectoryW(p.c_str(), nullptr); }, "a/b", 3},
        {[](const std::wstring& p) { return CreateDirectoryW(p.c_str(), nullptr); }, "file/b", 3},
        {[](const std::wstring& p) { return RemoveDirectoryW(p.c_str()); }, "new", 0},
        {[](const std::wstring& p) { return RemoveDirectoryW(p.c_str()); }, "new", 2},
        {[](const std::wstring& p) { return RemoveDirectoryW(p.c_str()); }, "a/b", 3},
        {[](const std::wstring& p) { return RemoveDirectoryW(p.c_str()); }, "file", 267},
        {[](const std::wstring& p) { return RemoveDirectoryW(p.c_str()); }, "fifo", 267},
        {[](const std::wstring& p) { return RemoveDirectoryW(p.c_str()); }, "dirlink", 0},
        {[](const std::wstring& p) { return RemoveDirectoryW(p.c_str()); }, "filelink", 0},
        {[](const std::wstring& p) { return RemoveDirectoryW(p.c_str()); }, "dangling", 0},
    };
    // Makes "sub" non-empty before the rows run. Its content shows afterwards that removing
    // "dirlink" did not reach the target, and it is also why removing "sub" itself ends in 145.
    QZTEST::WriteFile(zoo.dir / "sub/inner", "keep");
    for (const Row& r : rows) {
        SetLastError(0);
        BOOL bOk = r.call(W(zoo.dir / r.name));
        EXPECT_EQ(bOk ? 0u : GetLastError(), r.dwError) << r.name;
    }
    // The links went as links: their targets stayed.
    EXPECT_EQ(QZTEST::ReadFile(zoo.dir / "sub/inner"), "keep");
    EXPECT_EQ(QZTEST::ReadFile(zoo.dir / "file"), "x");
    EXPECT_FALSE(RemoveDirectoryW(W(zoo.dir / "sub").c_str()));
    EXPECT_EQ(GetLastError(), 145u);
}

// Collects the names in the order delivered, with their attributes when pAttrs is given. A search
// that cannot start returns an empty list, so the tests that care about the reason call
// FindFirstFileW themselves.
std::vector<std::wstring> List(const std::string& pattern, std::vector<DWORD>* pAttrs = nullptr) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(W(pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    // The first entry already arrives with FindFirstFileW, hence the test at the end of the loop.
    do {
        names.push_back(data.cFileName);
        if (pAttrs) pAttrs->push_back(data.dwFileAttributes);
    } while (FindNextFileW(h, &data));
    // The loop also stops on a real error, so the code must be 18, no more files. It is read
    // before FindClose, which could change it.
    EXPECT_EQ(GetLastError(), 18u);
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST(ListingTest, OrderMasksAndKinds) {
    QZTEST::TempDir dir;
    // "A.TXT" and "a.txt" are two files here, so the test needs a file system that tells case
    // apart. The last name is UTF-8 for two accented letters around a "t".
    for (const char* name :
         {"b.txt", "A.TXT", "a.txt", "c.cvloc", "B.CVLOC", "_x", "\xC3\xA9t\xC3\xA9"}) {
        QZTEST::WriteFile(dir / name, "12345");
    }
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);  // listing it must not block
    std::vector<DWORD> attrs;
    std::vector<std::wstring> all = List(dir / "*", &attrs);
    // '.' and '..' first, then upper-cased names in UTF-16 order, ties by
    // the name itself ("A.TXT" before "a.txt").
    std::vector<std::wstring> expected = {L".",       L"..",           L"A.TXT",   L"a.txt",
                                          L"B.CVLOC", L"b.txt",        L"c.cvloc", L"pipe",
                                          L"_x",      L"\u00E9t\u00E9"};
    EXPECT_EQ(all, expected);
    ASSERT_EQ(attrs.size(), expected.size());
    // Positions follow the expected order: 0 is ".", 2 is "A.TXT" and 7 is "pipe".
    EXPECT_EQ(attrs[0], FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(attrs[2], FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(attrs[7], FILE_ATTRIBUTE_DEVICE);

    // A mask is upper-cased before matching, so "?.TxT" finds both cases. "*." matches "." and
    // ".." directly because they end in a dot; "pipe" has no dot and matches on the second try,
    // with the mask cut to "*". "*.*" is replaced by "*", so names without a dot are listed too.
    struct Row {
        const char* mask;
        std::vector<std::wstring> names;
    } rows[] = {
        {"*.cvloc", {L"B.CVLOC", L"c.cvloc"}},
        {"?.TxT", {L"A.TXT", L"a.txt", L"b.txt"}},
        {"*.*", expected},
        {"*.", {L".", L"..", L"pipe", L"_x", L"\u00E9t\u00E9"}},  // no extension
        {"_?.", {L"_x"}},
        {"*T*", {L"A.TXT", L"a.txt", L"b.txt", L"\u00E9t\u00E9"}},
        {"\xC3\x89*", {L"\u00E9t\u00E9"}},  // upper-cased beyond ASCII
        {"a.txt", {L"A.TXT", L"a.txt"}},
        {"*.none", {}},
    };
    for (const Row& r : rows) EXPECT_EQ(List(dir / r.mask), r.names) << r.mask;

    // Sizes and times of an entry.
    WIN32_FIND_DATAW data;
    // A mask without wildcards selects a single entry here, so the first FindNextFileW already
    // reports the end.
    HANDLE h = FindFirstFileW(W(dir / "b.txt").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // File times count 100 ns units from 1601. Even 1970 is 116444736000000000, whose high half is
    // 27111902, so 0 here would mean that the time was never filled in.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_FALSE(FindNextFileW(h, &data));
    EXPECT_EQ(GetLastError(), 18u);
    EXPECT_TRUE(FindClose(h));
    // The first close unregistered the handle, so the second no longer finds it and gives 6.
    EXPECT_FALSE(FindClose(h));
    EXPECT_EQ(GetLastError(), 6u);
}

// Only the entries a mask matches are looked at: listing a few names in a
// large folder (a program's own in /usr/bin) costs no look-up per entry.
TEST(ListingTest, OnlyMatchingEntriesAreLookedAt) {
    QZTEST::TempDir dir;
    for (int i = 0; i < 50; ++i) QZTEST::WriteFile(dir / ("other" + std::to_string(i)), "");
    QZTEST::WriteFile(dir / "one.stp", "");
    QZTEST::WriteFile(dir / "TWO.STP", "");
    // Static because a lambda that converts to a plain function pointer cannot capture a local.
    // The separate reset keeps a repeated run in the same process from starting with the old
    // count.
    static int s_nLookups = 0;
    s_nLookups = 0;
    QZPLAT::ScopedSysCall<int (*)(int, const char*, struct stat*, int)> fstatat(
        &QZPLAT::g_sys.fstatat, [](int fd, const char* path, struct stat* st, int flags) {
            ++s_nLookups;
            return ::fstatat(fd, path, st, flags);
        });
    EXPECT_EQ(List(dir / "*.stp"), (std::vector<std::wstring>{L"one.stp", L"TWO.STP"}));
    // The folder holds 52 files plus "." and "..", but the mask is applied before fstatat. The two
    // matches are regular files and cost one call each; a link would cost a second one for its
    // target.
    EXPECT_EQ(s_nLookups, 2);
}

TEST(ListingTest, Failures) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "file", "");
    // "*.none" matches not even "." or "..", and the empty last component leaves an empty mask;
    // both give 2. In the other rows the folder part cannot be opened as a folder, which gives 3.
    struct Row {
        std::string pattern;
        DWORD dwError;
    } rows[] = {
        {dir / "*.none", 2},
        {dir / "", 2},
        {dir / "missing/*", 3},
        {dir / "file/*", 3},
    };
    WIN32_FIND_DATAW data;
    for (const Row& r : rows) {
        EXPECT_EQ(FindFirstFileW(W(r.pattern).c_str(), &data), INVALID_HANDLE_VALUE) << r.pattern;
        EXPECT_EQ(GetLastError(), r.dwError) << r.pattern;
    }
}

TEST(ListingTest, InvalidUtf8NamesAreListedAndRemovedByTheWalk) {
    QZTEST::TempDir dir;
    std::string bad = "bad\xFF\xFEname";
    QZTEST::WriteFile(dir / bad, "x");
    // Each of the two bad bytes becomes U+FFFD, so the wide name no longer tells which bytes the
    // file name had.
    EXPECT_EQ(List(dir / "bad*"), std::vector<std::wstring>{L"bad\uFFFD\uFFFDname"});

    std::unique_ptr<QZPLAT::FsDir> pDir = QZPLAT::FsDir::Open(W(dir.path()).c_str());
    ASSERT_TRUE(pDir);
    std::vector<QZPLAT::FsDirEntry> entries;
    ASSERT_TRUE(pDir->List(&entries));
    // The walk leaves out "." and "..", unlike a search, so the one file is the whole list.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].strName, bad);
    EXPECT_EQ(entries[0].wstrName, L"bad\uFFFD\uFFFDname");
    // Removal takes the byte name; the wide one could not be turned back into it.
    EXPECT_TRUE(pDir->RemoveFile(entries[0].strName));
    EXPECT_NE(access((dir / bad).c_str(), F_OK), 0);
}

TEST(WalkTest, RelativeToTheFolderWithoutFollowingLinks) {
    Zoo zoo;
    QZTEST::WriteFile(zoo.dir / "sub/inner", "keep");
    std::unique_ptr<QZPLAT::FsDir> pDir = QZPLAT::FsDir::Open(W(zoo.dir.path()).c_str());
    ASSERT_TRUE(pDir);
    std::vector<QZPLAT::FsDirEntry> entries;
    ASSERT_TRUE(pDir->List(&entries));
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.strName);
    EXPECT_EQ(names, (std::vector<std::string>{"dangling", "dirlink", "fifo", "file", "filelink",
                                               "ro", "sub"}));
    EXPECT_EQ(entries[1].dwAttributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    // List clears the vector and opens the folder afresh, so the count is 7 again, neither 14 from
    // appending nor 0 from a read position left at the end.
    ASSERT_TRUE(pDir->List(&entries));  // a second listing reads it again
    EXPECT_EQ(entries.size(), 7u);

    // Links are not entered; files are not folders.
    EXPECT_FALSE(pDir->OpenChild("dirlink"));
    EXPECT_EQ(GetLastError(), 1921u);
    EXPECT_FALSE(pDir->OpenChild("file"));
    EXPECT_EQ(GetLastError(), 267u);
    // A name containing a slash is refused before any system call, so 123 comes back whether or
    // not the path exists.
    EXPECT_FALSE(pDir->OpenChild("../x"));
    EXPECT_EQ(GetLastError(), 123u);
    EXPECT_FALSE(QZPLAT::FsDir::Open(W(zoo.dir / "dirlink").c_str()));
    EXPECT_EQ(GetLastError(), 1921u);

    // Attributes, read-only clearing and removal relative to the folder.
    EXPECT_EQ(pDir->GetAttributes("ro"), FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(pDir->SetAttributes("ro", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(pDir->GetAttributes("ro"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(pDir->GetAttributes("missing"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), 2u);
    // This handle does not share deletion, which is what makes the removal fail with 32. It must
    // be closed before the table below, whose first row expects the same removal to succeed.
    HANDLE h = Open(zoo.dir / "file", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(pDir->RemoveFile("file"));  // the share check applies
    EXPECT_EQ(GetLastError(), 32u);
    CloseHandle(h);
    // The rows consume the folder in order. "sub" survives both attempts, as a file with 5 and as
    // a non-empty folder with 145; "fifo" is refused as a folder with 267 and then goes as a file.
    struct Row {
        const char* name;
        bool bDir;
        DWORD dwError;
    } rows[] = {
        {"file", false, 0},    {"ro", false, 0},       {"sub", false, 5},   {"sub", true, 145},
        {"dirlink", true, 0},  {"filelink", false, 0}, {"fifo", true, 267}, {"fifo", false, 0},
        {"dangling", true, 0}, {"missing", false, 2},
    };
    for (const Row& r : rows) {
        BOOL bOk = r.bDir ? pDir->RemoveDir(r.name) : pDir->RemoveFile(r.name);
        EXPECT_EQ(bOk ? 0u : GetLastError(), r.dwError) << r.name << " " << r.bDir;
    }
    std::unique_ptr<QZPLAT::FsDir> pSub = pDir->OpenChild("sub");
    ASSERT_TRUE(pSub);
    // "inner" is still there to remove, so deleting "dirlink" left its target's content alone.
    // Only now is "sub" empty enough for RemoveDir, even though pSub still holds it open.
    EXPECT_TRUE(pSub->RemoveFile("inner"));
    EXPECT_TRUE(pDir->RemoveDir("sub"));
    ASSERT_TRUE(pDir->List(&entries));
    EXPECT_TRUE(entries.empty());
}

// A folder others may enter, with a file only its owner may read and one
// everybody may read.
struct OwnerFiles {
    QZTEST::TempDir dir;
    OwnerFiles() {
        // Others must be able to enter the folder; otherwise the lookups would already fail with 5
        // there, and the modes of the files would go untested.
        chmod(dir.path().c_str(), 0755);
        QZTEST::WriteFile(dir / "private", "secret");
        chmod((dir / "private").c_str(), 0600);
        QZTEST::WriteFile(dir / "public", "data");
        chmod((dir / "public").c_str(), 0644);
    }
};

TEST(PermissionTest, FailuresForAnotherUser) {
    OwnerFiles files;
    const QZTEST::TempDir& dir = files.dir;
    // Mode 0700 keeps the other user from opening it for a listing.
    mkdir((dir / "closed").c_str(), 0700);
    int rc = QZTEST::RunAsNobody([&] {
        struct Row {
            const char* what;
            bool bOk;
            DWORD dwError;
        };
        auto path = [&](const char* n) { return W(dir / n); };
        // Sharing deletion keeps this handle from turning the delete below into a sharing
        // violation, 32, where the permission error 5 is expected.
        HANDLE hPublic =
            Open(dir / "public", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
        WIN32_FIND_DATAW data;
        // Braced initializers are evaluated left to right, so each GetLastError runs right after
        // the call in its own row. Moving the pair into ordinary function arguments would lose
        // that order.
        Row rows[] = {
            {"open private",
             Open(dir / "private", GENERIC_READ, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE,
             GetLastError()},
            {"create in folder",
             Open(dir / "new", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW) != INVALID_HANDLE_VALUE,
             GetLastError()},
            {"write public",
             Open(dir / "public", GENERIC_WRITE, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE,
             GetLastError()},
            {"delete public", DeleteFileW(path("public").c_str()) != FALSE, GetLastError()},
            {"make folder", CreateDirectoryW(path("sub").c_str(), nullptr) != FALSE,
             GetLastError()},
            {"remove folder", RemoveDirectoryW(path("closed").c_str()) != FALSE, GetLastError()},
            {"list closed", FindFirstFileW(path("closed/*").c_str(), &data) != INVALID_HANDLE_VALUE,
             GetLastError()},
            {"set attributes",
             SetFileAttributesW(path("public").c_str(), FILE_ATTRIBUTE_READONLY) != FALSE,
             GetLastError()},
            {"access write",
             QZPLAT::CheckEffectiveAccess(path("public").c_str(), GENERIC_WRITE) != FALSE,
             GetLastError()},
            {"mapping read-write",
             CreateFileMappingW(hPublic, nullptr, PAGE_READWRITE, 0, 0, nullptr) != nullptr,
             GetLastError()},
        };
        int nFailures = 0;
        for (const Row& r : rows) {
            // A row passes only if the call failed and the code is 5, access denied; failing for
            // some other reason counts too. The total is returned and must be 0.
            if (r.bOk || r.dwError != 5) {
                fprintf(stderr, "%s: ok=%d error=%u\n", r.what, r.bOk, r.dwError);
                ++nFailures;
            }
        }
        // What the user may do still works.
        if (!QZPLAT::CheckEffectiveAccess(path("public").c_str(), GENERIC_READ)) ++nFailures;
        if (hPublic == INVALID_HANDLE_VALUE || ReadRest(hPublic) != "data") ++nFailures;
        return nFailures;
    });
    EXPECT_EQ(rc, 0);
}

// The access check asks for the effective user, not the real one: a
// process whose effective user is 65534 while its real user is root is
// refused what only root may read.
TEST(AccessCheckTest, EffectiveUserAndMissingPaths) {
    OwnerFiles files;
    const QZTEST::TempDir& dir = files.dir;
    // An access of 0 asks only whether the path exists. The missing paths give 2 or 3 by the same
    // rule as the attribute calls.
    struct Row {
        const char* name;
        DWORD dwAccess;
        DWORD dwError;  // 0: allowed
    } rows[] = {
        {"public", 0, 0},
        {"public", GENERIC_READ, 0},
        {"missing", 0, 2},
        {"none/x", GENERIC_READ, 3},
    };
    for (const Row& r : rows) {
        SetLastError(0);
        BOOL bOk = QZPLAT::CheckEffectiveAccess(W(dir / r.name).c_str(), r.dwAccess);
        EXPECT_EQ(bOk ? 0u : GetLastError(), r.dwError) << r.name;
    }
    if (geteuid() != 0) GTEST_SKIP() << "needs root to change the effective user alone";
    QZTEST::Child child = QZTEST::ForkChild([&] {
        // The group is changed first, because once the effective user is no longer root the
        // process may not switch to that group. The values 98 and 97 mark a failed setup, apart
        // from the count of failed checks.
        if (setegid(65534) != 0 || seteuid(65534) != 0) return 98;
        // Plain access() judges by the real user, so root can still read the private file. This
        // proves that the two identities differ and that the refusal below comes from the
        // effective one.
        if (getuid() != 0 || access((dir / "private").c_str(), R_OK) != 0) return 97;
        int nFailures = 0;
        if (QZPLAT::CheckEffectiveAccess(W(dir / "private").c_str(), GENERIC_READ) ||
            GetLastError() != 5) {
            ++nFailures;
        }
        // Mode 0644 gives others reading but not writing, so the same file must be refused here
        // and allowed in the next check.
        if (QZPLAT::CheckEffectiveAccess(W(dir / "public").c_str(), GENERIC_WRITE) ||
            GetLastError() != 5) {
            ++nFailures;
        }
        if (!QZPLAT::CheckEffectiveAccess(W(dir / "public").c_str(), GENERIC_READ)) ++nFailures;
        return nFailures;
    });
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
