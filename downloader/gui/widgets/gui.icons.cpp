#include "downloader/gui/widgets/gui.icons.hpp"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace zorv {

namespace {

QString resource_path(std::string_view name) {
    return QStringLiteral(":/icons/") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
           QStringLiteral(".svg");
}

QByteArray coloured_svg(std::string_view name, const QColor& colour) {
    static QHash<QString, QByteArray> cache;
    const QString key = resource_path(name) + colour.name();
    if (const auto found = cache.constFind(key); found != cache.constEnd()) {
        return *found;
    }
    QFile file(resource_path(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray svg = file.readAll();
    svg.replace("currentColor", colour.name().toLatin1());
    cache.insert(key, svg);
    return svg;
}

}  // namespace

bool has_icon(std::string_view name) {
    return QFile::exists(resource_path(name));
}

QPixmap themed_pixmap(std::string_view name, int size, EThemeColor role, qreal device_ratio) {
    const QByteArray svg = coloured_svg(name, theme().color(role));
    if (svg.isEmpty() || size <= 0) {
        return {};
    }
    QSvgRenderer renderer(svg);
    const int device_size = qRound(size * device_ratio);
    QPixmap pixmap(device_size, device_size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(device_ratio);
    return pixmap;
}

QIcon themed_icon(std::string_view name, EThemeColor role) {
    if (!has_icon(name)) {
        return {};
    }
    QIcon icon;
    for (const int design : {16, 20, 24, 32, 48}) {
        const int size = theme().px(design);
        icon.addPixmap(themed_pixmap(name, size, role, 1.0), QIcon::Normal);
        icon.addPixmap(themed_pixmap(name, size, EThemeColor::text_muted, 1.0), QIcon::Disabled);
        icon.addPixmap(themed_pixmap(name, size, role, 2.0), QIcon::Normal);
    }
    return icon;
}

}  // namespace zorv
