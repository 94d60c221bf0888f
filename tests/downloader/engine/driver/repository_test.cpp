#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <semaphore>

#include "downloader/engine/driver/cookies_dict.hpp"
#include "downloader/engine/driver/ydl_wrapper.errors.hpp"
#include "downloader/engine/driver/ydl_wrapper.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

TFullRequest request_for(std::string_view url, erequest_origin origin = erequest_origin::request_origin_user) {
    TFullRequest request;
    request.url = std::string(url);
    request.origin = origin;
    return request;
}

class RepositoryTest : public ::testing::Test {
protected:
    RepositoryTest() {
        repository->set_working_folder(sandbox.make_folder("work"));
        repository->set_final_folder(sandbox.make_folder("Videos"));
    }
    test::Sandbox sandbox;
    std::shared_ptr<IDownloadRepository> repository = ydl_wrapper::get_download_repository(false);
};

TEST_F(RepositoryTest, KnownKeyHandsBackTheExistingJob) {
    bool created = false;
    auto first = repository->create_downloader(request_for("https://a.example/v"), created);
    ASSERT_TRUE(created);
    auto again = repository->create_downloader(request_for("https://a.example/v"), created);
    EXPECT_FALSE(created);
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->url_hash().size(), 40u);
    EXPECT_TRUE(repository->url_is_blacklisted("https://a.example/v", false));
    EXPECT_EQ(repository->jobs().size(), 1u);

    // A radar request of a blacklisted address is refused.
    EXPECT_EQ(repository->blacklist_urls({"https://b.example/x", "https://b.example/x"}, false), 1);
    EXPECT_EQ(repository->create_downloader(request_for("https://b.example/x", erequest_origin::request_origin_radar),
                                            created),
              nullptr);
    EXPECT_NE(repository->create_downloader(request_for("https://b.example/x"), created), nullptr);

    EXPECT_TRUE(repository->remove(first));
    EXPECT_FALSE(repository->url_is_blacklisted("https://a.example/v", false));
    EXPECT_EQ(repository->jobs().size(), 1u);

    // The medium that a second page plays, with that page's headers, is the row of the first one; once that row is
    // gone, the medium is a row again.
    TFullRequest played = request_for("https://c.example/master.m3u8", erequest_origin::request_origin_radar);
    played.headers = "Referer:https://c.example/first.html\r\n";
    const auto medium = repository->create_downloader(played, created);
    ASSERT_TRUE(created);
    played.headers = "Referer:https://c.example/second.html\r\n";
    EXPECT_EQ(repository->create_downloader(played, created), medium);
    EXPECT_FALSE(created);
    EXPECT_TRUE(repository->remove(medium));
    EXPECT_NE(repository->create_downloader(played, created), nullptr);
    EXPECT_TRUE(created);
}

TEST_F(RepositoryTest, AStreamSignedAfreshIsTheRowOfItsFirstFind) {
    const auto find = [&](std::string url, std::string identity) {
        TFullRequest request = request_for(std::move(url), erequest_origin::request_origin_radar);
        request.stream_identity = std::move(identity);
        bool created = false;
        auto job = repository->create_downloader(request, created);
        return std::pair(job, created);
    };
    const auto [first, made] = find("https://cdn.example/v/master.m3u8?token=1", "page one\nv");
    ASSERT_TRUE(made);
    EXPECT_EQ(find("https://cdn.example/v/master.m3u8?token=2", "page one\nv"), std::pair(first, false));
    // Another stream of the page, and a find that the radar tells no identity for, are rows of their own.
    EXPECT_TRUE(find("https://cdn.example/w/master.m3u8?token=3", "page one\nw").second);
    EXPECT_TRUE(find("https://cdn.example/v/master.m3u8?token=4", "").second);
    // Once its row is removed, the stream is a row again.
    EXPECT_TRUE(repository->remove(first));
    EXPECT_TRUE(find("https://cdn.example/v/master.m3u8?token=5", "page one\nv").second);
}

TEST_F(RepositoryTest, FirstMatchingCredentialWinsAndReplacesByName) {
    TCredential site;
    site.friendly_name = "site";
    site.match_string = R"(^https://a\.example/)";
    site.credential_type = ECredentialType::ct_username_password;
    site.username = "first";
    repository->add_credential(site, true);
    TCredential wide = site;
    wide.friendly_name = "wide";
    wide.match_string = "example";
    wide.username = "wide";
    repository->add_credential(wide, true);
    EXPECT_EQ(repository->match_credential("https://a.example/v").username, "first");
    EXPECT_EQ(repository->match_credential("https://b.example/v").username, "wide");
    EXPECT_FALSE(repository->match_credential("https://other.org/").have_auth());

    site.username = "second";
    repository->add_credential(site, true);
    EXPECT_EQ(repository->match_credential("https://a.example/v").username, "second");
    bool created = false;
    auto job = repository->create_downloader(request_for("https://a.example/v"), created);
    EXPECT_EQ(job->get_credential().username, "second");
    // The credential is part of the key.
    EXPECT_FALSE(repository->url_is_blacklisted("https://a.example/v", false));
    EXPECT_TRUE(repository->url_is_blacklisted("https://a.example/v", true));
    repository->clear_credentials();
    EXPECT_FALSE(repository->match_credential("https://a.example/v").have_auth());
}

TEST_F(RepositoryTest, SecretsAreEncipheredWithAPrivateKey) {
    const std::string stored = repository->encrypt_str("s3cret");
    EXPECT_NE(stored, "s3cret");
    EXPECT_EQ(repository->decrypt_str(stored), "s3cret");
    EXPECT_EQ(repository->decrypt_str(stored.substr(0, stored.size() - 4) + "AAAA"), "");
    const auto key = std::filesystem::path(sandbox.home()) / ".config/Zorv/Zorv Downloader/6/credential.key";
    ASSERT_TRUE(std::filesystem::exists(key));
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Another repository reads it with the same key.
    EXPECT_EQ(ydl_wrapper::get_download_repository(false)->decrypt_str(stored), "s3cret");
}

TEST_F(RepositoryTest, ExtractorExpressionsKnowSitesButNotPlainAddresses) {
    EXPECT_TRUE(repository->probeUrlForExtractor("https://www.youtube.com/watch?v=BaW_jenozKc"));
    EXPECT_TRUE(repository->probeUrlForExtractor("https://vimeo.com/56015672"));
    EXPECT_FALSE(repository->probeUrlForExtractor("http://127.0.0.1:8000/clip.mp4"));
    EXPECT_FALSE(repository->probeUrlForExtractor(""));
}

class CacheCollector : public IMediaDownloaderCacheClient {
public:
    void OnCachedBegin(const std::shared_ptr<IDownloadRepository>&, std::int32_t entries) override { begun = entries; }
    void OnCachedMedia(const std::shared_ptr<IDownloadRepository>&, std::int32_t, std::int32_t,
                       const std::shared_ptr<Ivideo_downloader>& download) override {
        jobs.push_back(download);
    }
    void OnCachedEnd(const std::shared_ptr<IDownloadRepository>&, std::int32_t entries) override { ended = entries; }
    std::int32_t begun = -1;
    std::int32_t ended = -1;
    std::vector<std::shared_ptr<Ivideo_downloader>> jobs;
};

TEST_F(RepositoryTest, ReloadSkipsDamagedFilesAndAnswersWithoutFolder) {
    const std::string hash(40, 'a');
    sandbox.write("work/" + hash + ".info", "{ not json");
    sandbox.write("work/" + hash + ".progress", "{}");
    // What a save of a job's state that a crash cut short leaves.
    const std::string unfinished = sandbox.write("work/.zorv-00000000deadbeef.tmp", "{\"state\":");
    auto collector = std::make_shared<CacheCollector>();
    ASSERT_TRUE(repository->load_cache(collector));
    repository->wait_cache_loaded();
    EXPECT_EQ(collector->begun, 1);
    EXPECT_EQ(collector->ended, 0);
    EXPECT_TRUE(collector->jobs.empty());
    EXPECT_FALSE(std::filesystem::exists(unfinished));
    EXPECT_TRUE(std::filesystem::exists(sandbox.path("work/" + hash + ".info")));

    repository->set_working_folder(sandbox.path("missing"));
    auto none = std::make_shared<CacheCollector>();
    EXPECT_FALSE(repository->load_cache(none));
    EXPECT_EQ(none->ended, 0);
}

// A job whose information failed has only its ".progress"; one without a "message" key gives its reason's text.
TEST_F(RepositoryTest, JobWithoutInformationComesBackInItsStoredState) {
    TProgressBloc bloc;
    bloc.request = request_for("http://site.example/gone");
    JsonObject progress;
    bloc.json_write(progress);
    progress["state"] = "yst_info_failed";
    progress["stop_reason"] = "ydsr_removed_content";
    const std::string hash = bloc.request.build_url_hash();
    sandbox.write("work/" + hash + ".progress", write_json(progress));
    auto collector = std::make_shared<CacheCollector>();
    ASSERT_TRUE(repository->load_cache(collector));
    repository->wait_cache_loaded();
    ASSERT_EQ(collector->jobs.size(), 1u);
    const auto job = collector->jobs.front();
    EXPECT_EQ(job->url_hash(), hash);
    EXPECT_EQ(job->state(), eydl_state::yst_info_failed);
    EXPECT_EQ(job->stop_reason(), eydl_download_stop_reason::ydsr_removed_content);
    EXPECT_EQ(job->message(), stop_reason_message(eydl_download_stop_reason::ydsr_removed_content));
    EXPECT_EQ(job->full_request().url, "http://site.example/gone");
}

// A cached playlist with two entries that never ran, of a page that sent a cookie header.
TFullRequest write_cached_feed(const test::Sandbox& sandbox) {
    TFullRequest request = request_for("http://site.example/feed");
    request.headers = "Cookie: session=secret\r\n";
    TProgressBloc bloc;
    bloc.request = request;
    JsonObject progress;
    bloc.json_write(progress);
    const std::string hash = request.build_url_hash();
    sandbox.write("work/" + hash + ".progress", write_json(progress));
    sandbox.write("work/" + hash + ".info", R"({"id": "feed", "_type": "playlist", "title": "Feed", "entries": [)"
                                            R"({"_type": "url", "id": "a", "url": "http://site.example.other.net/a"},)"
                                            R"({"_type": "url", "id": "b", "url": "http://SITE.example/b"}]})");
    return request;
}

// A reloaded playlist gets its entries back; the page's headers, which may hold its cookies, go only to entries on
// the same host, and a host that merely begins like it is another.
TEST_F(RepositoryTest, ReloadedPlaylistPassesItsHeadersToItsOwnHostOnly) {
    const TFullRequest request = write_cached_feed(sandbox);
    auto collector = std::make_shared<CacheCollector>();
    ASSERT_TRUE(repository->load_cache(collector));
    repository->wait_cache_loaded();
    ASSERT_EQ(collector->jobs.size(), 3u);
    const auto children = collector->jobs[0]->children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(collector->jobs[1], children[0]);
    EXPECT_EQ(children[0]->full_request().headers, "");
    EXPECT_EQ(children[1]->full_request().headers, request.headers);
    EXPECT_TRUE(children[1]->is_owned());
    EXPECT_EQ(children[1]->state(), eydl_state::yst_ready);
}

// An entry removed on its own leaves its playlist, also after a reload; the playlist keeps its other entries.
TEST_F(RepositoryTest, RemovedEntryLeavesItsPlaylistForGood) {
    (void)write_cached_feed(sandbox);
    for (const std::size_t entries : {2u, 1u}) {
        repository = ydl_wrapper::get_download_repository(false);
        repository->set_working_folder(sandbox.path("work"));
        auto collector = std::make_shared<CacheCollector>();
        ASSERT_TRUE(repository->load_cache(collector));
        repository->wait_cache_loaded();
        ASSERT_EQ(collector->jobs.size(), entries + 1);
        const auto playlist = collector->jobs[0];
        ASSERT_EQ(playlist->children().size(), entries);
        EXPECT_EQ(playlist->children().back()->full_request().url, "http://SITE.example/b");
        if (entries == 2) {
            EXPECT_TRUE(repository->remove(playlist->children().front()));
            EXPECT_EQ(playlist->children().size(), 1u);
            EXPECT_EQ(repository->jobs().size(), 2u);
        }
    }
}

// A page with two videos that the radar found is a playlist whose entries are the page itself with their numbers:
// the page being a known download does not refuse them, after a reload as when they are first made.
TEST_F(RepositoryTest, RadarPlaylistOfAPageGetsItsEntries) {
    for (const std::string headers : {"", "Referer: http://site.example/\r\n"}) {
        SCOPED_TRACE(headers);
        repository = ydl_wrapper::get_download_repository(false);
        const std::string folder = "radar" + std::to_string(headers.size());
        repository->set_working_folder(sandbox.make_folder(folder));
        TFullRequest request = request_for("http://site.example/two.html", erequest_origin::request_origin_radar);
        request.headers = headers;
        TProgressBloc bloc;
        bloc.request = request;
        JsonObject progress;
        bloc.json_write(progress);
        const std::string file = folder + "/" + request.build_url_hash();
        sandbox.write(file + ".progress", write_json(progress));
        sandbox.write(file + ".info",
                      R"({"id": "two", "_type": "playlist", "title": "Two videos", "entries": [)"
                      R"({"id": "two-1", "title": "Video 1", "url": "http://site.example/clip.mp4", "ext": "mp4"},)"
                      R"({"id": "two-2", "title": "Video 2", "url": "http://site.example/clip2.mp4", "ext": "mp4"}]})");
        auto collector = std::make_shared<CacheCollector>();
        ASSERT_TRUE(repository->load_cache(collector));
        repository->wait_cache_loaded();
        ASSERT_EQ(collector->jobs.size(), 3u);
        const auto children = collector->jobs[0]->children();
        ASSERT_EQ(children.size(), 2u);
        for (std::int32_t index = 1; index <= 2; ++index) {
            EXPECT_TRUE(children[index - 1]->is_owned());
            EXPECT_EQ(children[index - 1]->full_request().playlist_index, index);
            EXPECT_TRUE(children[index - 1]->full_request().from_radar());
        }
        // A later find of the same page is the known download, not a second row, also from another page.
        bool created = false;
        EXPECT_EQ(repository->create_downloader(request, created), collector->jobs[0]);
        EXPECT_FALSE(created);
        TFullRequest elsewhere = request;
        elsewhere.headers = "Referer: http://other.example/\r\n";
        EXPECT_EQ(repository->create_downloader(elsewhere, created), collector->jobs[0]);
        EXPECT_FALSE(created);
    }
}

std::size_t thread_count() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// A ticked playlist of `entries` entries at "http://site.example/PREFIX0" ..., kept in the work folder as a past run
// left it, before its entries had records: its key and its list of entries.
std::pair<std::string, std::string> write_ticked_playlist(const test::Sandbox& sandbox, const std::string& name,
                                                          const std::string& prefix, int entries) {
    TProgressBloc bloc;
    bloc.request = request_for("http://site.example/" + name);
    bloc.user_wanted = true;
    JsonObject progress;
    bloc.json_write(progress);
    const std::string hash = bloc.request.build_url_hash();
    sandbox.write("work/" + hash + ".progress", write_json(progress));
    std::string list;
    for (int index = 0; index < entries; ++index) {
        const std::string id = prefix + std::to_string(index);
        list += std::string(index > 0 ? "," : "") + R"({"_type": "url", "id": ")" + id +
                R"(", "url": "http://site.example/)" + id + R"("})";
    }
    sandbox.write("work/" + hash + ".info",
                  R"({"id": ")" + name + R"(", "_type": "playlist", "entries": [)" + list + "]}");
    return {hash, list};
}

// Ticking every entry of a long playlist, several times over, keeps one thread writing the entries' states, and each
// entry's newest tick is what its file holds.
TEST_F(RepositoryTest, TicksOfManyEntriesAreSavedOnOneThreadAndTheNewestWins) {
    constexpr int entries = 400;
    const auto [hash, list] = write_ticked_playlist(sandbox, "long", "e", entries);
    auto collector = std::make_shared<CacheCollector>();
    ASSERT_TRUE(repository->load_cache(collector));
    repository->wait_cache_loaded();
    ASSERT_EQ(collector->jobs.size(), 1u + entries);
    const auto children = collector->jobs[0]->children();
    ASSERT_EQ(children.size(), static_cast<std::size_t>(entries));
    const auto stored_tick = [&](const std::shared_ptr<Ivideo_downloader>& job) -> std::optional<bool> {
        const std::string file = "work/" + job->url_hash() + ".progress";
        if (!std::filesystem::exists(sandbox.path(file))) {
            return std::nullopt;
        }
        const auto object = parse_json_object(sandbox.read(file));
        return object ? std::optional(JsonView(*object)["user_wanted"].boolean()) : std::nullopt;
    };
    // The entries took the playlist's tick when they came back.
    ASSERT_TRUE(test::eventually(
        [&] { return std::ranges::all_of(children, [&](const auto& child) { return stored_tick(child) == true; }); }));

    const std::size_t before = thread_count();
    std::size_t most = before;
    for (const bool wanted : {false, true, false}) {
        for (const auto& child : children) {
            ASSERT_TRUE(child->set_user_wanted(wanted));
            most = std::max(most, thread_count());
        }
    }
    EXPECT_LE(most, before + 1);
    EXPECT_TRUE(test::eventually(
        [&] { return std::ranges::all_of(children, [&](const auto& child) { return stored_tick(child) == false; }); }));
}

// A click on a playlist's tick is one write, its record's: a copy of the work folder taken at any moment after it (a
// kill) brings back every entry with the new tick, and an entry's own tick after it still wins.
TEST_F(RepositoryTest, APlaylistsTickIsOneWriteThatItsEntriesFollowWhenTheyComeBack) {
    constexpr int entries = 60;
    const auto [hash, list] = write_ticked_playlist(sandbox, "ticks", "t", entries);
    const auto restored = [&](const std::string& folder) {
        auto again = ydl_wrapper::get_download_repository(false);
        again->set_working_folder(sandbox.path(folder));
        auto collector = std::make_shared<CacheCollector>();
        EXPECT_TRUE(again->load_cache(collector));
        again->wait_cache_loaded();
        std::vector<bool> ticks;
        for (const auto& child : collector->jobs.at(0)->children()) {
            ticks.push_back(child->progress().user_wanted);
        }
        return std::pair{again, ticks};
    };
    const auto stored = [&](const std::string& name) {
        const auto object = parse_json_object(sandbox.read("work/" + name + ".progress"));
        return object ? JsonView(*object)["user_wanted"].boolean() : true;
    };
    auto collector = std::make_shared<CacheCollector>();
    ASSERT_TRUE(repository->load_cache(collector));
    repository->wait_cache_loaded();
    const auto playlist = collector->jobs.at(0);
    const auto children = playlist->children();
    ASSERT_EQ(children.size(), static_cast<std::size_t>(entries));
    ASSERT_TRUE(test::eventually([&] {
        return std::ranges::all_of(children, [&](const auto& child) {
            return std::filesystem::exists(sandbox.path("work/" + child->url_hash() + ".progress"));
        });
    }));

    // As a fetched playlist's information does, it names its entries' jobs.
    std::string keys;
    for (const auto& child : children) {
        keys += (keys.empty() ? "\"" : ", \"") + child->url_hash() + "\"";
    }
    sandbox.write("work/" + hash + ".info",
                  R"({"id": "ticks", "_type": "playlist", "entries": [)" + list + "], \"children\": [" + keys + "]}");

    ASSERT_TRUE(playlist->set_user_wanted(false));
    for (const auto& child : children) {
        EXPECT_FALSE(child->progress().user_wanted);
    }
    ASSERT_TRUE(test::eventually([&] {
        const auto object = parse_json_object(sandbox.read("work/" + hash + ".progress"));
        return object && JsonView(*object)["entries_wanted_at"].integer(0) == playlist->progress().entries_wanted_at;
    }));
    std::filesystem::copy(sandbox.path("work"), sandbox.path("after-click"));
    // The entries' records were not written one by one.
    EXPECT_TRUE(std::ranges::all_of(children, [&](const auto& child) { return stored(child->url_hash()); }));
    const auto [first, after_click] = restored("after-click");
    EXPECT_EQ(after_click, std::vector<bool>(entries, false));

    // One entry ticked on its own after the click keeps its tick; the others keep the playlist's.
    const auto seventh =
        std::ranges::find_if(children, [](const auto& child) { return child->full_request().url.ends_with("/t7"); });
    ASSERT_NE(seventh, children.end());
    ASSERT_TRUE((*seventh)->set_user_wanted(true));
    ASSERT_TRUE(test::eventually([&] {
        const auto object = parse_json_object(sandbox.read("work/" + (*seventh)->url_hash() + ".progress"));
        return object && JsonView(*object)["wanted_at"].integer(0) == (*seventh)->progress().wanted_at;
    }));
    std::filesystem::copy(sandbox.path("work"), sandbox.path("after-entry"));
    const auto [second, after_entry] = restored("after-entry");
    std::vector<bool> expected(entries, false);
    expected[7] = true;
    EXPECT_EQ(after_entry, expected);
}

// The loader keeps the repository alive; when the program let go of it first, the loader ends it on its own thread.
TEST_F(RepositoryTest, RepositoryReleasedDuringItsReloadEndsOnTheLoader) {
    class HoldingCollector : public IMediaDownloaderCacheClient {
    public:
        void OnCachedBegin(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override { released.acquire(); }
        void OnCachedMedia(const std::shared_ptr<IDownloadRepository>&, std::int32_t, std::int32_t,
                           const std::shared_ptr<Ivideo_downloader>&) override {}
        void OnCachedEnd(const std::shared_ptr<IDownloadRepository>&, std::int32_t) override { ended.release(); }
        std::binary_semaphore released{0};
        std::binary_semaphore ended{0};
    };
    auto collector = std::make_shared<HoldingCollector>();
    std::weak_ptr<IDownloadRepository> watch = repository;
    ASSERT_TRUE(repository->load_cache(collector));
    repository.reset();
    collector->released.release();
    collector->ended.acquire();
    EXPECT_TRUE(test::eventually([&] { return watch.expired(); }, std::chrono::seconds(10)));
}

TEST(CookiesDict, SharedStoreReadsNetscapeFiles) {
    const test::Sandbox sandbox;
    auto store = cookies_dict::get_cookies_dict(true);
    EXPECT_EQ(store, cookies_dict::get_cookies_dict(true));
    EXPECT_TRUE(store->is_netscape_cookies_file(
        sandbox.write("c.txt", "# Netscape HTTP Cookie File\n.a.example\tTRUE\t/\tFALSE\t0\tsid\tv\n")));
    EXPECT_FALSE(store->is_netscape_cookies_file(sandbox.write("d.txt", "sid=v\n")));
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(Engines, LocatedToolsMatchWhatTheyPrint) {
    ASSERT_TRUE(ydl_wrapper::locate_engines(true));
    std::shared_ptr<IBinary> engine;
    std::shared_ptr<IBinary> ffmpeg;
    ASSERT_TRUE(ydl_wrapper::get_download_engine(engine));
    ASSERT_TRUE(ydl_wrapper::get_conversion_engine(ffmpeg));
    EXPECT_EQ(engine->version() + "\n", test::output_of({engine->fq_path(), "--version"}));
    EXPECT_EQ(engine->SHA1hash(), test::output_of({"sha1sum", engine->fq_path()}).substr(0, 40));
    // Debian's version carries "-0+deb12u1" and the like.
    EXPECT_NE(test::output_of({ffmpeg->fq_path(), "-version"}).find("ffmpeg version " + ffmpeg->version()),
              std::string::npos);
    EXPECT_TRUE(ydl_wrapper::ffmpeg_encoders().contains("libx264"));
    const bool listed = test::output_of({engine->fq_path(), "--help"}).find("--progress-delta") != std::string::npos;
    EXPECT_EQ(ydl_wrapper::engine_has_progress_delta(), listed);
}

TEST(Engines, ProvidersListedByIdAndName) {
    const std::vector<TMSO> providers = ydl_wrapper::list_mso_providers(2);
    ASSERT_GT(providers.size(), 10u);
    for (const TMSO& mso : providers) {
        EXPECT_FALSE(mso.mso_id.empty());
        EXPECT_FALSE(mso.mso_name.empty()) << mso.mso_id;
    }
    EXPECT_TRUE(std::is_sorted(providers.begin(), providers.end(), TMSOIdComparer()));
}

}  // namespace
}  // namespace zorv
