#include <gtest/gtest.h>

#include "core/log/log_objects.hpp"
#include "libs/openssl/proxy.base.log_object.hpp"

namespace zorv {
namespace {

class TProxyObject final : public TInterfacedObjectWithProxyLog {};

// Categories that are switched off cost a connection nothing, whichever form it logs with.
TEST(ProxyLogObject, KeepsWarningsAndTheCategoriesSwitchedOn) {
    const ILogRootRef root = new_log_root();
    const ILogGroupRef group = root->new_group("g");
    TProxyObject object;
    object.set_log_group(group);
    object.set_log_set({"browserside_request"});
    const auto args = make_format_args(7);
    ILogEventRef le;
    EXPECT_FALSE(object.AddLog(LK_INFO, "#%d relayed", args, "data_io"));
    EXPECT_FALSE(object.AddLog(LK_DEBUG, "no category"));
    EXPECT_FALSE(object.AddLog(le, LK_INFO, "#%d relayed", args, "data_io"));
    EXPECT_EQ(group->child_count(), 0U);
    EXPECT_TRUE(object.AddLog(LK_INFO, "REQ #%d", args, "browserside_request"));
    EXPECT_TRUE(object.AddLog(LK_ERROR, "#%d failed", args, "data_io"));
    EXPECT_TRUE(object.AddLog(LK_WARNING, "no category"));
    EXPECT_FALSE(object.AddLog(LK_HINT, "a hint is no warning"));
    const TLogEventList children = group->child_list();
    ASSERT_EQ(children.size(), 3U);
    EXPECT_EQ(children[0]->text(), "REQ #7");
    EXPECT_EQ(children[1]->text(), "#7 failed");
}

}  // namespace
}  // namespace zorv
