#include "downloader/gui/widgets/gui.icons.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <QFile>
#include <QHash>
#include <QIconEngine>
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

QColor colour_for(EThemeColor role, QIcon::Mode mode) {
    if (mode != QIcon::Disabled) {
        return theme().color(role);
    }
    // Halfway from the muted text to the window: apart from the muted colour that some enabled icons wear.
    const QColor muted = theme().color(EThemeColor::text_muted);
    const QColor window = theme().color(EThemeColor::window);
    return QColor((muted.red() + window.red()) / 2, (muted.green() + window.green()) / 2,
                  (muted.blue() + window.blue()) / 2);
}

// Draws the picture in the theme's colour at the moment it is painted, so that buttons, menus and tabs made before a
// change of theme or scale follow it without being rebuilt.
class TThemedIconEngine final : public QIconEngine {
public:
    TThemedIconEngine(std::string name, EThemeColor role) : name_(std::move(name)), role_(role) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State /*state*/) override {
        QSvgRenderer renderer(coloured_svg(name_, colour_for(role_, mode)));
        renderer.render(painter, QRectF(rect));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal /*scale*/) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
        QList<QSize> sizes;
        for (const int design : {16, 20, 24, 32, 48}) {
            sizes.push_back(QSize(theme().px(design), theme().px(design)));
        }
        return sizes;
    }

    [[nodiscard]] QString key() const override { return QStringLiteral("zorv.themed"); }
    [[nodiscard]] QIconEngine* clone() const override { return new TThemedIconEngine(name_, role_); }

private:
    std::string name_;
    EThemeColor role_;
};

}  // namespace

bool has_icon(std::string_view name) {
    return QFile::exists(resource_path(name));
}

QPixmap themed_pixmap(std::string_view name, int size, EThemeColor role, qreal device_ratio) {
    return themed_pixmap(name, size, theme().color(role), device_ratio);
}

QPixmap themed_pixmap(std::string_view name, int size, const QColor& colour, qreal device_ratio) {
    const QByteArray svg = coloured_svg(name, colour);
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
    return QIcon(new TThemedIconEngine(std::string(name), role));
}

}  // namespace zorv
