#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>

#include "core/base/json.hpp"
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

// A reload's listener that needs to hear nothing.
struct Collector final : IMediaDownloaderCacheClient {
    void OnCachedBegin(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
    void OnCachedMedia(const std::shared_ptr<IDownloadRepository>&, std::int32_t, std::int32_t,
                       const std::shared_ptr<Ivideo_downloader>&) override {}
    void OnCachedEnd(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override {}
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

    // A find whose page is known is named after the page, and so is its file.
    const auto titled = rules.analyse_url("https://a.example/o.m3u8", erequest_origin::request_origin_radar, {}, {},
                                          std::nullopt, " A page's title ");
    ASSERT_EQ(titled.outcome, EAddOutcome::added);
    EXPECT_EQ(rules.display_name(titled.job), "A page's title");
    EXPECT_EQ(titled.job->progress().final_name, "A page's title");
    EXPECT_EQ(
        rules.display_name(rules.analyse_url("https://a.example/p.mpd", erequest_origin::request_origin_radar).job),
        "Autodetected download #3");
}

// A stream found again, however its address is signed, is its first find's row; each time, the log names it.
TEST_F(AddressRulesTest, ARadarFindOfAStreamThatARowHoldsIsAlreadyAdded) {
    const auto find = [&](std::string_view url, std::string_view identity) {
        return rules.analyse_url(url, erequest_origin::request_origin_radar, {}, {}, std::nullopt, "A page", identity);
    };
    const auto first = find("https://cdn.example/v/master.m3u8?token=1", "page\nv");
    ASSERT_EQ(first.outcome, EAddOutcome::added);
    for (const std::string_view again :
         {"https://cdn.example/v/master.m3u8?token=2", "https://cdn.example/v/master.m3u8?token=3"}) {
        const auto result = find(again, "page\nv");
        EXPECT_EQ(result.outcome, EAddOutcome::duplicate);
        EXPECT_EQ(result.job, first.job);
    }
    EXPECT_EQ(host.reports, std::vector<std::string>(2, "Already added ... https://cdn.example/v/master.m3u8"));
    EXPECT_EQ(repository->jobs().size(), 1u);
}

// Two finds under one page title get names of their own, so that the later one's file never meets the earlier one's.
TEST_F(AddressRulesTest, RadarFindsOfOnePageTitleGetNamesOfTheirOwn) {
    std::vector<std::string> names;
    for (const std::string_view url :
         {"https://a.example/1.m3u8", "http://a.example/2.m3u8", "https://a.example/3.mpd"}) {
        const auto found = rules.analyse_url(url, erequest_origin::request_origin_radar, {}, {}, std::nullopt, "Clip");
        ASSERT_EQ(found.outcome, EAddOutcome::added);
        EXPECT_EQ(rules.display_name(found.job), found.job->progress().final_name);
        names.push_back(found.job->progress().final_name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Clip", "Clip(1)", "Clip(2)"}));
}

// A find's page title is its row's name after a restart too, and beats the title that the engine made up from the
// file name. A find stored before page titles were kept, and a typed address, keep the engine's title.
TEST_F(AddressRulesTest, RadarFindsKeepTheirPageTitleAfterARestart) {
    const auto titled = rules.analyse_url("https://a.example/hls/master.m3u8", erequest_origin::request_origin_radar,
                                          {}, {}, std::nullopt, "A page's title");
    const auto untitled = rules.analyse_url("https://a.example/dash/master.mpd", erequest_origin::request_origin_radar);
    const auto typed = rules.analyse_url("https://a.example/typed/master.m3u8", erequest_origin::request_origin_user);
    ASSERT_EQ(titled.outcome, EAddOutcome::added);
    std::map<std::string, std::string> expected = {{titled.job->url_hash(), "A page's title"},
                                                   {untitled.job->url_hash(), "master"},
                                                   {typed.job->url_hash(), "master"}};
    // An older find: its stored state has no final name.
    TFullRequest old_find;
    old_find.url = "https://a.example/old/master.m3u8";
    old_find.origin = erequest_origin::request_origin_radar;
    TProgressBloc bloc;
    bloc.request = old_find;
    JsonObject progress;
    bloc.json_write(progress);
    progress.erase("final_name");
    progress["state"] = "yst_ready";
    sandbox.write("work/" + old_find.build_url_hash() + ".progress", write_json(progress));
    expected[old_find.build_url_hash()] = "master";
    // The engine's reading of each, as its information run leaves it; the process then ends without a word.
    for (const auto& [hash, name] : expected) {
        sandbox.write("work/" + hash + ".info",
                      R"({"id": "master", "title": "master", "extractor": "generic", "ext": "mp4", "formats": [)"
                      R"({"format_id": "0", "ext": "mp4", "url": "https://a.example/v.mp4", "vcodec": "h264"}]})");
    }

    const auto restarted = ydl_wrapper::get_download_repository(false);
    restarted->set_working_folder(sandbox.path("work"));
    restarted->set_blocked(true);
    TestHost next_host;
    TAddressRules next_rules{restarted, next_host};
    ASSERT_TRUE(restarted->load_cache(std::make_shared<Collector>()));
    restarted->wait_cache_loaded();
    ASSERT_EQ(restarted->jobs().size(), expected.size());
    for (const auto& job : restarted->jobs()) {
        next_rules.mark_reloaded(job);
        EXPECT_EQ(next_rules.display_name(job), expected.at(job->url_hash())) << job->full_request().url;
    }
}

// A feed whose two entries were downloaded, as a run leaves it in the working folder, taken back by a reload.
class FinishedFeedTest : public AddressRulesTest {
protected:
    static constexpr std::string_view feed = "https://a.example/feed";
    const std::string entry_urls[2] = {"https://b.example/one", "https://b.example/two"};

    void write_job(const TFullRequest& request, std::string_view info, const std::string& final_path) {
        TProgressBloc bloc;
        bloc.request = request;
        bloc.final_fqpath = final_path;
        JsonObject progress;
        bloc.json_write(progress);
        progress["state"] = "yst_done";
        const std::string hash = request.build_url_hash();
        sandbox.write("work/" + hash + ".progress", write_json(progress));
        sandbox.write("work/" + hash + ".info", info);
    }

    /// The playlist, its entries in their order; the files named are deleted before the reload.
    std::shared_ptr<Ivideo_downloader> reload(const std::vector<int>& deleted) {
        std::string keys;
        for (int index = 0; index < 2; ++index) {
            TFullRequest request;
            request.url = entry_urls[index];
            request.playlist_index = index + 1;
            const std::string name = "entry" + std::to_string(index);
            files[index] = sandbox.write("Videos/" + name + ".mp4", std::string(4096, 'v'));
            write_job(request,
                      R"({"id": ")" + name + R"(", "title": ")" + name +
                          R"(", "ext": "mp4", "formats": [)"
                          R"({"format_id": "0", "ext": "mp4", "url": ")" +
                          request.url +
                          R"(", "vcodec": "h264",)"
                          R"( "acodec": "aac"}]})",
                      files[index]);
            keys += (index > 0 ? ", \"" : "\"") + request.build_url_hash() + "\"";
        }
        TFullRequest request;
        request.url = std::string(feed);
        request.origin = erequest_origin::request_origin_user;
        write_job(request,
                  R"({"id": "feed", "_type": "playlist", "title": "Feed", "entries": [)"
                  R"({"_type": "url", "id": "entry0", "url": ")" +
                      entry_urls[0] +
                      R"("},)"
                      R"({"_type": "url", "id": "entry1", "url": ")" +
                      entry_urls[1] + R"("}], "children": [)" + keys + "]}",
                  {});
        for (const int index : deleted) {
            std::filesystem::remove(files[index]);
        }
        auto collector = std::make_shared<Collector>();
        EXPECT_TRUE(repository->load_cache(collector));
        repository->wait_cache_loaded();
        for (const auto& job : repository->jobs()) {
            if (job->is_playlist()) {
                return job;
            }
        }
        ADD_FAILURE() << "no playlist came back";
        return nullptr;
    }

    std::string files[2];
};

// Each entry is judged as a video given again: one whose file is gone runs again, in its place in the playlist, and
// the redownload policy, asked once for the playlist, decides for those whose files are there. An entry that stays
// is neither queued nor made anew. The file is gone before the reload (a killed run's next start) or after it.
TEST_F(FinishedFeedTest, AFinishedPlaylistGivenAgainRunsTheEntriesThatTheRedownloadPolicyWants) {
    using P = ERedownloadPolicy;
    enum class Runs : std::uint8_t { nothing, first_entry, both_entries, whole_playlist };
    struct Case {
        P policy;
        std::vector<int> deleted;
        bool before_reload;
        std::optional<TRedownloadAnswer> answer;  ///< the question is expected when given
        Runs runs;
    };
    const TRedownloadAnswer no{false, false};
    const TRedownloadAnswer yes{true, false};
    const Case cases[] = {
        {P::never, {}, false, std::nullopt, Runs::nothing},
        {P::never, {0}, true, std::nullopt, Runs::first_entry},
        {P::never, {0}, false, std::nullopt, Runs::first_entry},
        {P::ask, {0}, true, no, Runs::first_entry},
        {P::ask, {}, false, yes, Runs::whole_playlist},
        {P::ask, {0, 1}, true, std::nullopt, Runs::both_entries},
        {P::always, {1}, false, std::nullopt, Runs::whole_playlist},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(number++);
        for (const auto& job : repository->jobs()) {
            (void)repository->remove(job);
        }
        std::filesystem::remove_all(sandbox.path("work"));
        repository->set_working_folder(sandbox.make_folder("work"));
        host = TestHost();
        host.values.redownload_policy = c.policy;
        if (c.answer) {
            host.redownload_answers.push_back(c.answer);
        }
        const auto playlist = reload(c.before_reload ? c.deleted : std::vector<int>());
        ASSERT_NE(playlist, nullptr);
        if (!c.before_reload) {
            for (const int index : c.deleted) {
                std::filesystem::remove(files[index]);
            }
        }
        const auto before = playlist->children();
        ASSERT_EQ(before.size(), 2u);

        const TAddResult result = rules.analyse_url(feed, erequest_origin::request_origin_user);
        EXPECT_EQ(host.questions, c.answer ? 1 : 0);
        EXPECT_TRUE(host.redownload_answers.empty());
        if (c.runs == Runs::nothing) {
            EXPECT_EQ(result.outcome, EAddOutcome::duplicate);
            EXPECT_EQ(playlist->children(), before);
            EXPECT_EQ(playlist->state(), eydl_state::yst_done);
            EXPECT_TRUE(host.removed.empty());
            continue;
        }
        EXPECT_EQ(result.outcome, EAddOutcome::restarted);
        if (result.outcome != EAddOutcome::restarted) {
            continue;
        }
        if (c.runs == Runs::whole_playlist) {
            EXPECT_NE(result.job, playlist);
            EXPECT_EQ(host.removed, std::vector{playlist});
            EXPECT_EQ(result.job->state(), eydl_state::yst_info_queue);
            continue;
        }
        EXPECT_EQ(result.job, playlist);
        const auto after = playlist->children();
        ASSERT_EQ(after.size(), 2u);
        for (std::size_t index = 0; index < 2; ++index) {
            const bool runs = index == 0 || c.runs == Runs::both_entries;
            SCOPED_TRACE(index);
            EXPECT_EQ(after[index]->full_request().url, entry_urls[index]);
            if (runs) {
                EXPECT_NE(after[index], before[index]);
                EXPECT_TRUE(after[index]->is_owned());
                EXPECT_EQ(after[index]->state(), eydl_state::yst_info_queue);
                EXPECT_NE(std::ranges::find(host.removed, before[index]), host.removed.end());
            } else {
                EXPECT_EQ(after[index], before[index]);
                EXPECT_EQ(after[index]->state(), eydl_state::yst_done);
                EXPECT_TRUE(std::filesystem::exists(files[index]));
            }
        }
        EXPECT_EQ(std::ranges::count(repository->jobs(), playlist), 1);
        EXPECT_EQ(repository->jobs().size(), 3u);
        // Done no longer while an entry runs: it is not purged as finished, and its end makes it done again.
        EXPECT_NE(playlist->state(), eydl_state::yst_done);
    }
}

// A video is the same: one whose file went while the program was not running comes back stopped, and given again it
// runs again as it would had it come back done.
TEST_F(FinishedFeedTest, AVideoWhoseFileWentBeforeTheReloadRunsAgainUnderNever) {
    TFullRequest request;
    request.url = "https://b.example/alone";
    request.origin = erequest_origin::request_origin_user;
    write_job(request, R"({"id": "alone", "title": "alone", "ext": "mp4"})", sandbox.path("Videos/alone.mp4"));
    auto collector = std::make_shared<Collector>();
    ASSERT_TRUE(repository->load_cache(collector));
    repository->wait_cache_loaded();
    ASSERT_EQ(repository->jobs().size(), 1u);
    const auto video = repository->jobs().front();
    ASSERT_NE(video->state(), eydl_state::yst_done);
    host.values.redownload_policy = ERedownloadPolicy::never;
    const TAddResult result = rules.analyse_url(request.url, erequest_origin::request_origin_user);
    EXPECT_EQ(result.outcome, EAddOutcome::restarted);
    EXPECT_EQ(host.removed, std::vector{video});
    EXPECT_EQ(host.questions, 0);
}

}  // namespace
}  // namespace zorv
