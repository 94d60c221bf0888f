#include <gtest/gtest.h>

#include <deque>

#include "core/base/strings.hpp"
#include "downloader/gui/logic/main.address_rules.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

// The window's side: settings of the test's own, answers given in advance, and what was reported.
class TestHost final : public IAddressRulesHost {
public:
    TZorvDownloaderSettings values;
    std::deque<std::optional<TPlaylistAnswer>> playlist_answers;
    std::deque<std::optional<TRedownloadAnswer>> redownload_answers;
    std::vector<std::string> reports;
    std::vector<std::shared_ptr<Ivideo_downloader>> selected;
    std::vector<std::shared_ptr<Ivideo_downloader>> removed;
    int questions = 0;

    TZorvDownloaderSettings settings() override { return values; }
    void report(std::string_view text, erequest_origin /*origin*/) override { reports.emplace_back(text); }
    void select_job(const std::shared_ptr<Ivideo_downloader>& job) override { selected.push_back(job); }
    void job_removed(const std::shared_ptr<Ivideo_downloader>& job) override { removed.push_back(job); }
    std::optional<TPlaylistAnswer> ask_playlist(std::string_view /*url*/) override {
        ++questions;
        return take(playlist_answers);
    }
    std::optional<TRedownloadAnswer> ask_redownload(const std::shared_ptr<Ivideo_downloader>& /*job*/) override {
        ++questions;
        return take(redownload_answers);
    }
    void remember_playlist_policy(EPlaylistPolicy policy) override { values.prefer_playlist = policy; }
    void remember_redownload_policy(ERedownloadPolicy policy) override { values.redownload_policy = policy; }

private:
    template <class T>
    static std::optional<T> take(std::deque<std::optional<T>>& answers) {
        if (answers.empty()) {
            ADD_FAILURE() << "an unexpected question";
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

class AddressRulesTest : public ::testing::Test {
protected:
    AddressRulesTest() {
        repository->set_working_folder(sandbox.make_folder("work"));
        repository->set_final_folder(sandbox.make_folder("Videos"));
        // The jobs are queued for their information but never run: the test reaches no site.
        repository->set_blocked(true);
    }
    test::Sandbox sandbox;
    std::shared_ptr<IDownloadRepository> repository = ydl_wrapper::get_download_repository(false);
    TestHost host;
    TAddressRules rules{repository, host};
};

TEST_F(AddressRulesTest, OnlyWebAddressesWithADottedHostBecomeJobs) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> address;  ///< nothing: refused
    };
    const Case cases[] = {
        {"  clip.example/v  ", "https://clip.example/v"},
        {"http://a.example:8080/x", "http://a.example:8080/x"},
        {"localhost/x", std::nullopt},
        {"--exec=x", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript://a.example/%0Aalert(1)", std::nullopt},
        {"https://a.example/two words", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        host.reports.clear();
        const TAddResult result = rules.analyse_url(c.text, erequest_origin::request_origin_user);
        if (c.address) {
            ASSERT_EQ(result.outcome, EAddOutcome::added);
            EXPECT_EQ(result.job->full_request().url, *c.address);
            EXPECT_EQ(result.job->state(), eydl_state::yst_info_queue);
            EXPECT_TRUE(host.reports.empty());
        } else {
            EXPECT_EQ(result.outcome, EAddOutcome::refused);
            EXPECT_EQ(result.job, nullptr);
            ASSERT_EQ(host.reports.size(), 1u);
            EXPECT_EQ(host.reports[0], "\"" + std::string(trim(c.text)) + "\" ignored: it's not a valid link");
        }
    }
    EXPECT_EQ(repository->jobs().size(), 2u);
}

TEST_F(AddressRulesTest, SeveralAddressesInOneTextAndADuplicate) {
    const auto results = rules.analyse_text("https://a.example/1\n\thttps://b.example/2 https://a.example/1",
                                            erequest_origin::request_origin_clipboard);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].outcome, EAddOutcome::added);
    EXPECT_EQ(results[1].outcome, EAddOutcome::added);
    EXPECT_EQ(results[2].outcome, EAddOutcome::duplicate);
    EXPECT_EQ(results[2].job, results[0].job);
    EXPECT_EQ(host.selected, std::vector{results[0].job});
    EXPECT_EQ(host.reports, std::vector<std::string>{"Already added ..."});
    EXPECT_EQ(repository->jobs().size(), 2u);
    EXPECT_EQ(results[1].job->full_request().origin, erequest_origin::request_origin_clipboard);
}

TEST_F(AddressRulesTest, AVideoOfAPlaylistFollowsThePlaylistPolicy) {
    struct Case {
        EPlaylistPolicy policy;
        std::optional<TPlaylistAnswer> answer;  ///< asked only under `ask`
        EAddOutcome outcome;
        bool playlist;
        EPlaylistPolicy stored;
    };
    using P = EPlaylistPolicy;
    const Case cases[] = {
        {P::prefer_video, std::nullopt, EAddOutcome::added, false, P::prefer_video},
        {P::prefer_playlist, std::nullopt, EAddOutcome::added, true, P::prefer_playlist},
        {P::ask, TPlaylistAnswer{true, false}, EAddOutcome::added, true, P::ask},
        {P::ask, TPlaylistAnswer{false, true}, EAddOutcome::added, false, P::prefer_video},
        {P::ask, TPlaylistAnswer{true, true}, EAddOutcome::added, true, P::prefer_playlist},
        {P::ask, std::nullopt, EAddOutcome::cancelled, false, P::ask},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        host.values.prefer_playlist = c.policy;
        host.questions = 0;
        if (c.policy == P::ask) {
            host.playlist_answers.push_back(c.answer);
        }
        const std::size_t before = repository->jobs().size();
        const std::string url = "https://v.example/watch?v=" + std::to_string(index++) + "&list=PL1";
        const TAddResult result = rules.analyse_url(url, erequest_origin::request_origin_user);
        EXPECT_EQ(host.questions, c.policy == P::ask ? 1 : 0);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(host.values.prefer_playlist, c.stored);
        if (c.outcome == EAddOutcome::cancelled) {
            EXPECT_EQ(repository->jobs().size(), before);
            continue;
        }
        EXPECT_EQ(result.job->progress().has_extra_param("--yes-playlist"), c.playlist);
    }
    // An address without a playlist asks nothing.
    host.values.prefer_playlist = P::ask;
    host.questions = 0;
    EXPECT_EQ(rules.analyse_url("https://v.example/watch?v=9", erequest_origin::request_origin_user).outcome,
              EAddOutcome::added);
    EXPECT_EQ(host.questions, 0);
}

TEST_F(AddressRulesTest, NewJobsTakeTheConversionSubtitlesAndTickOfTheSettings) {
    host.values.conversion_profile = EConversionProfile::mkv;
    host.values.audio_normalize = true;
    host.values.subtitle_languages = {"en", "fr"};
    const TAddResult result = rules.analyse_url("https://a.example/v", erequest_origin::request_origin_user);
    ASSERT_EQ(result.outcome, EAddOutcome::added);
    const TProgressBloc progress = result.job->progress();
    EXPECT_EQ(progress.conversion.target_container, etarget_container::tgc_mkv);
    EXPECT_FALSE(progress.conversion.audio_loudness.empty());
    EXPECT_EQ(progress.subtitles_wanted, "en,fr");
    EXPECT_TRUE(progress.user_wanted);
    EXPECT_EQ(progress.request.origin, erequest_origin::request_origin_user);
}

TEST_F(AddressRulesTest, TheMatchingCredentialGoesWithTheRequest) {
    TCredential site;
    site.friendly_name = "site";
    site.match_string = R"(^https://private\.example/)";
    site.credential_type = ECredentialType::ct_username_password;
    site.username = "me";
    repository->add_credential(site, true);
    const TAddResult result = rules.analyse_url("private.example/v", erequest_origin::request_origin_user);
    ASSERT_EQ(result.outcome, EAddOutcome::added);
    EXPECT_EQ(result.job->get_credential().username, "me");
    EXPECT_EQ(rules.analyse_url("https://other.example/v", erequest_origin::request_origin_user)
                  .job->get_credential()
                  .credential_type,
              ECredentialType::ct_noauth);
}

TEST_F(AddressRulesTest, RadarFindsAreNumberedUntilTheyHaveATitle) {
    const auto first = rules.analyse_url("https://a.example/m.m3u8", erequest_origin::request_origin_radar,
                                         "application/vnd.apple.mpegurl", {{"Referer", "https://a.example/"}});
    const auto second = rules.analyse_url("https://a.example/n.mpd", erequest_origin::request_origin_radar);
    ASSERT_EQ(first.outcome, EAddOutcome::added);
    EXPECT_EQ(rules.display_name(first.job), "Autodetected download #1");
    EXPECT_EQ(rules.display_name(second.job), "Autodetected download #2");
    EXPECT_EQ(first.job->full_request().headers, "Referer:https://a.example/\r\n");
    EXPECT_EQ(first.job->full_request().origin, erequest_origin::request_origin_radar);
    const auto typed = rules.analyse_url("https://a.example/typed", erequest_origin::request_origin_user);
    EXPECT_EQ(rules.display_name(typed.job), "https://a.example/typed");
}

}  // namespace
}  // namespace zorv
