#include <gtest/gtest.h>

#include "downloader/engine/model/ydl_interfaces.browsers.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using namespace ydl_interfaces;

std::vector<std::string> names_of(const std::vector<Tydl_browser_item>& items) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const Tydl_browser_item& item : items) {
        names.push_back(item.browser_name);
    }
    return names;
}

TEST(Browsers, TheTableInOrder) {
    const test::Sandbox sandbox;
    const std::vector<Tydl_browser_item> all = get_browser_list(true, false);
    EXPECT_EQ(names_of(all), (std::vector<std::string>{"brave", "chrome", "chromium", "edge", "opera", "vivaldi",
                                                       "whale", "yandex", "firefox", "firefox"}));
    for (const Tydl_browser_item& item : all) {
        EXPECT_FALSE(item.available);
        EXPECT_EQ(item.last_active, 0);
    }
    EXPECT_EQ(all[9].display_name, "firefox (Snap)");
    EXPECT_EQ(all[1].remote_debug_port, 9224);
    EXPECT_EQ(all[1].remote_debug_url, "http://localhost:%d/json/version");
    EXPECT_EQ(all[1].browser_path_list,
              (std::vector<std::string>{"/opt/google/chrome/chrome", "/usr/bin/google-chrome"}));
    EXPECT_EQ(all[1].user_data_dir, "%appdata%/Zorv/Zorv Downloader/6/Browser Data/Chrome");
    EXPECT_FALSE(all[2].use_remote);
    EXPECT_EQ(all[2].remote_debug_url, "");

    EXPECT_EQ(names_of(get_browser_list(true, true)), (std::vector<std::string>{"brave", "chrome", "edge"}));
    EXPECT_TRUE(get_browser_list(false, false).empty());
}

TEST(Browsers, ProfilesThatExist) {
    test::Sandbox sandbox;
    sandbox.write(".config/google-chrome/Local State", "{}");
    sandbox.make_folder(".config/chromium");  // empty: not present
    sandbox.write("snap/firefox/common/.mozilla/firefox/profiles.ini", "[General]\n");

    const std::vector<Tydl_browser_item> present = get_browser_list(false, false);
    EXPECT_EQ(names_of(present), (std::vector<std::string>{"chrome", "firefox"}));
    EXPECT_EQ(present[0].default_data_dir, sandbox.home() + "/.config/google-chrome");
    EXPECT_TRUE(present[0].available);
    EXPECT_GT(present[0].last_active, 1'600'000'000);
    EXPECT_EQ(present[1].display_name, "firefox (Snap)");

    Tydl_browser_item found;
    EXPECT_TRUE(find_browser_item("firefox", found));
    EXPECT_EQ(found.default_data_dir, sandbox.home() + "/snap/firefox/common/.mozilla/firefox");
    sandbox.write(".mozilla/firefox/profiles.ini", "[General]\n");
    EXPECT_TRUE(find_browser_item("firefox", found));
    EXPECT_EQ(found.display_name, "firefox");
    EXPECT_FALSE(find_browser_item("Chrome", found));

    // The configuration folder follows XDG_CONFIG_HOME.
    sandbox.write("elsewhere/vivaldi/x", "1");
    sandbox.set_variable("XDG_CONFIG_HOME", sandbox.path("elsewhere"));
    EXPECT_EQ(names_of(get_browser_list(false, false)), (std::vector<std::string>{"vivaldi", "firefox", "firefox"}));
}

TEST(Browsers, WildcardsInProfileFolders) {
    const test::Sandbox sandbox;
    sandbox.write("profiles/Mozilla.Firefox_9.1/x/cookies.sqlite", "");
    Tydl_browser_item item;
    item.default_data_dir = sandbox.home() + "/profiles/Mozilla.Firefox*/x";
    EXPECT_TRUE(probe_browser_data(item));
    EXPECT_EQ(item.default_data_dir, sandbox.home() + "/profiles/Mozilla.Firefox_9.1/x");
    Tydl_browser_item missing;
    missing.default_data_dir = sandbox.home() + "/profiles/Chrome*/x";
    EXPECT_FALSE(probe_browser_data(missing));
    EXPECT_EQ(missing.default_data_dir, sandbox.home() + "/profiles/Chrome*/x");
}

}  // namespace
}  // namespace zorv
