// devcfg's file code under short transfers, EINTR and read errors (the faults of
// tests/doubles/io_faults), and the descriptors it leaves open: none.
#include "file_io.h"
#include "files.h"
#include "io_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using devcfg_base::Result;
using devcfg_tool::read_input;
using devcfg_tool::write_output;

// Every byte different from its neighbours, so that bytes written twice or skipped show.
std::string pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

std::string file_content(const std::string &path)
{
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return "(missing)";
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        out.append(chunk, n);
    }
    std::fclose(f);
    return out;
}

// The names of the open descriptors of this process.
std::string open_descriptors()
{
    std::string names;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) {
        return "(no /proc/self/fd)";
    }
    const int own = dirfd(d);
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) {
            names += std::string(e->d_name) + " ";
        }
    }
    closedir(d);
    return names;
}

// The names in a folder, sorted, each followed by a space.
std::string files_in(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return "(no folder)";
    }
    while (const dirent *e = readdir(d)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string &n : names) {
        out += n + " ";
    }
    return out;
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/devcfg-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        io_faults::disarm();
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char *name) const { return dir_ + "/" + name; }
    void put(const char *name, const std::string &bytes) const
    {
        FILE *f = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(std::fclose(f), 0);
    }

    std::string dir_;
};

// Short writes, EINTR between them: every byte lands once, in order, each call going on from
// the first byte not yet written.
TEST_F(FilesTest, WritesGoOnFromTheUnwrittenBytes)
{
    struct Case {
        size_t size;
        io_faults::Plan plan;
    };
    const Case cases[] = {
        {2048, {7, 0, -1, 0}},     // short writes only
        {2048, {0, 2, -1, 0}},     // EINTR first and on every second call
        {5000, {1000, 3, -1, 0}},  // both, and a last write shorter than the rest
        {1, {1, 2, -1, 0}},        // EINTR, then one byte
    };
    for (const Case &c : cases) {
        const std::string bytes = pattern(c.size);
        const int fd = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 3);
        io_faults::arm_writes(c.plan);
        const bool ok = file_io::write_all(fd, bytes.data(), bytes.size());
        const io_faults::Counts counts = io_faults::write_counts();
        io_faults::disarm();
        close(fd);
        EXPECT_TRUE(ok) << c.size << " bytes";
        EXPECT_EQ(file_content(path("out")), bytes) << c.size << " bytes, " << counts.calls << " calls";
        EXPECT_GT(counts.calls, 1) << "the double saw the writes";
    }
}

TEST_F(FilesTest, AFailedWriteReportsItsError)
{
    const int fd = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 3);
    io_faults::arm_writes({100, 0, 2, ENOSPC});
    const std::string bytes = pattern(2048);
    EXPECT_FALSE(file_io::write_all(fd, bytes.data(), bytes.size()));
    EXPECT_EQ(errno, ENOSPC);
    io_faults::disarm();
    close(fd);
}

// An output written through short writes and EINTR is whole; so is an input read through
// short reads and EINTR, to the limit and one byte past it.
TEST_F(FilesTest, OutputsAndInputsAreWholeUnderShortTransfersAndEintr)
{
    const std::string bytes = pattern(2048);
    io_faults::arm_writes({5, 3, -1, 0});
    const Result<> written = write_output(path("image.bin"), bytes.data(), bytes.size());
    ASSERT_TRUE(written.ok()) << written.error().message;
    io_faults::disarm();
    EXPECT_EQ(file_content(path("image.bin")), bytes);

    const io_faults::Plan read_plans[] = {{1, 0, -1, 0}, {0, 2, -1, 0}, {13, 3, -1, 0}};
    for (const io_faults::Plan &plan : read_plans) {
        io_faults::arm_reads(plan);
        const Result<std::string> in = read_input(path("image.bin"), 2048, "at most 2048");
        const io_faults::Counts counts = io_faults::read_counts();
        io_faults::disarm();
        ASSERT_TRUE(in.ok()) << in.error().message;
        EXPECT_EQ(*in, bytes);
        EXPECT_GT(counts.calls, 1) << "the double saw the reads";
    }
    put("long.bin", pattern(2049));
    io_faults::arm_reads({100, 2, -1, 0});
    const Result<std::string> in = read_input(path("long.bin"), 2048, "at most 2048");
    io_faults::disarm();
    ASSERT_FALSE(in.ok());
    EXPECT_EQ(in.error().message, path("long.bin") + ": more than 2048 bytes, at most 2048");
}

// A file output fails, with its reason, when a step of it fails: the sync of the new file, the
// rename over the old one. The old file is then as it was and no temporary
// file is left.
TEST_F(FilesTest, AFailedSyncOrRenameFailsTheOutput)
{
    const std::string old_bytes = pattern(100);
    const std::string bytes = pattern(2048);
    for (const io_faults::Call call : {io_faults::Call::fsync, io_faults::Call::rename}) {
        put("image.bin", old_bytes);
        io_faults::fail_next(call, EIO);
        const Result<> written = write_output(path("image.bin"), bytes.data(), bytes.size());
        io_faults::disarm();
        ASSERT_FALSE(written.ok()) << static_cast<int>(call);
        EXPECT_EQ(written.error().message, "cannot write " + path("image.bin") + ": Input/output error");
        EXPECT_EQ(written.error().code, EIO);
        EXPECT_EQ(file_content(path("image.bin")), old_bytes);
        EXPECT_EQ(files_in(dir_), "image.bin ");
    }
}

// A write that fails fails the output with the write's own errno; the old file stays and the
// temporary file goes.
TEST_F(FilesTest, AFailedWriteFailsTheOutputWithItsErrno)
{
    const std::string old_bytes = pattern(100);
    put("image.bin", old_bytes);
    const std::string bytes = pattern(2048);
    io_faults::arm_writes({100, 0, 2, ENOSPC});
    const Result<> written = write_output(path("image.bin"), bytes.data(), bytes.size());
    io_faults::disarm();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message, "cannot write " + path("image.bin") + ": No space left on device");
    EXPECT_EQ(written.error().code, ENOSPC);
    EXPECT_EQ(file_content(path("image.bin")), old_bytes);
    EXPECT_EQ(files_in(dir_), "image.bin ");
}

// A read gives the file's bytes alone: nothing of an earlier read is kept.
TEST_F(FilesTest, AnInputHoldsTheFileAlone)
{
    put("long.bin", pattern(4096));
    put("image.bin", pattern(2048));
    io_faults::arm_reads({700, 0, -1, 0});
    const Result<std::string> earlier = read_input(path("long.bin"), 2048, "at most 2048");
    const Result<std::string> in = read_input(path("image.bin"), 2048, "at most 2048");
    io_faults::disarm();
    EXPECT_FALSE(earlier.ok());
    ASSERT_TRUE(in.ok()) << in.error().message;
    EXPECT_EQ(*in, pattern(2048));
}

// A new file gets 0666 less the umask, as a file made by a redirection does.
TEST_F(FilesTest, ANewOutputHasTheModeOfTheUmask)
{
    const std::string bytes = pattern(2048);
    for (const mode_t mask : {022, 077, 002}) {
        const mode_t before = umask(mask);
        const std::string name = path(("new" + std::to_string(mask) + ".bin").c_str());
        const Result<> written = write_output(name, bytes.data(), bytes.size());
        EXPECT_TRUE(written.ok()) << written.error().message;
        umask(before);
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
    }
}

// A file that is replaced keeps its mode, every bit of it.
TEST_F(FilesTest, AReplacedOutputKeepsItsMode)
{
    const std::string bytes = pattern(2048);
    for (const mode_t mode : {0641, 0600, 0777}) {
        put("image.bin", pattern(100));
        ASSERT_EQ(chmod(path("image.bin").c_str(), mode), 0);
        const Result<> written = write_output(path("image.bin"), bytes.data(), bytes.size());
        EXPECT_TRUE(written.ok()) << written.error().message;
        struct stat st {};
        ASSERT_EQ(stat(path("image.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
}

// The longest name the folder takes is an output; one byte more is not. The length is the
// name's own, without the folder before it.
TEST_F(FilesTest, TheLongestNameOfTheFolderIsAnOutput)
{
    const long name_max = pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(name_max, 0);
    const std::string longest(static_cast<size_t>(name_max), 'n');
    EXPECT_TRUE(devcfg_tool::check_output(path(longest.c_str())).ok());
    EXPECT_FALSE(devcfg_tool::check_output(path((longest + "n").c_str())).ok());
}

TEST_F(FilesTest, AReadErrorFailsTheInputWithItsReason)
{
    put("image.bin", pattern(2048));
    io_faults::arm_reads({100, 0, 3, EIO});
    const Result<std::string> in = read_input(path("image.bin"), 2048, "at most 2048");
    io_faults::disarm();
    ASSERT_FALSE(in.ok());
    EXPECT_EQ(in.error().message, path("image.bin") + ": Input/output error");
    EXPECT_EQ(in.error().code, EIO);
}

// No path leaves a descriptor open: of the input, of the temporary file, of the folder that is
// synced after the rename.
TEST_F(FilesTest, NoDescriptorIsLeftOpen)
{
    put("image.bin", pattern(2048));
    ASSERT_EQ(mkdir(path("folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("image.bin", path("link").c_str()), 0);
    const std::string before = open_descriptors();
    const std::string bytes = pattern(2048);
    struct Step {
        const char *what;
        bool expected;
        bool done;
    };
    const Step steps[] = {
        {"write a new file", true, write_output(path("new.bin"), bytes.data(), bytes.size()).ok()},
        {"replace a file", true, write_output(path("image.bin"), bytes.data(), bytes.size()).ok()},
        {"refuse a folder", false, write_output(path("folder"), bytes.data(), bytes.size()).ok()},
        {"refuse a symlink", false, write_output(path("link"), bytes.data(), bytes.size()).ok()},
        {"fail in a missing folder", false, write_output(path("missing/x.bin"), bytes.data(), bytes.size()).ok()},
        {"read a file", true, read_input(path("image.bin"), 2048, "").ok()},
        {"refuse a folder as input", false, read_input(path("folder"), 2048, "").ok()},
        {"refuse a FIFO as input", false, read_input(path("fifo"), 2048, "").ok()},
        {"refuse a long input", false, read_input(path("image.bin"), 100, "").ok()},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.done, s.expected) << s.what;
    }
    EXPECT_EQ(open_descriptors(), before);
    io_faults::arm_writes({0, 0, 0, EIO});
    EXPECT_FALSE(write_output(path("failed.bin"), bytes.data(), bytes.size()).ok());
    io_faults::disarm();
    EXPECT_EQ(open_descriptors(), before) << "after a failed write";
}

}  // namespace
