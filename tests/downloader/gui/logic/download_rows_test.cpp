#include <gtest/gtest.h>

#include "downloader/gui/logic/main.download_rows.hpp"

namespace zorv {
namespace {

using C = ERowCommand;
using enum eydl_state;

TEST(DownloadRows, EachStateOffersWhatCanBeDoneNext) {
    struct Case {
        eydl_state state;
        ERowPhase phase;
        std::vector<ERowCommand> first;  ///< before media information and remove
    };
    const Case cases[] = {
        {yst_ready, ERowPhase::analysing, {C::start}},
        {yst_info_fetching, ERowPhase::analysing, {C::stop}},
        {yst_info_avail, ERowPhase::ready, {C::start}},
        {yst_download_queue, ERowPhase::downloading, {C::stop}},
        {yst_downloading, ERowPhase::downloading, {C::stop}},
        {yst_postprocessing, ERowPhase::postprocessing, {C::stop}},
        {yst_finishing, ERowPhase::postprocessing, {C::stop}},
        {yst_download_stopped, ERowPhase::stopped, {C::start}},
        {yst_postprocess_stopped, ERowPhase::stopped, {C::start}},
        {yst_download_failed, ERowPhase::failed, {C::retry, C::credentials, C::support}},
        {yst_info_failed, ERowPhase::failed, {C::retry, C::credentials, C::support}},
        {yst_access_error, ERowPhase::failed, {C::retry, C::credentials, C::support}},
        {yst_done, ERowPhase::done, {C::open, C::show_in_folder, C::download_again}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(state_to_text(c.state));
        EXPECT_EQ(phase_of(c.state), c.phase);
        auto expected = c.first;
        expected.insert(expected.end(), {C::info, C::remove});
        EXPECT_EQ(row_commands(c.state), expected);
        for (const ERowCommand command : expected) {
            EXPECT_FALSE(command_name(command).empty());
            EXPECT_FALSE(command_icon(command).empty());
        }
    }
}

TEST(DownloadRows, APlaylistWhoseEntriesRunOffersStop) {
    for (const eydl_state state : {yst_ready, yst_info_avail, yst_download_stopped}) {
        SCOPED_TRACE(state_to_text(state));
        EXPECT_EQ(row_commands(state, true).front(), C::stop);
        EXPECT_EQ(row_commands(state, false).front(), C::start);
    }
    // What a failed or finished playlist offers stays.
    EXPECT_EQ(row_commands(yst_done, true), row_commands(yst_done));
    EXPECT_EQ(row_commands(yst_info_failed, true), row_commands(yst_info_failed));
    EXPECT_FALSE(runs(yst_ready));
    EXPECT_TRUE(runs(yst_info_queue));
    EXPECT_TRUE(runs(yst_postprocess_queue));
    EXPECT_FALSE(runs(yst_download_stopped));
}

TEST(DownloadRows, TheStatusLineFollowsTheProgress) {
    TRowProgress row;
    TProgressBloc progress;
    EXPECT_TRUE(row.status(yst_info_fetching, progress, {}).busy);
    // Only a row whose job works or waits in a queue shows a busy bar.
    for (const eydl_state state : {yst_ready, yst_info_avail, yst_download_stopped, yst_done, yst_download_failed}) {
        const TRowStatus idle = row.status(state, progress, {});
        EXPECT_FALSE(idle.busy && !idle.percent) << state_to_text(state);
    }

    // Without a total the bar is busy; with one it shows the share.
    progress.global_progress = 1024 * 1024;
    TRowStatus status = row.status(yst_downloading, progress, {});
    EXPECT_TRUE(status.busy);
    EXPECT_FALSE(status.percent);
    progress.global_total = 4 * 1024 * 1024;
    progress.ydl_progress.have_speed = true;
    progress.ydl_progress.speed = 2048;
    progress.ydl_progress.have_eta = true;
    progress.ydl_progress.eta = 90;
    status = row.status(yst_downloading, progress, {});
    ASSERT_TRUE(status.percent);
    EXPECT_FLOAT_EQ(*status.percent, 25.0F);
    EXPECT_NE(status.text.find("25 %"), std::string::npos) << status.text;
    EXPECT_NE(status.text.find("left"), std::string::npos) << status.text;

    // Post-processing waits for an estimate before it shows one.
    progress.global_progress = 10;
    progress.global_total = 100;
    status = row.status(yst_postprocessing, progress, {});
    EXPECT_EQ(status.text, "Post processing, please wait ...");
    EXPECT_TRUE(status.busy);

    // A job stopped after its download says so, not how far a download got that ended long ago.
    progress.global_progress = 0;
    EXPECT_EQ(row.status(yst_download_stopped, progress, {}).text, "Stopped at 0 %");
    EXPECT_EQ(row.status(yst_postprocess_stopped, progress, {}).text,
              "Downloaded, not saved yet: press Start to finish");
    // While the user is asked where to save it, the row waits for the answer, with no busy bar.
    status = row.status(yst_finishing, progress, {});
    EXPECT_EQ(status.text, "Downloaded, not saved yet: waiting for your answer");
    EXPECT_FALSE(status.busy);

    // A failure shows the job's message, and a hostile one stays the text it is.
    status = row.status(yst_download_failed, progress, "<b>HTTP Error 404</b>");
    EXPECT_EQ(status.text, "<b>HTTP Error 404</b>");
    EXPECT_EQ(row.status(yst_download_failed, progress, {}).text, state_to_text(yst_download_failed));
    // The row shows the plain words of a failure, not the engine's text after them.
    EXPECT_EQ(row.status(yst_info_failed, progress,
                         "This media was not found: it may have been removed.\nERROR: [generic] None: HTTP Error 404")
                  .text,
              "This media was not found: it may have been removed.");
}

TEST(DownloadRows, PendingJobsComeOutOneAtATimeInOrder) {
    TPendingJobs pending;
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(pending.take(), nullptr);
    auto repository = ydl_wrapper::get_download_repository(false);
    repository->set_blocked(true);
    TFullRequest a;
    a.url = "https://a.example/1";
    TFullRequest b;
    b.url = "https://a.example/2";
    bool created = false;
    const auto first = repository->create_downloader(a, created);
    const auto second = repository->create_downloader(b, created);
    pending.push(first);
    pending.push(second);
    EXPECT_EQ(pending.take(), first);
    EXPECT_EQ(pending.take(), second);
    EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace zorv
