#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/base/strings.hpp"
#include "core/path/path.utils.dupe_check.hpp"
#include "core/path/path.utils.file_ops.hpp"
#include "core/path/path.utils.masks.hpp"
#include "core/path/path.utils.walk.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;
using enum EWalkThroughParsingOption;
using enum EWalkThroughRecurseOption;

/// A tree with everything that trips walks up: a link to its own root, a link to a folder outside, a link to a file,
/// a link that leads nowhere, hidden files and folders, a backslash and bytes that are no UTF-8 in names.
struct Tree {
    Sandbox home;
    std::string root = home.make_folder("tree");
    std::string outside = home.make_folder("outside");

    Tree() {
        home.write("outside/kept.txt", "outside content");
        home.write("tree/a.txt", "alpha");
        home.write("tree/B.TXT", "bravo!");
        home.write("tree/sub/c.txt", std::string(1000, 'c'));
        home.write("tree/sub/deeper/d.bin", std::string(4097, 'd'));
        home.write("tree/.hidden.txt", "h");
        home.write("tree/.config/e.txt", "echo");
        home.write("tree/back\\slash.txt", "\\");
        home.write("tree/bad\xff\xfe.txt", "latin");
        home.make_folder("tree/empty");
        std::filesystem::create_directory_symlink(root, root + "/sub/loop");
        std::filesystem::create_directory_symlink(outside, root + "/out");
        std::filesystem::create_symlink(root + "/a.txt", root + "/a-link.txt");
        std::filesystem::create_symlink(root + "/nothing", root + "/dangling");
    }

    [[nodiscard]] std::vector<std::string> found_by(std::vector<std::string> arguments) const {
        // Loops make `find -L` complain and fail; what it printed still counts.
        const auto result = run_program({.arguments = std::move(arguments)});
        std::vector<std::string> lines = split_copy(result.output, "\n");
        std::erase(lines, "");
        std::ranges::sort(lines);
        return lines;
    }
};

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::ranges::sort(paths);
    return paths;
}

TEST(FindFiles, SearchesEqualFind) {
    const Tree tree;
    std::vector<std::string> files;

    find_files_ex(files, tree.root, "*", {include_normal, include_hidden, include_symlink},
                  {include_normal, include_hidden, include_symlink}, {recurse_dir, recurse_hidden});
    EXPECT_EQ(sorted(files), tree.found_by({"find", tree.root, "-mindepth", "1"}));

    // Safe link following enters each real folder once: the loop is cut where `find -L` sees it. The link that closes
    // the loop is still an entry of its folder, which `find -L` leaves out.
    find_files_ex(files, tree.root, "*", {include_normal, include_hidden, include_symlink},
                  {include_normal, include_hidden, include_symlink},
                  {recurse_dir, recurse_hidden, recurse_symlinks_safe});
    auto followed = tree.found_by({"find", "-L", tree.root, "-mindepth", "1"});
    followed.push_back(tree.root + "/sub/loop");
    EXPECT_EQ(sorted(files), sorted(followed));

    find_files(files, tree.root, "*.txt", true);
    EXPECT_EQ(sorted(files), tree.found_by({"find", tree.root, "-mindepth", "1", "-name", ".*", "-prune", "-o", "-type",
                                            "f", "-iname", "*.txt", "-print"}));
    find_files(files, tree.root, "*.txt", false);
    EXPECT_EQ(sorted(files), tree.found_by({"find", tree.root, "-maxdepth", "1", "-type", "f", "-iname", "*.txt", "!",
                                            "-name", ".*"}));

    // Folders are matched by their names.
    find_files_ex(files, tree.root, "de*", {include_normal}, {}, {recurse_dir});
    EXPECT_EQ(files, (std::vector<std::string>{tree.root + "/sub/deeper"}));
}

TEST(DirectorySize, CountsWhatFindCounts) {
    const Tree tree;
    TDirectoryStats stats;
    TDirectory::Size(stats, tree.root, "*", {include_normal}, {recurse_dir, recurse_hidden});

    const auto sizes = tree.found_by({"find", tree.root, "-type", "f", "-printf", "%s\n"});
    std::uint64_t bytes = 0;
    for (const std::string& size : sizes) {
        bytes += *parse_integer<std::uint64_t>(size);
    }
    EXPECT_EQ(stats.bytes, bytes);
    EXPECT_EQ(stats.files, std::ssize(sizes));
    EXPECT_EQ(stats.dirs, std::ssize(tree.found_by({"find", tree.root, "-mindepth", "1", "-xtype", "d"})));
    EXPECT_EQ(stats.links_failed, 4U);  // the loop, the outside folder, the link to a file and the dangling one
    EXPECT_EQ(stats.files_failed, 0U);

    // The newest write is the newest file, not 0.
    ::utimensat(AT_FDCWD, (tree.root + "/a.txt").c_str(),
                std::array<timespec, 2>{{{0, UTIME_OMIT}, {2'000'000'000, 0}}}.data(), 0);
    TDirectory::Size(stats, tree.root, "*", {include_normal}, {recurse_dir, recurse_hidden});
    EXPECT_TRUE(stats.have_times);
    EXPECT_NEAR(date_time_to_unix(stats.newest_write), 2'000'000'000, 1);
    EXPECT_LT(stats.oldest_write, stats.newest_write);

    TDirectory::Size(stats, tree.root, "*", {include_normal, include_symlink},
                     {recurse_dir, recurse_hidden, recurse_symlinks_safe});
    EXPECT_EQ(stats.files, std::ssize(sizes) + 1);  // the outside file
    EXPECT_EQ(stats.links, 3);                      // the outside folder and two links to files
}

TEST(DirectoryWalk, ListingsMasksAndEmptiness) {
    const Tree tree;
    TDirWalkthrough missing(tree.root + "/none", "*", false, {});
    TPathInformation entry;
    EXPECT_FALSE(missing.next(entry));
    EXPECT_EQ(missing.last_error(), os_error::file_not_found);

    TDirWalkthrough walker(tree.root + "/sub", "*.TXT", false, {ENodeInfo::ninf_size});
    EXPECT_EQ(walker.last_dir(), "sub");
    ASSERT_TRUE(walker.next(entry));
    EXPECT_EQ(entry.Name, "c.txt");
    EXPECT_EQ(entry.Size, 1000U);
    EXPECT_FALSE(walker.next(entry));
    EXPECT_EQ(entry.error_code, static_cast<std::int32_t>(os_error::no_more_files));

    EXPECT_TRUE(is_directory_empty(tree.root + "/empty"));
    EXPECT_FALSE(is_directory_empty(tree.root + "/sub"));
    EXPECT_TRUE(is_directory_empty(tree.root + "/none"));

    tree.home.run_unprivileged([&] {
        const std::string locked = tree.home.make_folder("locked");
        tree.home.write("locked/x", "");
        ::chmod(locked.c_str(), 0);
        TDirWalkthrough denied(locked, "*", false, {});
        TPathInformation item;
        EXPECT_FALSE(denied.next(item));
        EXPECT_EQ(denied.last_error(), os_error::access_denied);
        EXPECT_TRUE(is_directory_empty(locked));
    });

    const auto regex = new_mask_matcher("*.mp4", true);
    EXPECT_TRUE(regex->match("CLIP.MP4"));
    EXPECT_FALSE(regex->match("clip.mp4x"));
    EXPECT_FALSE(regex->match("clipXmp4"));
    EXPECT_EQ(TMaskPcreFileMatcher::mask_to_regex("a\\b(1)?*"), "^a\\\\b\\(1\\)..*$");
    const auto plain = new_mask_matcher("[ab]?.TXT");
    EXPECT_TRUE(plain->match("bx.txt"));
    EXPECT_FALSE(plain->match("cx.txt"));
    EXPECT_TRUE(new_mask_matcher("")->match("anything"));
    EXPECT_TRUE(new_mask_matcher("back\\slash*")->match("back\\slash.txt"));

    std::string wildcard = tree.home.home() + "/*/sub";
    EXPECT_TRUE(resolve_wildcard_directory(wildcard, true));
    EXPECT_EQ(wildcard, tree.root + "/sub");
    std::string nothing = tree.home.home() + "/*/none";
    EXPECT_FALSE(resolve_wildcard_directory(nothing, true));
}

TEST(DirectoryWalk, CallbacksSteerTheWalk) {
    const Tree tree;
    std::vector<std::string> pre_seen;
    std::vector<std::string> post_seen;
    const int counted = walk_folder(
        [&](const std::string& folder, int depth, TPathInformation& entry, std::uint8_t& control) {
            pre_seen.push_back(std::to_string(depth) + " " + folder.substr(tree.root.size()) + "/" + entry.Name);
            // Links are not entered, the hidden folder is not counted.
            control = entry.Attributes.contains(TFileAttribute::faSymLink) ? 0 : entry.Name == ".config" ? 0 : 1;
        },
        [&](const std::string&, int, TPathInformation& entry, std::uint8_t&) { post_seen.push_back(entry.Name); },
        tree.root, "*", {});
    EXPECT_EQ(counted, 10);
    EXPECT_NE(std::ranges::find(pre_seen, "2 /sub/deeper/d.bin"), pre_seen.end());
    EXPECT_EQ(sorted(post_seen), (std::vector<std::string>{"deeper", "empty", "sub"}));

    int calls = 0;
    EXPECT_EQ(walk_folder([&](const std::string&, int, TPathInformation&,
                              std::uint8_t& control) { control = ++calls == 2 ? 2 | 4 : 0; },
                          {}, tree.root, "*", {}),
              -1);
    EXPECT_EQ(calls, 2);

    std::vector<std::string> post_order;
    walk_folder(
        {}, [&](const std::string&, int, TPathInformation& entry, std::uint8_t&) { post_order.push_back(entry.Name); },
        tree.root + "/sub", "*", {});
    EXPECT_LT(std::ranges::find(post_order, "d.bin"), std::ranges::find(post_order, "deeper"));
}

TEST(DupeCheckList, KeysCompareAsBytes) {
    TDupeCheckList list(10);
    EXPECT_FALSE(list.find_or_add("/a/b"));
    EXPECT_TRUE(list.find_or_add("/a/b"));
    EXPECT_FALSE(list.find_or_add("/A/b"));
    EXPECT_FALSE(list.find_or_add("/a/b\xff"));
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(sorted(list.getlist()), (std::vector<std::string>{"/A/b", "/a/b", "/a/b\xff"}));
    list.Clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.find_or_add("/a/b"));
}

TEST(DeleteDirectoryTree, RemovesTheTreeButNothingThatLinksLeadTo) {
    const Tree tree;
    const std::size_t files = tree.found_by({"find", tree.root, "-type", "f"}).size();
    TDirectoryStats stats;
    delete_directory_tree(stats, tree.root + "/", true, true, false);
    EXPECT_TRUE(stats.succeeded()) << stats.error_code;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree.root)));
    EXPECT_EQ(tree.home.read("outside/kept.txt"), "outside content");
    EXPECT_EQ(stats.files, static_cast<std::int32_t>(files));
    EXPECT_EQ(stats.links, 4);
    EXPECT_EQ(stats.dirs, 5);

    delete_directory_tree(stats, tree.home.path("outside/kept.txt"));
    EXPECT_EQ(stats.error_code, os_error::directory);
    EXPECT_TRUE(std::filesystem::exists(tree.home.path("outside/kept.txt")));

    tree.home.write("a/b/c/file", "");
    delete_directory_tree(stats, tree.home.path("a/b/c"), true, true, true);
    EXPECT_FALSE(std::filesystem::exists(tree.home.path("a")));
    EXPECT_TRUE(std::filesystem::exists(tree.home.home()));
    EXPECT_EQ(stats.dirs, 3);

    tree.home.write("keep/inner/file", "");
    delete_directory_tree(stats, tree.home.path("keep"), false, true, false);
    EXPECT_FALSE(stats.succeeded());
    EXPECT_EQ(stats.dirs_failed, 2U);
    EXPECT_TRUE(std::filesystem::exists(tree.home.path("keep/inner/file")));

    std::filesystem::create_directory_symlink(tree.outside, tree.home.path("link"));
    delete_directory_tree(stats, tree.home.path("link"));
    EXPECT_EQ(stats.links, 1);
    EXPECT_TRUE(std::filesystem::exists(tree.home.path("outside/kept.txt")));
}

}  // namespace
}  // namespace zorv
