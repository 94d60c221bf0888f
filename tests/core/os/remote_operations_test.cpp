#include <gtest/gtest.h>

#include <thread>

#include "core/base/stream.hpp"
#include "core/os/utils.remote_operations.hpp"
#include "core/text/strings.encoding.hex.hpp"

namespace zorv {
namespace {

TEST(RemoteOperation, TheRecordKeepsTheLayoutThatPeersStore) {
    EXPECT_EQ(bytes_to_hex(layout_signature(type_info_of<TRemoteOpRecord>())), "886788f8");
    EXPECT_EQ(stored_size(type_info_of<TRemoteLogEntry>()), 48);
    EXPECT_EQ(stored_size(type_info_of<THRChrono>()), 24);
    EXPECT_EQ(stored_size(type_info_of<TLongBool>()), 4);
}

TEST(RemoteOperation, StatesProgressAndDescriptions) {
    const auto operation = new_server_operation(false, true);
    EXPECT_EQ(operation->ID().size(), 38U);
    operation->set_op_name("copy");
    EXPECT_EQ(operation->description(), "copy waiting to start");
    EXPECT_EQ(operation->RemainingMS(), 0xFFFFFFFFU);
    EXPECT_FALSE(operation->pause());  // not pausable

    ASSERT_TRUE(operation->start_op(0, 0));
    EXPECT_FALSE(operation->start_op(0, 10));
    EXPECT_EQ(operation->error(), 997U);
    EXPECT_FALSE(operation->have_progress());
    EXPECT_EQ(operation->cur_normalized(), 0);
    EXPECT_EQ(operation->description(), "copy in progress...");

    operation->set_progress(50, 0, 200);
    EXPECT_FLOAT_EQ(operation->cur_normalized(), 0.25F);
    EXPECT_EQ(operation->description(), "copy: working 25.00%");
    EXPECT_EQ(operation->get_progress_normalized(std::int64_t{10}), 2);  // 2.5 goes to the even neighbour
    operation->set_cur_normalized(1.5F);
    EXPECT_EQ(operation->cur_value(), 200);

    ASSERT_TRUE(operation->stop_op(5));
    EXPECT_FALSE(operation->stop_op(6));
    EXPECT_TRUE(operation->completed());
    EXPECT_EQ(operation->ElapsedMS(), 0U);
    EXPECT_EQ(operation->description(), "copy completed with error code 5");
    EXPECT_FALSE(operation->user_cancel());

    // A cancel that comes before the work has begun stays for the work to see.
    const auto early = new_server_operation(false, true);
    bool signalled = false;
    early->SetCancelEvent([&] { signalled = true; });
    EXPECT_TRUE(early->user_cancel());
    EXPECT_TRUE(signalled);
    ASSERT_TRUE(early->start_op(0, 10));
    EXPECT_TRUE(early->user_cancelled());

    const auto never_started = new_server_operation(false, false);
    EXPECT_TRUE(never_started->stop_op(87));
    EXPECT_TRUE(never_started->started());
    EXPECT_TRUE(never_started->wait_completed(0));
}

TEST(RemoteOperation, ACancelWakesAPausedWorker) {
    const auto operation = new_server_operation(true, true);
    bool signalled = false;
    operation->SetCancelEvent([&] { signalled = true; });
    ASSERT_TRUE(operation->start_op(0, 100));
    ASSERT_TRUE(operation->pause());
    EXPECT_TRUE(operation->paused());
    EXPECT_FALSE(operation->pause());
    bool saw_cancel = false;
    std::thread worker([&] {
        while (operation->wait_paused(0xFFFFFFFF)) {
        }
        saw_cancel = operation->user_cancelled();
    });
    ASSERT_TRUE(operation->user_cancel());
    worker.join();
    EXPECT_TRUE(saw_cancel);
    EXPECT_TRUE(signalled);
    EXPECT_EQ(operation->cancel_ptr()->load(), -1);
}

TEST(RemoteOperation, ParametersAndReports) {
    const auto operation = new_server_operation(false, false);
    operation->SetParamlist({{"_hdr_Cookie", "a=b"}, {"source_path", "/x"}, {"x_hdr_y", "no"}, {"_HDR_z", "no"}});
    operation->set_params_asbool("can_resume", true);
    operation->set_params("source_path", "/y");
    EXPECT_EQ(operation->params("can_resume"), "-1");
    EXPECT_TRUE(operation->params_asbool("can_resume"));
    EXPECT_EQ(operation->params("source_path"), "/y");
    EXPECT_EQ(operation->params("absent"), "");
    EXPECT_FALSE(operation->params_asbool("absent"));
    operation->set_params("flag", "TRUE");
    EXPECT_TRUE(operation->params_asbool("flag"));
    TRemoteOperationParams headers;
    operation->GetParamList(headers, "_hdr_");
    EXPECT_EQ(headers, (TRemoteOperationParams{{"Cookie", "a=b"}}));
    operation->add_report("  first \n");
    operation->add_report("second");
    EXPECT_EQ(operation->report(), "first\r\nsecond\r\n");
}

class CountingRefresher : public IRemoteOperationRefresher {
public:
    explicit CountingRefresher(std::shared_ptr<TRemoteOperation> source) : source_(std::move(source)) {}
    void refresh_remote_op(std::string_view /*id*/, IRemoteOperationTransport& transport) override {
        ++calls;
        TMemoryStream image;
        source_->SaveToStream(image);
        image.set_position(0);
        transport.LoadFromStream(image);
    }
    int calls = 0;

private:
    std::shared_ptr<TRemoteOperation> source_;
};

TEST(RemoteOperation, AWatchingCopyFollowsTheImagesAndChangesNoFacts) {
    const auto performer = new_server_operation(true, true);
    performer->set_op_name("opcode_download");
    performer->set_params("source_url", "http://127.0.0.1/é");
    ASSERT_TRUE(performer->start_op(0, 1000));
    performer->set_cur_value(250);
    ASSERT_TRUE(performer->pause());

    const auto watcher = TRemoteOperation::create_client();
    EXPECT_EQ(watcher->ID(), "");
    const auto refresher = std::make_shared<CountingRefresher>(performer);
    watcher->RegisterRefresher(refresher);
    EXPECT_FALSE(watcher->wait_completed(0));
    EXPECT_EQ(refresher->calls, 1);
    EXPECT_EQ(watcher->ID(), performer->ID());
    EXPECT_EQ(watcher->params("source_url"), "http://127.0.0.1/é");
    EXPECT_EQ(watcher->cur_value(), 250);
    EXPECT_TRUE(watcher->paused());

    watcher->set_source("elsewhere");
    watcher->add_report("seen");
    EXPECT_EQ(watcher->source(), "");
    EXPECT_EQ(watcher->report(), "seen\r\n");

    // A damaged image changes nothing.
    TMemoryStream image;
    performer->SaveToStream(image);
    TBytes bytes = image.take();
    bytes.back() ^= std::byte{1};
    TMemoryStream damaged(bytes);
    ASSERT_TRUE(performer->stop_op(0));
    watcher->LoadFromStream(damaged);
    EXPECT_FALSE(watcher->completed());

    EXPECT_TRUE(watcher->wait_completed(1000));
    EXPECT_EQ(watcher->error(), 0U);
}

TEST(RemoteOperation, JsonFormKeepsEveryField) {
    TRemoteOpRecord record;
    record.uid = "{X}";
    record.reports = {"a", "ü"};
    record.parameters = {{"k", "v"}};
    record.tag = -3;
    record.error = 4294967295U;
    record.Chrono.FStart_time.Ticks = 0x0102030405060708;
    record.Chrono.FRunning = 1;
    record.user_cancelled = true;
    record.completed = true;
    record.log = {{1, 2, 3, 4, 5, "t", {"v"}}};
    const std::string json = record.JSONencode();
    EXPECT_NE(json.find(R"("chrono":"080706050403020100000000000000000100000000000000")"), std::string::npos);
    EXPECT_NE(json.find(R"("reports":["a","\u00fc"])"), std::string::npos);
    TRemoteOpRecord back;
    ASSERT_TRUE(back.JSONdecode(json));
    EXPECT_EQ(back.reports, record.reports);
    EXPECT_EQ(back.parameters, record.parameters);
    EXPECT_EQ(back.error, record.error);
    EXPECT_EQ(back.Chrono.FStart_time.Ticks, record.Chrono.FStart_time.Ticks);
    EXPECT_EQ(back.user_cancelled.value, -1);
    ASSERT_EQ(back.log.size(), 1U);
    EXPECT_EQ(back.log[0].values, std::vector<std::string>{"v"});

    ASSERT_TRUE(back.JSONdecode(R"({"parameters":["a","b","c"]})"));
    EXPECT_EQ(back.parameters.size(), 1U);
    EXPECT_EQ(back.uid, "");
    EXPECT_FALSE(back.JSONdecode("{"));
    EXPECT_TRUE(back.parameters.empty());
}

}  // namespace
}  // namespace zorv
