#include <gtest/gtest.h>
#include <sys/stat.h>

#include "downloader/gui/logic/appsettings.folder_check.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using enum EAppSettingAcceptState;

TEST(FolderCheck, EachKindOfPathGetsItsTextAndFrame) {
    const test::Sandbox sandbox;
    const std::string file = sandbox.write("plain.txt", "x");
    const std::string folder = sandbox.make_folder("videos");
    const std::string locked = sandbox.make_folder("locked");
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const std::string marked = sandbox.path("<b>bold</b> & co");
    sandbox.run_unprivileged([&] {
        const struct {
            std::string text;
            std::string description;
            EAppSettingAcceptState accept;
        } cases[] = {
            {"  ", "<b>Note</b>: A path to a writable directory must be set.", acceptstate_error},
            {file, "<span style=\"color:Red; font-weight: bold;\">Error:</span>This path points to an existing file.",
             acceptstate_error},
            {" " + folder + " ",
             "<span style=\"color:MediumSpringGreen; font-weight: bold;\">Ok:</span> \"" + folder + "\" can be used.",
             acceptstate_ok},
            {locked,
             "<span style=\"color:Red; font-weight: bold;\">Error:</span>Cannot create file(s) in this directory.",
             acceptstate_error},
            {marked,
             "<b>Note</b>: Directory <a style=\"color:MediumBlue; font-weight: bold;\">\"" +
                 sandbox.path("&lt;b&gt;bold&lt;/b&gt; &amp; co") + "\"</a> don't exist, it will be created.",
             acceptstate_warn},
            // Known folders expand as the folder picker expands them.
            {"~/videos",
             "<span style=\"color:MediumSpringGreen; font-weight: bold;\">Ok:</span> \"" + sandbox.home() +
                 "/videos\" can be used.",
             acceptstate_ok},
        };
        for (const auto& c : cases) {
            const TFolderCheck check = check_writable_folder(c.text);
            EXPECT_EQ(check.description, c.description) << c.text;
            EXPECT_EQ(check.accept, c.accept) << c.text;
            EXPECT_FALSE(check.show_access) << c.text;
        }
    });
}

}  // namespace
}  // namespace zorv
