#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/path.utils.kinds.hpp"
#include "core/path/path.utils.known_folders.hpp"
#include "core/path/path.utils.texts.hpp"
#include "core/platform/descriptor.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using enum ENodeInfo;
using enum TFileAttribute;
using test::Sandbox;

mode_t mode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(PathInformation, StatusTellsKindAndRightsWithoutRaising) {
    const Sandbox home;
    home.run_unprivileged([&] {
        const std::string plain = home.write("file", "x");
        const std::string tool = home.write_executable("tool", "");
        ::chmod(home.write("locked", "").c_str(), 0);
        using namespace path_status_bits;
        EXPECT_EQ(path_status(plain), file | readable | writable);
        EXPECT_EQ(path_status(tool), file | readable | writable | executable);
        EXPECT_EQ(path_status(home.path("locked")), file);
        EXPECT_EQ(path_status(home.home()), folder | readable | writable | executable);
        EXPECT_EQ(path_status(home.path("missing")), 0);
        EXPECT_EQ(path_status(""), invalid);
        EXPECT_EQ(path_status(std::string("a\0b", 3)), invalid);
        EXPECT_EQ(path_status("/" + std::string(5000, 'n')), too_long);
        EXPECT_EQ(path_status("/" + std::string(40000, 'n')), too_long);
    });
}

TEST(PathInformation, CompleteFillsWhatIsWantedFromOneCall) {
    const Sandbox home;
    home.run_unprivileged([&] {
        const std::string file = home.write("dir/file.txt", "12345");
        ASSERT_EQ(::link(file.c_str(), home.path("dir/second").c_str()), 0);
        struct stat expected {};
        ASSERT_EQ(::stat(file.c_str(), &expected), 0);

        TPathInformation info;
        EXPECT_TRUE(info.init(file, {ninf_access, ninf_userid, ninf_groupid}, true));
        EXPECT_EQ(info.UserID, ::getuid());
        EXPECT_EQ(info.GroupID, ::getgid());
        EXPECT_EQ(attributes_to_unix_mode(info.Attributes), expected.st_mode & 0777);

        const ENodeInfos everything = ENodeInfos::from_bits((1U << 17) - 1);
        EXPECT_TRUE(get_path_information(file, info, everything));
        EXPECT_EQ(info.Available, everything);
        EXPECT_EQ(info.Path, file);
        EXPECT_EQ(info.Name, "file.txt");
        EXPECT_EQ(info.ShortName, file);
        EXPECT_EQ(info.Target, file);
        EXPECT_EQ(info.Size, 5U);
        EXPECT_EQ(info.NbLinks, 2U);
        EXPECT_EQ(info.FileID.Q(0), expected.st_ino);
        EXPECT_EQ(info.FileID.Q(1), 0U);
        EXPECT_EQ(info.VolumeID, expected.st_dev);
        EXPECT_TRUE(is_normal_attr(info.Attributes));
        EXPECT_TRUE(info.Attributes.contains(faOwnerWrite));
        EXPECT_NEAR(info.last_write_time_utc(), unix_to_date_time(static_cast<double>(expected.st_mtim.tv_sec)),
                    1.0 / 86400);

        ASSERT_EQ(::chdir(home.path("dir").c_str()), 0);
        EXPECT_TRUE(info.init("second", {ninf_path, ninf_size}, true));
        EXPECT_EQ(info.Path, home.path("dir/second"));
        EXPECT_FALSE(info.init("missing", {ninf_size}, true));
        EXPECT_EQ(info.error_code, 2);
        EXPECT_THROW(info.init("", {ninf_size}, true), EPathException);
    });
}

TEST(PathInformation, LinksResolveAgainstTheirOwnFolder) {
    const Sandbox home;
    home.write("a/x", "");
    home.make_folder("a/b");
    ASSERT_EQ(::symlink("../x", home.path("a/b/link").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/hostname", home.path("absolute").c_str()), 0);

    TPathInformation info;
    EXPECT_TRUE(info.init(home.path("a/b/link"), {ninf_target}, false));
    EXPECT_EQ(info.Target, home.path("a/x"));
    EXPECT_TRUE(info.Attributes.contains(faSymLink));
    EXPECT_EQ(read_link_target(home.path("a/b/link")), "../x");
    EXPECT_EQ(read_link_target(home.path("a/x")), "");
    EXPECT_EQ(link_target_full(home.path("a/b/link")), home.path("a/x"));
    EXPECT_EQ(link_target_full(home.path("absolute")), "/etc/hostname");
    ASSERT_EQ(::chdir(home.path("a").c_str()), 0);
    EXPECT_EQ(link_target_full("x"), home.path("a/x")) << "a relative path that is no link";
    EXPECT_EQ(link_target_full("b/link"), "x") << "relative link, relative answer";
}

TEST(PathInformation, ReadersRaiseWithTheReason) {
    const Sandbox home;
    const std::string file = home.write("file", "abc");
    const auto present = new_file_informations(file, true);
    EXPECT_EQ(present->Size(), 3U);
    EXPECT_EQ(present->Name(), "file");
    EXPECT_TRUE(present->infos().contains(ninf_lastwritetime));
    EXPECT_EQ(present->UserID(), ::getuid());
    EXPECT_EQ(get_file_size(file), 3U);
    EXPECT_EQ(get_file_size(home.home()), 0U);
    EXPECT_EQ(try_get_file_size(home.path("missing")), std::nullopt);

    const auto absent = new_file_informations(home.path("missing"), false);
    try {
        (void)absent->Size();
        ADD_FAILURE() << "no exception";
    } catch (const EPathException& error) {
        EXPECT_EQ(error.ErrorCode(), 2);
        EXPECT_EQ(std::string(error.what()),
                  "Can't get size for \"" + home.path("missing") + "\" (No such file or directory)");
    }
}

TEST(PathInformation, TimesKeepTheirHourAcrossDaylightSavingAndCopyExactly) {
    Sandbox home;
    home.set_variable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
    const std::string summer = home.write("summer", "");
    const std::string copy = home.write("copy", "");
    // 2021-07-01 12:00 local summer time is 10:00 UTC, whatever the offset is today.
    const auto noon = encode_date_time({.year = 2021, .month = 7, .day = 1, .hour = 12});
    ASSERT_TRUE(noon);
    {
        const Descriptor file = Descriptor::open(summer, O_RDWR);
        ASSERT_TRUE(set_file_times(file.get(), std::nullopt, *noon, *noon, std::nullopt));
        EXPECT_FALSE(set_file_times(file.get(), *noon, std::nullopt, std::nullopt, *noon)) << "nothing settable";
    }
    struct stat info {};
    ASSERT_EQ(::stat(summer.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'625'133'600);

    const timespec precise[2] = {{1'600'000'000, 123'456'789}, {1'609'459'200, 987'654'321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, summer.c_str(), precise, 0), 0);
    TPathInformation source;
    ASSERT_TRUE(source.init(summer, {ninf_lastaccesstime, ninf_lastwritetime}, true));
    {
        const Descriptor target = Descriptor::open(copy, O_RDWR);
        ASSERT_TRUE(set_file_times_from_info(target.get(), source));
    }
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_nsec, 123'456'789);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'609'459'200);
    EXPECT_EQ(info.st_mtim.tv_nsec, 987'654'321);
    const auto times = get_file_times(copy, false);
    ASSERT_TRUE(times);
    EXPECT_DOUBLE_EQ(times->last_write, unix_to_date_time(1'609'459'200.987));

    EXPECT_DOUBLE_EQ(filetime_to_datetime(116'444'736'000'000'000, false), 25'569);
    EXPECT_EQ(datetime_to_filetime(25'569.5, false), 116'444'736'000'000'000 + 432'000'000'000ULL);
    EXPECT_EQ(datetime_to_filetime(filetime_to_datetime(130'000'000'000'000'000)), 130'000'000'000'000'000U);
    EXPECT_THROW((void)filetime_to_datetime(0xFFFF'FFFF'FFFF'FFFF), EConvertError);
    EXPECT_EQ(datetime_to_filetime(-200'000, false), 0U);
    home.set_variable("TZ", std::nullopt);
    ::tzset();
}

TEST(PathInformation, PrivateFoldersAreMadeForNobodyElse) {
    Sandbox home;
    home.run_unprivileged([&] {
        ::umask(022);
        EXPECT_TRUE(force_private_directories(home.path("pki/nssdb/"), false));
        EXPECT_EQ(mode_of(home.path("pki")), 0700U);
        EXPECT_EQ(mode_of(home.path("pki/nssdb")), 0700U);
        ASSERT_EQ(::chmod(home.path("pki/nssdb").c_str(), 0755), 0);
        EXPECT_TRUE(force_private_directories(home.path("pki/nssdb"), false));
        EXPECT_EQ(mode_of(home.path("pki/nssdb")), 0755U) << "left as the user had it";
        EXPECT_TRUE(force_private_directories(home.path("pki/nssdb"), true));
        EXPECT_EQ(mode_of(home.path("pki/nssdb")), 0700U);
        home.write("file", "");
        EXPECT_FALSE(force_private_directories(home.path("file/sub"), true));
        EXPECT_FALSE(force_private_directories("", true));
    });
}

TEST(PathInformation, FoldersAreMadeAsMkdirDoesAndPrivateUnderXdgFolders) {
    Sandbox home("my homé");
    home.run_unprivileged([&] {
        ::umask(022);
        ASSERT_EQ(::chdir(home.home().c_str()), 0);
        EXPECT_TRUE(force_directories("newdir"));
        EXPECT_EQ(mode_of(home.path("newdir")), 0755U);
        EXPECT_TRUE(force_directories(home.path("a/b//c/")));
        EXPECT_TRUE(directory_exists(home.path("a/b/c")));
        EXPECT_TRUE(force_directories(home.path("a/b")));
        EXPECT_TRUE(force_directories("/"));
        home.write("file", "");
        EXPECT_FALSE(force_directories(home.path("file/sub")));
        EXPECT_FALSE(force_directories(home.path("file")));
        EXPECT_FALSE(force_directories(""));
        EXPECT_TRUE(force_file_directory(home.path("x/y/f.txt")));
        EXPECT_TRUE(directory_exists(home.path("x/y")));
        EXPECT_TRUE(force_file_directory("bare.txt"));

        const std::string state = known_folder_path(Tknown_folder::KF_USER_LOCAL_APPDATA) + "/Zorv/Zorv Downloader/6";
        EXPECT_TRUE(force_directories(state));
        EXPECT_EQ(mode_of(home.path(".local")), 0755U) << "above the data folder";
        EXPECT_EQ(mode_of(home.path(".local/share")), 0700U);
        EXPECT_EQ(mode_of(state), 0700U);

        // Every folder that the programs name, spelled as settings and update answers spell them.
        for (const std::string_view literal : {
                 "%appdata%\\Zorv\\Zorv Downloader\\6",
                 "%localappdata%\\Zorv\\Zorv Downloader\\6\\temp",
                 "%programdata%\\Zorv\\Zorv Downloader\\6\\proxy",
                 "%allusersprofile%\\Zorv\\Zorv Downloader\\6\\engine",
                 "%KF_USER_APPDATA%/Zorv/Online",
                 "%KF_COMMON_APPDATA%\\Zorv\\lang",
                 "~\\Documents\\Zorv Downloader",
                 "%userprofile%\\Videos",
                 "%KF_USER_DOWNLOADS%",
             }) {
            const std::string path = expand_path_variables(literal);
            EXPECT_TRUE(path.starts_with(home.home() + "/")) << literal << " gave " << path;
            EXPECT_TRUE(force_directories(path)) << path;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find_first_of("\\%"), std::string::npos) << entry.path();
        }
    });
}

TEST(PathInformation, AttributesSetOnlyRightsAndReadOnly) {
    const Sandbox home;
    const std::string file = home.write("file", "");
    ::chmod(file.c_str(), 0644);
    ASSERT_EQ(::symlink("file", home.path("link").c_str()), 0);
    EXPECT_TRUE(set_file_attributes(home.path("link"), {faReadOnly, faHidden, faSystem}));
    EXPECT_EQ(mode_of(file), 0444U);
    EXPECT_TRUE(set_file_attributes(file, {faNormal}));
    EXPECT_EQ(mode_of(file), 0644U);
    EXPECT_TRUE(set_file_attributes(file, {faOwnerRead, faOwnerWrite, faOwnerExecute}));
    EXPECT_EQ(mode_of(file), 0700U);
    EXPECT_TRUE(set_file_attributes(file, {faOwnerRead, faOwnerWrite, faGroupWrite, faReadOnly}));
    EXPECT_EQ(mode_of(file), 0400U);
    EXPECT_FALSE(set_file_attributes(home.path("missing"), {faNormal}));
    EXPECT_EQ(last_os_error(), 2U);
}

}  // namespace
}  // namespace zorv
