#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "core/base/exception.hpp"
#include "core/base/json.hpp"
#include "core/os/ipc.objects.hpp"
#include "core/os/os.utils.instance.hpp"
#include "core/platform/spawn.hpp"
#include "tests/support/locations.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

struct Exits {
    std::vector<int> codes;
    TInstanceExit hook() {
        return [this](int code) { codes.push_back(code); };
    }
};

class Refuser : public IAppInstanceNotif, public TComponent {
public:
    void notify_new_instance(IAppInstanceControl&, const std::vector<std::string>& params,
                             std::int32_t& exit_code) override {
        seen = params;
        exit_code = 1;
    }
    std::vector<std::string> seen;
};

TEST(InstanceControl, LaterStartsAreAnsweredByTheFirst) {
    const test::Sandbox sandbox;
    const std::string folder = sandbox.make_folder("run");
    Exits exits;
    const auto first = std::dynamic_pointer_cast<TAppInstanceControl>(
        new_app_instance_control("{9E5571CD-2639-4AA5-B824-B8E3F10E86F6}", 0, exits.hook(), folder));
    ASSERT_TRUE(first->serving());
    EXPECT_EQ(first->max_instances(), 1);
    EXPECT_TRUE(exits.codes.empty());

    const auto second = new_app_instance_control(first->UID(), 1, exits.hook(), folder);
    const auto third = new_app_instance_control(first->UID(), 1, exits.hook(), folder);
    EXPECT_EQ(exits.codes, (std::vector<int>{0, 1}));
    EXPECT_EQ(first->instance_count(), 1);
    EXPECT_EQ(first->instance_id(), 1);

    // A request without "new_instance" lowers the count and gets no answer; the count stops at 0.
    const auto client = new_pipe_client(first->UID());
    client->set_socket_dir(folder);
    client->set_connect_timeout(1000);
    TBytes answer;
    for (int round = 0; round < 2; ++round) {
        client->send_message_async(to_bytes(R"({"new_instance":false})"), {});
    }
    EXPECT_TRUE(test::eventually([&] { return first->instance_count() == 0; }));

    // The start-up form refuses everything, and sees the whole command line.
    const auto refuser = std::make_shared<Refuser>();
    first->register_notification(refuser);
    const auto fourth = new_app_instance_control(first->UID(), 1, exits.hook(), folder);
    EXPECT_EQ(exits.codes.back(), 1);
    ASSERT_FALSE(refuser->seen.empty());
    EXPECT_EQ(first->instance_count(), 0);
    first->stop();
}

TEST(InstanceControl, TheRunningMutexIsSeenFromOutside) {
    const test::Sandbox sandbox;
    const std::string folder = sandbox.make_folder("run");
    const auto control = new_app_instance_control("{mutex-test}", 1, {}, folder);
    ASSERT_TRUE(control->create_installer_mutex("DOWNLOADER_RUNNING"));
    EXPECT_TRUE(control->create_installer_mutex("other"));
    EXPECT_TRUE(FileLock::is_held(folder + "/DOWNLOADER_RUNNING.lock"));
    EXPECT_TRUE(control->close_uid_mutex());
    EXPECT_FALSE(FileLock::is_held(folder + "/DOWNLOADER_RUNNING.lock"));
    EXPECT_FALSE(control->close_uid_mutex());
    control->stop();
}

class Probes {
public:
    explicit Probes(const test::Sandbox& sandbox)
        : folder_(sandbox.make_folder("probe")), out_(sandbox.path("probe.out")) {}

    [[nodiscard]] std::optional<ChildProcess> start(bool restart = false) const {
        SpawnRequest request;
        request.arguments = {test::build_dir + "/tests/bin/instance_probe"};
        request.environment = std::vector<std::string>{"ZORV_PROBE_UID={probe}", "ZORV_PROBE_DIR=" + folder_,
                                                       "ZORV_PROBE_OUT=" + out_, "HOME=/nonexistent"};
        if (restart) {
            request.environment->push_back("ZORV_PROBE_RESTART=1");
        }
        return ChildProcess::spawn(request);
    }

    /// The processes that said they serve.
    [[nodiscard]] std::vector<pid_t> serving() const {
        std::vector<pid_t> pids;
        std::ifstream in(out_);
        std::string word;
        pid_t pid = 0;
        while (in >> word >> pid) {
            pids.push_back(pid);
        }
        return pids;
    }

private:
    std::string folder_;
    std::string out_;
};

TEST(InstanceControl, SimultaneousStartsLeaveOneServerAndTheNextServesAfterItsEnd) {
    const test::Sandbox sandbox;
    const Probes probes(sandbox);
    std::vector<ChildProcess> children;
    children.reserve(20);
    for (int index = 0; index < 20; ++index) {
        children.push_back(*probes.start());
    }
    std::vector<int> codes;
    std::optional<ChildProcess> server;
    ASSERT_TRUE(test::eventually([&] { return probes.serving().size() == 1; }));
    for (ChildProcess& child : children) {
        if (child.id() == probes.serving().front()) {
            server = std::move(child);
        } else {
            codes.push_back(child.wait().value_or(-1));
        }
    }
    ASSERT_TRUE(server);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, [] {
        std::vector<int> expected(19, 1);
        expected.front() = 0;
        return expected;
    }());
    EXPECT_EQ(probes.serving().size(), 1U);

    server->signal(SIGKILL);
    server->wait();
    std::optional<ChildProcess> next = probes.start();
    ASSERT_TRUE(test::eventually([&] { return probes.serving().size() == 2; }));
    EXPECT_EQ(probes.serving().back(), next->id());
}

TEST(InstanceControl, ARestartedProcessWaitsForItsPredecessorAndServes) {
    const test::Sandbox sandbox;
    const Probes probes(sandbox);
    std::optional<ChildProcess> first = probes.start(true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->wait(), 0);
    ASSERT_TRUE(test::eventually([&] { return probes.serving().size() == 1; }));
    const pid_t successor = probes.serving().front();
    EXPECT_NE(successor, first->id());
    ::kill(successor, SIGKILL);
}

}  // namespace
}  // namespace zorv
