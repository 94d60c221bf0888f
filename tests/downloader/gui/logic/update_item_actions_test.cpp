#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/core_interfaces.hpp"
#include "core/platform/whole_file.hpp"
#include "downloader/gui/logic/update.item_actions.hpp"
#include "downloader/localisation/localisation.engine.hpp"
#include "tests/downloader/online/update_fixtures.hpp"
#include "tests/support/locations.hpp"

extern char** environ;

namespace zorv {
namespace {

std::string sha1_of(const std::string& path) {
    return output_of({"sha1sum", path}).substr(0, 40);
}

std::string engine_script(std::string_view version) {
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + std::string(version) + "; else exec sleep 60; fi\n";
}

/// A program that runs until the test ends it.
struct Running {
    explicit Running(const std::string& program) {
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ~Running() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    [[nodiscard]] bool alive() const { return ::kill(pid, 0) == 0; }
    pid_t pid = 0;
};

/// An engine in its folder, and a ".tar.xz" of its successor made by tar and xz on the server.
struct EngineOffer {
    EngineOffer(const test::Sandbox& home, const UpdateServer& server)
        : engine(home.make_folder("engines") + "/yt-dlp"), archive(server.peer.file("engine.tar.xz")) {
        (void)home.write("engines/yt-dlp", engine_script("1.0"));
        ::chmod(engine.c_str(), 0755);
        const std::string source = home.make_folder("next");
        (void)home.write("next/yt-dlp", engine_script("2.0"));
        ::chmod((source + "/yt-dlp").c_str(), 0755);
        output_of({"tar", "-C", source, "-cf", server.peer.file("engine.tar"), "yt-dlp"});
        output_of({"xz", "-f", server.peer.file("engine.tar")});
    }
    [[nodiscard]] std::string lines(const std::string& link, const std::string& file) const {
        return "status=have_update\nupdate_flavor=engine\ndl_count=1\ndownload_link_0=" + link +
               "\nfile_hash_0=" + sha1_of(file) + "\nfile_size_0=" + std::to_string(std::filesystem::file_size(file)) +
               "\ntarget_path_0=" + std::filesystem::path(engine).parent_path().string() +
               "/engine.tar.xz\nok_action_0=untar\n";
    }
    std::string engine;
    std::string archive;
};

TEST(UpdateItemActions, UntarReplacesARunningEngineThatThenAnswersItsVersion) {
    register_item_actions();
    const test::Sandbox home;
    const UpdateServer server(home);
    const EngineOffer offer(home, server);
    const Running old_engine(offer.engine);
    server.answer(offer.lines(server.peer.url("engine.tar.xz"), offer.archive));
    const Bundle b(server.services);
    b.recorder->install = true;
    EXPECT_TRUE(b.check());
    EXPECT_EQ(b.recorder->seen().back(), S::obs_updating_success);
    EXPECT_EQ(output_of({offer.engine, "--version"}), "2.0\n");
    EXPECT_TRUE(old_engine.alive());
    EXPECT_FALSE(std::filesystem::exists(home.path("engines/engine.tar.xz"))) << "the archive goes once unpacked";
}

TEST(UpdateItemActions, AnArchiveNotExtractedWholeStaysAndTheEngineStaysAsItWas) {
    register_item_actions();
    const test::Sandbox home;
    const UpdateServer server(home);
    const EngineOffer offer(home, server);
    const std::string whole = read_file(offer.archive).value();
    (void)server.peer.write("cut.tar.xz", whole.substr(0, whole.size() / 2));
    (void)server.peer.write("engine.zip", whole);
    struct Case {
        std::string name;
        std::string served;
        std::string extension;
        std::optional<S> cancel_at;
    };
    for (const Case& c :
         std::vector<Case>{{"cut archive", "cut.tar.xz", ".tar.xz", {}},
                           {"unknown extension", "engine.zip", ".zip", {}},
                           {"cancel before the actions", "engine.tar.xz", ".tar.xz", S::obs_postupdating}}) {
        std::string lines = offer.lines(server.peer.url(c.served), server.peer.file(c.served));
        lines += "target_path_0=" + home.path("engines/engine" + c.extension) + "\n";
        server.answer(lines);
        const Bundle b(server.services);
        b.recorder->install = true;
        b.recorder->cancel_at = c.cancel_at;
        EXPECT_TRUE(b.check()) << c.name;
        EXPECT_EQ(b.recorder->seen().back(), S::obs_updating_failed) << c.name;
        EXPECT_EQ(read_file(offer.engine), engine_script("1.0")) << c.name;
        EXPECT_TRUE(std::filesystem::exists(home.path("engines/engine" + c.extension))) << c.name;
    }
}

TEST(UpdateItemActions, WordsStayWholeAndUnknownVariablesFail) {
    register_item_actions();
    const test::Sandbox home;
    const std::string folder = home.make_folder("with blank");
    const std::string seen = folder + "/seen";
    const std::string program =
        home.write("with blank/setup", "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + seen + "\"\n[ \"$1\" != fail ]\n");
    ::chmod(program.c_str(), 0755);
    for (const std::string name : {"a.old", "b.old", "keep.txt"}) {
        (void)home.write("with blank/" + name, "x");
    }
    TInstallItem item;
    item.target_path = folder + "/file name.bin";
    (void)home.write("with blank/file name.bin", "x");

    EXPECT_TRUE(perform_item_actions("sfx \"" + program + "\" \"$(TARGET_PATH)\" /S", item, nullptr));
    EXPECT_EQ(read_file(seen), folder + "/file name.bin|/S|");
    EXPECT_FALSE(std::filesystem::exists(item.target_path)) << "a setup is deleted once it ran";

    struct Case {
        std::string actions;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"sfx \"" + program + "\" fail", false},                      // a non-zero exit
        {"sfx", false},                                               // no program
        {"sfx setup", false},                                         // not an absolute path
        {"clean \"%ZORV_UNSET_FOR_TEST%/with blank/*.old\"", false},  // would clean "/with blank"
        {"clean \"%HOME%/with blank/*.old\"", true},
        {"untar -", false},  // the item is no archive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(perform_item_actions(c.actions, item, nullptr), c.ok) << c.actions;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/a.old"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/b.old"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/keep.txt"));
    EXPECT_TRUE(std::filesystem::exists(program));
}

/// A translation engine over a folder, its French translation applied; work meant for the main thread waits in a
/// queue until the test runs it.
struct AppliedTranslation {
    explicit AppliedTranslation(const std::string& folder)
        : engine(TTranslationEngine::Create([this](std::function<void()> work) {
              const std::lock_guard guard(lock);
              pending.push_back(std::move(work));
          })) {
        auto settings = TOriginalItem::CreateFromValue(std::string("Settings"), {}, 1766000000, true);
        settings->add_reference(TOriginalReference::CreateFromSourceCode("main.cpp", 1, 1, 1), false);
        engine->NakedProvider()->TryAdd(settings);
        engine->originals().folder_path = folder;
        engine->originals().soft_name = "Zorv Downloader 6";
        engine->originals().sensitive_key = "fixture-key";
        engine->Loaded();
        parser = engine->parser();
        EXPECT_TRUE(parser);
        parser->wait();
        run();
        EXPECT_TRUE(engine->start_load_translation("fr-FR|public"));
        parser->wait();
        run();
    }
    ~AppliedTranslation() {
        set_translator(nullptr);
        clear_translation_parser();
    }
    void run() {
        std::vector<std::function<void()>> now;
        {
            const std::lock_guard guard(lock);
            now.swap(pending);
        }
        for (auto& work : now) {
            work();
        }
    }
    std::mutex lock;
    std::vector<std::function<void()>> pending;
    std::shared_ptr<TTranslationEngine> engine;
    std::shared_ptr<TTranslationParser> parser;
};

TEST(UpdateItemActions, ADeliveredTranslationIsAppliedAndKept) {
    register_item_actions();
    const test::Sandbox home;
    const std::string fixtures = test::source_dir + "/tests/downloader/localisation/fixtures/";
    for (const std::string name : {"Zorv Downloader 6_fr-FR_meta.json", "Zorv Downloader 6_fr-FR_data.json"}) {
        (void)home.write("lang/" + name, read_file(fixtures + name).value());
    }
    const std::string delivered = home.write(
        "downloads/Zorv Downloader 6_fr-FR_data.json",
        R"({"zorv_type": "translation_data", "chan": "", "tx": [{"otid": "f4f70727dc34561dfde1a3c529b6205c",)"
        R"( "revn": 1766990000, "trad": ["Param\u00e8tres"]}]})");
    TInstallItem item;
    item.target_path = delivered;
    {
        AppliedTranslation applied(home.path("lang"));
        ASSERT_EQ(translate("Settings"), "R\xc3\xa9glages");
        struct Case {
            std::string version;
            bool ok;
            std::string shown;
        };
        for (const Case& c : std::vector<Case>{{"1766000000", false, "R\xc3\xa9glages"},  // older than the applied one
                                               {"1766990000", true, "Param\xc3\xa8tres"}}) {
            item.file_version = c.version;
            EXPECT_EQ(perform_item_actions("txapply", item, nullptr), c.ok) << c.version;
            EXPECT_EQ(translate("Settings"), c.shown) << c.version;
        }
        EXPECT_EQ(applied.parser->current()->revision(), 1766990000);
        item.file_version = "not a number";  // raises, and the bundle reports the failed action
        EXPECT_ANY_THROW((void)perform_item_actions("txapply", item, nullptr));
        EXPECT_EQ(translate("Settings"), "Param\xc3\xa8tres");
    }
    // The next start finds the delivered translation in the folder, also once the download is gone.
    std::filesystem::remove(delivered);
    AppliedTranslation next(home.path("lang"));
    EXPECT_EQ(translate("Settings"), "Param\xc3\xa8tres");
    EXPECT_EQ(next.parser->current()->revision(), 1766990000);
}

TEST(UpdateItemActions, TxapplyWithoutACurrentTranslationFails) {
    register_item_actions();
    const test::Sandbox home;
    TInstallItem item;
    item.target_path = home.write("downloads/tx.json", R"({"zorv_type": "translation_data", "tx": []})");
    item.file_version = "1";
    EXPECT_FALSE(perform_item_actions("txapply", item, nullptr));
}

}  // namespace
}  // namespace zorv
