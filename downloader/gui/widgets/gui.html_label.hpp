#pragma once

// Rich text for the program's own HTML: dialog bodies, titles with markup, links. Outside text must be escaped before
// it is put into such a body; a label that shows outside text alone is a plain QLabel with Qt::PlainText.

#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QUrl>
#include <QVariant>

namespace zorv {

/// The side of an element on which its tip appears: the eight key classes "hint--top-left" ... "hint--bottom-right".
enum class EHintSide { top_left, top_right, top, left, right, bottom, bottom_left, bottom_right };

/// One tip of an element that carries a key class and a `data-hint` attribute; the other "hint--" classes give its
/// width ("small" 80, "medium" 150, "large" 300 design pixels, else one line), colour, rounding and behaviour.
struct THintSpec {
    QString text;
    EHintSide side = EHintSide::top;
    int width = 0;
    QColor colour{0x38, 0x38, 0x38};
    bool rounded = false;
    bool always = false;
    bool animate = true;
    bool bounce = false;
    bool shadow = true;
};

/// `html` with each tip element's content made a link "zorv-hint:N" (N its index in `hints`) in `text_colour`, so
/// that the label can tell when the pointer is over it. Elements without a key class or `data-hint` stay as they are.
struct THintMarkup {
    QString html;
    std::vector<THintSpec> hints;
};
[[nodiscard]] THintMarkup mark_hints(const QString& html, const QColor& text_colour);

class HintTip;

class HtmlLabel : public QLabel {
    Q_OBJECT

public:
    explicit HtmlLabel(QWidget* parent = nullptr);

    /// Shows `html` (a body, without <html> or <head>) after the theme's CSS; follows theme changes.
    void set_html(const QString& html);
    void set_html(std::string_view html) {
        set_html(QString::fromUtf8(html.data(), static_cast<qsizetype>(html.size())));
    }
    [[nodiscard]] const QString& html() const noexcept { return html_; }
    [[nodiscard]] const std::vector<THintSpec>& hints() const noexcept { return hints_; }
    /// Where the element of tip `index` lies, in the label's coordinates; empty when it is not laid out.
    [[nodiscard]] QRect hint_rect(std::size_t index) const;
    /// Shows tip `index` beside its element (as the pointer does); hides the others that are not "always".
    void show_hint(std::size_t index);
    void hide_hints();
    /// The tip windows now on screen.
    [[nodiscard]] std::vector<HintTip*> visible_tips() const;

    /// The label's height at `width`. Layouts ask for the same few widths many times over, and each answer lays the
    /// whole text out: the last answers are kept while the text, the font and the margins stay.
    [[nodiscard]] int heightForWidth(int width) const override;

signals:
    /// A link that is not http or https was activated; such links are the program's own commands.
    void command_link(const QString& link);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void open_link(const QString& link);
    void hover_link(const QString& link);
    void place_tips();
    HintTip* tip(std::size_t index);

    QString html_;
    std::vector<THintSpec> hints_;
    std::vector<QPointer<HintTip>> tips_;
    QTimer hover_delay_;
    std::size_t hovered_ = 0;
    struct TMeasured {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        std::vector<std::pair<int, int>> heights;  ///< (width, height), the latest last
    };
    mutable TMeasured measured_;
};

/// A tip window: a coloured box with an arrow towards its element, its text shown as plain text.
class HintTip : public QWidget {
    Q_OBJECT

public:
    HintTip(const THintSpec& spec, QWidget* owner);
    /// Places the tip beside `element` (global coordinates) and shows it.
    void show_beside(const QRect& element, bool animated);
    [[nodiscard]] const THintSpec& spec() const noexcept { return spec_; }
    [[nodiscard]] QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QRect body_rect() const;
    [[nodiscard]] QPolygon arrow() const;

    THintSpec spec_;
    class QLabel* label_ = nullptr;
};

/// What rich text of the whole program may load: pictures built into the program (":/..." or "qrc:/..."), nothing
/// else. Returns an empty, valid value for anything else, so that Qt does not go on to read a file or a data address.
[[nodiscard]] QVariant builtin_resource(const QUrl& name);
/// Installs `builtin_resource` for every rich-text document of the program, labels and tooltips included. Idempotent.
void restrict_rich_text_resources();

}  // namespace zorv
