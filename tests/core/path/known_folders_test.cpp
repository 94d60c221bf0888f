#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/base/core_interfaces.hpp"
#include "core/base/regex.hpp"
#include "core/base/strings.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/os_error.hpp"
#include "tests/support/needs_root.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using enum Tknown_folder;
using test::Sandbox;

std::string xdg_user_dir(std::string_view key) {
    return std::string(trim_right(test::output_of({"xdg-user-dir", std::string(key)})));
}

TEST(KnownFolders, UserFoldersFollowHomeTheXdgVariablesAndUserDirs) {
    Sandbox home("my homé");
    const std::string config_elsewhere = home.root() + "/config-é";
    const std::string data_elsewhere = home.root() + "/data é";
    for (const bool with_variables : {false, true}) {
        home.set_variable("XDG_CONFIG_HOME", with_variables ? std::optional(config_elsewhere) : std::nullopt);
        home.set_variable("XDG_DATA_HOME", with_variables ? std::optional(data_elsewhere) : std::nullopt);
        const std::string config = with_variables ? config_elsewhere : home.path(".config");
        const std::string data = with_variables ? data_elsewhere : home.path(".local/share");
        home.run_unprivileged([&] {
            EXPECT_EQ(known_folder_path(KF_USER_ROOT), home.home());
            EXPECT_EQ(known_folder_path(KF_USER_APPDATA), config);
            EXPECT_EQ(known_folder_path(KF_USER_LOCAL_APPDATA), data);
            EXPECT_EQ(known_folder_path(KF_COMMON_APPDATA), data);
            EXPECT_EQ(known_folder_path(KF_USER_APPS), data + "/applications");
            EXPECT_EQ(known_folder_path(KF_USER_DOCUMENTS), home.path("Documents"));
            EXPECT_EQ(known_folder_path(KF_COMMON_DOWNLOADS), home.path("Public/Documents"));
            EXPECT_EQ(known_folder_path(KF_USER_DESKTOP), xdg_user_dir("DESKTOP"));
            EXPECT_FALSE(std::filesystem::exists(home.path("Documents"))) << "nothing but the temporary folder is made";

            std::filesystem::create_directories(config);
            ASSERT_EQ(::access(config.c_str(), W_OK), 0);
            home.write(std::filesystem::relative(config + "/user-dirs.dirs", home.home()).string(),
                       "# written by hand\n"
                       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente é\"\n"
                       "XDG_DOWNLOAD_DIR=\"$HOME/Down \\\"loads\\\"\"\n"
                       "XDG_MUSIC_DIR=\"/srv/music\"\n"
                       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                       "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n"
                       "XDG_VIDEOS_DIR=\"$HOME/\"\n"
                       "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich\"\n");
            const std::vector<std::pair<Tknown_folder, std::string_view>> folders = {
                {KF_USER_DOCUMENTS, "DOCUMENTS"}, {KF_USER_DOWNLOADS, "DOWNLOAD"}, {KF_USER_MUSIC, "MUSIC"},
                {KF_USER_PICTURES, "PICTURES"},   {KF_USER_DESKTOP, "DESKTOP"},    {KF_COMMON_ROOT, "PUBLICSHARE"}};
            for (const auto& [kf, key] : folders) {
                EXPECT_EQ(known_folder_path(kf), xdg_user_dir(key)) << key;
            }
            EXPECT_EQ(known_folder_path(KF_USER_VIDEOS), home.home());
            EXPECT_EQ(known_folder_path(KF_DCIM), home.path("Fotos/DCIM"));
            EXPECT_EQ(known_folder_path(KF_USER_PODCASTS), "/srv/music/Podcasts");
            EXPECT_EQ(known_folder_path(KF_COMMON_RINGTONES), home.path("Öffentlich/Music/Ringtones"));
        });
    }
    home.set_variable("XDG_DATA_HOME", "relative/data");
    home.set_variable("HOME", "");
    EXPECT_TRUE(is_absolute_path(known_folder_path(KF_USER_ROOT))) << "the account's home stands in";
    EXPECT_EQ(known_folder_path(KF_USER_LOCAL_APPDATA), known_folder_path(KF_USER_ROOT) + "/.local/share");
}

TEST(KnownFolders, FixedFoldersAndTheProgramsOwn) {
    EXPECT_EQ(known_folder_path(KF_ROOT), "/usr");
    EXPECT_EQ(known_folder_path(KF_SYSTEM), "/usr/bin");
    EXPECT_EQ(known_folder_path(KF_PROGRAMFILES32), "/opt");
    EXPECT_EQ(known_folder_path(KF_COMMON_APPS), "/usr/share/applications");
    EXPECT_EQ(known_folder_path(KF_LAST_ENUM), "");
    EXPECT_EQ(known_folder_path(KF_SEARCH_PATH), std::getenv("PATH"));
    EXPECT_EQ(known_folder_path(KF_CURRENT), current_folder());
    EXPECT_EQ(known_folder_path(KF_EXECUTABLE),
              std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/");
    for (int ordinal = 0; ordinal < static_cast<int>(KF_LAST_ENUM); ++ordinal) {
        const auto kf = static_cast<Tknown_folder>(ordinal);
        EXPECT_EQ(find_folder_row(kf).has_value(), ordinal >= static_cast<int>(KF_ROOT)) << ordinal;
        const std::string path = known_folder_path(kf);
        EXPECT_TRUE(kf == KF_SEARCH_PATH || is_absolute_path(path)) << known_folder_name(kf);
        EXPECT_EQ(path.ends_with('/'), kf == KF_EXECUTABLE || kf == KF_TEMP) << known_folder_name(kf);
    }
}

TEST(KnownFolders, NamesMatchInAnyCaseWithTheirAliases) {
    TKnowFolderDict names;
    names.init();
    EXPECT_EQ(names.size(), 68U);
    EXPECT_EQ(known_folder_from_name("KF_PROGRAMDATA"), KF_COMMON_APPDATA);
    EXPECT_EQ(known_folder_from_name("kf_temp"), KF_TEMP);
    EXPECT_EQ(known_folder_from_name("KF_COMMON_PROGRAMS"), KF_COMMON_APPS);
    EXPECT_EQ(known_folder_from_name("KF_LAST_ENUM"), std::nullopt);
    EXPECT_EQ(known_folder_from_name("appdata"), std::nullopt);
    EXPECT_EQ(known_folder_name(KF_USER_APPDATA), "KF_USER_APPDATA");
    EXPECT_EQ(known_folder_name(KF_LAST_ENUM), "");
}

TEST(KnownFolders, TheTemporaryFolderIsPrivate) {
    const Sandbox home;
    home.run_unprivileged([&] {
        const std::string expected = home.root() + "/tmp/zorv-" + std::to_string(::geteuid()) + "/";
        EXPECT_EQ(known_folder_path(KF_TEMP), expected);
        ::chmod(expected.c_str(), 0777);
        EXPECT_EQ(known_folder_path(KF_TEMP), expected);
        struct stat info {};
        ASSERT_EQ(::stat(expected.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700U);

        const std::string name = get_temp_file_name("srun_");
        EXPECT_TRUE(Regex("^" + Regex::escape(expected) + "srun_[0-9A-F]{16}\\.tmp$").is_match(name)) << name;
        ASSERT_EQ(::stat(name.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        const std::string deleted = get_temp_file_name("x", true, home.home());
        EXPECT_TRUE(deleted.starts_with(home.path("x"))) << deleted;
        EXPECT_FALSE(std::filesystem::exists(deleted));
        EXPECT_EQ(get_temp_file_name("x", false, home.path("missing")), "");
        EXPECT_EQ(last_os_error(), os_error::path_not_found);
        EXPECT_THROW((void)get_temp_file_name("x", false, std::string("a\0b", 3)), EPathException);

        std::filesystem::remove_all(expected);
        ASSERT_EQ(::symlink(home.home().c_str(), expected.substr(0, expected.size() - 1).c_str()), 0);
        EXPECT_EQ(known_folder_path(KF_TEMP), "") << "a link planted in a shared folder";
        EXPECT_EQ(get_temp_file_name("x"), "");
    });
}

TEST(KnownFolders, AsRootTheAskingUserCountsAndOtherUsersFoldersAreRefused) {
    ZORV_NEEDS_ROOT("needs root");
    Sandbox home;
    const std::string temporary = home.root() + "/tmp/zorv-0";
    ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
    ASSERT_EQ(::chown(temporary.c_str(), 65534, 65534), 0);
    EXPECT_EQ(known_folder_path(KF_TEMP), "");
    home.set_variable("PKEXEC_UID", "65534");
    const std::string entry(trim(test::output_of({"getent", "passwd", "65534"})));
    EXPECT_EQ(known_folder_path(KF_USER_ROOT), split(entry, ":").at(5));
}

TEST(KnownFolders, VariablesExpandWithoutEatingPercentSigns) {
    Sandbox home;
    home.set_variable("ZORV_VALUE", "a\\b");
    home.set_variable("ZORV_UPPER", "up");
    home.set_variable("TRANSLATIONS", "/somewhere/else");
    const std::string user = home.home();
    const std::string config = home.path(".config");
    const std::string temp = known_folder_path(KF_TEMP);
    const std::string downloads = known_folder_path(KF_USER_DOWNLOADS);
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"/v/100% clips", "/v/100% clips"},
        {"a%b", "a%b"},
        {"a%%b", "ab"},
        {"%1x%", "%1x%"},
        {"100% of %HOME%", "100% of " + user},
        {"~", user},
        {"~/x", user + "/x"},
        {"~\\x\\y", user + "/x/y"},
        {"~x", "~x"},
        {"a/~/b", "a/~/b"},
        {"%KF_USER_DOWNLOADS%/x", downloads + "/x"},
        {"%kf_temp%x", temp + "x"},
        {"%temp%/x", temp + "x"},
        {"%appdata%\\Zorv\\x", config + "/Zorv/x"},
        {"%APPDATA%/Zorv", config + "/Zorv"},
        {"%ProgramFiles(x86)%", "/opt"},
        {"/data/a\\b", "/data/a\\b"},
        {"%zorv_value%\\y", "a\\b/y"},
        {"/x/%zorv_value%\\y", "/x/a\\b\\y"},
        {"%zorv_upper%", "up"},
        {"%ZORV_NOT_SET%/x", "/x"},
        // The translations' own folder, never a variable of that name.
        {"%Translations%/x", default_local_path() + "/x"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(expand_path_variables(text), expected) << text;
    }
    EXPECT_EQ(expand_path_variables("%KF_USER_DOWNLOADS%/x", false), "/x");
    EXPECT_EQ(expand_path_variables("%appdata%/x", false), config + "/x")
        << "built-in names work without known folders";
}

TEST(KnownFolders, SearchesCollectEveryFinding) {
    Sandbox home;
    home.write(".config/Zorv/lang/en.json", "{}");
    home.write(".local/share/en.json", "{}");
    home.write_executable("bin/tool", "#!/bin/sh\n");
    home.set_variable("PATH", home.path("bin") + ":/usr/bin");
    const std::vector<TKnownFolderWithSubPathes> folders = {
        {KF_USER_APPDATA, {"missing", "Zorv/none;Zorv/lang"}},
        {KF_USER_LOCAL_APPDATA, {}},
        {KF_USER_DOCUMENTS, {}},
    };
    EXPECT_EQ(expand_known_folder_paths(folders, "en.json"),
              (std::vector<std::string>{home.path(".config/Zorv/lang/en.json"), home.path(".local/share/en.json")}));
    EXPECT_EQ(known_folder_combine(KF_SEARCH_PATH, "missing;tool", true, true), home.path("bin/tool"));
    EXPECT_EQ(known_folder_combine(KF_SEARCH_PATH, "sh"), "/usr/bin/sh");
    EXPECT_EQ(known_folder_combine(KF_USER_APPDATA, "Zorv"), home.path(".config/Zorv"));
    EXPECT_EQ(known_folder_combine3(KF_USER_APPDATA, "Zorv/lang", "en.json", true),
              home.path(".config/Zorv/lang/en.json"));
    EXPECT_EQ(known_folder_combine3(KF_SEARCH_PATH, "x;y", "tool", true, true), home.path("bin/tool"));
}

}  // namespace
}  // namespace zorv
