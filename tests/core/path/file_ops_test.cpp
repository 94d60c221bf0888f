#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "core/base/scope_exit.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/utils.streams.hpp"
#include "tests/core/path/test_performer.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::output_of;
using test::RecordingPerformer;
using test::Sandbox;

std::string sha256_of(const std::string& path) {
    return output_of({"sha256sum", path}).substr(0, 64);
}

struct stat status_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

/// A file of random bytes, more than two copy chunks long, with its own mode and an old write time.
std::string make_sample(const Sandbox& home, std::string_view name) {
    std::mt19937_64 random(7);
    std::string content(40 * 1024 * 1024 + 123, '\0');
    for (char& c : content) {
        c = static_cast<char>(random());
    }
    std::string path = home.write(name, content);
    ::chmod(path.c_str(), 0640);
    const std::array<timespec, 2> times = {timespec{1'500'000'000, 0}, timespec{1'600'000'000, 123'456'789}};
    ::utimensat(AT_FDCWD, path.c_str(), times.data(), 0);
    return path;
}

/// A folder on a tmpfs, so that a move from the sandbox's disk crosses file systems.
std::string memory_folder() {
    std::string pattern = "/dev/shm/zorv-files-XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

bool same_device(const std::string& a, const std::string& b) {
    return status_of(a).st_dev == status_of(b).st_dev;
}

TEST(MoveFile, AcrossFileSystemsKeepsContentModeAndTime) {
    const Sandbox home;
    const std::string memory = memory_folder();
    ASSERT_FALSE(memory.empty()) << "no tmpfs at /dev/shm";
    const ScopeExit cleanup([&] { std::filesystem::remove_all(memory); });
    ASSERT_FALSE(same_device(home.home(), memory));

    const std::string source = make_sample(home, "clip.webm");
    const std::string digest = sha256_of(source);
    const struct stat before = status_of(source);

    const std::string there = memory + "/clip.webm";
    EXPECT_EQ(move_file(source, there), 0U);
    EXPECT_FALSE(std::filesystem::exists(source));
    const struct stat moved = status_of(there);
    EXPECT_EQ(sha256_of(there), digest);
    EXPECT_EQ(moved.st_mode, before.st_mode);
    EXPECT_EQ(moved.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(moved.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    RecordingPerformer performer;
    const std::string back = home.path("back/clip.webm");
    home.make_folder("back");
    EXPECT_TRUE(move_file_with_options(there, back, true, &performer));
    EXPECT_EQ(sha256_of(back), digest);
    EXPECT_EQ(status_of(back).st_mode, before.st_mode);
    EXPECT_EQ(status_of(back).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(performer.cur_value(), before.st_size);
    EXPECT_EQ(performer.stops, 1);
    EXPECT_EQ(performer.stopped_with, 0U);

    // Without "replace_existing" an existing target stays.
    home.write("other", "other");
    RecordingPerformer careful;
    careful.parameters["replace_existing"] = "false";
    EXPECT_EQ(move_file_ex(home.path("other"), back, false, &careful), os_error::file_exists);
    EXPECT_EQ(sha256_of(back), digest);
}

TEST(MoveFile, ACancelKeepsTheSourceAndLeavesNothingBehind) {
    const Sandbox home;
    const std::string memory = memory_folder();
    ASSERT_FALSE(memory.empty()) << "no tmpfs at /dev/shm";
    const ScopeExit cleanup([&] { std::filesystem::remove_all(memory); });

    const std::string source = make_sample(home, "clip.webm");
    const std::string digest = sha256_of(source);
    RecordingPerformer performer;
    performer.on_progress = [&](std::int64_t, std::int64_t) { performer.user_cancel(); };
    EXPECT_EQ(move_file_ex(source, memory + "/clip.webm", false, &performer), os_error::request_aborted);
    EXPECT_EQ(performer.stopped_with, os_error::request_aborted);
    EXPECT_EQ(sha256_of(source), digest);
    EXPECT_TRUE(std::filesystem::is_empty(memory));
}

// What a move cut short by a kill leaves beside its target goes; the target, other files' copies and look-alikes stay.
TEST(MoveFile, TheCopyOfAMoveCutShortIsRemovedAndNothingElse) {
    const Sandbox home;
    const std::string memory = memory_folder();
    ASSERT_FALSE(memory.empty()) << "no tmpfs at /dev/shm";
    const ScopeExit cleanup([&] { std::filesystem::remove_all(memory); });
    // A real move's copy, stopped before its rename: the cancel removes it, so a copy of it stands in for the kill.
    RecordingPerformer performer;
    std::string staging;
    performer.on_progress = [&](std::int64_t, std::int64_t) {
        for (const auto& entry : std::filesystem::directory_iterator(memory)) {
            staging = entry.path().filename().string();
            std::filesystem::copy_file(entry.path(), home.path(staging));
        }
        performer.user_cancel();
    };
    const std::string source = make_sample(home, "clip.webm");
    ASSERT_EQ(move_file_ex(source, memory + "/clip.webm", false, &performer), os_error::request_aborted);
    ASSERT_FALSE(staging.empty());
    std::filesystem::copy_file(home.path(staging), memory + "/" + staging);
    const std::vector<std::string> kept = {"clip.webm",
                                           ".clip.webm.part",
                                           ".clip.webm.0123456789a.part",
                                           ".clip.webm.0123456789AB.part",
                                           ".other.webm.0123456789ab.part",
                                           "clip.webm.0123456789ab.part"};
    for (const std::string& name : kept) {
        std::filesystem::copy_file(home.write(name, "x"), memory + "/" + name);
    }
    EXPECT_EQ(remove_move_staging(memory + "/clip.webm"), 1U);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(memory)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(left, ::testing::UnorderedElementsAreArray(kept));
    EXPECT_EQ(remove_move_staging(memory + "/clip.webm"), 0U);
}

TEST(CopyFile, SystemCopyKeepsTimeAndRightsAndRefusesItself) {
    const Sandbox home;
    const std::string source = home.write("a.txt", "content");
    ::chmod(source.c_str(), 0604);
    const std::array<timespec, 2> times = {timespec{1'000'000'000, 0}, timespec{1'100'000'000, 5}};
    ::utimensat(AT_FDCWD, source.c_str(), times.data(), 0);

    EXPECT_EQ(copy_file_ex(source, home.path("b.txt"), true), 0U);
    EXPECT_EQ(home.read("b.txt"), "content");
    EXPECT_EQ(status_of(home.path("b.txt")).st_mode & 0777, 0604U);
    EXPECT_EQ(status_of(home.path("b.txt")).st_mtim.tv_nsec, 5);

    // The same file under another name: a hard link, a symbolic link to it, a link to that link.
    ASSERT_EQ(::link(source.c_str(), home.path("hard.txt").c_str()), 0);
    std::filesystem::create_symlink("a.txt", home.path("onto-source"));
    std::filesystem::create_symlink("onto-source", home.path("onto-link"));
    for (const bool system : {true, false}) {
        for (const char* name : {"hard.txt", "a.txt", "onto-source", "onto-link"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(copy_file_ex(source, home.path(name), system), os_error::sharing_violation);
            EXPECT_EQ(copy_file_ex(home.path("onto-source"), home.path(name), system), os_error::sharing_violation);
            EXPECT_EQ(home.read("a.txt"), "content");
        }
        EXPECT_TRUE(std::filesystem::is_symlink(home.path("onto-source")));

        RecordingPerformer performer;
        performer.parameters["fail_if_exist"] = "true";
        EXPECT_EQ(copy_file_ex(source, home.path("b.txt"), system, &performer), os_error::file_exists);
        EXPECT_EQ(performer.stopped_with, os_error::file_exists);
        EXPECT_EQ(performer.stops, 1);
    }

    std::filesystem::create_symlink("a.txt", home.path("link"));
    EXPECT_EQ(copy_file_ex(home.path("link"), home.path("link-copy"), true), 0U);
    EXPECT_EQ(std::filesystem::read_symlink(home.path("link-copy")), "a.txt");
    EXPECT_EQ(copy_file_ex(home.path("missing"), home.path("c"), true), os_error::file_not_found);
    EXPECT_FALSE(std::filesystem::exists(home.path("c")));
}

TEST(CopyFile, StreamCopyReportsProgressAndStopsWhenCancelled) {
    const Sandbox home;
    const std::string source = home.write("big", std::string(1'000'000, 'x'));
    const std::array<timespec, 2> times = {timespec{1'000'000'000, 0}, timespec{1'200'000'000, 0}};
    ::utimensat(AT_FDCWD, source.c_str(), times.data(), 0);

    RecordingPerformer performer;
    EXPECT_EQ(copy_file_ex(source, home.path("copy"), false, &performer), 0U);
    EXPECT_EQ(home.read("copy"), home.read("big"));
    EXPECT_EQ(performer.progress_reports, (1'000'000 + 61'439) / 61'440);
    EXPECT_EQ(performer.starts, 1);
    EXPECT_EQ(status_of(home.path("copy")).st_mtim.tv_sec, 1'200'000'000);

    RecordingPerformer cancelling;
    cancelling.on_progress = [&](std::int64_t done, std::int64_t) {
        if (done >= 3 * 61'440) {
            cancelling.user_cancel();
        }
    };
    EXPECT_EQ(copy_file_ex(source, home.path("part"), false, &cancelling), os_error::request_aborted);
    EXPECT_EQ(std::filesystem::file_size(home.path("part")), 3U * 61'440);

    EXPECT_EQ(copy_file_ex(source, home.path("plain"), false), 0U);
    EXPECT_EQ(home.read("plain"), home.read("big"));
}

TEST(DeleteFile, RetriesOnlyWhatIsWorthWaitingFor) {
    const Sandbox home;
    EXPECT_FALSE(delete_file_retry(home.path("missing"), 0));
    EXPECT_TRUE(delete_file_retry(home.path("missing"), 200));
    EXPECT_EQ(delete_file_retry_error(home.path("missing"), 200), 0U);
    EXPECT_EQ(delete_file_error(""), no_path_given);
    EXPECT_TRUE(delete_file_retry("", 0));

    const std::string read_only = home.write("ro", "x");
    ::chmod(read_only.c_str(), 0444);
    EXPECT_EQ(delete_file_error(read_only), 0U);
    EXPECT_EQ(delete_file_error(home.make_folder("folder")), os_error::is_a_directory);
    home.run_unprivileged([&] {
        const std::string locked = home.make_folder("locked");
        home.write("locked/file", "");
        ::chmod(locked.c_str(), 0555);
        EXPECT_FALSE(delete_file_retry(locked + "/file", 200));
        EXPECT_EQ(delete_file_retry_error(locked + "/file", 200), os_error::access_denied);
    });

    const std::string file = home.write("attrs", "x");
    EXPECT_TRUE(set_attributes_if_exists(file, {TFileAttribute::faReadOnly}));
    EXPECT_EQ(status_of(file).st_mode & 0222, 0U);
    EXPECT_FALSE(set_attributes_if_exists(home.path("none"), {TFileAttribute::faReadOnly}));
    EXPECT_TRUE(is_existing_file(file));
}

TEST(WholeFiles, ReadAndWriteTextsAndBytes) {
    const Sandbox home;
    const std::string lines = home.write("lines.txt", "one\r\ntwo\r\n\r\nthree");
    EXPECT_EQ(read_text_lines(lines), (std::vector<std::string>{"one", "two", "three"}));

    home.write("raw", "a much longer old content");
    EXPECT_TRUE(write_file_raw(home.path("raw"), "new", true));
    EXPECT_EQ(home.read("raw"), "\xEF\xBB\xBFnew");

    TBytes bytes;
    EXPECT_FALSE(read_file_bytes(home.write("empty", ""), bytes, 0));
    EXPECT_TRUE(read_file_bytes(home.path("raw"), bytes, 6));
    EXPECT_FALSE(read_file_bytes(home.path("raw"), bytes, 5));
    std::string raw;
    EXPECT_TRUE(read_file_raw(home.path("raw"), raw, 3));
    EXPECT_EQ(raw, "\xEF\xBB\xBF");

    const std::vector<std::pair<std::string, std::string>> texts = {
        {"\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "caf\xC3\xA9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\x1B[1mcaf\xE9", "\x1B[1mcaf\xC3\xA9"},
        {"\x1B[1mcaf\xC3\xA9", "\x1B[1mcaf\xC3\xA9"},
        {std::string("\xFF\xFE"
                     "c\0\xE9\0",
                     6),
         "c\xC3\xA9"},
        {std::string("\xFE\xFF\0c\0\xE9", 6), "c\xC3\xA9"},
    };
    for (const auto& [content, expected] : texts) {
        EXPECT_EQ(read_text_file(home.write("text", content)), expected);
    }
    TTextFileEncoding encoding = TTextFileEncoding::automatic;
    std::string text;
    EXPECT_TRUE(read_text_file_ex(home.write("text", "caf\xE9"), text, encoding));
    EXPECT_EQ(encoding, TTextFileEncoding::windows1252);
    EXPECT_FALSE(read_text_file_ex(home.path("none"), text, encoding));
    EXPECT_EQ(detect_file_text_encoding(home.path("none")).encoding, ETextEncoding::te_binary);
    EXPECT_EQ(detect_file_text_encoding(home.write("u16", "\xFF\xFEx")).mark_length, 2U);

    EXPECT_TRUE(write_text_file(home.path("out/u16.txt"), "c\xC3\xA9", TTextFileEncoding::utf16le, true));
    EXPECT_EQ(home.read("out/u16.txt"), std::string("\xFF\xFE"
                                                    "c\0\xE9\0",
                                                    6));
    EXPECT_EQ(read_text_file(home.path("out/u16.txt")), "c\xC3\xA9");

    TMemoryStream source(bytes_of("0123456789"));
    source.set_position(4);
    home.write("saved", "a longer file that must be cut");
    EXPECT_TRUE(save_to_file(source, home.path("saved")));
    EXPECT_EQ(home.read("saved"), "0123456789");
    EXPECT_EQ(source.position(), 4);
    EXPECT_TRUE(write_stream_to_file(home.path("saved"), source, false));
    EXPECT_EQ(home.read("saved"), "456789");
}

TEST(StreamOpeners, ShareLevelsAndModes) {
    const Sandbox home;
    EXPECT_EQ(open_file_read_stream(home.write("f", "x"), 3), nullptr);
    EXPECT_EQ(last_os_error(), os_error::invalid_parameter);
    EXPECT_NE(open_file_read_stream(home.path("f"), 2, true), nullptr);
    EXPECT_EQ(create_new_file_stream(home.path("f")), nullptr);
    EXPECT_EQ(last_os_error(), os_error::file_exists);
    {
        const auto writer = open_file_write_stream(home.path("new/inner/g"), 0, true);
        ASSERT_NE(writer, nullptr);
        writer->Write(bytes_of("cached"));
        EXPECT_EQ(open_file_read_stream(home.path("new/inner/g"), 1), nullptr);
    }
    EXPECT_EQ(home.read("new/inner/g"), "cached");
}

}  // namespace
}  // namespace zorv
