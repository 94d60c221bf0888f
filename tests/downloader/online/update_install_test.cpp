#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/strings.hpp"
#include "core/log/log_objects.hpp"
#include "core/os/os.utils.version.hpp"
#include "core/platform/whole_file.hpp"
#include "tests/downloader/online/update_fixtures.hpp"

namespace zorv {
namespace {

std::string sha1_of(const std::string& path) {
    return output_of({"sha1sum", path}).substr(0, 40);
}

mode_t mode_of(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

/// A program in place, an update for it on the server, and the answer that offers it.
struct Offer {
    explicit Offer(const test::Sandbox& home, const UpdateServer& server)
        : target(home.make_folder("app") + "/prog"),
          update(server.peer.write("prog.bin", "#!/bin/sh\necho 2.0\n" + std::string(20000, '#') + "\n")) {
        (void)home.write("app/prog", old_content);
        ::chmod(target.c_str(), 0750);
    }
    [[nodiscard]] std::string lines(const std::string& link, const std::string& hash, std::int64_t size) const {
        return "status=have_update\nupdate_flavor=version\ndl_count=1\ndownload_link_0=" + link +
               "\nfile_hash_0=" + hash + "\nfile_size_0=" + std::to_string(size) + "\ntarget_path_0=" + target + "\n";
    }
    const std::string old_content = "#!/bin/sh\necho 1.0\n";
    std::string target;
    std::string update;
};

TEST(UpdateInstall, ASignedOfferReplacesTheFileInOneStepAndAppendedLinesDoNothing) {
    const test::Sandbox home;
    const UpdateServer server(home);
    const Offer offer(home, server);
    const std::string marker = home.path("touched");
    // Unsigned lines after the signature: were they read, the install would run an action and fail.
    server.answer_with_tail(
        offer.lines(server.peer.url("prog.bin"), ascii_upper(sha1_of(offer.update)),
                    static_cast<std::int64_t>(std::filesystem::file_size(offer.update))),
        "ok_action_0=sfx /usr/bin/touch " + marker + "\ndownload_link_0=" + server.peer.url("status/404/x") + "\n");
    // A leftover of an earlier run, longer than the update, starts again from nothing.
    (void)home.write("app/prog.part", std::string(50000, 'x'));
    const Bundle b(server.services);
    b.recorder->install = true;
    EXPECT_TRUE(b.check());

    EXPECT_EQ(b.recorder->seen(), (std::vector{S::obs_checking_update, S::obs_update_available, S::obs_preupdating,
                                               S::obs_downloading, S::obs_postupdating, S::obs_updating_success}));
    EXPECT_EQ(read_file(offer.target), read_file(offer.update));
    EXPECT_EQ(mode_of(offer.target), 0750U) << "the replaced file keeps its mode";
    EXPECT_FALSE(std::filesystem::exists(offer.target + ".part"));
    EXPECT_FALSE(std::filesystem::exists(offer.target + ".old"));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(b.bundle->recv_data_total(), b.bundle->data_size_total());
    EXPECT_EQ(output_of({offer.target}), "2.0\n");
    EXPECT_FALSE(b.bundle->start_update()) << "nothing is available any more";
}

TEST(UpdateInstall, EveryFailedDownloadLeavesTheOldFileAndFails) {
    const test::Sandbox home;
    const UpdateServer server(home);
    const Offer offer(home, server);
    const std::string hash = sha1_of(offer.update);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(offer.update));
    (void)server.peer.write("big.bin", std::string(4 << 20, 'b'));
    struct Case {
        std::string name;
        std::string link;
        std::string hash;
        std::int64_t size;
        std::optional<S> cancel_at;
    };
    const std::vector<Case> cases = {
        {"wrong hash", "prog.bin", std::string(40, 'a'), size, {}},
        {"empty hash", "prog.bin", "", size, {}},
        {"short hash", "prog.bin", hash.substr(0, 39), size, {}},
        {"short body", "cut/prog.bin", hash, size, {}},
        {"announced size differs", "prog.bin", hash, size + 1, {}},
        {"not found", "status/404/prog.bin", hash, 0, {}},
        {"server error answer", "status/500/prog.bin", hash, 0, {}},
        {"cancel", "slow/big.bin", hash, 4 << 20, S::obs_downloading},
    };
    for (const Case& c : cases) {
        server.answer(offer.lines(server.peer.url(c.link), c.hash, c.size));
        const Bundle b(server.services);
        b.recorder->install = true;
        b.recorder->cancel_at = c.cancel_at;
        EXPECT_TRUE(b.check()) << c.name;
        ASSERT_FALSE(b.recorder->seen().empty()) << c.name;
        EXPECT_EQ(b.recorder->seen().back(), S::obs_updating_failed) << c.name;
        EXPECT_EQ(read_file(offer.target), offer.old_content) << c.name;
        EXPECT_FALSE(std::filesystem::exists(offer.target + ".part")) << c.name;
    }
}

TEST(UpdateInstall, TargetsMustBeAbsoluteAndActionsNeedTheirHandler) {
    const test::Sandbox home;
    const UpdateServer server(home);
    const Offer offer(home, server);
    const std::string hash = sha1_of(offer.update);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(offer.update));
    const std::string link = server.peer.url("prog.bin");
    struct Case {
        std::string name;
        std::string lines;
        S last;
    };
    const std::vector<Case> cases = {
        {"relative target", offer.lines(link, hash, size) + "target_path_0=app/prog\n", S::obs_updating_failed},
        {"empty target", offer.lines(link, hash, size) + "target_path_0=\n", S::obs_updating_failed},
        // The answer's own link without a place is only told about.
        {"informational base item", offer.lines(link, hash, size) + "download_link=" + link + "\n",
         S::obs_updating_success},
        // Without the action registry no action runs, and the update is not taken as done.
        {"action without handler", offer.lines(link, hash, size) + "ok_action_0=untar\n", S::obs_updating_failed},
    };
    for (const Case& c : cases) {
        server.answer(c.lines);
        const Bundle b(server.services);
        b.recorder->install = true;
        EXPECT_TRUE(b.check()) << c.name;
        ASSERT_FALSE(b.recorder->seen().empty()) << c.name;
        EXPECT_EQ(b.recorder->seen().back(), c.last) << c.name;
    }
}

TEST(UpdateInstall, ResumeStartsOneInstallAfterTheNotifierCancelled) {
    const test::Sandbox home;
    const UpdateServer server(home);
    const Offer offer(home, server);
    server.answer(offer.lines(server.peer.url("prog.bin"), sha1_of(offer.update), 0));
    const Bundle b(server.services);
    EXPECT_TRUE(b.check());
    EXPECT_EQ(b.bundle->Status(), S::obs_update_available);
    EXPECT_EQ(read_file(offer.target), offer.old_content);
    EXPECT_TRUE(b.bundle->resume());
    EXPECT_FALSE(b.bundle->start_update()) << "the first start took the update";
    b.bundle->wait_idle();
    EXPECT_EQ(b.bundle->Status(), S::obs_updating_success);
    EXPECT_EQ(read_file(offer.target), read_file(offer.update));
    EXPECT_EQ(b.bundle->install_list()[1].file_size, std::filesystem::file_size(offer.update))
        << "the announced length fills in a size of 0";
    EXPECT_TRUE(b.bundle->reset());
    EXPECT_EQ(b.bundle->Status(), S::obs_ready);
}

TEST(UpdateInstall, TheProgramsEndJoinsTheInstallAfterItsFollowUpAndCancelsADownload) {
    const test::Sandbox home;
    const UpdateServer server(home);
    const Offer offer(home, server);
    (void)server.peer.write("big.bin", std::string(4 << 20, 'b'));
    std::atomic<bool> acting = false;
    std::atomic<bool> acted = false;
    std::atomic<int> shutdowns = 0;
    // The "auto_update" action ends the program, whose end then meets the rest of the follow-up.
    set_item_action_hooks({.perform =
                               [&](std::string_view, const TInstallItem&, const ILogGroupRef&) {
                                   acting = true;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                                   acted = true;
                                   return true;
                               },
                           .shutdown_application = [&] { ++shutdowns; }});
    struct Case {
        std::string name;
        std::string lines;
        bool from_check;  // the install that follows the check, else one that the user's answer started
        S wait_for;
        S last;
    };
    const std::string follow_up =
        offer.lines(server.peer.url("prog.bin"), sha1_of(offer.update), 0) + "ok_action_0=auto_update\n";
    const std::vector<Case> cases = {
        {"follow-up", follow_up, false, S::obs_postupdating, S::obs_updating_success},
        {"follow-up after the check", follow_up, true, S::obs_postupdating, S::obs_updating_success},
        {"download", offer.lines(server.peer.url("slow/big.bin"), std::string(40, 'a'), 4 << 20), false,
         S::obs_downloading, S::obs_updating_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acting = acted = false;
        (void)home.write("app/prog", offer.old_content);
        server.answer(c.lines);
        const Bundle b(server.services);
        b.recorder->install = c.from_check;
        if (c.from_check) {
            ASSERT_TRUE(b.bundle->start_check_update_avail(EUpdateCheckFlavor::updatecheck_automatic));
        } else {
            ASSERT_TRUE(b.check());
            ASSERT_TRUE(b.bundle->resume());
        }
        ASSERT_TRUE(test::eventually([&] { return b.bundle->Status() == c.wait_for; }));
        const bool follow_up = c.wait_for == S::obs_postupdating;
        ASSERT_TRUE(!follow_up || test::eventually([&] { return acting.load(); }));
        EXPECT_FALSE(acted);
        EXPECT_TRUE(b.bundle->end_install(std::chrono::seconds(60)));
        EXPECT_EQ(acted, follow_up) << "the end waits for the action under way";
        EXPECT_EQ(b.bundle->Status(), c.last);
    }
    EXPECT_EQ(shutdowns, 2);
    set_item_action_hooks({});
}

TEST(UpdateInstall, ElevatedListsWithWordsTheEngineSkipsAreRefused) {
    TInstallItem item;
    item.ok_action = "install \"/opt/a b/setup\" - untar";
    EXPECT_EQ(elevated_unknown_verb({item}), "untar");
    item.ok_action = "installer /opt/setup /S";
    EXPECT_EQ(elevated_unknown_verb({item}), std::nullopt);
    EXPECT_EQ(elevated_install_list({item})[0].ok_action, "install_full /opt/setup /S");
    for (const std::string verb : {"txapply", "clean /tmp/x", "auto_update"}) {
        item.ko_action = verb;
        EXPECT_TRUE(elevated_unknown_verb({item}).has_value()) << verb;
    }
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

const std::string engine_program = test::build_dir + "/bin/zorv_install_engine";

/// The real install engine, started by the client as this user.
std::shared_ptr<TInstallerClient> engine_client(const test::Sandbox& home) {
    const std::string folder = home.make_folder("sock");
    ::chmod(folder.c_str(), 0700);
    return std::make_shared<TInstallerClient>(TInstallerClientSetup{
        .engine = engine_program, .launcher = {"/usr/bin/env"}, .socket_folder = folder, .folder_owner = ::geteuid()});
}

TEST(UpdateInstall, ListsThatNeedRootGoThroughTheInstallEngine) {
    const test::Sandbox home;
    const UpdateServer server(home);
    const test::HttpPeer files(home);
    const Offer offer(home, server);
    (void)files.write("prog.bin", read_file(offer.update).value());
    (void)files.write("big.bin", std::string(4 << 20, 'b'));
    const auto client = engine_client(home);
    const std::string hash = sha1_of(offer.update);
    const auto size = std::to_string(std::filesystem::file_size(offer.update));
    const std::string item = "status=have_update\nupdate_flavor=version\ndl_count=1\nfile_hash_0=" + hash +
                             "\ntarget_path_0=" + offer.target + "\n";
    struct Case {
        std::string name;
        std::string lines;
        std::optional<S> cancel_at;
        S last;
        std::string content;
    };
    const std::vector<Case> cases = {
        // The engine skips words it doesn't know: such a list never reaches it.
        {"unknown verb",
         item + "download_link_0=" + files.url("prog.bin") + "\nok_action_0=install /bin/true - clean " + offer.target +
             ".old\n",
         {},
         S::obs_updating_failed,
         offer.old_content},
        {"cancel", item + "download_link_0=" + files.url("slow/big.bin") + "\nok_action_0=install /bin/true\n",
         S::obs_downloading, S::obs_updating_failed, offer.old_content},
        {"installed",
         item + "file_size_0=" + size + "\ndownload_link_0=" + files.url("prog.bin") +
             "\nok_action_0=install /bin/true\n",
         {},
         S::obs_updating_success,
         read_file(offer.update).value()},
        // The answer's own link without a place is only told about, by the engine too.
        {"informational base item",
         item + "file_size_0=" + size + "\ndownload_link_0=" + files.url("prog.bin") +
             "\nok_action_0=install /bin/true\ndownload_link=" + files.url("prog.bin") + "\n",
         {},
         S::obs_updating_success,
         read_file(offer.update).value()},
    };
    for (const Case& c : cases) {
        (void)home.write("app/prog", offer.old_content);
        server.answer(c.lines);
        const Bundle b(server.services);
        b.bundle->set_installer_client(client);
        b.recorder->install = true;
        b.recorder->cancel_at = c.cancel_at;
        EXPECT_TRUE(b.check()) << c.name;
        EXPECT_TRUE(b.bundle->ElevationRequired()) << c.name;
        EXPECT_EQ(b.recorder->seen().back(), c.last) << c.name;
        EXPECT_EQ(read_file(offer.target), c.content) << c.name;
        std::string binary;
        EXPECT_EQ(client->have_installer_binary(binary), c.name != "unknown verb") << c.name;
    }
    // Each install let its engine go once it had seen the install's end.
    EXPECT_TRUE(test::eventually([&] { return !client->is_server_running(); }));
}

TEST(UpdateInstall, AnEngineThatDoesNotStartIsNamedWithItsVersionAndHash) {
    // The failure is told in the bundle's log, which the update window shows.
    const TLogEngineGuard log_engine;
    const test::Sandbox home;
    const UpdateServer server(home);
    const test::HttpPeer files(home);
    const Offer offer(home, server);
    (void)files.write("prog.bin", read_file(offer.update).value());
    server.answer("status=have_update\nupdate_flavor=version\ndl_count=1\nfile_hash_0=" + sha1_of(offer.update) +
                  "\ntarget_path_0=" + offer.target + "\ndownload_link_0=" + files.url("prog.bin") +
                  "\nok_action_0=install /bin/true\n");
    const Bundle b(server.services);
    // The prompt refused.
    b.bundle->set_installer_client(std::make_shared<TInstallerClient>(
        TInstallerClientSetup{.engine = engine_program, .launcher = {"/bin/sh", "-c", "exit 127", "sh"}}));
    b.recorder->install = true;
    EXPECT_TRUE(b.check());
    EXPECT_EQ(b.recorder->seen().back(), S::obs_updating_failed);
    const std::string report = b.bundle->log_generate_report(false);
    std::string version;
    ASSERT_TRUE(get_file_version(engine_program, version, false));
    for (const std::string& line :
         {std::string("Elevated installer core failed to start"), "Elevator binary: " + engine_program,
          "Elevator version: " + version, "Elevator hash: " + sha1_of(engine_program)}) {
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    }
}

}  // namespace
}  // namespace zorv
