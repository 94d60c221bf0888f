#include <gtest/gtest.h>

#include "core/log/log_interfaces.hpp"
#include "core/log/log_objects.hpp"

namespace zorv {
namespace {

TEST(LogKinds, TextsBothWaysAndTheSetMask) {
    EXPECT_EQ(log_kind_to_text(LK_UNDEFINED), "Unknown");
    EXPECT_EQ(log_kind_to_text(static_cast<Tlog_kind>(200)), "Unknown");
    EXPECT_EQ(log_kind_to_text(LK_DECORATION), "------------");
    EXPECT_EQ(text_to_log_kind("very verbose"), LK_VERYVERBOSE);
    EXPECT_EQ(text_to_log_kind("SHOW STOPPER"), LK_SHOWSTOPPER);
    EXPECT_EQ(text_to_log_kind("Unknown"), LK_UNDEFINED);
    EXPECT_EQ(text_to_log_kind(""), LK_UNDEFINED);
    for (int kind = 0; kind <= 12; ++kind) {
        EXPECT_EQ(text_to_log_kind(log_kind_to_text(static_cast<Tlog_kind>(kind))), static_cast<Tlog_kind>(kind));
    }
    EXPECT_EQ(Tlog_kinds{LK_DEBUG}.bits(), 0x1000);
    EXPECT_FALSE(Tlog_kinds::from_bits(0xFFFF).contains(static_cast<Tlog_kind>(16)));
}

TEST(LogKinds, CheckMarksAndPlaceholders) {
    EXPECT_EQ(default_check_string(cv_nothing), "");
    EXPECT_EQ(default_check_string(cv_checkbox_with_check), "\u2611");
    EXPECT_EQ(default_check_string(cv_fisheye), "\u25C9");
    EXPECT_EQ(static_cast<int>(cv_fisheye), 49);
    EXPECT_EQ(find_log_info_item("{time}"), lii_time);
    EXPECT_EQ(find_log_info_item("{TIME}"), nb_info_items);
    EXPECT_EQ(log_item_fmt[static_cast<std::size_t>(lii_indent_text_translated)].name, "{text_translated_indented}");
    EXPECT_EQ(log_item_fmt[static_cast<std::size_t>(nb_info_items)].width, 0);
}

TEST(LogFilePosition, FreshSizeAndOrder) {
    TLogEventFilePosition position;
    EXPECT_EQ(position.uid, 0xFFFFFFFFu);
    EXPECT_EQ(position.kind, LK_UNDEFINED);
    EXPECT_EQ(position.size(), 0);
    position.start_pos = 10;
    position.end_pos = 4;
    EXPECT_EQ(position.size(), 0);
    const TLogEventFilePosition five{5}, nine{9}, other_five{5};
    EXPECT_LT(TLogEventFilePositionComparer(five, nine), 0);
    EXPECT_GT(TLogEventFilePositionComparer(nine, five), 0);
    EXPECT_EQ(TLogEventFilePositionComparer(five, other_five), 0);
}

class Tproxy_server : public TInterfacedObjectWithLog {
public:
    std::vector<Tlog_kind> notified;

protected:
    void log_notify(Tlog_kind kind, std::string_view, FormatArgs, std::string_view) override {
        notified.push_back(kind);
    }
};

TEST(ObjectWithLog, WithoutEngineNothingLogsAndNothingBreaks) {
    EXPECT_FALSE(add_global_log(LK_INFO, "x"));
    Tproxy_server object;
    ILogGroupRef group;
    // Without parent and without root (the install engine) the object stays without group.
    EXPECT_FALSE(object.log_group_init(group, "a", nullptr));
    EXPECT_FALSE(group);
    EXPECT_FALSE(object.AddLog(LK_INFO, "text"));
    EXPECT_EQ(object.notified, std::vector{LK_INFO});
    EXPECT_EQ(object.log_generate_report(true), "");
}

TEST(ObjectWithLog, GroupInitSharesAndCommitsOnce) {
    const TLogEngineGuard engine;
    const ILogGroupRef root = global_log_root();
    ILogGroupRef parent;
    root->find_group(".p", parent, true);

    Tproxy_server first;
    ILogGroupRef group;
    EXPECT_TRUE(first.log_group_init(group, "x", parent));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->path(), "root.p.x");
    EXPECT_TRUE(group->is_sealed());

    Tproxy_server second;
    ILogGroupRef shared;
    EXPECT_FALSE(second.log_group_init(shared, "x", parent));
    EXPECT_EQ(shared, group);
    EXPECT_FALSE(second.log_group_init(shared, "y", parent));
    EXPECT_EQ(shared, group);

    Tproxy_server by_class;
    EXPECT_TRUE(by_class.log_group_init(shared, nullptr));
    EXPECT_EQ(shared->path(), "root.Tproxy_server");
}

TEST(ObjectWithLog, AssignModes) {
    const ILogRootRef root = new_log_root();
    const ILogGroupRef g = root->new_group("g");
    const ILogGroupRef h = root->new_group("h");
    struct Case {
        ELogGroupAssignMode mode;
        bool has_group;
        ILogGroupRef source;
        bool result;
        ILogGroupRef after;
    };
    using enum ELogGroupAssignMode;
    const Case cases[] = {
        {replace_always, true, nullptr, true, nullptr},
        {if_target_null, false, nullptr, true, nullptr},
        {if_target_null, true, nullptr, false, h},
        {if_source_not_null, true, nullptr, false, h},
        {if_source_not_null, true, g, true, g},
        {if_target_null, false, g, true, g},
        {if_target_null, true, g, false, h},
        {replace_always, true, g, true, g},
    };
    for (const Case& c : cases) {
        Tproxy_server object;
        if (c.has_group) {
            object.set_log_group(h);
        }
        EXPECT_EQ(object.log_group_assign(c.source, c.mode), c.result) << static_cast<int>(c.mode);
        EXPECT_EQ(object.log_group(), c.after) << static_cast<int>(c.mode);
    }
    // Given another object, the group it logs into counts.
    auto other = std::make_shared<Tproxy_server>();
    other->set_log_group(g);
    Tproxy_server fresh;
    EXPECT_TRUE(fresh.log_group_assign(std::shared_ptr<IObjectWithLog>(other), if_target_null));
    EXPECT_EQ(fresh.log_group(), g);
    // The property never replaces an attached group.
    fresh.set_log_group(h);
    EXPECT_EQ(fresh.log_group(), g);
}

TEST(ObjectWithLog, AddLogFormsAndTheEscapedReport) {
    const ILogRootRef root = new_log_root();
    Tproxy_server object;
    object.set_log_group(root->new_group("g"));
    ILogEventRef le;
    EXPECT_TRUE(object.AddLog(le, LK_INFO, "pending"));
    ASSERT_TRUE(le);
    EXPECT_FALSE(le->is_sealed());
    EXPECT_TRUE(object.AddLog(LK_INFO, "<b>bold</b> & \"q\"\nnext"));
    EXPECT_FALSE(object.AddLog(LK_DEBUG, "refused"));
    EXPECT_EQ(object.notified, (std::vector{LK_INFO, LK_INFO, LK_DEBUG}));
    const std::string html = object.log_generate_report(true);
    EXPECT_NE(html.find("&lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;"), std::string::npos) << html;
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find('\n'), std::string::npos);
    EXPECT_NE(html.find("<br>"), std::string::npos);
}

class TFilteredObject : public TInterfacedObjectWithLog {
public:
    std::vector<std::string> asked;

    bool log_wanted(Tlog_kind kind, std::string_view category) override {
        asked.emplace_back(category);
        return kind < LK_HINT || category == "on";
    }
};

TEST(ObjectWithLog, EveryFormAsksTheFilterBeforeAnEventIsMade) {
    const ILogRootRef root = new_log_root();
    const ILogGroupRef group = root->new_group("g");
    TFilteredObject object;
    object.set_log_group(group);
    const auto args = make_format_args(std::string("value"));
    ILogEventRef le = group;
    EXPECT_FALSE(object.AddLog(LK_INFO, "plain", "off"));
    EXPECT_FALSE(object.AddLog(LK_INFO, "%s", args, "off"));
    EXPECT_FALSE(object.AddLog(le, LK_INFO, "plain", "off"));
    EXPECT_FALSE(le);
    EXPECT_FALSE(object.AddLog(le, LK_VERBOSE, "%s", args, "off"));
    EXPECT_FALSE(le);
    EXPECT_EQ(object.asked.size(), 4U);
    EXPECT_EQ(group->child_count(), 0U);
    EXPECT_TRUE(object.AddLog(LK_WARNING, "kept whatever its category", "off"));
    EXPECT_TRUE(object.AddLog(LK_INFO, "%s", args, "on"));
    EXPECT_TRUE(object.AddLog(le, LK_INFO, "open", "on"));
    ASSERT_TRUE(le);
    le->commit();
    EXPECT_EQ(group->child_count(), 3U);
    EXPECT_EQ(group->child_list()[1]->text(), "value");
}

TEST(ObjectWithLog, DestructionSealsTheGroup) {
    const ILogRootRef root = new_log_root();
    const ILogGroupRef group = root->new_group("g");
    {
        Tproxy_server object;
        object.set_log_group(group);
        EXPECT_FALSE(group->is_sealed());
    }
    EXPECT_TRUE(group->is_sealed());
    // The process's root is the engine's: the many objects that log into it leave it open.
    const TLogEngineGuard engine;
    {
        Tproxy_server object;
        object.set_log_group(global_log_root());
    }
    EXPECT_FALSE(global_log_root()->is_sealed());
}

}  // namespace
}  // namespace zorv
