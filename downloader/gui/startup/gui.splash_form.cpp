#include "downloader/gui/startup/gui.splash_form.hpp"

#include <QApplication>
#include <QDialog>
#include <QEasingCurve>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "core/base/core_interfaces.hpp"
#include "core/net/network.services.hpp"
#include "downloader/gui/logic/gui.form_language.hpp"
#include "downloader/gui/logic/gui.main_thread.hpp"
#include "downloader/gui/startup/gui.startup_forms.hpp"
#include "downloader/gui/widgets/gui.html_label.hpp"
#include "downloader/gui/widgets/gui.icons.hpp"
#include "downloader/gui/widgets/gui.localisation_qt.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

namespace {

constexpr int design_width = 675;
constexpr int design_height = 400;
constexpr int fade_delay_ms = 800;
constexpr int fade_in_ms = 1000;
constexpr int hand_over_ms = 2000;

QString css_color(EThemeColor role) {
    return theme().color(role).name(QColor::HexRgb);
}

}  // namespace

TSplashForm::TSplashForm() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("SplashForm"));
    setWindowTitle(QStringLiteral("Zorv Downloader 6 start-up"));
    setAccessibleName(QString::fromStdString(translate("Zorv Downloader is starting")));
    build();
    Fsequence = std::make_shared<TStartupSequence>(*this);
    connect(&theme(), &Theme::changed, this, [this] { build(); });
}

TSplashForm::~TSplashForm() = default;

void TSplashForm::build() {
    if (layout() == nullptr) {
        auto* outer = new QVBoxLayout(this);
        auto* panel = new QWidget(this);
        panel->setObjectName(QStringLiteral("PanelSplash"));
        outer->addWidget(panel);

        auto* content = new QGridLayout(panel);
        auto* logo = new QLabel(panel);
        logo->setObjectName(QStringLiteral("PanelLogo"));
        logo->setAlignment(Qt::AlignCenter);
        FTitle = new HtmlLabel(panel);
        FTitle->setObjectName(QStringLiteral("htSoftTitle"));
        FTitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        FTitle->setWordWrap(false);
        FTitle->set_html(std::string_view("<div id=\"splash-title\">ZORV DOWNLOADER</div>"));
        FCurrentStep = new HtmlLabel(panel);
        FCurrentStep->setObjectName(QStringLiteral("HtCurrentStep"));
        FCurrentStep->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        FCurrentStep->setWordWrap(false);
        FCurrentStep->setAccessibleName(QString::fromStdString(translate("Current step")));
        FProgressBar = new QProgressBar(panel);
        FProgressBar->setObjectName(QStringLiteral("ProgressBar1"));
        FProgressBar->setTextVisible(false);
        FProgressBar->setRange(0, 0);
        FProgressBar->setAccessibleName(QString::fromStdString(translate("Start-up progress")));
        FLeftLabel = new HtmlLabel(panel);
        FLeftLabel->setObjectName(QStringLiteral("HtLeftLabel"));
        FLeftLabel->set_html(translate("Video and audio from web pages"));
        FRightLabel = new HtmlLabel(panel);
        FRightLabel->setObjectName(QStringLiteral("HtRightLabel"));
        FRightLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        FRightLabel->setWordWrap(false);
        FRightLabel->setAccessibleName(QString::fromStdString(translate("Status")));

        content->addWidget(logo, 0, 0, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
        content->addWidget(FTitle, 0, 1, Qt::AlignRight | Qt::AlignBottom);
        content->addWidget(FCurrentStep, 1, 1, Qt::AlignRight | Qt::AlignTop);
        content->setRowStretch(0, 1);
        content->setRowStretch(1, 1);
        content->setColumnStretch(1, 1);
        auto* footer = new QHBoxLayout;
        footer->addWidget(FLeftLabel, 1);
        footer->addWidget(FRightLabel, 1);
        content->addWidget(FProgressBar, 2, 0, 1, 2);
        content->addLayout(footer, 3, 0, 1, 2);
        resize(design_width, design_height);
    }
    // Sizes, fonts and colours follow the theme and its scale.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = findChild<QWidget*>(QStringLiteral("PanelSplash"));
    auto* content = static_cast<QGridLayout*>(panel->layout());
    content->setContentsMargins(px(40), px(40), px(40), px(24));
    content->setHorizontalSpacing(px(32));
    content->setVerticalSpacing(px(8));
    auto* logo = findChild<QLabel*>(QStringLiteral("PanelLogo"));
    logo->setPixmap(themed_pixmap("logo", px(128), EThemeColor::accent, devicePixelRatioF()));
    QFont title_font = theme().font();
    title_font.setPointSizeF(title_font.pointSizeF() * 2.2);
    title_font.setWeight(QFont::DemiBold);
    title_font.setLetterSpacing(QFont::PercentageSpacing, 108);
    FTitle->setFont(title_font);
    QFont step_font = theme().font();
    step_font.setPointSizeF(step_font.pointSizeF() * 1.1);
    FCurrentStep->setFont(step_font);
    // Square corners: without a compositor the corners outside a rounded panel would show as a frame.
    setStyleSheet(QStringLiteral("#PanelSplash { background: %1; border: %3px solid %2; }"
                                 "#htSoftTitle { color: %4; } #HtCurrentStep { color: %5; }"
                                 "#HtLeftLabel, #HtRightLabel { color: %5; }")
                      .arg(css_color(EThemeColor::window), css_color(EThemeColor::border))
                      .arg(px(1))
                      .arg(css_color(EThemeColor::text), css_color(EThemeColor::text_muted)));
    Theme::repolish(*this);
    update();
}

void TSplashForm::start(TFormLanguage::TClients language_clients) {
    Fsequence->construct();
    Flanguage = std::make_shared<TFormLanguage>(std::move(language_clients));
    Flanguage->start(get_window_translation_engine(), load_service_config());
    Fsequence->set_language(Flanguage);
    Theme::center_on_cursor_screen(*this);
    if (!theme().animations_enabled()) {
        setWindowOpacity(1.0);
        show();
        (void)post_to_main_thread([this] { fade_finished(); });
        return;
    }
    setWindowOpacity(0.0);
    show();
    FFadeIn = new QPropertyAnimation(this, "windowOpacity", this);
    FFadeIn->setStartValue(0.0);
    FFadeIn->setEndValue(1.0);
    FFadeIn->setDuration(fade_in_ms);
    FFadeIn->setEasingCurve(QEasingCurve::OutExpo);
    connect(FFadeIn, &QPropertyAnimation::finished, this, [this] { fade_finished(); });
    post_to(*this, std::chrono::milliseconds(fade_delay_ms), [this] {
        if (FFadeIn) {
            FFadeIn->start(QAbstractAnimation::DeleteWhenStopped);
        }
    });
}

void TSplashForm::fade_finished() {
    (void)Fsequence->first_init();
}

void TSplashForm::show_step(std::string_view html) {
    FCurrentStep->set_html(html);
    // One repaint per step: the long steps on the main thread still show where they are.
    FCurrentStep->repaint();
}

void TSplashForm::show_status(std::string_view html) {
    FRightLabel->set_html(html);
    FRightLabel->repaint();
}

void TSplashForm::set_progress(std::int32_t value, std::int32_t maximum) {
    if (maximum >= 0) {
        FProgressBar->setRange(0, maximum);
    }
    FProgressBar->setValue(value);
}

void TSplashForm::set_progress_visible(bool visible) {
    FProgressBar->setVisible(visible);
}

bool TSplashForm::create_form(EStartupForm form) {
    const bool made = TStartupForms::instance().create(form);
    if (QWidget* created = TStartupForms::instance().form(form); created && !Fmade_at.contains(created)) {
        // A form lays itself out in `px` units: at the scale of the moment it is made.
        Fmade_at[created] = theme().scale();
    }
    return made;
}

void TSplashForm::forms_created() {
    std::vector<QObject*> forms;
    for (QWidget* form : TStartupForms::instance().forms()) {
        forms.push_back(form);
    }
    crawl_windows(forms);
}

void TSplashForm::start_dialogs() {
    (void)TStartupForms::instance().create_general_dialog();
    get_notification_service()->start();
}

void TSplashForm::apply_theme(std::string_view theme_name) {
    (void)theme().apply(theme_name);
}

void TSplashForm::apply_scale(float scale) {
    theme().set_scale(scale);
    Theme::scale_form(this, scale);
    for (QWidget* form : TStartupForms::instance().forms()) {
        // Relative to the scale it was made at, so that a form is never scaled twice.
        const auto made_at = Fmade_at.find(form);
        Theme::scale_form(form, made_at == Fmade_at.end() ? scale : scale / made_at->second);
        // A larger scale chosen in an open window must not push its buttons off the screen.
        if (form->isVisible()) {
            Theme::fit_on_screen(*form, form->frameGeometry().center());
        }
    }
}

void TSplashForm::hand_over() {
    QWidget* main_window = TStartupForms::instance().form(EStartupForm::main_window);
    if (main_window == nullptr) {
        return;
    }
    // Where the splash stood, and never larger than that screen: a large scale must not push it off the screen.
    Theme::fit_on_screen(*main_window, geometry().center());
    theme().fade_in(main_window, hand_over_ms);
    main_window->activateWindow();
    // A question or a failure that the start showed stays above the window that comes after it, where it is read.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != main_window && window != this && window->isVisible() && qobject_cast<QDialog*>(window)) {
            window->raise();
            window->activateWindow();
        }
    }
    if (const auto& start = TStartupForms::instance().main_window_hooks().post_init_start) {
        start(*main_window);
    }
    // A transparent window is a black box without a compositor: the splash is hidden, and kept.
    theme().fade_out(this, hand_over_ms, [this] { hide(); });
}

void TSplashForm::open_settings() {
    QWidget* main_window = TStartupForms::instance().form(EStartupForm::main_window);
    if (const auto& open = TStartupForms::instance().main_window_hooks().open_settings; open && main_window) {
        open(*main_window);
        return;
    }
    if (QWidget* settings = TStartupForms::instance().form(EStartupForm::settings)) {
        settings->show();
        settings->activateWindow();
    }
}

void TSplashForm::push_notice(TStartupNotice notice) {
    (void)get_notification_service()->PushNotification(to_notification(std::move(notice)));
}

}  // namespace zorv
