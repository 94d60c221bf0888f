#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "core/path/path.utils.attributes.hpp"
#include "core/path/path.utils.kinds.hpp"
#include "core/platform/os_error.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using enum TFileAttribute;
using test::Sandbox;

TEST(Attributes, StoredBitsAndTextsKeepTheirValues) {
    EXPECT_EQ(attributes_to_win32({faInvalid, faNormal}), 0xFFFF'FFFFU);
    EXPECT_EQ(attributes_to_win32({faSymLink}), 0x400U);
    EXPECT_EQ(attributes_to_win32({faReparsePoint, faOwnerRead}), 0U);
    EXPECT_EQ(attributes_from_win32(0xFFFF'FFFF), TFileAttributes{faInvalid});
    EXPECT_EQ(attributes_from_win32(0x400 | 0x10 | 0x1), (TFileAttributes{faSymLink, faDirectory, faReadOnly}));
    for (std::uint32_t bit = 1; bit <= 0x4000; bit <<= 1) {
        const std::uint32_t known = bit & 0x7FF7;
        EXPECT_EQ(attributes_to_win32(attributes_from_win32(bit)), known) << bit;
    }
    EXPECT_EQ(attributes_to_text({faDirectory}), "directory,pure");
    EXPECT_EQ(attributes_to_text({faDirectory, faSymLink}), "directory,symlink");
    EXPECT_EQ(attributes_to_text({faNormal, faHidden, faNotContentIndexed}), "file,normal,hidden,no_index");
    EXPECT_EQ(attributes_to_text({faInvalid}), "invalid");
    EXPECT_EQ(attributes_to_unix_mode({faOwnerRead, faOwnerWrite, faGroupExecute, faOthersRead}), 0614U);
    EXPECT_EQ(attributes_to_unix_mode(rights_from_unix_mode(0751)), 0751U);
    EXPECT_TRUE(is_file_attr({faSymLink}));
    EXPECT_FALSE(is_file_attr({}));
    EXPECT_FALSE(is_file_attr({faNormal, faDevice}));
}

TEST(Attributes, EntriesAnswerForThemselvesOrForTheirTarget) {
    const Sandbox home;
    home.run_unprivileged([&] {
        const std::string file = home.write("file", "x");
        const std::string folder = home.make_folder(".hidden folder");
        ::chmod(file.c_str(), 0444);
        ASSERT_EQ(::symlink(folder.c_str(), home.path("to folder").c_str()), 0);
        ASSERT_EQ(::symlink("gone", home.path("dangling").c_str()), 0);
        ASSERT_EQ(::mkfifo(home.path("fifo").c_str(), 0600), 0);

        EXPECT_EQ(path_attributes(file, true, true),
                  (TFileAttributes{faNormal, faReadOnly, faOwnerRead, faGroupRead, faOthersRead}));
        EXPECT_EQ(path_attributes(folder), (TFileAttributes{faDirectory, faHidden}));
        EXPECT_EQ(path_attributes(folder + "/"), (TFileAttributes{faDirectory, faHidden}));
        EXPECT_EQ(path_attributes(home.path("to folder"), false), (TFileAttributes{faSymLink, faDirectory}));
        EXPECT_EQ(path_attributes(home.path("to folder"), true), (TFileAttributes{faDirectory}));
        EXPECT_EQ(path_attributes(home.path("dangling"), true), TFileAttributes{faInvalid});
        EXPECT_EQ(path_attributes(home.path("dangling"), false), TFileAttributes{faSymLink});
        EXPECT_EQ(path_attributes(home.path("fifo")), TFileAttributes{faDevice});
        EXPECT_EQ(path_attributes(home.path("missing")), std::nullopt);
        EXPECT_EQ(last_os_error(), 2U);
        EXPECT_EQ(path_attributes(home.path("no/file")), std::nullopt);
        EXPECT_EQ(last_os_error(), 3U);
        EXPECT_EQ(find_first_attributes(home.path("dangling")), 0x400U);
        EXPECT_EQ(find_first_attributes(home.path("missing")), 0xFFFF'FFFFU);
        EXPECT_THROW((void)path_attributes(""), EPathException);

        struct Expected {
            std::string path;
            bool file, folder, exists;
            int kind;
        };
        for (const auto& [path, is_file, is_folder, exists, kind] : std::vector<Expected>{
                 {file, true, false, true, 1},
                 {folder, false, true, true, 2},
                 {home.path("to folder"), false, true, true, 2},
                 {home.path("dangling"), false, false, false, 3},
                 {home.path("fifo"), false, false, false, 3},
                 {home.path("missing"), false, false, false, 0},
                 {"", false, false, false, 0},
                 {std::string("a\0b", 3), false, false, false, 0},
             }) {
            EXPECT_EQ(file_exists(path), is_file) << path;
            EXPECT_EQ(directory_exists(path), is_folder) << path;
            EXPECT_EQ(path_exists(path), exists) << path;
            EXPECT_EQ(path_kind(path), kind) << path;
        }
        EXPECT_TRUE(file_exists(home.path("dangling"), false));
        EXPECT_EQ(path_kind(home.path("dangling"), false), 1);

        EXPECT_TRUE(file_readable(file));
        EXPECT_TRUE(file_readable(home.path("fifo")));
        EXPECT_FALSE(file_readable(folder));
        EXPECT_FALSE(file_readable(""));
        ::chmod(file.c_str(), 0);
        EXPECT_FALSE(file_readable(file));
    });
}

}  // namespace
}  // namespace zorv
