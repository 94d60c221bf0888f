#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/notif_interfaces.hpp"
#include "downloader/settings/appsettings.setting.hpp"
#include "downloader/settings/appsettings.values.hpp"
#include "tests/downloader/settings/setting_fixture.hpp"

namespace zorv {
namespace {

using enum ENotificationInstanceState;
using enum EDialogFlags;

/// The GUI side of the service, driven by hand: posted work waits until `run_posted`, the timer until `tick`.
class ManualPlatform {
public:
    TNotificationPlatform platform() {
        return {
            .post =
                [this](std::function<void()> work) {
                    const std::lock_guard lock(mutex);
                    posted.push_back(std::move(work));
                },
            .is_main_thread = [this] { return std::this_thread::get_id() == main; },
            .create_timer =
                [this](std::uint32_t interval, std::function<void()> tick) {
                    timer_interval = interval;
                    timer = std::move(tick);
                    return std::uint64_t{7};
                },
            .destroy_timer = [this](std::uint64_t) { timer = nullptr; },
            .leave_event_loop = [this](int code) { exit_codes.push_back(code); },
        };
    }
    void run_posted() {
        std::deque<std::function<void()>> work;
        {
            const std::lock_guard lock(mutex);
            work.swap(posted);
        }
        for (auto& each : work) {
            each();
        }
    }

    std::thread::id main = std::this_thread::get_id();
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::function<void()> timer;
    std::uint32_t timer_interval = 0;
    std::vector<int> exit_codes;
};

/// A dialog form that records what it shows and closes when told.
class FakeDialog : public InotificationGuiConnector {
public:
    explicit FakeDialog(std::string id) : id_(std::move(id)) {}
    [[nodiscard]] std::string getdialog_id() const override { return id_; }
    bool show_dialog(const INotificationInstanceRef& invoker, TOnCompleteNotifEvent completion_event) override {
        if (fail) {
            throw std::runtime_error("cannot show");
        }
        if (refuse) {
            return false;
        }
        std::dynamic_pointer_cast<INotificationInstanceInternal>(invoker)->set_state(notification_state_showing);
        shown.push_back(invoker->uid());
        open.push_back({invoker, std::move(completion_event)});
        return true;
    }
    bool close_dialog(bool forced) override {
        forced_closes += forced ? 1 : 0;
        return true;
    }
    void update_dialog(const std::shared_ptr<void>&, std::string_view) override {}

    /// Closes the newest open dialog with `result`.
    void answer(std::int32_t result) {
        auto [instance, done] = open.back();
        open.pop_back();
        instance->set_modal_result(result);
        done(instance);
    }

    std::string id_;
    bool fail = false;
    bool refuse = false;
    std::vector<std::string> shown;
    std::vector<std::pair<INotificationInstanceRef, TOnCompleteNotifEvent>> open;
    int forced_closes = 0;
};

struct ServiceFixture : ::testing::Test {
    ManualPlatform gui;
    std::shared_ptr<TnotificationService> service = std::make_shared<TnotificationService>(gui.platform());
    std::shared_ptr<FakeDialog> dialog = std::make_shared<FakeDialog>("TGeneralDialog");

    void SetUp() override { ASSERT_TRUE(service->RegisterGuiConnector(dialog)); }

    INotificationInstanceRef push(std::string_view uid, SDialogFlags flags = {}, bool expected = true) {
        auto instance = new_notification(uid, "TGeneralDialog");
        instance->Setdialog_flags(flags);
        EXPECT_EQ(service->PushNotification(instance), expected) << uid;
        return instance;
    }
};

TEST_F(ServiceFixture, QueueShowsOneDialogAtATimeInPushOrder) {
    service->start();
    ASSERT_TRUE(gui.timer);
    EXPECT_EQ(gui.timer_interval, 1000U);
    const auto first = push("first");
    const auto second = push("second");
    EXPECT_EQ(first->state(), notification_state_queued);
    gui.timer();
    gui.timer();
    EXPECT_EQ(dialog->shown, std::vector<std::string>{"first"});
    InotificationGuiConnectorRef active;
    EXPECT_TRUE(service->is_active("TGeneralDialog", active));
    EXPECT_EQ(active, dialog);
    dialog->answer(6);
    EXPECT_EQ(first->state(), notification_state_presented);
    EXPECT_EQ(first->modal_result(), 6);
    EXPECT_GE(first->close_time(), first->presentation_time());
    gui.timer();
    EXPECT_EQ(dialog->shown, (std::vector<std::string>{"first", "second"}));
    service->stop();
    EXPECT_FALSE(gui.timer);
}

TEST_F(ServiceFixture, ShowOnceRefusesOnlyAQueuedTwin) {
    const auto first = push("update_available", {dialogflag_showonce});
    const auto twin = push("update_available", {dialogflag_showonce}, false);
    EXPECT_EQ(twin->state(), notification_state_ignored);
    service->queue_step();
    const auto later = push("update_available", {dialogflag_showonce});
    EXPECT_EQ(later->state(), notification_state_queued);
    EXPECT_FALSE(service->PushNotification(nullptr));
}

TEST_F(ServiceFixture, LaterShowTimeWaitsWhileOthersPass) {
    const auto delayed = push("delayed");
    delayed->set_show_time(now_local() + 1.0 / 24 / 60);
    push("plain");
    service->queue_step();
    EXPECT_EQ(dialog->shown, std::vector<std::string>{"plain"});
    dialog->answer(1);
    service->queue_step();
    EXPECT_EQ(dialog->shown.size(), 1U);
    delayed->set_show_time(now_local() - 1.0 / seconds_per_day);
    service->queue_step();
    EXPECT_EQ(dialog->shown, (std::vector<std::string>{"plain", "delayed"}));
}

TEST_F(ServiceFixture, ImmediateNotificationsNestOnTopOnTheMainThread) {
    push("alone", {Dialogflag_immediate});
    EXPECT_TRUE(dialog->shown.empty());
    service->queue_step();
    EXPECT_EQ(dialog->shown, std::vector<std::string>{"alone"});

    std::thread([&] { push("nested", {Dialogflag_immediate}); }).join();
    EXPECT_EQ(dialog->shown.size(), 1U) << "presented on the pushing thread";
    gui.run_posted();
    EXPECT_EQ(dialog->shown.back(), "nested");
    dialog->answer(1);
    EXPECT_EQ(service->active_connector(), dialog) << "the nested close keeps the first dialog current";

    auto orphan = new_notification("orphan", "NoSuchForm");
    orphan->Setdialog_flags({Dialogflag_immediate});
    EXPECT_FALSE(service->PushNotification(orphan));
}

TEST_F(ServiceFixture, FailingDialogBlocksNothing) {
    for (const bool throws : {true, false}) {
        dialog->fail = throws;
        dialog->refuse = !throws;
        const auto lost = push("lost");
        if (throws) {
            EXPECT_THROW(service->queue_step(), std::runtime_error);
        } else {
            service->queue_step();
        }
        EXPECT_EQ(lost->state(), notification_state_ignored);
        EXPECT_FALSE(service->active_connector());
    }
    dialog->fail = dialog->refuse = false;
    push("next");
    service->queue_step();
    EXPECT_EQ(dialog->shown, std::vector<std::string>{"next"});
}

class Hook : public IDialogPopNotify {
public:
    void before_show_dialog(const INotificationInstanceRef& i, const InotificationGuiConnectorRef&) override {
        calls.push_back("before " + i->uid());
        if (abort) {
            throw EAbort("no");
        }
    }
    void after_show_dialog(const INotificationInstanceRef& i, const InotificationGuiConnectorRef&) override {
        calls.push_back("after " + i->uid());
    }
    bool abort = false;
    std::vector<std::string> calls;
};

TEST_F(ServiceFixture, HookSurroundsEveryQueuedDialog) {
    auto hook = std::make_shared<Hook>();
    service->RegisterDialogPopNotify(hook);
    push("a");
    service->queue_step();
    dialog->answer(1);
    hook->abort = true;
    const auto aborted = push("b");
    service->queue_step();
    EXPECT_EQ(hook->calls, (std::vector<std::string>{"before a", "after a", "before b", "after b"}));
    EXPECT_EQ(dialog->shown, std::vector<std::string>{"a"});
    EXPECT_EQ(aborted->state(), notification_state_ignored);
    hook->abort = false;
    dialog->fail = true;
    push("c");
    EXPECT_THROW(service->queue_step(), std::runtime_error);
    EXPECT_EQ(hook->calls.back(), "after c");
}

TEST_F(ServiceFixture, DeferredCallsWaitForTheDialog) {
    std::vector<std::string> order;
    service->call_when_none_active([&] { order.push_back("at once"); });
    push("a");
    push("b");
    service->queue_step();
    service->call_when_none_active([&] { order.push_back("deferred"); });
    service->queue_step();
    EXPECT_EQ(order, std::vector<std::string>{"at once"});
    dialog->answer(1);
    service->queue_step();
    EXPECT_EQ(dialog->shown.back(), "b");
    EXPECT_EQ(order, (std::vector<std::string>{"at once", "deferred"}));
}

class Shutdown : public IAppShutdown {
public:
    bool request_shutdown(bool restart, std::uint32_t reserved) override {
        requests.emplace_back(restart, reserved);
        return agree;
    }
    bool agree = true;
    std::vector<std::pair<bool, std::uint32_t>> requests;
};

TEST_F(ServiceFixture, ClosingAShutdownDialogLeavesTheLoopOnce) {
    auto manager = std::make_shared<Shutdown>();
    service->RegisterShutdownManager(manager);
    push("restart", {dialogflag_RestartAppOnClose});
    service->queue_step();
    dialog->answer(1);
    EXPECT_EQ(manager->requests, (std::vector<std::pair<bool, std::uint32_t>>{{true, 0}}));
    EXPECT_TRUE(gui.exit_codes.empty());
    push("fatal", {dialogflag_shutdownAppOnClose});
    service->queue_step();
    dialog->answer(8);
    EXPECT_EQ(manager->requests.size(), 1U) << "the manager serves once";
    EXPECT_EQ(gui.exit_codes, std::vector<int>{0});
}

TEST_F(ServiceFixture, DestroyedFormsDropOutAndRegistrationReplaces) {
    auto other = std::make_shared<FakeDialog>("TargetFileChoice");
    service->RegisterGuiConnector(other);
    EXPECT_TRUE(service->have_connector("TargetFileChoice"));
    other.reset();
    EXPECT_FALSE(service->have_connector("TargetFileChoice"));
    auto waiting = new_notification("w", "TargetFileChoice");
    service->PushNotification(waiting);
    service->queue_step();
    EXPECT_EQ(waiting->state(), notification_state_queued) << "kept until a form registers";
    auto replacement = std::make_shared<FakeDialog>("TGeneralDialog");
    service->RegisterGuiConnector(replacement);
    push("x");
    service->queue_step();
    EXPECT_TRUE(dialog->shown.empty());
    EXPECT_EQ(replacement->shown, std::vector<std::string>{"x"});
    EXPECT_TRUE(service->UnregisterGuiConnector(replacement));
    EXPECT_FALSE(service->UnregisterGuiConnector(replacement));
    service->clear_notifs();
    EXPECT_EQ(replacement->forced_closes, 1);
    EXPECT_EQ(service->queued_count(), 0U);
}

TEST_F(ServiceFixture, CompletionCallbacksMayCallTheService) {
    const auto instance = new_notification("cb", "TGeneralDialog");
    std::vector<ENotificationInstanceState> heard;
    instance->set_completion_callback([&](const INotificationInstanceRef& i) {
        heard.push_back(i->state());
        (void)service->have_connector("TGeneralDialog");
        service->call_when_none_active([] {});
    });
    ASSERT_TRUE(service->PushNotification(instance));
    service->queue_step();
    dialog->answer(2);
    EXPECT_EQ(heard, (std::vector<ENotificationInstanceState>{notification_state_queued, notification_state_showing,
                                                              notification_state_presented}));
}

TEST(NotificationService, EightPushingThreadsEachShowOnceOneAtATime) {
    ManualPlatform gui;
    auto service = std::make_shared<TnotificationService>(gui.platform());
    auto dialog = std::make_shared<FakeDialog>("TGeneralDialog");
    auto broken = std::make_shared<FakeDialog>("Broken");
    broken->fail = true;
    service->RegisterGuiConnector(dialog);
    service->RegisterGuiConnector(broken);
    constexpr int threads = 8;
    constexpr int per_thread = 40;
    std::atomic<int> finished = 0;
    std::vector<std::jthread> pushers;
    pushers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        pushers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                const bool to_broken = i % 10 == 0;
                auto instance = new_notification(std::to_string(t) + "." + std::to_string(i),
                                                 to_broken ? "Broken" : "TGeneralDialog");
                (void)service->PushNotification(instance);
            }
            ++finished;
        });
    }
    std::size_t expected = 0;
    for (int i = 0; i < per_thread; ++i) {
        expected += i % 10 == 0 ? 0 : 1;
    }
    expected *= threads;
    while (finished < threads || service->queued_count() > 0 || !dialog->open.empty()) {
        try {
            service->queue_step();
        } catch (const std::runtime_error&) {
        }
        gui.run_posted();
        EXPECT_LE(dialog->open.size(), 1U) << "one dialog at a time";
        while (!dialog->open.empty()) {
            dialog->answer(1);
        }
        std::this_thread::yield();
    }
    gui.run_posted();
    while (!dialog->open.empty()) {
        dialog->answer(1);
    }
    const std::set<std::string> distinct(dialog->shown.begin(), dialog->shown.end());
    EXPECT_EQ(distinct.size(), dialog->shown.size()) << "shown twice";
    EXPECT_EQ(dialog->shown.size(), expected);
}

TEST(NotificationInstance, StatesTimesAndCallbacks) {
    const auto instance = new_notification("id", "TGeneralDialog");
    auto internal = std::dynamic_pointer_cast<INotificationInstanceInternal>(instance);
    int calls = 0;
    instance->set_completion_callback([&](const INotificationInstanceRef&) { ++calls; });
    internal->set_state(notification_state_prepared);
    EXPECT_GT(instance->creation_time(), 0);
    const TDateTime stamped = instance->creation_time();
    internal->set_state(notification_state_prepared);
    EXPECT_TRUE(instance->set_prepared());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(instance->creation_time(), stamped);
    internal->set_state(notification_state_queued);
    EXPECT_FALSE(instance->set_prepared());
    std::int32_t result = -1;
    std::uint32_t delay = 99;
    EXPECT_FALSE(instance->have_auto_answer(result, delay));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(delay, 99U);
    instance->set_auto_answer(2, 30);
    EXPECT_TRUE(instance->have_auto_answer(result, delay));
    EXPECT_EQ(result, 2);
    EXPECT_EQ(delay, 30U);
}

TEST(NotificationInstance, StandardButtons) {
    const auto instance = new_notification("id", "TGeneralDialog");
    instance->add_standard_button(8, "ButtonStyleActionNoZorv");
    instance->add_standard_button(8);
    const TButtonRec odd = instance->add_standard_button(20, "S");
    const TButtonRec none = instance->add_standard_button(0, "S", "tip");
    const TButtonList buttons = instance->dialog_buttons();
    ASSERT_EQ(buttons.size(), 3U);
    EXPECT_EQ(buttons[0].Caption, "Close");
    EXPECT_EQ(buttons[0].property("stylelookup"), "ButtonStyleActionNoZorv");
    EXPECT_TRUE(odd.Caption.empty());
    EXPECT_EQ(odd.props, (std::vector<TObjProp>{{"modalresult", "20"}, {"StyleLookup", "S"}}));
    EXPECT_EQ(none.props, (std::vector<TObjProp>{{"hint", "tip"}}));
    EXPECT_EQ(standard_button_caption(52), "Open log");
    EXPECT_EQ(standard_button_caption(31), "");
}

using test::CountingStore;

TEST(NotificationInstance, MessageDialogs) {
    const auto instance = new_notification("id", "TGeneralDialog");
    instance->add_button("old", 1, "", "", {});
    instance->Setdialog_flags({dialogflag_showonce, Dialogflag_immediate});
    instance->build_message_dialog("T", "<p>B</p>", TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbYes},
                                   nullptr);
    TButtonList buttons = instance->dialog_buttons();
    ASSERT_EQ(buttons.size(), 2U);
    EXPECT_EQ(buttons[0].Caption, "Yes");
    EXPECT_EQ(buttons[0].ModalResult(), 6);
    EXPECT_EQ(buttons[1].Caption, "No");
    EXPECT_EQ(buttons[1].property("StyleLookup"), "ButtonStyleActionNoZorv");
    EXPECT_EQ(instance->dialog_flags(), SDialogFlags{dialogflag_modal});
    EXPECT_EQ(param_text(instance->dialog_parameters(), "body"), "<p>B</p>");

    auto store = std::make_shared<CountingStore>();
    auto remember = TappSetting::Create(store, "remember_x", &type_info_of<std::int32_t>());
    ASSERT_TRUE(remember->commit(TValue::from(std::int32_t{6})));
    instance->build_message_dialog("T", "B", TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK}, remember);
    EXPECT_EQ(instance->modal_result(), 6);
    EXPECT_TRUE(instance->dialog_flags().contains(dialogflag_remember_enabled));
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<IAppSetting>>(instance->dialog_parameter("ioption")));
    EXPECT_EQ(instance->dialog_buttons().size(), 1U);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(NotificationService, RunsOnTheMainThreadExecutor) {
    auto executor = std::make_shared<TManualMainThread>();
    install_main_thread(executor);
    int exits = -1;
    set_main_loop_exit([&](int code) { exits = code; });
    auto service = std::make_shared<TnotificationService>(main_thread_notification_platform());
    auto dialog = std::make_shared<FakeDialog>("TGeneralDialog");
    service->RegisterGuiConnector(dialog);
    service->start();
    auto fatal = new_notification("engine_error", "TGeneralDialog");
    fatal->Setdialog_flags({EDialogFlags::dialogflag_shutdownAppOnClose});
    std::thread([&] { service->PushNotification(fatal); }).join();
    EXPECT_TRUE(executor->run_until([&] { return !dialog->open.empty(); }, std::chrono::seconds(30)));
    dialog->answer(8);
    EXPECT_EQ(exits, 0);
    service->stop();
    set_main_loop_exit({});
    install_main_thread(nullptr);
    EXPECT_THROW((void)main_thread_notification_platform(), EUnsupportedPlatformService);
}

}  // namespace
}  // namespace zorv
