// The system seam: what the core relies on from the operating system, on every system it
// builds for (the Windows build runs these under Wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "fakes.h"
#include "system/Files.h"
#include "system/InstanceLock.h"
#include "system/LocalTime.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace sys = kx::sys;

namespace {

std::string Slurp(const std::string& utf8Path) {
    std::string text;
    if (std::FILE* f = sys::OpenFile(utf8Path, "rb")) {
        char chunk[256];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

bool Spill(const std::string& utf8Path, const std::string& text) {
    std::FILE* f = sys::OpenFile(utf8Path, "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

TEST(SystemLocalTime, IsTheInverseOfMktime) {
    // Across the year, so that daylight saving (where the zone has it) is on and off.
    for (const std::time_t t : {std::time_t{86400}, std::time_t{1700000000},
                                std::time_t{1719792000}, std::time_t{1735689599}}) {
        std::tm local = sys::LocalTime(t);
        EXPECT_EQ(std::mktime(&local), t) << t;
    }
    const std::tm now = sys::LocalNow();
    EXPECT_GE(now.tm_year, 124);
}

// File names outside ASCII reach the file system as the same characters: a Windows build
// that passed the UTF-8 bytes to the narrow C library would create a differently named file
// (or none) and could not find it again through std::filesystem.
TEST(SystemFiles, Utf8NamesReachTheFileSystemUnchanged) {
    kxtest::TempDir dir;
    const std::string folder = sys::Utf8FromPath(dir.path());
    for (const char* name : {"plain.bin", "Prüfung.hex", "烧录-工程.pkb", "Ωmega ☃.s19"}) {
        const std::string path = folder + "/" + name;
        ASSERT_TRUE(Spill(path, name)) << name;
        EXPECT_TRUE(fs::exists(sys::PathFromUtf8(path))) << name;
        EXPECT_EQ(Slurp(path), name);
        EXPECT_EQ(sys::Utf8FromPath(sys::PathFromUtf8(path).filename()), name);
    }
    int listed = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = sys::Utf8FromPath(entry.path().filename());
        EXPECT_EQ(Slurp(folder + "/" + name), name);
        ++listed;
    }
    EXPECT_EQ(listed, 4);
}

TEST(SystemFiles, MoveFileReplacingSwapsInTheNewFileWhole) {
    kxtest::TempDir dir;
    const std::string folder = sys::Utf8FromPath(dir.path());
    const std::string target = folder + "/Log 日志.txt";
    const std::string fresh = target + ".kxtmp";

    // Over an existing file (a plain rename refuses this on Windows) and onto a new name.
    ASSERT_TRUE(Spill(target, "old contents, longer than the new"));
    ASSERT_TRUE(Spill(fresh, "new"));
    EXPECT_FALSE(sys::MoveFileReplacing(fresh, target));
    EXPECT_EQ(Slurp(target), "new");
    EXPECT_FALSE(fs::exists(sys::PathFromUtf8(fresh)));

    ASSERT_TRUE(Spill(fresh, "first"));
    EXPECT_FALSE(sys::MoveFileReplacing(fresh, folder + "/new.txt"));
    EXPECT_EQ(Slurp(folder + "/new.txt"), "first");

    // A folder in the way: an error, and both stay as they were.
    fs::create_directory(sys::PathFromUtf8(folder + "/taken"));
    ASSERT_TRUE(Spill(fresh, "kept"));
    EXPECT_TRUE(sys::MoveFileReplacing(fresh, folder + "/taken"));
    EXPECT_EQ(Slurp(fresh), "kept");
    EXPECT_TRUE(fs::is_directory(sys::PathFromUtf8(folder + "/taken")));

    // Nothing to move.
    EXPECT_TRUE(sys::MoveFileReplacing(folder + "/missing", target));
    EXPECT_EQ(Slurp(target), "new");
}

// A whole-file write replaces what a link leads to, in that file's folder, and leaves the link;
// it never replaces a folder; and two spellings of one file are the same file.
TEST(SystemFiles, WriteWholeFileKeepsLinksAndFolders) {
    kxtest::TempDir dir;
    const std::string folder = sys::Utf8FromPath(dir.path());
    fs::create_directory(sys::PathFromUtf8(folder + "/other"));
    const std::string target = folder + "/other/target 目标.json";
    ASSERT_TRUE(Spill(target, "old"));

    EXPECT_FALSE(sys::WriteWholeFile(folder + "/plain.json", "plain"));
    EXPECT_EQ(Slurp(folder + "/plain.json"), "plain");
    EXPECT_FALSE(sys::WriteWholeFile(folder + "/plain.json", "again"));
    EXPECT_EQ(Slurp(folder + "/plain.json"), "again");

    std::error_code ec;
    fs::create_symlink(sys::PathFromUtf8(target), sys::PathFromUtf8(folder + "/link.json"), ec);
    if (!ec) {
        EXPECT_FALSE(sys::WriteWholeFile(folder + "/link.json", "new"));
        EXPECT_TRUE(fs::is_symlink(sys::PathFromUtf8(folder + "/link.json")));
        EXPECT_EQ(Slurp(target), "new");
        EXPECT_TRUE(sys::SameFile(folder + "/link.json", target));
        // A link that leads to no file yet: the file is made where it leads.
        fs::create_symlink("other/later.json", sys::PathFromUtf8(folder + "/dangling.json"), ec);
        EXPECT_FALSE(sys::WriteWholeFile(folder + "/dangling.json", "later"));
        EXPECT_TRUE(fs::is_symlink(sys::PathFromUtf8(folder + "/dangling.json")));
        EXPECT_EQ(Slurp(folder + "/other/later.json"), "later");
    }
    EXPECT_TRUE(sys::SameFile(folder + "/other/../plain.json", folder + "/plain.json"));
    EXPECT_FALSE(sys::SameFile(folder + "/plain.json", target));
    EXPECT_FALSE(sys::SameFile(folder + "/missing.json", folder + "/missing.json"));

    EXPECT_TRUE(sys::WriteWholeFile(folder + "/other", "x"));
    EXPECT_TRUE(fs::is_directory(sys::PathFromUtf8(folder + "/other")));
    EXPECT_TRUE(sys::WriteWholeFile(folder + "/no/such/folder.json", "x"));
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(sys::Utf8FromPath(entry.path().filename()).find(".kxtmp"), std::string::npos);
}

TEST(SystemFiles, TemporaryDirectoriesAreNewAndEmpty) {
    std::error_code ec;
    const std::string a = sys::MakeTemporaryDirectory("kxtest-", ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string b = sys::MakeTemporaryDirectory("kxtest-", ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_NE(a, b);
    for (const std::string& dir : {a, b}) {
        const fs::path path = sys::PathFromUtf8(dir);
        EXPECT_TRUE(fs::is_directory(path)) << dir;
        EXPECT_TRUE(fs::is_empty(path)) << dir;
        EXPECT_EQ(sys::Utf8FromPath(path.filename()).rfind("kxtest-", 0), 0u) << dir;
        fs::remove_all(path, ec);
    }
    EXPECT_GT(sys::ProcessId(), 0u);
}

// One program per start directory: a second lock on the folder is refused and learns who holds
// it, until the holder lets go; a folder that cannot hold the lock file says why.
TEST(SystemInstanceLock, OneHolderPerFolder) {
    using Lock = kx::system::InstanceLock;
    kxtest::TempDir dir;
    const fs::path other = dir.path() / "other";
    fs::create_directories(other);

    Lock first;
    EXPECT_EQ(first.Acquire(dir.path()), Lock::State::Held);
    EXPECT_TRUE(fs::exists(dir.path() / kx::system::kInstanceLockFileName));
    Lock second;
    EXPECT_EQ(second.Acquire(dir.path()), Lock::State::Taken);
    EXPECT_EQ(second.HolderId(), sys::ProcessId());
    Lock elsewhere;
    EXPECT_EQ(elsewhere.Acquire(other), Lock::State::Held) << "another folder is free";

    first.Release();
    EXPECT_EQ(first.Current(), Lock::State::Unlocked);
    EXPECT_EQ(second.Acquire(dir.path()), Lock::State::Held) << "the file left behind is no lock";
    EXPECT_EQ(first.Acquire(dir.path()), Lock::State::Taken);
    {
        Lock scoped;
        second.Release();
        EXPECT_EQ(scoped.Acquire(dir.path()), Lock::State::Held);
    }
    EXPECT_EQ(first.Acquire(dir.path()), Lock::State::Held) << "released with its owner";

    Lock nowhere;
    EXPECT_EQ(nowhere.Acquire(dir.path() / "missing"), Lock::State::Failed);
    EXPECT_FALSE(nowhere.Why().empty());
}

#ifndef _WIN32
// A holder that is killed (no chance to clean up) leaves its lock file, and the folder is free.
TEST(SystemInstanceLock, KilledHolderLeavesTheFolderFree) {
    using Lock = kx::system::InstanceLock;
    kxtest::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        Lock held;
        const char state = held.Acquire(dir.path()) == Lock::State::Held ? 'H' : 'F';
        if (::write(ready[1], &state, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char state = 0;
    const bool told = ::read(ready[0], &state, 1) == 1;
    ::close(ready[0]);
    Lock mine;
    const Lock::State whileAlive = mine.Acquire(dir.path());
    const unsigned long holder = mine.HolderId();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(told);
    EXPECT_EQ(state, 'H');
    EXPECT_EQ(whileAlive, Lock::State::Taken);
    EXPECT_EQ(holder, static_cast<unsigned long>(child));
    EXPECT_TRUE(fs::exists(dir.path() / kx::system::kInstanceLockFileName));
    EXPECT_EQ(mine.Acquire(dir.path()), Lock::State::Held);
}
#endif
