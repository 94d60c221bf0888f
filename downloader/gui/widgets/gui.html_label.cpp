#include "downloader/gui/widgets/gui.html_label.hpp"

#include <array>

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "core/text/html.utils.hpp"
#include "downloader/gui/widgets/gui.theme.hpp"

namespace zorv {

namespace {

const QString hint_scheme = QStringLiteral("zorv-hint:");

constexpr std::array<std::pair<const char*, EHintSide>, 8> key_classes = {{
    {"hint--top-left", EHintSide::top_left},
    {"hint--top-right", EHintSide::top_right},
    {"hint--top", EHintSide::top},
    {"hint--left", EHintSide::left},
    {"hint--right", EHintSide::right},
    {"hint--bottom", EHintSide::bottom},
    {"hint--bottom-left", EHintSide::bottom_left},
    {"hint--bottom-right", EHintSide::bottom_right},
}};

struct ClassColour {
    const char* name;
    QRgb colour;
};
constexpr std::array<ClassColour, 4> colour_classes = {{
    {"hint--error", 0xb34e4d},
    {"hint--warning", 0xc09854},
    {"hint--info", 0x3986ac},
    {"hint--success", 0x458746},
}};

/// The value of attribute `name` in the attribute text of an opening tag, entities decoded; nothing when absent.
std::optional<QString> attribute_value(const QString& attributes, const QString& name) {
    const QRegularExpression pattern(QStringLiteral(R"re((?:^|\s)%1\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+)))re")
                                         .arg(QRegularExpression::escape(name)),
                                     QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(attributes);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    QString raw;
    for (int group = 1; group <= 3; ++group) {
        if (match.capturedStart(group) >= 0) {
            raw = match.captured(group);
        }
    }
    const std::string decoded = decode_entities(raw.toStdString(), EHtmlDecodeMode::hdm_keep).value;
    return QString::fromStdString(decoded);
}

std::optional<THintSpec> hint_of(const QString& attributes) {
    const auto classes = attribute_value(attributes, QStringLiteral("class"));
    const auto text = attribute_value(attributes, QStringLiteral("data-hint"));
    if (!classes || !text) {
        return std::nullopt;
    }
    THintSpec spec;
    spec.text = *text;
    bool keyed = false;
    for (const QString& name : classes->split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        const QString lower = name.toLower();
        for (const auto& [key, side] : key_classes) {
            if (lower == QLatin1String(key)) {
                spec.side = side;
                keyed = true;
            }
        }
        for (const ClassColour& colour : colour_classes) {
            if (lower == QLatin1String(colour.name)) {
                spec.colour = QColor(colour.colour);
            }
        }
        if (lower == QLatin1String("hint--small")) {
            spec.width = 80;
        } else if (lower == QLatin1String("hint--medium")) {
            spec.width = 150;
        } else if (lower == QLatin1String("hint--large")) {
            spec.width = 300;
        }
        spec.always = spec.always || lower == QLatin1String("hint--always");
        spec.rounded = spec.rounded || lower == QLatin1String("hint--rounded");
        spec.animate = spec.animate && lower != QLatin1String("hint--no-animate");
        spec.bounce = spec.bounce || lower == QLatin1String("hint--bounce");
        spec.shadow = spec.shadow && lower != QLatin1String("hint--no-shadow");
    }
    if (!keyed) {
        return std::nullopt;
    }
    return spec;
}

/// The position of the "</tag>" that closes the element whose opening tag ends at `from`; -1 when none does.
qsizetype closing_tag(const QString& html, const QString& tag, qsizetype from) {
    const QRegularExpression tags(QStringLiteral("<(/?)%1\\b[^>]*>").arg(QRegularExpression::escape(tag)),
                                  QRegularExpression::CaseInsensitiveOption);
    int depth = 1;
    for (auto it = tags.globalMatch(html, from); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(0).endsWith(QLatin1String("/>"))) {
            continue;
        }
        depth += match.captured(1).isEmpty() ? 1 : -1;
        if (depth == 0) {
            return match.capturedStart(0);
        }
    }
    return -1;
}

}  // namespace

THintMarkup mark_hints(const QString& html, const QColor& text_colour) {
    THintMarkup result;
    result.html = html;
    static const QRegularExpression opening(QStringLiteral(R"(<([A-Za-z][A-Za-z0-9]*)(\s[^>]*)?>)"));
    qsizetype from = 0;
    while (true) {
        const QRegularExpressionMatch match = opening.match(result.html, from);
        if (!match.hasMatch()) {
            break;
        }
        from = match.capturedEnd(0);
        const auto spec = hint_of(match.captured(2));
        if (!spec || match.captured(0).endsWith(QLatin1String("/>"))) {
            continue;
        }
        const qsizetype close = closing_tag(result.html, match.captured(1), from);
        if (close < 0) {
            continue;
        }
        const QString open_link = QStringLiteral("<a href=\"%1%2\" style=\"color: %3; text-decoration: none\">")
                                      .arg(hint_scheme)
                                      .arg(result.hints.size())
                                      .arg(text_colour.name());
        result.html.insert(close, QStringLiteral("</a>"));
        result.html.insert(from, open_link);
        from += open_link.size();
        result.hints.push_back(*spec);
    }
    return result;
}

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
    connect(this, &QLabel::linkHovered, this, &HtmlLabel::hover_link);
    connect(&theme(), &Theme::changed, this, &HtmlLabel::render);
    hover_delay_.setSingleShot(true);
    hover_delay_.setInterval(100);
    connect(&hover_delay_, &QTimer::timeout, this, [this] { show_hint(hovered_); });
}

void HtmlLabel::set_html(const QString& html) {
    html_ = html;
    for (const auto& tip : tips_) {
        delete tip.data();
    }
    tips_.clear();
    render();
}

void HtmlLabel::render() {
    // Tip elements keep the colour of the text around them.
    THintMarkup marked = mark_hints(html_, theme().color(EThemeColor::text));
    hints_ = std::move(marked.hints);
    setText(QStringLiteral("<html><head><style>") + theme().html_css() + QStringLiteral("</style></head><body>") +
            marked.html + QStringLiteral("</body></html>"));
    // Only a link answers a key: a label without one is no stop of Tab, where its focus would show nowhere.
    setFocusPolicy(html_.contains(QLatin1String("href"), Qt::CaseInsensitive) ? Qt::StrongFocus : Qt::NoFocus);
    for (const auto& tip : tips_) {
        delete tip.data();
    }
    tips_.assign(hints_.size(), nullptr);
    place_tips();
}

void HtmlLabel::open_link(const QString& link) {
    if (link.startsWith(hint_scheme)) {
        return;
    }
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        QDesktopServices::openUrl(url);
    } else {
        emit command_link(link);
    }
}

void HtmlLabel::hover_link(const QString& link) {
    hover_delay_.stop();
    if (!link.startsWith(hint_scheme)) {
        hide_hints();
        return;
    }
    bool valid = false;
    const auto index = static_cast<std::size_t>(link.mid(hint_scheme.size()).toULongLong(&valid));
    if (valid && index < hints_.size()) {
        hovered_ = index;
        hover_delay_.start();
    }
}

QRect HtmlLabel::hint_rect(std::size_t index) const {
    const QString href = hint_scheme + QString::number(index);
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    document.setHtml(text());
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    if (wordWrap()) {
        document.setTextWidth(area.width());
    }
    const qreal height = document.size().height();  // lays the document out
    QRectF found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QTextFragment run = fragment.fragment();
            if (!run.isValid() || run.charFormat().anchorHref() != href) {
                continue;
            }
            const int first = run.position() - block.position();
            const int last = first + run.length();
            const QTextLine line = layout->lineForTextPosition(first);
            const QTextLine end_line = layout->lineForTextPosition(last);
            if (!line.isValid()) {
                continue;
            }
            const qreal x1 = line.cursorToX(first);
            const qreal x2 = end_line.isValid() && end_line.lineNumber() == line.lineNumber()
                                 ? line.cursorToX(last)
                                 : line.naturalTextRect().right();
            const QRectF rect(layout->position() + QPointF(std::min(x1, x2), line.y()),
                              QSizeF(std::abs(x2 - x1), line.height()));
            found = found.isNull() ? rect : found.united(rect);
        }
    }
    if (found.isNull()) {
        return {};
    }
    qreal top = area.top();
    if ((alignment() & Qt::AlignVCenter) != 0) {
        top += (area.height() - height) / 2;
    } else if ((alignment() & Qt::AlignBottom) != 0) {
        top = area.bottom() - height;
    }
    return found.translated(area.left(), top).toAlignedRect();
}

HintTip* HtmlLabel::tip(std::size_t index) {
    if (index >= tips_.size()) {
        return nullptr;
    }
    if (tips_[index].isNull()) {
        tips_[index] = new HintTip(hints_[index], this);
    }
    return tips_[index];
}

void HtmlLabel::show_hint(std::size_t index) {
    for (std::size_t i = 0; i < tips_.size(); ++i) {
        if (i != index && tips_[i] && !hints_[i].always) {
            tips_[i]->hide();
        }
    }
    const QRect element = hint_rect(index);
    HintTip* shown = element.isEmpty() ? nullptr : tip(index);
    if (shown != nullptr) {
        shown->show_beside(QRect(mapToGlobal(element.topLeft()), element.size()), !shown->isVisible());
    }
}

void HtmlLabel::hide_hints() {
    for (std::size_t i = 0; i < tips_.size(); ++i) {
        if (tips_[i] && !hints_[i].always) {
            tips_[i]->hide();
        }
    }
}

std::vector<HintTip*> HtmlLabel::visible_tips() const {
    std::vector<HintTip*> shown;
    for (const auto& each : tips_) {
        if (each && each->isVisible()) {
            shown.push_back(each.data());
        }
    }
    return shown;
}

void HtmlLabel::place_tips() {
    if (!isVisible()) {
        return;
    }
    for (std::size_t i = 0; i < hints_.size(); ++i) {
        if (hints_[i].always) {
            const QRect element = hint_rect(i);
            if (HintTip* always = element.isEmpty() ? nullptr : tip(i)) {
                always->show_beside(QRect(mapToGlobal(element.topLeft()), element.size()), false);
            }
        }
    }
}

bool HtmlLabel::event(QEvent* event) {
    const bool handled = QLabel::event(event);
    switch (event->type()) {
        case QEvent::Show:
            if (window() != this) {
                window()->installEventFilter(this);
            }
            place_tips();
            break;
        case QEvent::Resize:
        case QEvent::Move:
            place_tips();
            break;
        case QEvent::Hide:
        case QEvent::Leave:
            for (std::size_t i = 0; i < tips_.size(); ++i) {
                if (tips_[i] && (event->type() == QEvent::Hide || !hints_[i].always)) {
                    tips_[i]->hide();
                }
            }
            break;
        default:
            break;
    }
    return handled;
}

int HtmlLabel::heightForWidth(int width) const {
    constexpr std::size_t kept = 8;
    if (measured_.text != text() || measured_.font != font() || measured_.margins != contentsMargins() ||
        measured_.margin != margin() || measured_.indent != indent()) {
        measured_ = {text(), font(), contentsMargins(), margin(), indent(), {}};
    }
    for (const auto& [known, height] : measured_.heights) {
        if (known == width) {
            return height;
        }
    }
    const int height = QLabel::heightForWidth(width);
    if (measured_.heights.size() >= kept) {
        measured_.heights.erase(measured_.heights.begin());
    }
    measured_.heights.emplace_back(width, height);
    return height;
}

bool HtmlLabel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        place_tips();
    }
    return QLabel::eventFilter(watched, event);
}

namespace {

constexpr int arrow_size = 6;

[[nodiscard]] bool above(EHintSide side) {
    return side == EHintSide::top || side == EHintSide::top_left || side == EHintSide::top_right;
}
[[nodiscard]] bool below(EHintSide side) {
    return side == EHintSide::bottom || side == EHintSide::bottom_left || side == EHintSide::bottom_right;
}

}  // namespace

HintTip::HintTip(const THintSpec& spec, QWidget* owner)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), spec_(spec) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setText(spec.text);
    QFont font = label_->font();
    font.setPixelSize(px(12));
    label_->setFont(font);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);
    label_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    if (spec.width > 0) {
        label_->setWordWrap(true);
        label_->setFixedWidth(px(spec.width) - 2 * px(10));
    }
    const int a = px(arrow_size);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(px(10) + (spec.side == EHintSide::right ? a : 0), px(8) + (below(spec.side) ? a : 0),
                               px(10) + (spec.side == EHintSide::left ? a : 0), px(8) + (above(spec.side) ? a : 0));
    layout->addWidget(label_);
    setAccessibleName(spec.text);
}

QString HintTip::text() const {
    return label_->text();
}

QRect HintTip::body_rect() const {
    const int a = px(arrow_size);
    QRect body = rect();
    if (above(spec_.side)) {
        body.setBottom(body.bottom() - a);
    } else if (below(spec_.side)) {
        body.setTop(body.top() + a);
    } else if (spec_.side == EHintSide::left) {
        body.setRight(body.right() - a);
    } else {
        body.setLeft(body.left() + a);
    }
    return body;
}

QPolygon HintTip::arrow() const {
    const int a = px(arrow_size);
    const QRect body = body_rect();
    const int corner_shift = px(12);
    int x = body.center().x();
    if (spec_.side == EHintSide::top_left || spec_.side == EHintSide::bottom_left) {
        x = body.right() - corner_shift;
    } else if (spec_.side == EHintSide::top_right || spec_.side == EHintSide::bottom_right) {
        x = body.left() + corner_shift;
    }
    const int y = body.center().y();
    if (above(spec_.side)) {
        return QPolygon({QPoint(x - a, body.bottom()), QPoint(x + a, body.bottom()), QPoint(x, body.bottom() + a)});
    }
    if (below(spec_.side)) {
        return QPolygon({QPoint(x - a, body.top()), QPoint(x + a, body.top()), QPoint(x, body.top() - a)});
    }
    if (spec_.side == EHintSide::left) {
        return QPolygon({QPoint(body.right(), y - a), QPoint(body.right(), y + a), QPoint(body.right() + a, y)});
    }
    return QPolygon({QPoint(body.left(), y - a), QPoint(body.left(), y + a), QPoint(body.left() - a, y)});
}

void HintTip::show_beside(const QRect& element, bool animated) {
    adjustSize();
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    resize(size);
    const int corner_shift = px(12);
    const int gap = px(2);
    QPoint top_left;
    QPoint slide;
    const int centre_x = element.center().x();
    const int centre_y = element.center().y();
    switch (spec_.side) {
        case EHintSide::top:
            top_left = {centre_x - size.width() / 2, element.top() - size.height() - gap};
            slide = {0, px(8)};
            break;
        case EHintSide::top_left:
            top_left = {centre_x - size.width() + corner_shift, element.top() - size.height() - gap};
            slide = {0, px(8)};
            break;
        case EHintSide::top_right:
            top_left = {centre_x - corner_shift, element.top() - size.height() - gap};
            slide = {0, px(8)};
            break;
        case EHintSide::bottom:
            top_left = {centre_x - size.width() / 2, element.bottom() + gap};
            slide = {0, -px(8)};
            break;
        case EHintSide::bottom_left:
            top_left = {centre_x - size.width() + corner_shift, element.bottom() + gap};
            slide = {0, -px(8)};
            break;
        case EHintSide::bottom_right:
            top_left = {centre_x - corner_shift, element.bottom() + gap};
            slide = {0, -px(8)};
            break;
        case EHintSide::left:
            top_left = {element.left() - size.width() - gap, centre_y - size.height() / 2};
            slide = {px(8), 0};
            break;
        case EHintSide::right:
            top_left = {element.right() + gap, centre_y - size.height() / 2};
            slide = {-px(8), 0};
            break;
    }
    QPainterPath outline;
    const qreal radius = spec_.rounded ? px(4) : 0;
    outline.addRoundedRect(QRectF(body_rect().adjusted(0, 0, 1, 1)), radius, radius);
    outline.addPolygon(QPolygonF(arrow()));
    setMask(QRegion(outline.toFillPolygon().toPolygon()).united(QRegion(arrow())));
    const bool run = animated && spec_.animate && theme().animations_enabled();
    if (!run) {
        move(top_left);
        setWindowOpacity(1.0);
        show();
        return;
    }
    move(top_left + slide);
    setWindowOpacity(0.0);
    show();
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(300);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    auto* move_in = new QPropertyAnimation(this, "pos", this);
    move_in->setDuration(300);
    move_in->setStartValue(top_left + slide);
    move_in->setEndValue(top_left);
    QEasingCurve curve(QEasingCurve::OutCubic);
    if (spec_.bounce) {
        curve = QEasingCurve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.71, 1.7), QPointF(0.77, 1.24), QPointF(1, 1));
    }
    move_in->setEasingCurve(curve);
    move_in->start(QAbstractAnimation::DeleteWhenStopped);
}

void HintTip::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(spec_.colour);
    const qreal radius = spec_.rounded ? px(4) : 0;
    painter.drawRoundedRect(QRectF(body_rect()), radius, radius);
    painter.drawPolygon(arrow());
    if (spec_.shadow) {
        // A window without a compositor cannot be partly transparent: the shadow is a darker edge inside the box.
        painter.setPen(QPen(spec_.colour.darker(140), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(body_rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

}  // namespace zorv
