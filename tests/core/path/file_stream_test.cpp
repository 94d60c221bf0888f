#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "core/base/exception.hpp"
#include "core/path/iostream.classes.cached_stream.hpp"
#include "core/path/iostream.classes.file_stream.hpp"
#include "core/path/iostream.classes.sub_stream.hpp"
#include "core/platform/spawn.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::Sandbox;

/// What `flock -n` answers for the file: 0 when it got the lock, 1 when somebody holds it.
int flock_tool(const std::string& path, std::string_view mode = "-x") {
    return run_program({.arguments = {"flock", "-n", std::string(mode), path, "true"}}).exit_code;
}

TEST(FileStream, AWriterWaitsForTheFlockToolAndLeavesTheContent) {
    const Sandbox home;
    const std::string path = home.write("held.txt", "precious");
    auto holder = ChildProcess::spawn({.arguments = {"flock", "-x", path, "sleep", "60"}});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(eventually([&] { return flock_tool(path) == 1; }));

    const auto start = std::chrono::steady_clock::now();
    const auto refused = TZorvFileStream::CreateToWrite(path);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
    EXPECT_FALSE(refused->opened());
    EXPECT_EQ(refused->last_error(), os_error::sharing_violation);
    EXPECT_EQ(TZorvFileStream::CreateToWrite(path, false, true)->last_error(), os_error::sharing_violation);
    EXPECT_EQ(home.read("held.txt"), "precious");

    // Readers share the file with everybody.
    const auto reader = TZorvFileStream::CreateToRead(path);
    EXPECT_TRUE(reader->opened());
    holder->signal_group(SIGKILL);
    holder->wait();

    const auto writer = TZorvFileStream::CreateToWrite(path);
    ASSERT_TRUE(writer->opened());
    EXPECT_EQ(flock_tool(path), 1);
    EXPECT_EQ(flock_tool(path, "-s"), 1);
    writer->Write(bytes_of("new"));
    const auto shared = TZorvFileStream::CreateToWrite(home.path("shared.txt"), true);
    EXPECT_EQ(flock_tool(home.path("shared.txt"), "-s"), 0);
    EXPECT_EQ(flock_tool(home.path("shared.txt"), "-x"), 1);

    // A clone of a writer that replaced its file opens it as it is now.
    shared->Write(bytes_of("kept"));
    const auto clone = shared->Clone();
    ASSERT_TRUE(dynamic_cast<TZorvFileStream&>(*clone).opened());
    EXPECT_EQ(clone->GetSize(), 4);
    EXPECT_EQ(home.read("shared.txt"), "kept");
}

TEST(FileStream, LockIsGoneWithTheStream) {
    const Sandbox home;
    const std::string path = home.path("a/b/c/new.txt");
    {
        const auto writer = TZorvFileStream::CreateToWrite(path);
        ASSERT_TRUE(writer->opened());
        EXPECT_EQ(writer->Path(), path);
        EXPECT_EQ(writer->BaseDir(), home.path("a/b/c/"));
        EXPECT_EQ(writer->fileinfo()->Size(), 0U);
        EXPECT_EQ(flock_tool(path), 1);
    }
    EXPECT_EQ(flock_tool(path), 0);
}

TEST(FileStream, FailuresNameTheFileAndTheError) {
    const auto full = TZorvFileStream::CreateToWrite("/dev/full", true);
    ASSERT_TRUE(full->opened());
    try {
        full->Write(bytes_of("x"));
        FAIL();
    } catch (const EStreamError& error) {
        EXPECT_STREQ(error.what(),
                     "File \"/dev/full\" encountered an error 0x00000070h - \"No space left on device\"\r\n"
                     "App. info: write failure");
    }
    full->set_ignore_error(true);
    EXPECT_EQ(full->Write(bytes_of("x")), 0U);
    EXPECT_EQ(full->last_error(), os_error::disk_full);

    const Sandbox home;
    const auto missing = TZorvFileStream::CreateToRead(home.path("missing"));
    EXPECT_FALSE(missing->opened());
    EXPECT_EQ(missing->last_error(), os_error::file_not_found);
    EXPECT_EQ(TZorvFileStream::CreateToRead(home.path("no/folder/x"))->last_error(), os_error::path_not_found);
    EXPECT_THROW(TZorvFileStream(home.path("x"), static_cast<EFileAccess>(8), EFileShareMode::share_deny,
                                 EFileOpenMode::fom_create_always, {}, 0),
                 EInvalidArgument);
    EXPECT_THROW((void)TZorvFileStream::CreateToRead(std::string("a\0b", 3)), Exception);

    home.make_folder("folder");
    EXPECT_EQ(TZorvFileStream::CreateToRead(home.path("folder"))->last_error(), os_error::access_denied);
    EXPECT_TRUE(TZorvFileStream(home.path("folder"), EFileAccess::read_access, EFileShareMode::share_allow_all,
                                EFileOpenMode::fom_open_existing, {EFileFlags::flag_backup_semantics}, 0)
                    .opened());
}

TEST(FileStream, FlagsShapeTheFile) {
    const Sandbox home;
    const std::string temporary = home.path("temp/t.tmp");
    {
        const auto stream = TZorvFileStream::CreateTemporary(temporary, true);
        ASSERT_TRUE(stream->opened());
        stream->Write(bytes_of("scratch"));
        EXPECT_EQ(std::filesystem::status(temporary).permissions(), std::filesystem::perms(0600));
        // Nobody may share the file, not even a clone.
        const auto clone = stream->Clone();
        EXPECT_EQ(dynamic_cast<TZorvFileStream&>(*clone).last_error(), os_error::sharing_violation);
    }
    EXPECT_FALSE(std::filesystem::exists(temporary));

    const std::string read_only = home.path("ro");
    TZorvFileStream(read_only, EFileAccess::write_access, EFileShareMode::share_allow_all,
                    EFileOpenMode::fom_create_new, {EFileFlags::attr_readonly}, 0)
        .Write(bytes_of("x"));
    EXPECT_EQ(std::filesystem::status(read_only).permissions() & std::filesystem::perms(0222),
              std::filesystem::perms::none);
    EXPECT_EQ(TZorvFileStream(read_only, EFileAccess::read_access, EFileShareMode::share_allow_all,
                              EFileOpenMode::fom_create_new, {}, 0)
                  .last_error(),
              os_error::file_exists);

    home.write("data", "0123456789");
    ASSERT_EQ(::chdir(home.home().c_str()), 0);
    auto shared = TZorvFileStream(std::string("data"), EFileAccess::rw_access, EFileShareMode::share_allow_all,
                                  EFileOpenMode::fom_open_existing, {}, 0);
    EXPECT_EQ(shared.Path(), home.path("data"));
    const auto clone = shared.Clone();
    EXPECT_EQ(dynamic_cast<IFileName&>(*clone).Path(), home.path("data"));
    EXPECT_EQ(clone->GetSize(), 10);
    EXPECT_TRUE(shared.Preallocate(5));
    EXPECT_EQ(shared.GetSize(), 10);
    EXPECT_TRUE(shared.Preallocate(100));
    EXPECT_EQ(shared.GetSize(), 100);
    shared.Seek(3, TSeekOrigin::soBeginning);
    shared.SetSize(4);
    EXPECT_EQ(shared.position(), 3);
    EXPECT_EQ(home.read("data"), "0123");
    EXPECT_EQ(shared.ChMod(), 0);
}

TEST(SubStream, StaysInsideItsWindow) {
    TMemoryStream source(TBytes(100, std::byte{1}));
    EXPECT_EQ(TsubStream(source, 90, 50).GetSize(), 10);
    const TsubStream beyond(source, 200, 50);
    EXPECT_EQ(beyond.start_pos(), 100);

    TsubStream window(source, 90, 50);
    window.Seek(5, TSeekOrigin::soBeginning);
    TBytes buffer(20);
    EXPECT_EQ(window.Read(buffer), 5U);
    EXPECT_EQ(window.Read(buffer), 0U);

    // Another user of the source moves it between transfers.
    TsubStream middle(source, 10, 20);
    source.set_position(0);
    EXPECT_EQ(middle.Write(bytes_of("abc")), 3U);
    source.set_position(99);
    EXPECT_EQ(middle.Write(bytes_of("de")), 2U);
    EXPECT_EQ(text_of(source.bytes().subspan(10, 5)), "abcde");
    EXPECT_EQ(middle.Seek(-100, TSeekOrigin::soCurrent), 0);
    EXPECT_EQ(middle.Seek(100, TSeekOrigin::soEnd), 20);
    middle.SetSize(5);
    EXPECT_EQ(middle.GetSize(), 5);
    middle.SetSize(500);
    EXPECT_EQ(middle.GetSize(), 90);
    EXPECT_EQ(source.GetSize(), 100);
}

/// Runs random transfers on a cached stream and on a byte vector, and compares them after each step.
void compare_with_model(const std::string& path, int capacity, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::byte> model;
    std::size_t position = 0;
    {
        TZORVCachedFileStream stream(path, EFileAccess::rw_access, EFileShareMode::share_deny,
                                     EFileOpenMode::fom_create_always, {}, capacity);
        ASSERT_TRUE(stream.opened());
        for (int step = 0; step < 2000; ++step) {
            const auto length = static_cast<std::size_t>(random() % (random() % 4 == 0 ? 3 * capacity : 40));
            switch (random() % 5) {
                case 0: {
                    TBytes bytes(length);
                    for (auto& byte : bytes) {
                        byte = static_cast<std::byte>(random());
                    }
                    ASSERT_EQ(stream.Write(bytes), length);
                    if (model.size() < position + length) {
                        model.resize(position + length);
                    }
                    std::ranges::copy(bytes, model.begin() + static_cast<std::ptrdiff_t>(position));
                    position += length;
                    break;
                }
                case 1: {
                    TBytes bytes(length);
                    const std::size_t expected = std::min(length, model.size() - position);
                    ASSERT_EQ(stream.Read(bytes), expected) << step;
                    ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected),
                                           model.begin() + static_cast<std::ptrdiff_t>(position)))
                        << step;
                    position += expected;
                    break;
                }
                case 2:
                case 3: {
                    const std::size_t target = model.empty() ? 0 : random() % (model.size() + 1);
                    ASSERT_EQ(stream.Seek(static_cast<std::int64_t>(target), TSeekOrigin::soBeginning),
                              static_cast<std::int64_t>(target));
                    position = target;
                    break;
                }
                default: {
                    const std::size_t size = model.empty() ? length : random() % (model.size() * 5 / 4 + 1);
                    stream.SetSize(static_cast<std::int64_t>(size));
                    model.resize(size);
                    position = std::min(position, size);
                    break;
                }
            }
            ASSERT_EQ(stream.GetSize(), std::ssize(model)) << step;
            ASSERT_EQ(stream.position(), static_cast<std::int64_t>(position)) << step;
        }
    }
    const std::string content = test::output_of({"cat", path});
    ASSERT_EQ(content.size(), model.size());
    EXPECT_TRUE(std::ranges::equal(bytes_of(content), model));
}

TEST(CachedFileStream, RandomRunsEqualAByteVector) {
    const Sandbox home;
    for (const unsigned seed : {1U, 2U, 3U, 4U}) {
        compare_with_model(home.path("cached" + std::to_string(seed)), 64, seed);
    }
    compare_with_model(home.path("tiny"), 1, 5);
}

TEST(CachedFileStream, DefaultCapacityAndWritesBehindTheBuffer) {
    const Sandbox home;
    const std::string path = home.path("file");
    TZORVCachedFileStream stream(path, EFileAccess::rw_access, EFileShareMode::share_deny,
                                 EFileOpenMode::fom_create_always, {}, 0);
    EXPECT_EQ(stream.Capacity(), 32U * 1024 * 1024);
    stream.set_capacity(8);
    stream.Write(bytes_of("abcdef"));
    stream.Seek(2, TSeekOrigin::soBeginning);
    stream.Write(bytes_of("0123456789"));  // bypasses the buffer, after its bytes
    stream.Seek(0, TSeekOrigin::soBeginning);
    stream.Write(bytes_of("X"));
    stream.flush();
    EXPECT_EQ(home.read("file"), "Xb0123456789");
    stream.SetSize(3);
    stream.Seek(0, TSeekOrigin::soEnd);
    stream.Write(bytes_of("!"));
    stream.flush();
    EXPECT_EQ(home.read("file"), "Xb0!");
}

}  // namespace
}  // namespace zorv
