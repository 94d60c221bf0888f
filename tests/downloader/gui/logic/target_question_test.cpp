#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/path/path.utils.touch.hpp"
#include "downloader/gui/logic/main.download_rows.hpp"
#include "downloader/gui/logic/main.target_question.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

using P = ETargetProblem;

TEST(TargetQuestion, EachFailureOfTheMoveIsToldAsWhatItIs) {
    const test::Sandbox home;
    const std::string target = home.write("Videos/clip.mp4", "old");
    struct Case {
        OsError error;
        P problem;
        std::string title;
        std::string proposal;
    };
    const Case cases[] = {
        {os_error::file_exists, P::exists, "The file is already there", home.path("Videos/clip(1).mp4")},
        {os_error::disk_full, P::no_space, "The disk is full", target},
        {os_error::disk_quota, P::no_space, "The disk is full", target},
        {os_error::file_too_large, P::no_space, "The disk is full", target},
        {os_error::access_denied, P::not_writable, "The folder can't be written", home.path("Downloads/clip.mp4")},
        {os_error::write_protect, P::not_writable, "The folder can't be written", home.path("Downloads/clip.mp4")},
        {os_error::write_fault, P::other, "The file can't be saved", target},
        {os_error::errno_base + ELOOP, P::other, "The file can't be saved", target},
        // A file that stands where the folder should be made is no file of that name.
        {os_error::already_exists, P::other, "The file can't be saved", target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const TTargetQuestion question = target_question(target, c.error, 7'500'000);
        EXPECT_EQ(question.problem, c.problem);
        EXPECT_EQ(question.title, c.title);
        EXPECT_EQ(question.proposal, c.proposal);
        if (c.problem != P::exists) {
            // Never the name-clash question where the move failed for another reason.
            EXPECT_NE(question.heading, "A file of that name is already there");
            EXPECT_FALSE(question.text.empty());
        }
        if (c.problem == P::other || c.problem == P::not_writable) {
            EXPECT_NE(question.text.find(os_error_message(c.error)), std::string::npos) << question.text;
        }
    }
    // A full disk names what the file needs and what the folder's disk has free.
    const auto space = get_disk_free_space(home.path("Videos"));
    ASSERT_TRUE(space);
    const std::string full = target_question(target, os_error::disk_full, 7'500'000).text;
    EXPECT_NE(full.find(size_text(7'500'000)), std::string::npos) << full;
    EXPECT_NE(full.find(size_text(static_cast<std::int64_t>(space->free_bytes))), std::string::npos) << full;
}

// A folder at the target's name is asked about as a folder, whichever way the move met it, and a free name beside it
// is offered; a folder on the way that is missing is no such folder.
TEST(TargetQuestion, AFolderAtTheTargetsNameIsAskedAboutAsAFolder) {
    const test::Sandbox home;
    const std::string folder = home.make_folder("Videos/clip.mp4");
    for (const OsError error : {os_error::file_exists, os_error::is_a_directory}) {
        SCOPED_TRACE(error);
        const TTargetQuestion question = target_question(folder, error, 1000);
        EXPECT_EQ(question.problem, P::folder_exists);
        EXPECT_EQ(question.title, "A folder has this name");
        EXPECT_EQ(question.heading, "A folder of that name is already there");
        EXPECT_EQ(question.proposal, home.path("Videos/clip(1).mp4"));
    }
    EXPECT_EQ(target_question(home.path("Videos/other.mp4"), os_error::file_exists, 1).problem, P::exists);
    EXPECT_EQ(target_question(home.path("Videos/other.mp4"), os_error::is_a_directory, 1).problem, P::other);
}

TEST(TargetQuestion, AFolderThatCantBeWrittenIsNeverOfferedAgain) {
    const test::Sandbox home;
    home.run_unprivileged([&] {
        const std::string refused = home.make_folder("locked");
        ::chmod(refused.c_str(), 0555);
        // The download folder is made on demand, so its absence is no obstacle.
        EXPECT_EQ(writable_folder_instead_of(refused), home.path("Downloads"));
        EXPECT_EQ(target_question(refused + "/a.mp4", os_error::access_denied, 1).proposal,
                  home.path("Downloads/a.mp4"));
        // The download folder refused itself: the home folder.
        const std::string downloads = home.make_folder("Downloads");
        EXPECT_EQ(writable_folder_instead_of(downloads), home.home());
        ::chmod(downloads.c_str(), 0555);
        EXPECT_EQ(writable_folder_instead_of(refused), home.home());
        // Any other failure keeps a folder that can be written and leaves one that can't.
        EXPECT_EQ(target_question(home.path("b.mp4"), os_error::write_fault, 1).proposal, home.path("b.mp4"));
        EXPECT_EQ(target_question(refused + "/b.mp4", os_error::write_fault, 1).proposal, home.path("b.mp4"));
        const std::string blocker = home.write("blocker", "");
        EXPECT_EQ(target_question(blocker + "/c.mp4", os_error::already_exists, 1).proposal, home.path("c.mp4"));
    });
}

}  // namespace
}  // namespace zorv
