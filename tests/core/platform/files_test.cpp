#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "core/platform/file_lock.hpp"
#include "core/platform/whole_file.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using test::Sandbox;

TEST(OsError, RealFailuresGetTheirNumbers) {
    const Sandbox home;
    home.run_unprivileged([&] {
        ::chmod(home.write("secret", "").c_str(), 0);
        const std::vector<std::pair<std::string, OsError>> cases = {
            {"missing", 2},    {"no/folder", 3}, {"secret/x", 3}, {"secret", 5}, {std::string(300, 'n'), 206},
            {{"a\0b", 3}, 123}};
        for (const auto& [name, code] : cases) {
            EXPECT_FALSE(read_file(home.path(name)));
            EXPECT_EQ(last_os_error(), code) << name;
        }
    });
    EXPECT_EQ(write_all(Descriptor::open("/dev/full", O_WRONLY).get(), bytes_of("x")), 112U);
    EXPECT_EQ(os_error_message(os_error_from_errno(ELOOP)), "Too many levels of symbolic links");
}

// What a write meets on a full, limited or closed volume: each failure keeps its own words, and only those for want
// of room count as such.
TEST(OsError, WriteFailuresKeepTheirOwnWords) {
    const struct {
        int error;
        std::string_view words;
        bool out_of_space;
    } cases[] = {
        {ENOSPC, "No space left on device", true},
        {EDQUOT, "Disk quota exceeded", true},
        {EFBIG, "File too large", true},
        {EROFS, "Read-only file system", false},
        {EACCES, "Permission denied", false},
        {EPERM, "Operation not permitted", false},
        {EISDIR, "Is a directory", false},
        {EMLINK, "Too many links", false},
        {ENAMETOOLONG, "File name too long", false},
        {ETXTBSY, "Device or resource busy", false},
    };
    for (const auto& c : cases) {
        const OsError code = os_error_from_errno(c.error, Transfer::write);
        EXPECT_EQ(os_error_message(code), c.words) << c.error;
        EXPECT_EQ(is_out_of_space(code), c.out_of_space) << c.error;
    }
    EXPECT_EQ(os_error_message(os_error_from_errno(EIO, Transfer::write)), "Input/output error");
    // Refusals count as such whichever of the two the system gave; a folder in a file's place is no refusal.
    EXPECT_TRUE(is_access_denied(os_error_from_errno(EACCES)));
    EXPECT_TRUE(is_access_denied(os_error_from_errno(EPERM)));
    EXPECT_FALSE(is_access_denied(os_error_from_errno(EISDIR)));
    EXPECT_EQ(os_error_message(os_error::access_denied), "Permission denied");
    EXPECT_FALSE(is_out_of_space(os_error::write_fault));
}

TEST(WholeFile, AFailedReplacementLeavesTheOldFileAndNothingElse) {
    const Sandbox home;
    home.run_unprivileged([&] {
        const std::string target = home.write("store/file", "old");
        ASSERT_EQ(replace_file(target, bytes_of("new"), 0600), 0U);
        EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0600));
        EXPECT_EQ(create_file_once(target, bytes_of("other"), 0600), os_error::file_exists);

        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10, RLIM_INFINITY};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const OsError error = replace_file(target, bytes_of(std::string(100, 'x')), 0600);
        limit.rlim_cur = RLIM_INFINITY;
        ::setrlimit(RLIMIT_FSIZE, &limit);

        EXPECT_NE(error, 0U);
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path("store")), {}), 1);
    });
}

// Replaces one file with a large content again and again, until it is killed.
const test::ChildRole endless_writer("endless_writer", [](const std::vector<std::string>& arguments, int) {
    const std::string content(64 << 20, 'x');
    for (;;) {
        (void)replace_file(arguments.at(0), bytes_of(content), 0600);
    }
    return 0;
});

TEST(WholeFile, WhatAKilledReplacementLeftIsRemovedAndNothingElse) {
    const Sandbox home;
    const std::string folder = home.make_folder("settings");
    const std::vector<std::string> others = {"settings.json", ".zorv-0123.tmp", "zorv-0123456789abcdef.tmp",
                                             ".zorv-0123456789ABCDEF.tmp", "notes.tmp"};
    for (const std::string& name : others) {
        (void)home.write("settings/" + name, "keep");
    }
    std::optional<test::StartedChild> writer = endless_writer.start({folder + "/settings.json"});
    ASSERT_TRUE(writer.has_value());
    auto left_over = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (std::find(others.begin(), others.end(), name) == others.end()) {
                names.push_back(name);
            }
        }
        return names;
    };
    ASSERT_TRUE(test::eventually([&] { return !left_over().empty(); }));
    ASSERT_TRUE(writer->process.signal(SIGKILL));
    (void)writer->process.wait();
    ASSERT_EQ(left_over().size(), 1u);

    EXPECT_EQ(remove_interrupted_writes(folder), 1u);
    EXPECT_TRUE(left_over().empty());
    for (const std::string& name : others) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / name)) << name;
    }
    EXPECT_EQ(remove_interrupted_writes(folder + "/missing"), 0u);
}

TEST(FileLock, ExcludesOtherHoldersUntilItEnds) {
    const Sandbox home;
    const std::string path = home.path("lock");
    {
        const auto reader = FileLock::acquire(path, LockMode::shared);
        EXPECT_TRUE(FileLock::acquire(path, LockMode::shared, 0ms));
        EXPECT_FALSE(FileLock::acquire(path, LockMode::exclusive, 20ms));
        EXPECT_EQ(last_os_error(), os_error::sharing_violation);
        EXPECT_TRUE(FileLock::is_held(path));
    }
    EXPECT_FALSE(FileLock::is_held(path));
    EXPECT_TRUE(FileLock::acquire(path, LockMode::exclusive, 0ms));
}

}  // namespace
}  // namespace zorv
