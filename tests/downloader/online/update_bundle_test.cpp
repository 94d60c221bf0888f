#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/whole_file.hpp"
#include "downloader/localisation/localisation.parser.hpp"
#include "downloader/online/downloader.autoupdate.hpp"
#include "tests/downloader/online/update_fixtures.hpp"

namespace zorv {
namespace {

std::string state_file() {
    return TOnlineBundle::state_path_of(0x2c);
}

TEST(UpdateBundle, WithoutServerOrKeyNothingIsAskedOrRecorded) {
    const test::Sandbox home;
    TServiceConfig server_only;
    server_only.update_server = "https://127.0.0.1:9/";
    TServiceConfig key_only;
    key_only.keys = {{"0", home.write("k.pub", "x")}};
    for (const TServiceConfig& services : {TServiceConfig{}, server_only, key_only}) {
        const Bundle b(services);
        EXPECT_FALSE(b.check());
        EXPECT_EQ(b.recorder->seen(), std::vector{S::obs_updatecheck_ignored});
        EXPECT_EQ(b.bundle->request(), nullptr);
        EXPECT_FALSE(std::filesystem::exists(state_file()));
    }
    EXPECT_TRUE(state_file().ends_with("/Zorv/Online/oupdate_2C"));
}

TEST(UpdateBundle, SignedAnswerBecomesTheInstallListAndTheState) {
    const test::Sandbox home;
    const UpdateServer server(home);
    server.answer(
        "status=HAVE_UPDATE\nupdate_flavor=version engine Lang\nproduct_version=2.0\nproduct_flavor=release\n"
        "download_link=https://127.0.0.1/base\nrelease_note=Faster\nfile_size=~1048576\ntarget_path=/nowhere/x\n"
        "dl_count=2\n"
        "download_link_0=https://127.0.0.1/a\nfile_hash_0=0123\nfile_size_0=10\nreqd_size_0=20\n"
        "target_path_0=%KF_USER_APPDATA%/Zorv/a\nok_action_0= Install_full\nrelease_note_0=  \n"
        "file_size_1=many\nreqd_size_1=~5\nrr_version=4\nrr_version_1=7\n");
    const Bundle b(server.services);
    EXPECT_TRUE(b.check());
    EXPECT_EQ(b.recorder->seen(), (std::vector{S::obs_checking_update, S::obs_update_available}));
    EXPECT_EQ(server.posts(), 1);

    const std::vector<TInstallItem> items = b.bundle->install_list();
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(b.bundle->file_count(), 2);
    EXPECT_EQ(items[0].file_size, 1048576);
    EXPECT_TRUE(items[0].approx_size);
    EXPECT_EQ(items[0].rr_version, 4);
    EXPECT_EQ(items[1].file_size, 10);
    EXPECT_EQ(items[1].target_size, 20);
    EXPECT_FALSE(items[1].approx_size) << "the approximate flag belongs to its own item";
    EXPECT_EQ(items[1].rr_version, 4);
    EXPECT_EQ(items[1].target_path, home.path(".config/Zorv/a"));
    EXPECT_EQ(items[2].file_size, 0);
    EXPECT_TRUE(items[2].approx_size);
    EXPECT_EQ(items[2].rr_version, 7);
    EXPECT_EQ(b.bundle->data_size_total(), 1048576 + 10);
    EXPECT_TRUE(b.bundle->ElevationRequired());
    EXPECT_EQ(b.bundle->update_flavors(),
              (EUpdateFlavors{EUpdateFlavor::update_new_version, EUpdateFlavor::update_enginepack}));

    std::shared_ptr<IAvailableVersion> version;
    ASSERT_TRUE(b.bundle->have_update(version));
    EXPECT_EQ(version->version(), "2.0");
    EXPECT_EQ(version->version_flavor(), "release");
    EXPECT_EQ(version->download_link(), "https://127.0.0.1/base");
    std::string notes;
    EXPECT_TRUE(b.bundle->have_release_notes(notes));
    EXPECT_EQ(notes, "<p>Faster</p><br>");

    const std::shared_ptr<INetRequest> request = b.bundle->request();
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"PlatformID", "Linux"},
                                                                                     {"os_platform", "linux"},
                                                                                     {"os_sp_major", "0"},
                                                                                     {"Target", "linux64"},
                                                                                     {"ProductID", "44"},
                                                                                     {"ExeHash", "abcd"},
                                                                                     {"t", "have_update"},
                                                                                     {"rr_version", "1"},
                                                                                     {"ydlp_v", "2024.1"},
                                                                                     {"ydlp_h", "e1e1"},
                                                                                     {"ffm6_v", "6.0"},
                                                                                     {"lumo_v", "0"},
                                                                                     {"lumo_h", "0"},
                                                                                     {"vcr_v", "0"}}) {
        EXPECT_EQ(request->GetPostValue(key, "<none>"), value) << key;
    }
    EXPECT_FALSE(request->PostParams().HaveParam("search"));

    const std::optional<std::string> state = read_file(state_file());
    ASSERT_TRUE(state);
    const TMemIni ini = TMemIni::parse(*state);
    EXPECT_EQ(ini.read("update", "status", ""), "3");
    EXPECT_EQ(ini.read("update", "flavors", ""), "engine version");
    EXPECT_EQ(ini.read("update", "exe_v", ""), "1.2.3");
    EXPECT_EQ(ini.read("update", "exe_h", ""), "abcd");
    EXPECT_EQ(ini.read("Engine", "ydlp_v", ""), "2024.1");
    EXPECT_EQ(ini.read("Engine", "ffm6_v", ""), "6.0");
    EXPECT_EQ(ini.read("update", "timestamp", "").size(), std::string("2026-01-01 00:00:00").size());
}

TEST(UpdateBundle, UnusableAnswersEndInNetErrorWhichResetLeaves) {
    const test::Sandbox home;
    const UpdateServer server(home);
    struct Case {
        std::string name;
        std::string lines;
        std::string key = "service";
        EOnlineBundleStatus outcome = S::obs_net_error;
        std::size_t items = 0;
    };
    const std::vector<Case> cases = {
        {"no update in capitals", "status=NO_UPDATE\n", "service", S::obs_uptodate},
        {"error with detail", "status=error\ninfo=maintenance\n"},
        {"unknown status", "status=later\n"},
        {"no status", "product_version=2.0\n"},
        {"signed by a stranger", "status=no_update\n", "stranger"},
        {"count above 1000", "status=have_update\ndl_count=1001\n"},
        {"negative count", "status=have_update\ndl_count=-1\n"},
        {"no count: the base item alone", "status=have_update\nupdate_flavor=Version\n", "service",
         S::obs_update_available, 1},
        {"count 0", "status=have_update\ndl_count=0\n", "service", S::obs_update_available, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(state_file());
        server.answer(c.lines, c.key);
        const Bundle b(server.services);
        EXPECT_TRUE(b.check());
        EXPECT_EQ(b.recorder->seen(), (std::vector{S::obs_checking_update, c.outcome}));
        EXPECT_EQ(b.bundle->install_list().size(), c.items);
        EXPECT_EQ(std::filesystem::exists(state_file()), c.outcome != S::obs_net_error);
        EXPECT_TRUE(b.bundle->update_flavors().empty());
        // A failed check can be tried again.
        EXPECT_TRUE(b.bundle->reset());
        EXPECT_EQ(b.bundle->Status(), S::obs_ready);
    }
}

TEST(UpdateBundle, AutomaticCheckIsDueByRuleProgramAndComponents) {
    const test::Sandbox home;
    const UpdateServer server(home);
    server.answer("status=no_update\n");
    const auto stamp = [](int hours_ago) {
        const std::time_t when = std::time(nullptr) - hours_ago * 3600;
        std::tm tm{};
        localtime_r(&when, &tm);
        char text[32];
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(text);
    };
    const auto state = [&](int hours_ago, int status, std::string_view hash, std::string_view engine) {
        std::string text = "[update]\ntimestamp=" + stamp(hours_ago) + "\nstatus=" + std::to_string(status) +
                           "\nflavors=\nexe_v=1.2.3\n";
        if (!hash.empty())
            text += "exe_h=" + std::string(hash) + "\n";
        if (!engine.empty())
            text += "[Engine]\nydlp_v=" + std::string(engine) + "\nffm6_v=6.0\n";
        return text;
    };
    using R = TAutoUpdateRules;
    struct Case {
        std::string name;
        TAutoUpdateRules rule;
        std::optional<std::string> file;  // none: no state file
        bool due;
    };
    const std::vector<Case> cases = {
        {"no file", R::UpdateRule_Monthly, std::nullopt, true},
        {"never", R::UpdateRule_Never, std::nullopt, false},
        {"daily, 23 hours", R::UpdateRule_Daily, state(23, 10, "abcd", "2024.1"), false},
        {"daily, 25 hours", R::UpdateRule_Daily, state(25, 10, "abcd", "2024.1"), true},
        {"daily, last one failed", R::UpdateRule_Daily, state(1, 2, "abcd", "2024.1"), true},
        {"daily, no program hash", R::UpdateRule_Daily, state(1, 10, "", "2024.1"), true},
        {"weekly, 8 days", R::UpdateRule_Weekly, state(8 * 24, 10, "abcd", "2024.1"), true},
        {"once a version, all the same", R::UpdateRule_OnceAVersion, state(1, 10, "abcd", "2024.1"), false},
        {"once a version, new program", R::UpdateRule_OnceAVersion, state(1, 10, "beef", "2024.1"), true},
        {"once a version, new engine", R::UpdateRule_OnceAVersion, state(1, 10, "abcd", "2023.9"), true},
        {"once a version, no engine recorded", R::UpdateRule_OnceAVersion, state(1, 10, "abcd", ""), true},
        {"each start", R::UpdateRule_EachStart, state(0, 10, "abcd", "2024.1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(state_file());
        if (c.file)
            home.write(".config/Zorv/Online/oupdate_2C", *c.file);
        const int before = server.posts();
        const Bundle b(server.services);
        b.bundle->set_Rules(c.rule);
        EXPECT_EQ(b.check(), c.due);
        const std::vector<EOnlineBundleStatus> expected{S::obs_checking_update,
                                                        c.due ? S::obs_uptodate : S::obs_updatecheck_ignored};
        EXPECT_EQ(b.recorder->seen(), expected);
        EXPECT_EQ(server.posts() > before, c.due);
    }
}

TEST(UpdateBundle, SoftwareSearchesAreNotRepeatedWithinTwentyMinutes) {
    const test::Sandbox home;
    const UpdateServer server(home);
    server.answer("status=no_update\n");
    const Bundle b(server.services);
    b.bundle->set_version_map(TVersionSet{TVersionStatus::version_beta, TVersionStatus::version_release});
    EXPECT_TRUE(b.check(EUpdateCheckFlavor::updatecheck_software));
    EXPECT_EQ(b.bundle->request()->GetPostValue("search", ""), "beta,release");
    EXPECT_EQ(b.bundle->request()->GetPostValue("t", ""), "have_version");
    ASSERT_TRUE(b.bundle->reset());
    EXPECT_FALSE(b.check(EUpdateCheckFlavor::updatecheck_software));
    EXPECT_EQ(b.bundle->Status(), S::obs_updatecheck_ignored);
    EXPECT_EQ(server.posts(), 1);
    // An engine search is its own flavour and goes out.
    EXPECT_TRUE(b.check(EUpdateCheckFlavor::updatecheck_engine));
    EXPECT_EQ(b.bundle->request()->GetPostValue("t", ""), "have_engine");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(UpdateBundle, TranslationFieldsComeWithLanguageChecks) {
    const test::Sandbox home;
    const UpdateServer server(home);
    server.answer("status=no_update\n");
    auto parser = std::make_shared<TTranslationParser>();
    ASSERT_TRUE(parser->init(nullptr, "Zorv Downloader 6", "", home.make_folder("lang"), "", "key"));
    ITranslationParserRef slot = parser;
    set_translation_parser(slot);
    {
        const Bundle plain(server.services);
        EXPECT_TRUE(plain.check());
        EXPECT_EQ(plain.bundle->request()->GetPostValue("translation_soft", "<none>"), "<none>");
    }
    const Bundle b(server.services);
    b.bundle->set_include_langs(true);
    EXPECT_TRUE(b.check());
    const std::shared_ptr<INetRequest> request = b.bundle->request();
    EXPECT_EQ(request->GetPostValue("translation_soft", "<none>"), "Zorv Downloader 6");
    EXPECT_EQ(request->GetPostValue("translation_lang", "<none>"), "all");
    EXPECT_EQ(request->GetPostValue("translation_count", "<none>"), std::to_string(parser->availables().size()));
    clear_translation_parser();
}

/// A notifier that is a window: it ends before the bundle does.
class WindowNotifier final : public IOnlineBundleNotifier, public TComponent {
public:
    void status_changed(const std::shared_ptr<IOnlineBundle>&, EOnlineBundleStatus) override {}
};

TEST(UpdateBundle, ANotifierThatEndsTakesTheRequestWithIt) {
    const test::Sandbox home;
    const UpdateServer server(home);
    server.answer("status=no_update\n");
    const Bundle b(server.services);
    auto window = std::make_shared<WindowNotifier>();
    b.bundle->RegisterNotifier(window);
    EXPECT_TRUE(b.check());
    EXPECT_NE(b.bundle->request(), nullptr);
    window.reset();
    EXPECT_EQ(b.bundle->request(), nullptr);
}

}  // namespace
}  // namespace zorv
