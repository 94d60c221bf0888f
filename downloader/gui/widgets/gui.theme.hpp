#pragma once

// The program's one theme: the Fusion style with an application-wide palette and style sheet for "light" and "dark",
// and the scale ("gui_scale") that every window, font, icon and length follows.

#include <functional>
#include <string>
#include <string_view>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QSize>
#include <QString>

class QApplication;
class QWidget;

namespace zorv {

enum class EThemeColor {
    window,       ///< the background of windows
    surface,      ///< lists, inputs, cards
    surface_alt,  ///< alternate rows, headers, hovered items
    text,
    text_muted,  ///< secondary lines, hints
    border,
    accent,  ///< the one accent colour: default buttons, progress, focus, links
    accent_hover,
    accent_text,  ///< text on the accent colour
    selection,    ///< the background of selected rows
    success,
    warning,
    danger,
};

class Theme final : public QObject {
    Q_OBJECT

public:
    static constexpr double min_scale = 0.5;
    static constexpr double max_scale = 4.0;

    /// The program's theme; it exists from the first call on, and windows may be made before `attach`.
    static Theme& instance();

    /// Takes over the application's style, palette, style sheet and font, starting with "light" at scale 1.
    void attach(QApplication& application);

    /// Switches to "light" or "dark" (any letter case). Any other name changes nothing and answers false.
    bool apply(std::string_view name);
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] bool is_dark() const noexcept { return name_ == "dark"; }

    /// Sets the scale, clamped to 0.5..4.0 (a scale of 0 from the command line would divide by zero later).
    void set_scale(double scale);
    [[nodiscard]] double scale() const noexcept { return scale_; }
    /// `n` design pixels at the current scale, at least 1 for any positive `n`.
    [[nodiscard]] int px(int n) const;
    /// The size of an icon that is `design` pixels at scale 1.
    [[nodiscard]] QSize icon_size(int design = 16) const;

    [[nodiscard]] QColor color(EThemeColor role) const;
    /// The application's style sheet for the current theme and scale.
    [[nodiscard]] QString style_sheet() const;
    /// The CSS that rich-text labels put before their text: colour names, "#diagtitle" and the like.
    [[nodiscard]] QString html_css() const;
    /// The point size of titles in rich text ("h1", "#diagtitle") at the current scale.
    [[nodiscard]] double title_points() const;
    /// The application font at the current scale.
    [[nodiscard]] QFont font() const;

    /// Resizes `form` from the scale it was last laid out at to `factor`: client width and height times `factor`
    /// divided by that scale, to the nearest integer, halves to even. A form seen for the first time counts as laid
    /// out at 1. Nothing for a null form.
    static void scale_form(QWidget* form, double factor);

    /// Gives `widget` a style name that the style sheet selects with `[StyleLookup="name"]` (lower case, since
    /// style names match without case) and re-polishes it and its children.
    static void set_style_lookup(QWidget& widget, std::string_view style_name);
    /// Re-polishes `widget` and its children after a property the style sheet reads has changed.
    static void repolish(QWidget& widget);

    /// The style data "part.prop" of a form: its child widget of that object name, or null.
    [[nodiscard]] static QWidget* style_data(const QWidget& form, std::string_view name);
    /// Gives `widget` the application font `factor` times as large, in `weight`, now and after every change of theme
    /// or scale: a heading grows with the text around it when a larger scale applies to an open window.
    static void set_heading_font(QWidget& widget, double factor, QFont::Weight weight = QFont::Bold);
    /// Draws `widget` with the coloured border that marks a wrong input ("ErrorGlow"), or takes it away.
    static void set_error_glow(QWidget& widget, bool on);
    [[nodiscard]] static bool has_error_glow(const QWidget& widget);

    /// Whether fades run ("gui_enable_anim"); without them a fade takes no time.
    void set_animations_enabled(bool enabled) noexcept { animations_ = enabled; }
    [[nodiscard]] bool animations_enabled() const noexcept { return animations_; }
    /// Shows `window` and fades its opacity from 0 to 1 over `ms`; with animations off it is shown opaque at once.
    void fade_in(QWidget* window, int ms = 250) const;
    /// Fades `window` to transparent over `ms`, then calls `done` (at once with animations off). The window stays.
    void fade_out(QWidget* window, int ms = 200, std::function<void()> done = {}) const;

    /// Keeps `window` on the screen around `centre` (the primary screen when none is there): shrinks it to the
    /// screen's free area when it is larger, then centres it on `centre` and moves it wholly inside that area.
    static void fit_on_screen(QWidget& window, QPoint centre);
    /// Brings the layouts of `root` and of the widgets inside it up to date, the deepest first, so that `root` can be
    /// measured at once: a child that was hidden or changed tells the layouts above its own widget only on the next
    /// turn of the event loop.
    static void settle_layouts(QWidget& root);

    /// Centres `window` on the screen under the mouse pointer (the primary screen when none is).
    static void center_on_cursor_screen(QWidget& window);
    /// Lets the user move the window of `area` by pressing the left button on `area` and dragging; the window
    /// manager does the moving.
    static void enable_window_drag(QWidget& area);

signals:
    /// After a change of theme or scale; forms that paint themselves update.
    void changed();

private:
    Theme() = default;
    void publish();

    QApplication* application_ = nullptr;
    std::string name_ = "light";
    double scale_ = 1.0;
    bool animations_ = true;
    QFont base_font_;
};

[[nodiscard]] inline Theme& theme() {
    return Theme::instance();
}
/// `n` design pixels at the current scale.
[[nodiscard]] inline int px(int n) {
    return Theme::instance().px(n);
}

}  // namespace zorv
