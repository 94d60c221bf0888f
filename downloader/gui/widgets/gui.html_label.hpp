#pragma once

// Rich text for the program's own HTML: dialog bodies, titles with markup, links. Outside text must be escaped before
// it is put into such a body; a label that shows outside text alone is a plain QLabel with Qt::PlainText.

#include <string_view>

#include <QLabel>
#include <QUrl>
#include <QVariant>

namespace zorv {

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

signals:
    /// A link that is not http or https was activated; such links are the program's own commands.
    void command_link(const QString& link);

private:
    void render();
    void open_link(const QString& link);

    QString html_;
};

/// What rich text of the whole program may load: pictures built into the program (":/..." or "qrc:/..."), nothing
/// else. Returns an empty, valid value for anything else, so that Qt does not go on to read a file or a data address.
[[nodiscard]] QVariant builtin_resource(const QUrl& name);
/// Installs `builtin_resource` for every rich-text document of the program, labels and tooltips included. Idempotent.
void restrict_rich_text_resources();

}  // namespace zorv
