#include "downloader/gui/main/main.main_form.hpp"

#include <array>
#include <deque>
#include <filesystem>
#include <mutex>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "core/base/type_registry.hpp"
#include "core/log/log_interfaces.hpp"
#include "core/os/os.utils.shell.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/logic/main.target_question.hpp"
#include "downloader/gui/logic/notif_interfaces.hpp"
#include "downloader/gui/logic/url_regex.hpp"
#include "downloader/gui/logic/utils.gui_wait.hpp"
#include "downloader/gui/main/main.download_list.hpp"
#include "downloader/gui/main/main.forms.hpp"
#include "downloader/gui/main/main.row_editors.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.localisation_qt.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.text.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"
#include "downloader/localisation/localisation.interfaces.hpp"
#include "downloader/settings/args_parser.hpp"

namespace zorv {

namespace {

struct TRadarLook {
    std::string_view glyph;
    EThemeColor color;
    std::string_view text;
};

// One glyph and colour for each radar state, in the order of the states.
constexpr TRadarLook radar_looks[] = {
    {"○", EThemeColor::text_muted, ZORV_TX("Radar off")},
    {"⊘", EThemeColor::text_muted, ZORV_TX("Radar unavailable")},
    {"◐", EThemeColor::warning, ZORV_TX("Installing the radar ...")},
    {"◎", EThemeColor::accent, ZORV_TX("Radar ready")},
    {"◔", EThemeColor::warning, ZORV_TX("Radar starting ...")},
    {"●", EThemeColor::success, ZORV_TX("Radar active")},
    {"◕", EThemeColor::warning, ZORV_TX("Radar stopping ...")},
    {"✖", EThemeColor::danger, ZORV_TX("Radar installation failed")},
    {"▲", EThemeColor::danger, ZORV_TX("Radar error")},
};

EDownloadMode mode_of_state(EGUIDownloadModeState state) {
    switch (state) {
        case EGUIDownloadModeState::Manual:
            return EDownloadMode::Manual;
        case EGUIDownloadModeState::Clipboard:
            return EDownloadMode::Clipboard;
        default:
            return EDownloadMode::Radar;
    }
}

// Commands for the user to copy, under the message's "Show Details...": one a line, as they are typed.
}  // namespace

// The window as the radar and the repository see it: calls from any thread, handed to the main thread while the
// window lives.
class TZorvDownloaderMainForm::Bridge final : public IRadarGuiInterface,
                                              public IMediaDownloaderClient,
                                              public IMediaDownloaderCacheClient {
public:
    Bridge(TZorvDownloaderMainForm* window, std::shared_ptr<IDownloadRepository> repository)
        : window_(window), model_(window->model_), repository_(std::move(repository)) {}

    void detach() {
        const std::scoped_lock guard(lock_);
        model_ = nullptr;
    }
    void set_radar(const std::shared_ptr<IRadarMediaClient>& radar) {
        const std::scoped_lock guard(lock_);
        radar_ = radar;
    }
    std::atomic<EDownloadMode> mode = EDownloadMode::Manual;

    // IRadarGuiInterface
    void DoRadarModeChange(ERadarModeState state) override {
        if (state_.exchange(state) == state) {
            return;
        }
        post([state](TZorvDownloaderMainForm& window) { window.radar_mode_change(state); });
        if (state == ERadarModeState::radar_ready && mode == EDownloadMode::Radar) {
            if (const auto radar = radar_client()) {
                radar->launch_proxy();
            }
        }
    }
    void DoRadarMediaFound(const std::shared_ptr<IDownloadItemToParse>& item) override {
        if (!item) {
            return;
        }
        post([url = item->url(), type = item->content_type(), headers = item->headers(), title = item->page_title(),
              identity = item->stream_identity()](TZorvDownloaderMainForm& window) {
            (void)window.analyse_url(url, erequest_origin::request_origin_radar, type, headers, std::nullopt, title,
                                     identity);
        });
    }
    /// The repository's question before a browser is ended, from a job's thread: the window asks on the main thread
    /// while this thread waits. A window that is gone, or the main thread itself, answers no.
    bool confirm_browser_close(const Tydl_browser_item& item) {
        if (in_main_thread()) {
            return false;
        }
        auto answer = utils::gui_wait::new_wait_with_result();
        const bool posted = post_to_main_thread([window = window_, answer, item] {
            answer->complete(true, window && window->ask_browser_close(item) ? 1 : 0);
        });
        if (!posted) {
            return false;
        }
        (void)answer->Wait(wait_infinite);
        return answer->return_value() == 1;
    }
    void DoRadarBlacklistUrls(const std::vector<std::string>& urls) override {
        (void)repository_->blacklist_urls(urls, false);
    }

    // IMediaDownloaderClient
    void OnNewDownload(const std::shared_ptr<IDownloadRepository>& /*repository*/,
                       const std::shared_ptr<Ivideo_downloader>& job) override {
        // A playlist's new entries are ticked like every new row.
        if (job && job->is_owned()) {
            (void)job->set_user_wanted(true);
        }
        announce(job);
    }

    // IMediaDownloaderCacheClient
    void OnCachedBegin(const std::shared_ptr<IDownloadRepository>& /*repository*/, std::int32_t /*entries*/) override {}
    void OnCachedMedia(const std::shared_ptr<IDownloadRepository>& /*repository*/, std::int32_t /*loaded*/,
                       std::int32_t /*total*/, const std::shared_ptr<Ivideo_downloader>& download) override {
        if (!download) {
            return;
        }
        // One that came back without its information is treated as a new job when the information arrives.
        if (!download->media_info().id.empty()) {
            post([download](TZorvDownloaderMainForm& window) { window.rules_.mark_reloaded(download); });
        }
        announce(download);
    }
    void OnCachedEnd(const std::shared_ptr<IDownloadRepository>& /*repository*/, std::int32_t /*entries*/) override {
        post([](TZorvDownloaderMainForm& window) { window.take_command_line_urls(); });
    }

private:
    void announce(const std::shared_ptr<Ivideo_downloader>& job) {
        const std::scoped_lock guard(lock_);
        if (model_ != nullptr) {
            model_->announce(job);
        }
    }
    std::shared_ptr<IRadarMediaClient> radar_client() {
        const std::scoped_lock guard(lock_);
        return radar_;
    }
    void post(std::function<void(TZorvDownloaderMainForm&)> call) {
        post_to_main_thread([window = window_, call = std::move(call)] {
            if (window) {
                call(*window);
            }
        });
    }

    QPointer<TZorvDownloaderMainForm> window_;
    std::mutex lock_;
    TDownloadListModel* model_;
    std::shared_ptr<IRadarMediaClient> radar_;
    std::shared_ptr<IDownloadRepository> repository_;
    std::atomic<ERadarModeState> state_ = ERadarModeState::radar_initial_state;
};

TZorvDownloaderMainForm::TZorvDownloaderMainForm(std::shared_ptr<IDownloadRepository> repository,
                                                 TMainFormServices services, QWidget* parent)
    : QMainWindow(parent),
      repository_(std::move(repository)),
      services_(std::move(services)),
      rules_(repository_, *this) {
    setObjectName("ZorvDownloaderMainForm");
    // The program's name as the desktop shows it; with the application's display name equal to it, Qt adds none.
    setWindowTitle(QStringLiteral("Zorv Downloader 6"));
    setAcceptDrops(true);
    model_ = new TDownloadListModel(this);
    model_->set_rules(&rules_);
    build_ui();
    build_menu();
    apply_own_settings();
    bridge_ = std::make_shared<Bridge>(this, repository_);
    repository_->register_client(bridge_);
    TBrowserCookieHandling cookies = repository_->browser_cookie_handling();
    cookies.confirm_close = [bridge = std::weak_ptr<Bridge>(bridge_)](const Tydl_browser_item& item) {
        const auto alive = bridge.lock();
        return alive && alive->confirm_browser_close(item);
    };
    repository_->set_browser_cookie_handling(std::move(cookies));

    connect(model_, &TDownloadListModel::job_state_changed, this, &TZorvDownloaderMainForm::on_job_state);
    connect(model_, &TDownloadListModel::rows_changed, this, [this] {
        update_empty_state();
        update_counts();
    });
    clipboard_timer_.setInterval(500);
    connect(&clipboard_timer_, &QTimer::timeout, this, &TZorvDownloaderMainForm::watch_clipboard);
    // The busy bars move only while a row is busy and animations are wanted.
    busy_timer_.setInterval(50);
    connect(&busy_timer_, &QTimer::timeout, this, &TZorvDownloaderMainForm::repaint_moving_bars);
    close_timer_.setInterval(100);
    connect(&close_timer_, &QTimer::timeout, this, &TZorvDownloaderMainForm::poll_close);
    update_empty_state();
}

TZorvDownloaderMainForm::~TZorvDownloaderMainForm() {
    bridge_->detach();
    if (radar_) {
        radar_->clear_gui();
    }
}

std::shared_ptr<IRadarGuiInterface> TZorvDownloaderMainForm::radar_interface() const {
    return bridge_;
}

// ----- building -----

void TZorvDownloaderMainForm::build_ui() {
    auto* central = new QWidget(this);
    central->setObjectName("RootLayout");
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(px(16), px(16), px(16), px(8));
    root->setSpacing(px(12));

    // The address row.
    auto* address_row = new QHBoxLayout();
    address_row->setSpacing(px(8));
    address_ = new QLineEdit(central);
    address_->setObjectName("AddressField");
    address_->setPlaceholderText(tr_("Paste or type the address of a page with a video, then press Enter"));
    address_->setAccessibleName(tr_("Address"));
    address_->setClearButtonEnabled(true);
    address_->setMinimumHeight(px(36));
    connect(address_, &QLineEdit::returnPressed, this, &TZorvDownloaderMainForm::add_from_field);
    auto* add = new QPushButton(themed_icon("add", EThemeColor::accent_text), tr_("Add"), central);
    add->setObjectName("AddButton");
    add->setMinimumHeight(px(36));
    Theme::set_style_lookup(*add, "buttonstyleaction1zorv");
    add->setDefault(true);
    connect(add, &QPushButton::clicked, this, &TZorvDownloaderMainForm::add_from_field);
    auto* paste = new QPushButton(themed_icon("paste"), tr_("Paste"), central);
    paste->setObjectName("PasteButton");
    paste->setMinimumHeight(px(36));
    paste->setToolTip(tr_("Add the addresses on the clipboard"));
    connect(paste, &QPushButton::clicked, this, &TZorvDownloaderMainForm::paste_addresses);
    add->setIconSize(theme().icon_size(16));
    paste->setIconSize(theme().icon_size(16));
    address_row->addWidget(address_, 1);
    address_row->addWidget(add);
    address_row->addWidget(paste);
    root->addLayout(address_row);

    // Mode, Start/Stop and the quick settings.
    auto* tools = new QHBoxLayout();
    tools->setSpacing(px(8));
    modes_ = new QButtonGroup(this);
    modes_->setExclusive(true);
    const std::pair<EDownloadMode, std::string_view> mode_buttons[] = {
        {EDownloadMode::Manual, ZORV_TX("Manual")},
        {EDownloadMode::Clipboard, ZORV_TX("Clipboard")},
        {EDownloadMode::Radar, ZORV_TX("Radar")},
    };
    const std::string_view mode_icons[] = {"link", "clipboard", "radar"};
    const std::string_view mode_tips[] = {
        ZORV_TX("Add addresses yourself"),
        ZORV_TX("Add every address that you copy"),
        ZORV_TX("Find the videos that your browser plays"),
    };
    auto* segment = new QWidget(central);
    segment->setObjectName("ModeChoice");
    auto* segment_layout = new QHBoxLayout(segment);
    segment_layout->setContentsMargins(0, 0, 0, 0);
    segment_layout->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        auto* button = new QToolButton(segment);
        button->setCheckable(true);
        button->setText(tr_(mode_buttons[i].second));
        button->setIcon(themed_icon(mode_icons[i]));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setToolTip(tr_(mode_tips[i]));
        button->setAccessibleName(tr_(mode_buttons[i].second) + " " + tr_("mode"));
        button->setMinimumHeight(px(32));
        button->setIconSize(theme().icon_size(16));
        button->setObjectName(QString("Mode") + qt_text(mode_buttons[i].second));
        modes_->addButton(button, static_cast<int>(mode_buttons[i].first));
        segment_layout->addWidget(button);
    }
    modes_->button(static_cast<int>(EDownloadMode::Manual))->setChecked(true);
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { on_mode_button(static_cast<EDownloadMode>(id)); });
    tools->addWidget(segment);
    radar_light_ = new QLabel(central);
    radar_light_->setObjectName("RadarIndicator");
    radar_light_->setTextFormat(Qt::PlainText);
    tools->addWidget(radar_light_);
    tools->addSpacing(px(16));

    auto* start = new QPushButton(themed_icon("play"), tr_("Start"), central);
    start->setObjectName("StartButton");
    start->setToolTip(tr_("Start the ticked downloads"));
    start->setMinimumHeight(px(32));
    connect(start, &QPushButton::clicked, this, &TZorvDownloaderMainForm::start_ticked);
    auto* stop = new QPushButton(themed_icon("stop"), tr_("Stop"), central);
    stop->setObjectName("StopButton");
    stop->setToolTip(tr_("Stop the ticked downloads"));
    stop->setMinimumHeight(px(32));
    connect(stop, &QPushButton::clicked, this, &TZorvDownloaderMainForm::stop_ticked);
    start->setIconSize(theme().icon_size(16));
    stop->setIconSize(theme().icon_size(16));
    tools->addWidget(start);
    tools->addWidget(stop);
    tools->addStretch(1);

    resolution_ = new QComboBox(central);
    resolution_->setObjectName("QuickResolution");
    resolution_->setAccessibleName(tr_("Resolution"));
    resolution_->setToolTip(tr_("Resolution of new downloads"));
    resolution_->addItem(tr_("Best quality"), static_cast<int>(eTargetResolution::video_best));
    resolution_->addItem(tr_("Full HD (1080p)"), static_cast<int>(eTargetResolution::video_fhd));
    resolution_->addItem(tr_("HD (720p)"), static_cast<int>(eTargetResolution::video_hd));
    resolution_->addItem(tr_("SD (360p)"), static_cast<int>(eTargetResolution::video_sd));
    profile_ = new QComboBox(central);
    profile_->setObjectName("QuickProfile");
    profile_->setAccessibleName(tr_("Format"));
    profile_->setToolTip(tr_("Format of new downloads"));
    profile_->addItem(tr_("Original format"), static_cast<int>(EConversionProfile::copy));
    profile_->addItem("MP4", static_cast<int>(EConversionProfile::mp4));
    profile_->addItem("MKV", static_cast<int>(EConversionProfile::mkv));
    profile_->addItem("MOV", static_cast<int>(EConversionProfile::mov));
    profile_->addItem(tr_("MP3 (audio only)"), static_cast<int>(EConversionProfile::mp3));
    normalise_ = new QCheckBox(tr_("Even loudness"), central);
    normalise_->setObjectName("QuickNormalise");
    normalise_->setToolTip(tr_("Bring the sound of new downloads to one loudness"));
    autostart_ = new QCheckBox(tr_("Start at once"), central);
    autostart_->setObjectName("QuickAutostart");
    autostart_->setToolTip(tr_("Start each download as soon as its page is analysed"));
    // The quick settings stand at the end of the row, or on a row of their own when the screen is too narrow.
    quick_ = new QWidget(central);
    quick_->setObjectName("QuickSettings");
    auto* quick_layout = new QHBoxLayout(quick_);
    quick_layout->setContentsMargins(0, 0, 0, 0);
    quick_layout->setSpacing(px(8));
    for (QWidget* widget : std::initializer_list<QWidget*>{resolution_, profile_, normalise_, autostart_}) {
        widget->setParent(quick_);
        quick_layout->addWidget(widget);
    }
    quick_->setMinimumWidth(1);
    tools->addWidget(quick_);
    tools_ = tools;
    connect(resolution_, &QComboBox::currentIndexChanged, this, [this] {
        write_quick_setting("target_resolution",
                            TValue::from(static_cast<eTargetResolution>(resolution_->currentData().toInt())));
    });
    connect(profile_, &QComboBox::currentIndexChanged, this, [this] {
        write_quick_setting("conversion_profile",
                            TValue::from(static_cast<EConversionProfile>(profile_->currentData().toInt())));
    });
    connect(normalise_, &QCheckBox::toggled, this,
            [this](bool on) { write_quick_setting("audio_normalize", TValue::from(on)); });
    connect(autostart_, &QCheckBox::toggled, this,
            [this](bool on) { write_quick_setting("autostart_download", TValue::from(on)); });
    root->addLayout(tools);
    quick_row_ = new QHBoxLayout();
    quick_row_->setSpacing(px(8));
    root->addLayout(quick_row_);

    // The list, or what to do while it is empty.
    stack_ = new QStackedWidget(central);
    auto* empty = new QWidget(stack_);
    empty->setObjectName("EmptyList");
    auto* empty_layout = new QVBoxLayout(empty);
    empty_layout->addStretch(2);
    auto* picture = new QLabel(empty);
    picture->setPixmap(themed_pixmap("download", px(64), EThemeColor::text_muted, devicePixelRatioF()));
    picture->setAlignment(Qt::AlignHCenter);
    empty_layout->addWidget(picture);
    auto* empty_title = new QLabel(tr_("No downloads yet"), empty);
    Theme::set_heading_font(*empty_title, 1.4, QFont::DemiBold);
    empty_title->setAlignment(Qt::AlignHCenter);
    empty_layout->addWidget(empty_title);
    empty_hint_ = new QLabel(empty);
    empty_hint_->setObjectName("EmptyHint");
    empty_hint_->setAlignment(Qt::AlignHCenter);
    empty_hint_->setTextFormat(Qt::PlainText);
    empty_hint_->setWordWrap(true);
    empty_layout->addWidget(empty_hint_);
    empty_layout->addStretch(3);
    stack_->addWidget(empty);

    view_ = new TDownloadListView(stack_);
    view_->setObjectName("DownloadList");
    view_->setAccessibleName(tr_("Downloads"));
    view_->setModel(model_);
    view_->setHeaderHidden(true);
    // Top-level rows need no branch mark: a playlist's entries stand indented under it, open from the first one.
    view_->setRootIsDecorated(false);
    view_->setIndentation(px(24));
    view_->setUniformRowHeights(true);
    view_->setMouseTracking(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view_->setExpandsOnDoubleClick(true);
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int) {
        if (parent.isValid() && first == 0) {
            view_->expand(parent);
        }
    });
    delegate_ = new TDownloadListDelegate(view_);
    view_->setItemDelegate(delegate_);
    view_->installEventFilter(delegate_);
    connect(delegate_, &TDownloadListDelegate::command, this, [this](const QModelIndex& index, ERowCommand command) {
        if (const TDownloadRow* row = model_->row_of(index)) {
            // A copy: the command may remove the row, and its job with it.
            const std::shared_ptr<Ivideo_downloader> job = row->job;
            run_command(job, static_cast<int>(command));
        }
    });
    connect(view_, &QTreeView::activated, this, [this](const QModelIndex& index) {
        const TDownloadRow* row = model_->row_of(index);
        if (row == nullptr) {
            return;
        }
        const std::shared_ptr<Ivideo_downloader> job = row->job;
        run_command(job, static_cast<int>(row->commands().front()));
    });
    stack_->addWidget(view_);
    root->addWidget(stack_, 1);
    // The choices' bar under the list takes room from the list when a row is chosen: the chosen row stays in view.
    struct KeepCurrentInView final : QObject {
        QTreeView* view = nullptr;
        bool eventFilter(QObject* /*watched*/, QEvent* event) override {
            if (event->type() == QEvent::Resize && view->currentIndex().isValid()) {
                const auto* resize = static_cast<QResizeEvent*>(event);
                // Only a row that was in view: a window made smaller does not jump to a row scrolled away. The
                // scroll comes once the list has taken its new size in, as its scroll range follows the resize.
                if (resize->size().height() < resize->oldSize().height() &&
                    view->visualRect(view->currentIndex()).intersects(QRect(QPoint(0, 0), resize->oldSize()))) {
                    post_to(*view, [view = view] {
                        // To its last pixel: the toolkit's own "visible" leaves the bottom line out.
                        const QRect row = view->visualRect(view->currentIndex());
                        const QRect room = view->viewport()->rect();
                        if (row.isValid() && row.height() <= room.height() && row.bottom() > room.bottom()) {
                            QScrollBar* bar = view->verticalScrollBar();
                            bar->setValue(bar->value() + row.bottom() - room.bottom());
                        }
                    });
                }
            }
            return false;
        }
    };
    auto* keep = new KeepCurrentInView();
    keep->view = view_;
    keep->setParent(view_);
    view_->viewport()->installEventFilter(keep);

    // The selected download's choices, editable while it runs nothing.
    editors_ = new TRowEditors(central);
    editors_->watch_wheel_of(view_->viewport());
    root->addWidget(editors_);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        const TDownloadRow* row = model_->row_of(current);
        editors_->bind(row != nullptr ? row->job : nullptr);
    });
    connect(model_, &TDownloadListModel::job_state_changed, this,
            [this](const std::shared_ptr<Ivideo_downloader>& job, eydl_state) {
                if (job == editors_->job()) {
                    editors_->refresh();
                }
            });
    setCentralWidget(central);

    counts_ = new QLabel(this);
    counts_->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(counts_);
    statusBar()->setSizeGripEnabled(true);
    // In design pixels at the scale the form is made at; the start-up rescales it from there.
    resize(px(1120), px(680));
    arrange_tools();
}

void TZorvDownloaderMainForm::arrange_tools() {
    const QScreen* on = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (on == nullptr) {
        return;
    }
    const QMargins margins = centralWidget()->layout()->contentsMargins();
    // What a window frame and the list's scroll bar may take besides; within the width that the window has.
    const int room = std::min(on->availableGeometry().width() - 48, width()) - margins.left() - margins.right();
    // Texts that changed just now are measured by the row's parts before the row is.
    Theme::settle_layouts(*centralWidget());
    const bool in_tools = tools_->indexOf(quick_) >= 0;
    // In the row the quick settings claim one pixel as their least width, so that longer texts never force the
    // window wider before they are moved: what they need is counted here instead.
    const int quick_width = quick_->minimumSizeHint().width();
    const int full_width = tools_->minimumSize().width() +
                           (in_tools ? quick_width - quick_->minimumWidth() : quick_width + tools_->spacing());
    const bool own_row = full_width > room;
    if (own_row == !in_tools) {
        return;
    }
    if (own_row) {
        tools_->removeWidget(quick_);
        quick_->setMinimumWidth(0);
        quick_row_->addWidget(quick_);
        quick_row_->addStretch(1);
    } else {
        while (QLayoutItem* item = quick_row_->takeAt(0)) {
            delete item;
        }
        quick_->setMinimumWidth(1);
        tools_->addWidget(quick_);
    }
}

void TZorvDownloaderMainForm::build_menu() {
    QMenu* file = menuBar()->addMenu(tr_("&Downloads"));
    QAction* add = file->addAction(themed_icon("add"), tr_("Add by hand ..."));
    add->setShortcut(QKeySequence::New);
    connect(add, &QAction::triggered, this, [this] {
        TFormAdvancedAdd form(this, repository_);
        if (run_modal(form) == QDialog::Accepted) {
            (void)analyse_url(form.address(), erequest_origin::request_origin_user, {}, form.headers(),
                              form.credential());
        }
    });
    QAction* paste = file->addAction(themed_icon("paste"), tr_("Paste addresses"));
    paste->setShortcut(QKeySequence("Ctrl+Shift+V"));
    connect(paste, &QAction::triggered, this, &TZorvDownloaderMainForm::paste_addresses);
    file->addSeparator();
    QAction* settings_action = file->addAction(themed_icon("settings"), tr_("Settings ..."));
    settings_action->setShortcut(QKeySequence::Preferences);
    settings_action->setEnabled(static_cast<bool>(services_.execute_settings));
    connect(settings_action, &QAction::triggered, this, [this] { SettingsButtonClicked(this); });
    file->addSeparator();
    QAction* quit = file->addAction(tr_("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* help = menuBar()->addMenu(tr_("&Help"));
    QAction* check = help->addAction(themed_icon("update"), tr_("Check Update"));
    check->setEnabled(static_cast<bool>(services_.trigger_update_check));
    connect(check, &QAction::triggered, this, [this] { services_.trigger_update_check(); });
    update_action_ = help->addAction(themed_icon("download"), tr_("Install the new version ..."));
    connect(update_action_, &QAction::triggered, this, [this] {
        if (services_.run_update_proposal) {
            set_dialog_hook(false);
            services_.run_update_proposal();
            set_dialog_hook(true);
        }
    });
    connect(help, &QMenu::aboutToShow, this,
            [this] { update_action_->setVisible(services_.update_offered && services_.update_offered()); });
    QAction* support = help->addAction(themed_icon("help"), tr_("Technical support ..."));
    support->setEnabled(static_cast<bool>(services_.invoke_tech_support));
    connect(support, &QAction::triggered, this, [this] {
        std::shared_ptr<Ivideo_downloader> failed;
        for (const auto& job : repository_->jobs()) {
            if (job->state() == eydl_state::yst_download_failed) {
                failed = job;
                break;
            }
        }
        services_.invoke_tech_support(failed);
    });
    QAction* log = help->addAction(themed_icon("log"), tr_("Show the log"));
    log->setObjectName("ActionShowLog");
    log->setEnabled(static_cast<bool>(services_.open_log));
    connect(log, &QAction::triggered, this, [this] { services_.open_log(); });
    QAction* translations = help->addAction(tr_("Reload my translations"));
    connect(translations, &QAction::triggered, this, [this] {
        const std::string own = get_app_settings()->setting_string_value("lang_translator_id", "");
        if (!own.empty() && services_.start_load_translation) {
            services_.start_load_translation(true);
        } else {
            statusBar()->showMessage(tr_("No translation of your own is chosen in the settings."), 6000);
        }
    });
    help->addSeparator();
    QAction* about = help->addAction(themed_icon("info"), tr_("About Zorv Downloader"));
    connect(about, &QAction::triggered, this, [this] {
        TAboutForm form(this);
        (void)run_modal(form);
    });
}

// ----- settings -----

TZorvDownloaderSettings TZorvDownloaderMainForm::settings() {
    TZorvDownloaderSettings values = default_downloader_settings();
    (void)get_app_settings()->update_record(type_info_of<TZorvDownloaderSettings>(), &values);
    return values;
}

void TZorvDownloaderMainForm::write_quick_setting(std::string_view name, const TValue& value) {
    if (!loading_settings_) {
        (void)get_app_settings()->commit_value(name, value);
    }
}

void TZorvDownloaderMainForm::apply_own_settings() {
    const TZorvDownloaderSettings values = settings();
    loading_settings_ = true;
    resolution_->setCurrentIndex(std::max(0, resolution_->findData(static_cast<int>(values.target_resolution))));
    profile_->setCurrentIndex(std::max(0, profile_->findData(static_cast<int>(values.conversion_profile))));
    normalise_->setChecked(values.audio_normalize);
    autostart_->setChecked(values.autostart_download);
    loading_settings_ = false;
}

void TZorvDownloaderMainForm::remember_playlist_policy(EPlaylistPolicy policy) {
    IAppSettingValueReadWriteRef edit;
    if (get_app_settings()->setting_edit("prefer_playlist", edit, 10000) && edit) {
        (void)edit->set_tvalue(TValue::from(policy), true);
        (void)edit->commit();
    }
}

void TZorvDownloaderMainForm::remember_redownload_policy(ERedownloadPolicy policy) {
    IAppSettingValueReadWriteRef edit;
    if (get_app_settings()->setting_edit("redownload_policy", edit, 10000) && edit) {
        (void)edit->set_tvalue(TValue::from(policy), true);
        (void)edit->commit();
    }
}

void TZorvDownloaderMainForm::SettingsButtonClicked(QObject* /*sender*/) {
    if (!services_.execute_settings) {
        return;
    }
    set_dialog_hook(false);
    const bool changed = services_.execute_settings(repository_);
    set_dialog_hook(true);
    if (changed) {
        updateAccordingSettings();
    }
}

void TZorvDownloaderMainForm::updateAccordingSettings() {
    // A deleted credential would stay in use otherwise.
    repository_->clear_credentials();
    if (services_.update_repo_settings) {
        services_.update_repo_settings(repository_);
    }
    if (services_.apply_scale) {
        services_.apply_scale();
        // The tool buttons' pictures follow the new scale as their texts do.
        for (QAbstractButton* button : centralWidget()->findChildren<QAbstractButton*>()) {
            if (!button->icon().isNull()) {
                button->setIconSize(theme().icon_size(16));
            }
        }
        arrange_tools();
        if (isVisible()) {
            Theme::fit_on_screen(*this, frameGeometry().center());
        }
    }
    if (services_.apply_skin) {
        services_.apply_skin();
    }
    apply_own_settings();
    if (radar_) {
        radar_->update_site_rules_from_settings();
    }
    view_->viewport()->update();
}

void TZorvDownloaderMainForm::handle_translation_changed() {
    // The quick settings' choices are the program's own texts, not the window's: they follow the translation here.
    const std::array<std::pair<int, const char*>, 4> resolutions = {{{0, ZORV_TX("Best quality")},
                                                                     {1, ZORV_TX("Full HD (1080p)")},
                                                                     {2, ZORV_TX("HD (720p)")},
                                                                     {3, ZORV_TX("SD (360p)")}}};
    for (const auto& [index, text] : resolutions) {
        resolution_->setItemText(index, tr_(text));
    }
    profile_->setItemText(0, tr_("Original format"));
    profile_->setItemText(4, tr_("MP3 (audio only)"));
    measure_items_again(*resolution_);
    measure_items_again(*profile_);
    arrange_tools();
    // The texts were set once at construction; the rows and the indicator are drawn from the current translation.
    set_radar_indicator(radar_state_);
    view_->viewport()->update();
}

void TZorvDownloaderMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    arrange_tools();
}

void TZorvDownloaderMainForm::changeEvent(QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
        set_radar_indicator(radar_state_);
    }
    QMainWindow::changeEvent(event);
}

// ----- start -----

void TZorvDownloaderMainForm::post_init_start() {
    set_dialog_hook(true);
    if (services_.create_radar) {
        radar_ = services_.create_radar(bridge_);
        bridge_->set_radar(radar_);
    }
    set_radar_indicator(radar_ ? radar_->radar_state() : ERadarModeState::radar_initial_state);
    const TZorvDownloaderSettings values = settings();
    const EDownloadMode mode = values.download_mode == EDownloadMode::Latest
                                   ? mode_of_state(values.runtime_download_mode_state)
                                   : values.download_mode;
    select_mode(mode);
    if (!repository_->load_cache(bridge_)) {
        take_command_line_urls();
    }
}

void TZorvDownloaderMainForm::take_command_line_urls() {
    if (urls_taken_) {
        return;
    }
    urls_taken_ = true;
    model_->drain_pending();
    rows_restored_ = true;
    if (!finishing_.empty()) {
        // After the list has shown its rows: the question then stands over them.
        QTimer::singleShot(0, this, [this] {
            if (!asking_target_) {
                finish_job({});
            }
        });
    }
    IArgumentManagerRef urls;
    if (!get_argument_parser()->IsArgumentPresent("urls", urls) || !urls) {
        return;
    }
    for (const std::string& url : urls->ValueAsStringArray()) {
        (void)analyse_url(url, erequest_origin::request_origin_user);
    }
}

// ----- adding -----

TAddResult TZorvDownloaderMainForm::analyse_url(std::string_view url, erequest_origin origin,
                                                std::string_view content_type, const THeaderPairs& headers,
                                                const std::optional<TCredential>& credential,
                                                std::string_view page_title, std::string_view stream_identity) {
    if (closing_) {
        return {};
    }
    TAddResult result = rules_.analyse_url(url, origin, content_type, headers, credential, page_title, stream_identity);
    if (result.job) {
        // The row is made now, so that it can be selected at once.
        model_->drain_pending();
        select_job(result.job);
    }
    return result;
}

void TZorvDownloaderMainForm::add_from_field() {
    const std::string text = address_->text().toStdString();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        statusBar()->showMessage(tr_("Type or paste the address of a page first."), 4000);
        return;
    }
    bool any_added = false;
    for (const std::string& piece : split_addresses(text)) {
        const TAddResult result = analyse_url(piece, erequest_origin::request_origin_user);
        any_added = any_added || result.outcome == EAddOutcome::added || result.outcome == EAddOutcome::restarted;
    }
    if (any_added) {
        address_->clear();
    }
}

void TZorvDownloaderMainForm::paste_addresses() {
    const std::string text = QGuiApplication::clipboard()->text().toStdString();
    if (text.empty()) {
        statusBar()->showMessage(tr_("The clipboard holds no text."), 4000);
        return;
    }
    for (const std::string& piece : split_addresses(text)) {
        (void)analyse_url(piece, erequest_origin::request_origin_user);
    }
}

void TZorvDownloaderMainForm::watch_clipboard() {
    const QString text = QGuiApplication::clipboard()->text();
    if (text == clipboard_seen_) {
        return;
    }
    clipboard_seen_ = text;
    for (const std::string& url : url_regex::find_urls(text.toStdString())) {
        (void)analyse_url(url, erequest_origin::request_origin_clipboard);
    }
}

void TZorvDownloaderMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
        event->acceptProposedAction();
    }
}

void TZorvDownloaderMainForm::dropEvent(QDropEvent* event) {
    add_dropped(*event->mimeData());
    event->acceptProposedAction();
}

void TZorvDownloaderMainForm::add_dropped(const QMimeData& data) {
    std::vector<std::string> pieces;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls()) {
            pieces.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        }
    } else {
        pieces = split_addresses(data.text().toStdString());
    }
    for (const std::string& piece : pieces) {
        (void)analyse_url(piece, erequest_origin::request_origin_user);
    }
}

void TZorvDownloaderMainForm::remove_download(const std::shared_ptr<Ivideo_downloader>& job) {
    model_->remove_job(job);
    rules_.forget(job);
    (void)repository_->remove(job);
}

// ----- the rules' host -----

void TZorvDownloaderMainForm::report(std::string_view text, erequest_origin origin) {
    if (origin == erequest_origin::request_origin_user) {
        statusBar()->showMessage(qt_text(text), 8000);
        return;
    }
    // Radar and clipboard refusals are only logged; the clipboard's text itself never is.
    (void)add_global_log(Tlog_kind::LK_INFO, text);
}

void TZorvDownloaderMainForm::select_job(const std::shared_ptr<Ivideo_downloader>& job) {
    model_->drain_pending();
    const QModelIndex index = model_->index_of(job);
    if (index.isValid()) {
        view_->setCurrentIndex(index);
        view_->scrollTo(index);
    }
}

void TZorvDownloaderMainForm::job_removed(const std::shared_ptr<Ivideo_downloader>& job) {
    model_->remove_job(job);
}

std::optional<TPlaylistAnswer> TZorvDownloaderMainForm::ask_playlist(std::string_view url) {
    set_dialog_hook(false);
    auto answer = ask_playlist_choice(this, std::string(url));
    set_dialog_hook(true);
    return answer;
}

std::optional<TRedownloadAnswer> TZorvDownloaderMainForm::ask_redownload(
    const std::shared_ptr<Ivideo_downloader>& job) {
    const bool playlist = job->is_playlist();
    TFrmRedownload form(this, rules_.display_name(job), playlist ? files_folder(job) : job->progress().final_fqpath,
                        playlist);
    (void)run_modal(form);
    return form.answer();
}

bool TZorvDownloaderMainForm::ask_browser_close(const Tydl_browser_item& item) {
    if (closing_) {
        return false;
    }
    QMessageBox box(this);
    box.setObjectName("BrowserCloseQuestion");
    box.setWindowTitle(tr_("Close the browser?"));
    box.setTextFormat(Qt::PlainText);
    box.setText(qt_text(translate_fmt("%s is open without the connection that hands over its cookies.",
                                      item.browser_name.empty() ? translate("The browser") : item.browser_name)));
    box.setInformativeText(
        tr_("To read this site's login cookies, Zorv Downloader closes the browser, starts it again for a moment and "
            "closes it once more. Unsaved work in the browser may be lost."));
    auto* close_it = box.addButton(tr_("Close the browser"), QMessageBox::AcceptRole);
    auto* keep = box.addButton(tr_("Not now"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    style_question(box);
    browser_question_ = &box;
    (void)run_modal(box);
    browser_question_ = nullptr;
    return box.clickedButton() == close_it && !closing_;
}

int TZorvDownloaderMainForm::run_modal(QDialog& dialog) {
    // A form sized for a large screen, or scaled up, still shows whole with its buttons; one that fits is placed
    // over the window as dialogs are.
    if (!dialog.testAttribute(Qt::WA_Resized)) {
        dialog.adjustSize();
    }
    if (const QScreen* screen = this->screen(); screen != nullptr) {
        const QSize room = screen->availableGeometry().size();
        if (dialog.width() > room.width() || dialog.height() > room.height()) {
            // The frame that the desktop adds is not known before the form shows: room is left for it.
            dialog.resize(dialog.size().boundedTo(room - QSize(px(16), px(48))));
            Theme::fit_on_screen(dialog, frameGeometry().center());
        }
    }
    set_dialog_hook(false);
    const int result = dialog.exec();
    set_dialog_hook(true);
    return result;
}

// ----- the rows -----

void TZorvDownloaderMainForm::start_ticked() {
    int started = 0;
    for (const auto& job : model_->ticked_jobs()) {
        started += job->start() ? 1 : 0;
    }
    if (started == 0) {
        statusBar()->showMessage(tr_("Nothing to start: tick the downloads that are ready or stopped."), 5000);
    }
}

void TZorvDownloaderMainForm::stop_ticked() {
    for (const auto& job : model_->ticked_jobs()) {
        (void)job->stop();
    }
}

void TZorvDownloaderMainForm::on_job_state(const std::shared_ptr<Ivideo_downloader>& job, eydl_state state) {
    if (state == eydl_state::yst_info_avail && job->state() == eydl_state::yst_info_avail) {
        rules_.apply_information(job);
    } else if (state == eydl_state::yst_finishing) {
        if (!rows_restored_) {
            // Brought back from the last run: asked about once every restored row is in the list.
            finishing_.push_back(job);
        } else {
            finish_job(job);
        }
    }
    update_counts();
}

void TZorvDownloaderMainForm::finish_job(const std::shared_ptr<Ivideo_downloader>& job) {
    // One question at a time, and only the job that needs one waits for it: a job that finishes while a question is
    // open moves into place at once, and joins the queue only when it must be asked about too.
    const auto queued = [this](const std::shared_ptr<Ivideo_downloader>& wanted) {
        return std::any_of(finishing_.begin(), finishing_.end(),
                           [&wanted](const std::weak_ptr<Ivideo_downloader>& entry) { return entry.lock() == wanted; });
    };
    if (asking_target_) {
        if (job->state() == eydl_state::yst_finishing && !queued(job) && !job->finish({}, false)) {
            finishing_.push_back(job);
            show_question_on_row(job, job->finish_target());
        }
        return;
    }
    if (!queued(job)) {
        finishing_.push_back(job);
    }
    asking_target_ = true;
    while (!finishing_.empty()) {
        const auto next = finishing_.front().lock();
        finishing_.pop_front();
        if (!next || next->state() != eydl_state::yst_finishing || next->finish({}, false)) {
            continue;
        }
        std::string target = next->finish_target();
        for (;;) {
            std::error_code error;
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(
                std::filesystem::path(repository_->working_folder()) / (next->url_hash() + ".out"), error));
            show_question_on_row(next, target);
            TFrmTargetFileChoice form(this, target, error ? 0 : size, next->finish_error());
            target_form_ = &form;
            (void)run_modal(form);
            const TTargetChoice choice = form.choice();
            bool done = false;
            switch (choice.answer) {
                case ETargetAnswer::rename:
                    target = choice.path.empty() ? target : choice.path;
                    done = next->finish(target, false);
                    break;
                case ETargetAnswer::replace:
                    done = next->finish(target, true);
                    break;
                case ETargetAnswer::keep:
                    // A file that went meanwhile leaves nothing to keep: the download takes its place instead.
                    done = next->adopt_existing(target) || next->finish(target, false);
                    break;
                case ETargetAnswer::cancel:
                    // With the radar on the user is mostly in the browser: a question closed unanswered waits on its
                    // row, to be answered from the list. Elsewhere the download stops until it is started again.
                    done = mode_ == EDownloadMode::Radar || next->cancel_finish();
                    break;
            }
            if (done || next->state() != eydl_state::yst_finishing) {
                break;
            }
        }
    }
    asking_target_ = false;
}

void TZorvDownloaderMainForm::show_question_on_row(const std::shared_ptr<Ivideo_downloader>& job,
                                                   const std::string& target) {
    if (mode_ != EDownloadMode::Radar) {
        return;
    }
    const OsError error = job->finish_error();
    model_->set_question(job, target_question(target, error == 0 ? os_error::file_exists : error, 0).heading);
}

void TZorvDownloaderMainForm::run_command(const std::shared_ptr<Ivideo_downloader>& job, int command_number) {
    const auto command = static_cast<ERowCommand>(command_number);
    const std::string final_path = job->progress().final_fqpath;
    switch (command) {
        case ERowCommand::start:
        case ERowCommand::retry:
            if (!job->start() && !job->fetch_info()) {
                statusBar()->showMessage(tr_("This download can't be started now."), 5000);
            }
            break;
        case ERowCommand::stop:
            (void)job->stop();
            break;
        case ERowCommand::credentials:
            if (services_.edit_job_credential) {
                set_dialog_hook(false);
                (void)services_.edit_job_credential(job);
                set_dialog_hook(true);
            } else {
                statusBar()->showMessage(tr_("Credentials are edited in the settings."), 5000);
            }
            break;
        case ERowCommand::support:
            if (services_.invoke_tech_support) {
                services_.invoke_tech_support(job);
            }
            break;
        case ERowCommand::open:
        case ERowCommand::show_in_folder:
            if (final_path.empty()) {
                // A playlist has no file of its own: both open the folder that holds its entries' files.
                if (!shell_open(files_folder(job))) {
                    statusBar()->showMessage(tr_("The folder could not be opened."), 5000);
                }
            } else if (command == ERowCommand::show_in_folder) {
                (void)show_in_explorer(std::filesystem::absolute(final_path).string());
            } else if (!shell_open(std::filesystem::absolute(final_path).string())) {
                statusBar()->showMessage(tr_("The file could not be opened."), 5000);
            }
            break;
        case ERowCommand::download_again: {
            const TFullRequest request = job->full_request();
            remove_download(job);
            bool created = false;
            if (const auto again = repository_->create_downloader(request, created)) {
                rules_.apply_new_job_options(again);
                (void)again->fetch_info();
                select_job(again);
            }
            break;
        }
        case ERowCommand::answer:
            // One question at a time: the open one comes to the front, and this one follows it in turn.
            if (asking_target_) {
                if (target_form_) {
                    target_form_->raise();
                    target_form_->activateWindow();
                }
            } else {
                finish_job(job);
            }
            break;
        case ERowCommand::info: {
            TInfosForm form(this, job, repository_);
            (void)run_modal(form);
            break;
        }
        case ERowCommand::remove:
            remove_download(job);
            break;
    }
}

std::string TZorvDownloaderMainForm::files_folder(const std::shared_ptr<Ivideo_downloader>& job) const {
    for (const auto& child : job->children()) {
        const std::string path = child->progress().final_fqpath;
        if (!path.empty()) {
            return std::filesystem::absolute(path).parent_path().string();
        }
    }
    return std::filesystem::absolute(repository_->final_folder()).string();
}

void TZorvDownloaderMainForm::repaint_moving_bars() {
    // Only the visible rows whose bar moves are drawn again; a whole list at every tick costs a core's tenth.
    QWidget* viewport = view_->viewport();
    const QRect visible = viewport->rect();
    for (QModelIndex index = view_->indexAt(visible.topLeft()); index.isValid(); index = view_->indexBelow(index)) {
        const QRect area = view_->visualRect(index);
        if (area.top() > visible.bottom()) {
            break;
        }
        const TDownloadRow* row = model_->row_of(index);
        if (row != nullptr && row->status.busy && !row->status.percent) {
            viewport->update(area);
        }
    }
}

void TZorvDownloaderMainForm::update_empty_state() {
    stack_->setCurrentIndex(model_->rowCount() == 0 ? 0 : 1);
    update_empty_hint();
}

void TZorvDownloaderMainForm::update_empty_hint() {
    // Each mode says what brings in the first download.
    std::string_view hint;
    switch (mode_.load()) {
        case EDownloadMode::Clipboard:
            hint = ZORV_TX(
                "Copy the address of a page with a video in any program: it is added here at once.\n"
                "Addresses typed or pasted above are added too.");
            break;
        case EDownloadMode::Radar:
        case EDownloadMode::Latest:
            hint = ZORV_TX(
                "Play the video in your browser: the radar spots it and adds it here.\n"
                "Addresses typed or pasted above are added too.");
            break;
        case EDownloadMode::Manual:
            hint = ZORV_TX(
                "Paste the address of a page with a video above and press Enter,\nor drop a link here. "
                "Choose Clipboard to add every address that you copy.");
            break;
    }
    empty_hint_->setText(tr_(hint));
}

void TZorvDownloaderMainForm::update_counts() {
    const auto [active, done] = model_->running_and_done();
    const bool busy = model_->has_moving_bar();
    const int rows = model_->rowCount();
    counts_->setText(qt_text(rows == 1 ? translate_fmt("1 download · %d running · %d done", active, done)
                                       : translate_fmt("%d downloads · %d running · %d done", rows, active, done)));
    const bool animate = busy && get_app_settings()->setting_boolean_value("gui_enable_anim", true);
    if (animate && !busy_timer_.isActive()) {
        busy_timer_.start();
    } else if (!animate) {
        busy_timer_.stop();
    }
}

// ----- modes and radar -----

void TZorvDownloaderMainForm::select_mode(EDownloadMode mode) {
    if (mode == EDownloadMode::Latest) {
        mode = EDownloadMode::Manual;
    }
    if (auto* button = modes_->button(static_cast<int>(mode))) {
        button->setChecked(true);
    }
    on_mode_button(mode);
}

void TZorvDownloaderMainForm::on_mode_button(EDownloadMode mode) {
    mode_ = mode;
    bridge_->mode = mode;
    update_empty_hint();
    const auto store_state = [](EGUIDownloadModeState state) {
        (void)get_app_settings()->commit_value("runtime_download_mode_state", TValue::from(state));
    };
    if (mode == EDownloadMode::Clipboard) {
        // What was there when the mode began is not taken.
        clipboard_seen_ = QGuiApplication::clipboard()->text();
        clipboard_timer_.start();
    } else {
        clipboard_timer_.stop();
    }
    switch (mode) {
        case EDownloadMode::Manual:
        case EDownloadMode::Clipboard:
            store_state(mode == EDownloadMode::Manual ? EGUIDownloadModeState::Manual
                                                      : EGUIDownloadModeState::Clipboard);
            if (radar_) {
                radar_->shutdown_proxy();
            }
            break;
        case EDownloadMode::Radar:
        case EDownloadMode::Latest:
            if (!radar_) {
                statusBar()->showMessage(tr_("The radar is not available in this version."), 6000);
                select_mode(EDownloadMode::Manual);
                return;
            }
            store_state(EGUIDownloadModeState::Radar_startup);
            if (radar_->proxy_check_files() && radar_->proxy_check_cert()) {
                radar_->launch_proxy();
                break;
            }
            QMessageBox box(this);
            box.setObjectName("install_proxy");
            box.setWindowTitle(tr_("Radar mode activation"));
            box.setTextFormat(Qt::PlainText);
            box.setText(
                tr_("Radar Mode requires routing internet traffic through our proxy. When turned on, browsing "
                    "experience may be slightly different."));
            box.setInformativeText(tr_("Do you agree to install local proxy?"));
            auto* agree = box.addButton(tr_("Install"), QMessageBox::AcceptRole);
            box.addButton(QMessageBox::Cancel);
            box.setDefaultButton(agree);
            style_question(box);
            set_dialog_hook(false);
            box.exec();
            set_dialog_hook(true);
            if (box.clickedButton() == agree) {
                (void)radar_->proxy_start_install();
            } else {
                select_mode(EDownloadMode::Manual);
            }
            break;
    }
}

void TZorvDownloaderMainForm::radar_mode_change(ERadarModeState state) {
    radar_state_ = state;
    set_radar_indicator(state);
    if (state == ERadarModeState::radar_active) {
        (void)get_app_settings()->commit_value("runtime_download_mode_state",
                                               TValue::from(EGUIDownloadModeState::Radar_running));
        // The radar is said to be on only once its proxy runs: a proxy that can't start is told as an error instead.
        show_radar_browsers_only();
    } else if (state == ERadarModeState::radar_install_error) {
        show_radar_install_error();
    } else if (state == ERadarModeState::radar_runtime_error || state == ERadarModeState::radar_unavailable) {
        if (mode_ == EDownloadMode::Radar) {
            (void)get_app_settings()->commit_value("runtime_download_mode_state",
                                                   TValue::from(EGUIDownloadModeState::Radar_broken));
        }
    }
}

void TZorvDownloaderMainForm::show_radar_install_error() {
    const TRadarInstallReport report = radar_ ? radar_->install_report() : TRadarInstallReport{};
    radar_report_told_ = report.round;
    QMessageBox box(this);
    fill_radar_install_message(box, report, false);
    run_radar_message(box);
    select_mode(EDownloadMode::Manual);
}

void TZorvDownloaderMainForm::show_radar_browsers_only() {
    const TRadarInstallReport report = radar_ ? radar_->install_report() : TRadarInstallReport{};
    if (!report.browsers_trust || report.round == radar_report_told_ || closing_) {
        return;
    }
    radar_report_told_ = report.round;
    QMessageBox box(this);
    fill_radar_install_message(box, report, true);
    run_radar_message(box);
}

void TZorvDownloaderMainForm::run_radar_message(QMessageBox& box) {
    QAbstractButton* log = services_.open_log ? box.addButton(tr_("Open the log"), QMessageBox::ActionRole) : nullptr;
    box.addButton(QMessageBox::Ok);
    set_dialog_hook(false);
    box.exec();
    set_dialog_hook(true);
    if (log != nullptr && box.clickedButton() == log) {
        services_.open_log();
    }
}

void TZorvDownloaderMainForm::set_radar_indicator(ERadarModeState state) {
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(state), std::size(radar_looks) - 1);
    const TRadarLook& look = radar_looks[index];
    radar_light_->setText(qt_text(look.glyph) + " " + tr_(look.text));
    radar_light_->setStyleSheet(QString("color: %1;").arg(theme().color(look.color).name()));
    radar_light_->setAccessibleName(tr_(look.text));
}

// ----- the dialog hook -----

void TZorvDownloaderMainForm::before_show_dialog(const void* notification, bool modal) {
    if (!modal || dimmed_for_ != nullptr) {
        return;
    }
    dimmed_for_ = notification;
    fade_to(0.6);
}

void TZorvDownloaderMainForm::after_show_dialog(const void* notification) {
    if (notification == nullptr || notification != dimmed_for_) {
        return;
    }
    dimmed_for_ = nullptr;
    fade_to(1.0);
}

void TZorvDownloaderMainForm::fade_to(double opacity) {
    if (!get_app_settings()->setting_boolean_value("gui_enable_anim", true)) {
        setWindowOpacity(opacity);
        return;
    }
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(200);
    fade->setEndValue(opacity);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

class TZorvDownloaderMainForm::DialogHook final : public IDialogPopNotify {
public:
    explicit DialogHook(TZorvDownloaderMainForm* window) : window_(window) {}
    void before_show_dialog(const INotificationInstanceRef& instance,
                            const InotificationGuiConnectorRef& /*connector*/) override {
        if (window_ && instance) {
            window_->before_show_dialog(instance.get(),
                                        instance->dialog_flags().contains(EDialogFlags::dialogflag_modal));
        }
    }
    void after_show_dialog(const INotificationInstanceRef& instance,
                           const InotificationGuiConnectorRef& /*connector*/) override {
        if (window_ && instance) {
            window_->after_show_dialog(instance.get());
        }
    }

private:
    QPointer<TZorvDownloaderMainForm> window_;
};

void TZorvDownloaderMainForm::set_dialog_hook(bool registered) {
    if (registered && closing_) {
        return;
    }
    const auto service = get_notification_service();
    if (!service) {
        return;
    }
    if (registered && !dialog_hook_) {
        dialog_hook_ = std::make_shared<DialogHook>(this);
    }
    service->RegisterDialogPopNotify(registered ? dialog_hook_ : nullptr);
}

// ----- closing -----

void TZorvDownloaderMainForm::closeEvent(QCloseEvent* event) {
    if (closed_down_) {
        event->accept();
        return;
    }
    event->ignore();
    start_close();
    if (closed_down_) {
        // Nothing was running: the close that the poll asked for came inside this one, which Qt refuses, so this
        // close is the one that takes the window away.
        event->accept();
    }
}

void TZorvDownloaderMainForm::start_close() {
    if (closing_) {
        return;
    }
    closing_ = true;
    if (browser_question_) {
        browser_question_->reject();
    }
    statusBar()->showMessage(tr_("Stopping the downloads ..."));
    clipboard_timer_.stop();
    if (const auto service = get_notification_service()) {
        service->stop();
    }
    set_dialog_hook(false);
    if (radar_) {
        radar_->clear_gui();
        radar_->shutdown_proxy();
    }
    repository_->set_blocked(true);
    if (settings().purge_finished) {
        for (const auto& job : repository_->jobs()) {
            if (job->state() == eydl_state::yst_done && !job->is_owned()) {
                remove_download(job);
            }
        }
    }
    for (const auto& job : repository_->jobs()) {
        // One still queued for its information never runs while the queues are blocked: it stays queued, and the
        // next start asks for its information again.
        if (job->state() != eydl_state::yst_info_queue) {
            (void)job->stop();
        }
    }
    close_timer_.start();
    poll_close();
}

void TZorvDownloaderMainForm::poll_close() {
    for (const auto& job : repository_->jobs()) {
        const eydl_state state = job->state();
        // Queued jobs never run while the queues are blocked; running ones end their child process first.
        if (state == eydl_state::yst_info_fetching || state == eydl_state::yst_downloading ||
            state == eydl_state::yst_postprocessing) {
            return;
        }
    }
    close_timer_.stop();
    closed_down_ = true;
    bridge_->detach();
    close();
    emit closed();
}

std::unique_ptr<TZorvDownloaderMainForm> create_main_form(std::shared_ptr<IDownloadRepository> repository,
                                                          TMainFormServices services) {
    return std::make_unique<TZorvDownloaderMainForm>(std::move(repository), std::move(services));
}

}  // namespace zorv
