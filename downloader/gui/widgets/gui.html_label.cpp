#include "downloader/gui/widgets/gui.html_label.hpp"

#include <QDesktopServices>
#include <QFile>
#include <QTextDocument>

#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

QVariant builtin_resource(const QUrl& name) {
    QString path;
    if (name.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0) {
        path = QLatin1Char(':') + name.path();
    } else if (name.scheme().isEmpty() && name.path().startsWith(QLatin1String(":/"))) {
        path = name.path();
    }
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            return file.readAll();
        }
    }
    return QByteArray();
}

void restrict_rich_text_resources() {
    QTextDocument::setDefaultResourceProvider(&builtin_resource);
}

HtmlLabel::HtmlLabel(QWidget* parent) : QLabel(parent) {
    restrict_rich_text_resources();
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    connect(this, &QLabel::linkActivated, this, &HtmlLabel::open_link);
    connect(&theme(), &Theme::changed, this, &HtmlLabel::render);
}

void HtmlLabel::set_html(const QString& html) {
    html_ = html;
    render();
}

void HtmlLabel::render() {
    setText(QStringLiteral("<html><head><style>") + theme().html_css() + QStringLiteral("</style></head><body>") +
            html_ + QStringLiteral("</body></html>"));
}

void HtmlLabel::open_link(const QString& link) {
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        QDesktopServices::openUrl(url);
    } else {
        emit command_link(link);
    }
}

}  // namespace zorv
