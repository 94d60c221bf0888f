#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/base/guid.hpp"
#include "core/os/ipc.objects.shared_memory.hpp"
#include "core/platform/descriptor.hpp"
#include "tests/support/needs_root.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using enum esharedMemoryOpenMode;

// Each test uses names of its own. Mutex objects stay for the next user of a name; these go with the test.
std::vector<std::string>& used_names() {
    static std::vector<std::string> names;
    return names;
}

std::string unique_name(std::string_view base) {
    used_names().push_back(std::string(base) + guid_to_text(new_guid()));
    return used_names().back();
}

class SharedMemory : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& name : used_names()) {
            ::shm_unlink(TSharedMemory::mutex_object_name(name).c_str());
            ::shm_unlink(TSharedMemory::mapping_object_name(name).c_str());
        }
    }
};

TEST_F(SharedMemory, PythonReadsTheHeaderAsDocumented) {
    const std::string name = unique_name("{header}");
    TSharedMemory block(name, 1024 * 1024);
    block.set_tag(*parse_guid("{E0EADC28-7B41-46CF-A6EE-C2124FCE8682}"));
    ASSERT_TRUE(block.open(smom_create_new, 0, true)) << block.error();
    ASSERT_TRUE(block.write_data(to_bytes("{\"state\":1}"), 0xFFFFFFFF));
    const std::string object = TSharedMemory::mapping_object_name(name);
    EXPECT_EQ(object.size(), 1 + 16 + 1 + std::to_string(::geteuid()).size());
    const std::string fields = test::python_output(R"(
import struct, sys, uuid
raw = open('/dev/shm' + sys.argv[1], 'rb').read()
magic, creator, modif, reserved, tag, created, modified, total, size = struct.unpack_from('<4siii16sddQQ', raw)
print(magic.decode(), creator == modif, str(uuid.UUID(bytes_le=tag)).upper(), created == modified or created < modified,
      total, size, raw[64:64 + size].decode())
)",
                                                   {object});
    EXPECT_EQ(fields, "ZRM2 True E0EADC28-7B41-46CF-A6EE-C2124FCE8682 True " + std::to_string(1024 * 1024 + 4096) +
                          " 11 {\"state\":1}\n");
    EXPECT_EQ(block.creator_pid(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(block.is_creator());
}

TEST_F(SharedMemory, ReadersSeeWhatWritersWriteAndGrowthReachesThem) {
    const std::string name = unique_name("grow");
    TSharedMemory writer(name, 100);
    ASSERT_TRUE(writer.open(smom_create_new, 0, true));
    ASSERT_TRUE(writer.write_data(to_bytes("small"), 0xFFFFFFFF));
    const auto reader = TSharedMemory::create_slave(name);
    EXPECT_EQ(reader->buffer_size(), -1);
    ASSERT_TRUE(reader->open(smom_open_existing, 200));
    TBytes data;
    ASSERT_TRUE(reader->read_data(data, 0xFFFFFFFF));
    EXPECT_EQ(text_of(data), "small");

    const std::string large(300'000, 'L');  // beyond the maximum: the block grows
    ASSERT_TRUE(writer.write_data(to_bytes(large), 0xFFFFFFFF));
    ASSERT_TRUE(reader->read_data(data, 0xFFFFFFFF));
    EXPECT_EQ(text_of(data), large);
    EXPECT_EQ(reader->buffer_size(), 300'000);

    // `unlock` with data overwrites only what is there.
    ASSERT_TRUE(writer.write_data(to_bytes("abc"), 0xFFFFFFFF));
    ASSERT_TRUE(reader->lock(0xFFFFFFFF));
    EXPECT_TRUE(reader->unlock(to_bytes("xyz-more")));
    ASSERT_TRUE(writer.read_data(data, 0xFFFFFFFF));
    EXPECT_EQ(text_of(data), "xyz");

    ASSERT_TRUE(writer.write_data({}, 0xFFFFFFFF));
    ASSERT_TRUE(reader->read_data(data, 0xFFFFFFFF));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(reader->last_modified_pid(), static_cast<std::uint32_t>(::getpid()));

    // Nested locks count; only the last unlock answers true.
    ASSERT_TRUE(writer.lock(0));
    ASSERT_TRUE(writer.lock(0));
    EXPECT_FALSE(writer.unlock());
    EXPECT_TRUE(writer.unlock());
}

TEST_F(SharedMemory, ALiveBlockIsNotTakenAndAMissingOneIsNotFound) {
    const std::string name = unique_name("live");
    TSharedMemory first(name, 10);
    ASSERT_TRUE(first.open(smom_create_new, 0, true));
    TSharedMemory second(name, 10);
    EXPECT_FALSE(second.open(smom_create_new, 0, true));
    EXPECT_EQ(second.error(), 80);
    EXPECT_TRUE(second.mutex_already_opened_by_other());

    const auto missing = TSharedMemory::create_slave(unique_name("missing"));
    EXPECT_FALSE(missing->open(smom_open_existing, 200));
    EXPECT_EQ(missing->error(), 2);
    const auto at_once = TSharedMemory::create_slave(unique_name("missing"));
    EXPECT_FALSE(at_once->open(smom_open_existing, 0));

    TSharedMemory unnamed({}, 0);
    ASSERT_TRUE(unnamed.open(smom_create_new, 0, true));
    const std::string given = unnamed.name();
    used_names().push_back(given);
    EXPECT_TRUE(parse_guid(given).has_value()) << given;
}

TEST_F(SharedMemory, ABlockWhoseProcessesEndedIsAbsent) {
    const std::string name = unique_name("crash");
    Pipe ready = *make_pipe();
    const pid_t creator = ::fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        TSharedMemory block(name, 1024 * 1024);
        const bool ok = block.open(smom_create_new, 0, true) && block.write_data(to_bytes("state"), 0xFFFFFFFF);
        const char answer = ok ? '1' : '0';
        if (::write(ready.write_end.get(), &answer, 1) != 1) {
            ::_exit(1);
        }
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready.read_end.get(), &answer, 1), 1);
    ASSERT_EQ(answer, '1');
    {
        const auto reader = TSharedMemory::create_slave(name);
        ASSERT_TRUE(reader->open(smom_open_existing, 5000));
        EXPECT_EQ(reader->creator_pid(), static_cast<std::uint32_t>(creator));
        TBytes data;
        ASSERT_TRUE(reader->read_data(data, 0xFFFFFFFF));
        EXPECT_EQ(text_of(data), "state");
        EXPECT_EQ(reader->last_modified_pid(), static_cast<std::uint32_t>(::getpid()));
    }
    ::kill(creator, SIGKILL);
    ::waitpid(creator, nullptr, 0);

    const auto late = TSharedMemory::create_slave(name);
    EXPECT_FALSE(late->open(smom_open_existing, 0));
    EXPECT_EQ(late->error(), 2);
    TSharedMemory next(name, 1024);
    ASSERT_TRUE(next.open(smom_create_new, 0, true));
    EXPECT_EQ(next.creator_pid(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(next.buffer_size(), 0);
}

TEST_F(SharedMemory, TheLastCloserRemovesTheBlock) {
    const std::string name = unique_name("last");
    const std::string object = "/dev/shm" + TSharedMemory::mapping_object_name(name);
    {
        TSharedMemory writer(name, 10);
        ASSERT_TRUE(writer.open(smom_create_new, 0, true));
        {
            const auto reader = TSharedMemory::create_slave(name);
            ASSERT_TRUE(reader->open(smom_open_existing, 0));
        }
        EXPECT_EQ(::access(object.c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(object.c_str(), F_OK), 0);
}

TEST_F(SharedMemory, ABlockOfAnotherUserIsRefused) {
    ZORV_NEEDS_ROOT("needs root to give the object away");
    const std::string name = unique_name("foreign");
    const std::string object = "/dev/shm" + TSharedMemory::mapping_object_name(name);
    {
        const Descriptor file = Descriptor::open(object, O_CREAT | O_WRONLY, 0600);
        ASSERT_TRUE(file);
        ASSERT_EQ(::fchown(file.get(), 65534, 65534), 0);
    }
    TSharedMemory block(name, 10);
    EXPECT_FALSE(block.open(smom_open_always, 0, true));
    EXPECT_EQ(block.error(), 5);
    ::unlink(object.c_str());
}

}  // namespace
}  // namespace zorv
