#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <QApplication>

#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/main/main.download_list.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "tests/downloader/gui/main/fake_job.hpp"
#include "tests/support/qt_application.hpp"

namespace zorv {
namespace {

class Entry final : public test::FakeJob {
public:
    explicit Entry(int number) {
        info_.title = std::to_string(number);
        progress_.request.url = "https://feed.example/" + info_.title;
    }
    [[nodiscard]] bool is_owned() const override { return true; }
    void register_client(const std::shared_ptr<IYdl_NotificationClient>& listener) override { client = listener; }
    std::shared_ptr<IYdl_NotificationClient> client;
};

class Playlist final : public test::FakeJob {
public:
    [[nodiscard]] bool is_playlist() const override { return true; }
    [[nodiscard]] std::vector<std::shared_ptr<Ivideo_downloader>> children() const override { return entries; }
    std::vector<std::shared_ptr<Ivideo_downloader>> entries;
};

TEST(DownloadList, APlaylistsRowsKeepItsOrderWhateverBatchesTheyArriveIn) {
    [[maybe_unused]] QApplication& application = test::qt_application();
    install_qt_main_thread();
    constexpr int count = 1000;
    auto playlist = std::make_shared<Playlist>();
    for (int i = 0; i < count; ++i) {
        playlist->entries.push_back(std::make_shared<Entry>(i));
    }
    // The tail first, as an engine's last batch may be taken before the rest; then the others shuffled in batches.
    std::vector<std::shared_ptr<Ivideo_downloader>> arrivals(playlist->entries.begin() + 944, playlist->entries.end());
    std::vector<std::shared_ptr<Ivideo_downloader>> rest(playlist->entries.begin(), playlist->entries.begin() + 944);
    std::shuffle(rest.begin(), rest.end(), std::mt19937(29));
    arrivals.insert(arrivals.end(), rest.begin(), rest.end());

    TDownloadListModel model;
    model.announce(playlist);
    model.drain_pending();
    for (std::size_t start = 0; start < arrivals.size(); start += 100) {
        for (std::size_t i = start; i < std::min(arrivals.size(), start + 100); ++i) {
            model.announce(arrivals[i]);
        }
        model.drain_pending();
    }
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex top = model.index(0, 0);
    ASSERT_EQ(model.rowCount(top), count);
    std::vector<std::string> shown;
    shown.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        shown.push_back(model.row_of(model.index(row, 0, top))->title);
    }
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(shown[static_cast<std::size_t>(i)], std::to_string(i)) << "row " << i;
    }
    install_main_thread(nullptr);
}

// A playlist whose entries run offers Stop, not Start; until an entry is analysed its row takes the title that the
// playlist's reading gave it, not its address.
TEST(DownloadList, APlaylistsRowFollowsItsEntries) {
    [[maybe_unused]] QApplication& application = test::qt_application();
    install_qt_main_thread();
    auto playlist = std::make_shared<Playlist>();
    playlist->info_.title = "Test feed";
    for (const char* title : {"First", "Second"}) {
        auto entry = std::make_shared<Entry>(static_cast<int>(playlist->entries.size()));
        entry->info_ = {};
        entry->state_ = eydl_state::yst_ready;
        entry->progress_.request.playlist_index = static_cast<std::int32_t>(playlist->entries.size()) + 1;
        Tydl_playlist_entry listed;
        listed.index = static_cast<std::int32_t>(playlist->entries.size());
        listed.title = title;
        playlist->info_.entries.push_back(listed);
        playlist->entries.push_back(entry);
    }
    TDownloadListModel model;
    model.announce(playlist);
    for (const auto& entry : playlist->entries) {
        model.announce(entry);
    }
    model.drain_pending();
    const QModelIndex top = model.index(0, 0);
    ASSERT_EQ(model.rowCount(top), 2);
    const auto entry_row = [&](int row) { return model.row_of(model.index(row, 0, top)); };
    EXPECT_EQ(entry_row(0)->title, "First");
    EXPECT_EQ(entry_row(1)->title, "Second");
    EXPECT_EQ(model.index(1, 0, top).data(Qt::AccessibleTextRole).toString().toStdString(),
              "Second, Ready to download");
    EXPECT_EQ(model.row_of(top)->commands().front(), ERowCommand::start);

    auto& second = static_cast<Entry&>(*playlist->entries[1]);
    for (const eydl_state state : {eydl_state::yst_info_fetching, eydl_state::yst_downloading,
                                   eydl_state::yst_download_stopped, eydl_state::yst_done}) {
        SCOPED_TRACE(state_to_text(state));
        second.state_ = state;
        second.client->state_changed(playlist->entries[1], state);
        QCoreApplication::processEvents();
        const bool running = state == eydl_state::yst_info_fetching || state == eydl_state::yst_downloading;
        EXPECT_EQ(model.row_of(top)->commands().front(), running ? ERowCommand::stop : ERowCommand::start);
        EXPECT_EQ(model.running_and_done().first, running ? 1 : 0);
    }
    install_main_thread(nullptr);
}

}  // namespace
}  // namespace zorv
