// The dumper run directly: it dumps the process that started it (here the
// test itself), and refuses bad arguments and processes it may not dump
// with exit code 2, a message and no file.
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int c_nHangGuardSeconds = 60;

// Runs the dumper with its standard error on the returned output.
int RunDumper(const std::vector<std::string>& args, std::string* pstrOutput) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", QZ_DUMPER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    QZTEST::Child child = QZTEST::SpawnProgram(argv, false, true);
    const int nExit = child.WaitFor(c_nHangGuardSeconds);
    *pstrOutput = child.ReadAll();
    return nExit;
}

std::string Tid() { return std::to_string(gettid()); }

TEST(DumperTest, WritesACoreOfTheProcessThatStartedIt) {
    QZTEST::TempDir dir;
    const std::string strDump = dir / "~dumps/0xC0000005test.dmp";
    std::string strOutput;
    // The shell wrapper execs the dumper, so the test is its parent.
    ASSERT_EQ(RunDumper({Tid() + "*0", strDump, "-proj", "TRV", "--stp", "lab1"}, &strOutput), 0)
        << strOutput;
    struct stat st = {};
    ASSERT_EQ(stat(strDump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((dir / "~dumps").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Only the dump: the temporary name is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "~dumps"),
                            std::filesystem::directory_iterator()),
              1);

    const std::string strCore = QZTEST::ReadFile(strDump);
    ASSERT_GT(strCore.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr ehdr;
    std::memcpy(&ehdr, strCore.data(), sizeof ehdr);
    EXPECT_EQ(std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(ehdr.e_type, ET_CORE);
    EXPECT_EQ(ehdr.e_machine, EM_X86_64);
    ASSERT_GT(ehdr.e_phnum, 1);
    Elf64_Phdr note;
    std::memcpy(&note, strCore.data() + ehdr.e_phoff, sizeof note);
    ASSERT_EQ(note.p_type, PT_NOTE);
    // The first note is the status of the thread named on the command line.
    Elf64_Nhdr nhdr;
    std::memcpy(&nhdr, strCore.data() + note.p_offset, sizeof nhdr);
    EXPECT_EQ(nhdr.n_type, static_cast<Elf64_Word>(NT_PRSTATUS));
    std::vector<uint32_t> aTypes;
    for (size_t n = note.p_offset; n + sizeof nhdr <= note.p_offset + note.p_filesz;) {
        std::memcpy(&nhdr, strCore.data() + n, sizeof nhdr);
        aTypes.push_back(nhdr.n_type);
        n += sizeof nhdr + (nhdr.n_namesz + 3) / 4 * 4 + (nhdr.n_descsz + 3) / 4 * 4;
    }
    for (uint32_t nType : {NT_PRPSINFO, NT_AUXV, NT_FILE, NT_FPREGSET}) {
        EXPECT_NE(std::find(aTypes.begin(), aTypes.end(), nType), aTypes.end()) << nType;
    }
}

TEST(DumperTest, BadInputEndsWithExitCodeTwoAndNoFile) {
    // A process id that no longer exists: a child that has ended.
    const pid_t pidGone = fork();
    if (pidGone == 0) _exit(0);
    waitpid(pidGone, nullptr, 0);

    QZTEST::TempDir dir;
    const std::string strDump = dir / "~dumps/x.dmp";
    struct Row {
        std::vector<std::string> args;
        std::string strMessage;
    };
    const Row aRows[] = {
        {{}, "qzdumper: usage: "},
        {{"12x*0", strDump, "-proj", "TRV"}, "qzdumper: usage: "},
        {{Tid() + "*0", strDump, "TRV"}, "qzdumper: usage: "},
        {{Tid() + "*0", strDump, "-proj", "TRV", "--extra"}, "qzdumper: usage: "},
        {{"1*0", strDump, "-proj", "TRV"},
         "qzdumper: thread 1 is not a thread of the process that started the dumper"},
        {{std::to_string(pidGone) + "*0", strDump, "-proj", "TRV"},
         "qzdumper: thread " + std::to_string(pidGone) + " does not exist"},
    };
    for (const Row& row : aRows) {
        std::string strOutput;
        EXPECT_EQ(RunDumper(row.args, &strOutput), 2) << strOutput;
        EXPECT_EQ(strOutput.rfind(row.strMessage, 0), 0u) << strOutput;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "~dumps"));
}

}  // namespace
