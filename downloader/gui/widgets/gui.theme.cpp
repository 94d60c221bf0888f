#include "downloader/gui/widgets/gui.theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <QApplication>
#include <QCursor>
#include <QLayout>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <QWindow>

#include "core/base/strings.hpp"

namespace zorv {

namespace {

struct TPaletteColours {
    std::array<const char*, 13> colours;  // in the order of EThemeColor
};

constexpr TPaletteColours light_colours{{
    "#f5f6f8",  // window
    "#ffffff",  // surface
    "#eef0f4",  // surface_alt
    "#1c2230",  // text
    "#5e6778",  // text_muted
    "#d8dce4",  // border
    "#2f6fed",  // accent
    "#255fd1",  // accent_hover
    "#ffffff",  // accent_text
    "#dde8fd",  // selection
    "#21894f",  // success
    "#b7780b",  // warning
    "#cc3b3b",  // danger
}};

constexpr TPaletteColours dark_colours{{
    "#17191e",  // window
    "#1f2229",  // surface
    "#272b33",  // surface_alt
    "#e4e7ed",  // text
    "#9aa2b1",  // text_muted
    "#343944",  // border
    "#5b8cff",  // accent
    "#7aa2ff",  // accent_hover
    "#0d1220",  // accent_text
    "#24365a",  // selection
    "#4cc38a",  // success
    "#e3ab3c",  // warning
    "#ff6b6b",  // danger
}};

/// The text of what cannot be used now: the muted colour part of the way to the surface, apart from the hints.
QColor disabled_text(const Theme& theme) {
    const QColor muted = theme.color(EThemeColor::text_muted);
    const QColor surface = theme.color(EThemeColor::surface);
    constexpr double towards_surface = 0.45;
    return QColor::fromRgbF(muted.redF() + (surface.redF() - muted.redF()) * towards_surface,
                            muted.greenF() + (surface.greenF() - muted.greenF()) * towards_surface,
                            muted.blueF() + (surface.blueF() - muted.blueF()) * towards_surface);
}

QPalette palette_of(const Theme& theme) {
    QPalette palette;
    const auto c = [&theme](EThemeColor role) { return theme.color(role); };
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, c(EThemeColor::window));
        palette.setColor(group, QPalette::WindowText, c(EThemeColor::text));
        palette.setColor(group, QPalette::Base, c(EThemeColor::surface));
        palette.setColor(group, QPalette::AlternateBase, c(EThemeColor::surface_alt));
        palette.setColor(group, QPalette::Text, c(EThemeColor::text));
        palette.setColor(group, QPalette::PlaceholderText, c(EThemeColor::text_muted));
        palette.setColor(group, QPalette::Button, c(EThemeColor::surface));
        palette.setColor(group, QPalette::ButtonText, c(EThemeColor::text));
        palette.setColor(group, QPalette::Highlight, c(EThemeColor::accent));
        palette.setColor(group, QPalette::HighlightedText, c(EThemeColor::accent_text));
        palette.setColor(group, QPalette::ToolTipBase, c(EThemeColor::surface));
        palette.setColor(group, QPalette::ToolTipText, c(EThemeColor::text));
        palette.setColor(group, QPalette::Link, c(EThemeColor::accent));
        palette.setColor(group, QPalette::LinkVisited, c(EThemeColor::accent_hover));
        palette.setColor(group, QPalette::Mid, c(EThemeColor::border));
        palette.setColor(group, QPalette::BrightText, c(EThemeColor::danger));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled_text(theme));
    }
    palette.setColor(QPalette::Disabled, QPalette::Base, c(EThemeColor::window));
    palette.setColor(QPalette::Disabled, QPalette::Button, c(EThemeColor::window));
    palette.setColor(QPalette::Disabled, QPalette::Window, c(EThemeColor::window));
    return palette;
}

QString hex(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

}  // namespace

Theme& Theme::instance() {
    static Theme* const theme = new Theme;  // lives as long as the program; Qt objects may refer to it at exit
    return *theme;
}

void Theme::attach(QApplication& application) {
    application_ = &application;
    base_font_ = QApplication::font();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    publish();
}

bool Theme::apply(std::string_view name) {
    const std::string wanted = ascii_lower(trim(name));
    if (wanted != "light" && wanted != "dark") {
        return false;
    }
    if (wanted != name_) {
        name_ = wanted;
        publish();
    }
    return true;
}

void Theme::set_scale(double scale) {
    const double clamped = std::isfinite(scale) ? std::clamp(scale, min_scale, max_scale) : 1.0;
    if (clamped != scale_) {
        scale_ = clamped;
        publish();
    }
}

int Theme::px(int n) const {
    if (n <= 0) {
        return n == 0 ? 0 : -px(-n);
    }
    return std::max(1, static_cast<int>(std::lround(n * scale_)));
}

QSize Theme::icon_size(int design) const {
    return {px(design), px(design)};
}

QColor Theme::color(EThemeColor role) const {
    const auto& colours = is_dark() ? dark_colours : light_colours;
    return QColor(colours.colours.at(static_cast<std::size_t>(role)));
}

QFont Theme::font() const {
    QFont font = base_font_;
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale_);
    } else if (font.pixelSize() > 0) {
        font.setPixelSize(px(font.pixelSize()));
    }
    return font;
}

QString Theme::style_sheet() const {
    const auto c = [this](EThemeColor role) { return hex(color(role)); };
    // Placeholders: %1 window, %2 surface, %3 surface_alt, %4 text, %5 muted, %6 border, %7 accent, %8 accent hover,
    // %9 accent text, %10 selection, %11 danger, %12 disabled text; lengths follow below.
    QString sheet = QStringLiteral(R"(
QWidget { color: %4; }
QWidget:disabled { color: %12; }
QMainWindow, QDialog { background: %1; }
QToolTip { background: %2; color: %4; border: 1px solid %6; padding: {4}px {8}px; border-radius: {6}px; }
QPushButton, QToolButton {
    background: %2; color: %4; border: 1px solid %6; border-radius: {6}px;
    padding: {6}px {16}px; min-height: {20}px;
}
QToolButton { padding: {6}px; }
QLineEdit QToolButton { padding: 0px; min-height: 0px; border: none; }
QPushButton { icon-size: {16}px; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QPushButton:hover, QToolButton:hover { background: %3; }
QPushButton:pressed, QToolButton:pressed { background: %6; }
QPushButton:focus, QToolButton:focus { border-color: %7; }
QPushButton:disabled, QToolButton:disabled { color: %5; background: %1; }
QToolButton:checked { background: %3; color: %7; border-color: %7; font-weight: 600; }
QPushButton:default, QPushButton[StyleLookup="buttonstyleaction1zorv"] {
    background: %7; color: %9; border-color: %7; font-weight: 600;
}
QPushButton:default:hover, QPushButton[StyleLookup="buttonstyleaction1zorv"]:hover { background: %8; border-color: %8; }
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox, QPlainTextEdit, QTextEdit {
    background: %2; color: %4; border: 1px solid %6; border-radius: {6}px; padding: {4}px {8}px;
    selection-background-color: %7; selection-color: %9;
}
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox { min-height: {22}px; }
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus, QTextEdit:focus {
    border: 1px solid %7;
}
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; border: none; width: {24}px; }
QComboBox::down-arrow { image: url(:/theme/chevron-down-@theme.svg); width: {12}px; height: {12}px; }
QSpinBox, QDoubleSpinBox { padding-right: {24}px; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button {
    subcontrol-origin: border; width: {22}px; border: none; border-left: 1px solid %6; background: transparent;
}
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: {6}px; }
QSpinBox::down-button, QDoubleSpinBox::down-button {
    subcontrol-position: bottom right; border-bottom-right-radius: {6}px;
}
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover,
QDoubleSpinBox::down-button:hover { background: %3; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/theme/chevron-up-@theme.svg); width: {10}px; height: {10}px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow {
    image: url(:/theme/chevron-down-@theme.svg); width: {10}px; height: {10}px;
}
QCheckBox::indicator { width: {16}px; height: {16}px; border: 1px solid %6; border-radius: {4}px; background: %2; }
QCheckBox::indicator:hover { border-color: %7; }
QCheckBox::indicator:checked { background: %7; border-color: %7; image: url(:/theme/check-@theme.svg); }
QCheckBox::indicator:disabled { background: %1; border-color: %6; }
QComboBox QAbstractItemView { background: %2; border: 1px solid %6; selection-background-color: %10; selection-color: %4; outline: 0; }
QAbstractItemView { background: %2; alternate-background-color: %3; border: 1px solid %6; border-radius: {6}px;
    selection-background-color: %10; selection-color: %4; outline: 0; }
QAbstractItemView:focus { border-color: %7; }
QAbstractItemView::item { padding: {4}px; }
QAbstractItemView::item:disabled { color: %12; }
QHeaderView::section { background: %3; color: %5; border: none; border-bottom: 1px solid %6; padding: {6}px {8}px; }
QMenuBar { background: %1; }
QMenuBar::item { padding: {4}px {10}px; background: transparent; border-radius: {4}px; }
QMenuBar::item:selected { background: %3; }
QMenu { background: %2; border: 1px solid %6; padding: {4}px; border-radius: {6}px; }
QMenu::item { padding: {6}px {24}px {6}px {16}px; border-radius: {4}px; }
QMenu::item:selected { background: %10; color: %4; }
QMenu::item:disabled, QMenuBar::item:disabled { color: %12; background: transparent; }
QMenu::separator { height: 1px; background: %6; margin: {4}px {8}px; }
QProgressBar { background: %3; border: none; border-radius: {4}px; min-height: {8}px; max-height: {8}px;
    text-align: center; color: transparent; }
QProgressBar::chunk { background: %7; border-radius: {4}px; }
QScrollBar:vertical { background: transparent; width: {10}px; margin: 0; }
QScrollBar:horizontal { background: transparent; height: {10}px; margin: 0; }
QScrollBar::handle { background: %6; border-radius: {5}px; min-height: {24}px; min-width: {24}px; }
QScrollBar::handle:hover { background: %5; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QTabWidget::pane { border: 1px solid %6; border-radius: {6}px; top: -1px; background: %2; }
QTabBar::tab { padding: {6}px {16}px; color: %5; border: none; border-bottom: 2px solid transparent; }
QTabBar::tab:selected { color: %4; border-bottom: 2px solid %7; }
QGroupBox { border: 1px solid %6; border-radius: {6}px; margin-top: {16}px; padding: {8}px; }
QGroupBox::title { subcontrol-origin: margin; left: {8}px; padding: 0 {4}px; color: %5; }
QStatusBar { background: %1; color: %5; }
QStatusBar::item { border: none; }
QCheckBox, QRadioButton { spacing: {8}px; }
QLabel[StyleLookup="muted"] { color: %5; }
QLabel[StyleLookup="title"] { font-size: {18}px; font-weight: 600; }
QLabel[StyleLookup="error"] { color: %11; }
QFrame[StyleLookup="outerframestyle"] { background: %1; border: 1px solid %6; }
QWidget[StyleLookup="card"] { background: %2; border: 1px solid %6; border-radius: {8}px; }
QWidget[StyleLookup="panelinnerframeupgradestyle"] { background: %2; border: 1px solid %6; border-radius: {12}px; }
QPushButton[StyleLookup="buttonstyleactionnozorv"] { background: %2; color: %4; border-color: %6; font-weight: normal; }
QPushButton[StyleLookup="buttonstyleactionnozorv"]:hover { background: %3; }
QPushButton[StyleLookup="buttonstyleactionnozorv"]:focus { border-color: %7; }
QComboBox[StyleLookup="comboboxdropdownzorv"] { border: 1px solid %7; border-bottom-left-radius: 0; border-bottom-right-radius: 0; }
QAbstractItemView[StyleLookup="listboxstylecomboboxzorv"] { border: 1px solid %7; border-radius: 0; padding: {4}px 0; }
QAbstractItemView[StyleLookup="listboxstylecomboboxzorv"]::item { min-height: {24}px; }
QAbstractItemView[StyleLookup="listboxstylecomboboxzorv"]::item:hover { background: %3; }
QLineEdit[StyleLookup="combolangjoined"] { border: 1px solid %7; border-bottom-color: %2; border-bottom-left-radius: 0; border-bottom-right-radius: 0; }
QLineEdit[StyleLookup="combolangjoinedtop"] { border: 1px solid %7; border-top-color: %2; border-top-left-radius: 0; border-top-right-radius: 0; }
QAbstractItemView[StyleLookup="combolangpopup"] { border: 1px solid %7; border-top: none; border-radius: 0; padding: 0; outline: 0; }
QAbstractItemView[StyleLookup="combolangpopuptop"] { border: 1px solid %7; border-bottom: none; border-radius: 0; padding: 0; outline: 0; }
QAbstractItemView[StyleLookup="combolangpopup"]::item:hover, QAbstractItemView[StyleLookup="combolangpopuptop"]::item:hover { background: %3; }
QWidget#ErrorGlow, QWidget[ErrorGlow="true"] { border: 2px solid %11; border-radius: {6}px; }
QLineEdit[ErrorGlow="true"], QComboBox[ErrorGlow="true"] { border: 2px solid %11; padding: {3}px {7}px; }
QDialog[StyleLookup="generaldialog"] QScrollArea, QDialog[StyleLookup="generaldialog"] QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QLabel[StyleLookup="countdown"] { color: %5; }
QSplitter::handle { background: %6; }
)");
    sheet = sheet.arg(c(EThemeColor::window), c(EThemeColor::surface), c(EThemeColor::surface_alt),
                      c(EThemeColor::text), c(EThemeColor::text_muted), c(EThemeColor::border), c(EThemeColor::accent),
                      c(EThemeColor::accent_hover), c(EThemeColor::accent_text));
    sheet = sheet.arg(c(EThemeColor::selection), c(EThemeColor::danger), hex(disabled_text(*this)));
    // Pictures drawn in this theme's colours (data/theme).
    sheet.replace(QStringLiteral("@theme"), QString::fromStdString(name_));
    // Lengths are written as {n} design pixels and scaled here, so the sheet follows "gui_scale".
    QString scaled;
    scaled.reserve(sheet.size());
    for (qsizetype i = 0; i < sheet.size(); ++i) {
        // Only "{digits}" is a length: the braces of the rules stay.
        if (sheet[i] == '{') {
            const qsizetype end = sheet.indexOf('}', i);
            bool number = false;
            const int design = end > i + 1 ? sheet.mid(i + 1, end - i - 1).toInt(&number) : 0;
            if (number) {
                scaled += QString::number(px(design));
                i = end;
                continue;
            }
        }
        scaled += sheet[i];
    }
    return scaled;
}

double Theme::title_points() const {
    // Rich text reads "px" sizes as points: titles are given in points, 1.4 times the body text.
    const QFont body = font();
    const double points = body.pointSizeF() > 0 ? body.pointSizeF() : body.pixelSize() * 0.75;
    return std::round(points * 1.4 * 2) / 2;
}

QString Theme::html_css() const {
    const auto c = [this](EThemeColor role) { return hex(color(role)); };
    return QStringLiteral(
               "a { color: %1; text-decoration: none; } "
               "h1, #diagtitle { font-size: %2pt; font-weight: 600; margin-top: 0; margin-bottom: 0; } "
               "p { margin-top: 0; margin-bottom: %7px; } "
               ".muted { color: %3; } .error { color: %4; } .warning { color: %5; } .success { color: %6; } "
               "code, pre { font-family: monospace; }")
        .arg(c(EThemeColor::accent), QString::number(title_points(), 'f', 1), c(EThemeColor::text_muted),
             c(EThemeColor::danger), c(EThemeColor::warning), c(EThemeColor::success), QString::number(px(8)));
}

void Theme::publish() {
    if (application_ != nullptr) {
        QApplication::setPalette(palette_of(*this));
        QApplication::setFont(font());
        application_->setStyleSheet(style_sheet());
    }
    emit changed();
}

void Theme::scale_form(QWidget* form, double factor) {
    if (form == nullptr) {
        return;
    }
    constexpr const char* property = "zorv_layout_scale";
    const QVariant stored = form->property(property);
    const double laid_out = stored.isValid() ? stored.toDouble() : 1.0;
    if (laid_out <= 0 || factor <= 0) {
        return;
    }
    const QSize size = form->size();
    const auto scaled = [&](int length) { return static_cast<int>(std::nearbyint(length * factor / laid_out)); };
    form->setProperty(property, factor);
    form->resize(scaled(size.width()), scaled(size.height()));
}

namespace {

/// Starts the window manager's move of the window when the left button is pressed on the watched widget.
class WindowDragFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress) {
            return false;
        }
        const auto* press = static_cast<QMouseEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (press->button() != Qt::LeftButton || widget == nullptr) {
            return false;
        }
        QWindow* window = widget->window()->windowHandle();
        return window != nullptr && window->startSystemMove();
    }
};

void animate_opacity(QWidget* window, double from, double to, int ms, std::function<void()> done) {
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setDuration(ms);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    if (done) {
        QObject::connect(animation, &QPropertyAnimation::finished, window, std::move(done));
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

QWidget* Theme::style_data(const QWidget& form, std::string_view name) {
    const QString object_name = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return form.findChild<QWidget*>(object_name);
}

void Theme::set_heading_font(QWidget& widget, double factor, QFont::Weight weight) {
    const auto apply = [&widget, factor, weight] {
        QFont font = instance().font();
        if (font.pointSizeF() > 0) {
            font.setPointSizeF(font.pointSizeF() * factor);
        } else if (font.pixelSize() > 0) {
            font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * factor))));
        }
        font.setWeight(weight);
        widget.setFont(font);
    };
    apply();
    // The widget is the connection's context: the connection ends with it.
    QObject::connect(&instance(), &Theme::changed, &widget, apply);
}

void Theme::set_error_glow(QWidget& widget, bool on) {
    if (has_error_glow(widget) == on) {
        return;
    }
    widget.setProperty("ErrorGlow", on);
    repolish(widget);
}

bool Theme::has_error_glow(const QWidget& widget) {
    return widget.property("ErrorGlow").toBool();
}

void Theme::fade_in(QWidget* window, int ms) const {
    if (window == nullptr) {
        return;
    }
    if (!animations_ || ms <= 0) {
        window->setWindowOpacity(1.0);
        window->show();
        return;
    }
    window->setWindowOpacity(0.0);
    window->show();
    animate_opacity(window, 0.0, 1.0, ms, {});
}

void Theme::fade_out(QWidget* window, int ms, std::function<void()> done) const {
    if (window == nullptr) {
        return;
    }
    if (!animations_ || ms <= 0 || !window->isVisible()) {
        window->setWindowOpacity(0.0);
        if (done) {
            done();
        }
        return;
    }
    animate_opacity(window, window->windowOpacity(), 0.0, ms, std::move(done));
}

void Theme::fit_on_screen(QWidget& window, QPoint centre) {
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    // The frame of the window manager comes on top of the client size.
    const QSize frame = window.frameGeometry().size() - window.size();
    const QSize room = area.size() - frame;
    const QSize size = window.size().boundedTo(room);
    if (size != window.size()) {
        window.resize(size);
    }
    const QSize outer = size + frame;
    const int x = std::clamp(centre.x() - outer.width() / 2, area.left(), area.right() + 1 - outer.width());
    const int y = std::clamp(centre.y() - outer.height() / 2, area.top(), area.bottom() + 1 - outer.height());
    window.move(x, y);
}

void Theme::settle_layouts(QWidget& root) {
    const QList<QWidget*> inner = root.findChildren<QWidget*>();
    for (auto widget = inner.crbegin(); widget != inner.crend(); ++widget) {
        if ((*widget)->layout() != nullptr) {
            (*widget)->layout()->activate();
        }
    }
    if (root.layout() != nullptr) {
        root.layout()->activate();
    }
}

void Theme::center_on_cursor_screen(QWidget& window) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = window.frameGeometry().size();
    window.move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

void Theme::enable_window_drag(QWidget& area) {
    static QPointer<WindowDragFilter> filter;
    if (filter.isNull()) {
        filter = new WindowDragFilter(qApp);
    }
    area.installEventFilter(filter);
}

void Theme::set_style_lookup(QWidget& widget, std::string_view style_name) {
    widget.setProperty("StyleLookup", QString::fromStdString(ascii_lower(style_name)));
    repolish(widget);
}

void Theme::repolish(QWidget& widget) {
    widget.style()->unpolish(&widget);
    widget.style()->polish(&widget);
    for (auto* child : widget.findChildren<QWidget*>()) {
        child->style()->unpolish(child);
        child->style()->polish(child);
    }
    widget.update();
}

}  // namespace zorv
