#include <gtest/gtest.h>
#include <unistd.h>

#include "core/base/format.hpp"
#include "core/os/posix.pipes.hpp"
#include "core/platform/descriptor.hpp"

namespace zorv {
namespace {

TEST(Pipes, ArmedReadsTakeWhatThePipeHolds) {
    const auto first = new_overlapped_pipe(true, false, 100);
    const auto second = new_overlapped_pipe(true, false, 65536);
    ASSERT_TRUE(first->opened() && second->opened());
    EXPECT_TRUE(first->uname().starts_with(format_text("Anonymized.%.8X.", static_cast<std::uint32_t>(::getpid()))));
    EXPECT_NE(first->uname(), second->uname());

    std::string chunk = "stale";
    EXPECT_TRUE(first->read_completed(chunk));
    EXPECT_EQ(chunk, "");
    ASSERT_TRUE(first->start_ovp_read());
    EXPECT_FALSE(first->start_ovp_read());
    EXPECT_FALSE(first->read_done());
    EXPECT_FALSE(first->read_completed(chunk));
    EXPECT_EQ(first->last_error(), os_error::io_pending);

    // Below 4096 bytes a read still takes 4096. The pipe itself holds at least a page.
    ASSERT_EQ(write_all(first->write_pipe(), bytes_of(std::string(4096, 'x'))), os_error::success);
    ASSERT_EQ(write_all(second->write_pipe(), bytes_of(std::string(100, 'y'))), os_error::success);
    ASSERT_TRUE(first->read_done());
    ASSERT_TRUE(first->read_completed(chunk));
    EXPECT_EQ(chunk.size(), 4096U);

    ASSERT_TRUE(first->start_ovp_read());
    EXPECT_TRUE(first->cancel_read());
    EXPECT_FALSE(first->cancel_read());
    EXPECT_FALSE(first->read_completed(chunk));

    ASSERT_EQ(write_all(first->write_pipe(), bytes_of(std::string(904, 'z'))), os_error::success);
    ASSERT_TRUE(first->start_ovp_read());
    ASSERT_TRUE(first->read_done());
    ASSERT_TRUE(first->read_completed(chunk));
    EXPECT_EQ(chunk, std::string(904, 'z'));
    EXPECT_EQ(first->read_view(), chunk);
    first->close_write_end();
    ASSERT_TRUE(first->start_ovp_read());
    ASSERT_TRUE(first->read_done());
    EXPECT_FALSE(first->read_completed(chunk));
    EXPECT_TRUE(first->read_view().empty());
    EXPECT_EQ(first->last_error(), os_error::broken_pipe);
}

TEST(Pipes, ABlockingEndReadsWhatIsThereAtOnce) {
    const auto pipe = new_overlapped_pipe(false, false, 4096);
    std::string chunk;
    ASSERT_TRUE(pipe->start_ovp_read());
    ASSERT_TRUE(pipe->read_completed(chunk));
    EXPECT_EQ(chunk, "");
    ASSERT_EQ(write_all(pipe->write_pipe(), bytes_of("abc")), os_error::success);
    ASSERT_TRUE(pipe->start_ovp_read());
    ASSERT_TRUE(pipe->read_completed(chunk));
    EXPECT_EQ(chunk, "abc");
}

}  // namespace
}  // namespace zorv
