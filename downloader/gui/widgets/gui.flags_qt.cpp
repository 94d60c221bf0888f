#include "downloader/gui/widgets/gui.flags_qt.hpp"

#include <algorithm>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/gui/widgets/gui.qt_executor.hpp"
#include "downloader/localisation/flags_dictionary.hpp"

namespace zorv {

namespace {

constexpr std::string_view hourglass_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 30"><rect width="40" height="30" fill="#e6e6e6"/>)"
    R"(<path d="M14 5h12v3l-4 7 4 7v3H14v-3l4-7-4-7z" fill="none" stroke="#707070" stroke-width="2"/>)"
    R"(<path d="M16 22l4-4 4 4z" fill="#707070"/></svg>)";
constexpr std::string_view broken_link_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 30"><rect width="40" height="30" fill="#e6e6e6"/>)"
    R"(<g fill="none" stroke="#a04040" stroke-width="2.5" stroke-linecap="round">)"
    R"(<path d="M17 11l-3-3a4 4 0 0 0-6 6l3 3"/><path d="M23 19l3 3a4 4 0 0 0 6-6l-3-3"/>)"
    R"(<path d="M16 6v3M11 20h3M24 24v-3M29 10h-3"/></g></svg>)";

QByteArray package_generic(const TFlagImageDictionary& dictionary) {
    QFile file(QString::fromStdString(dictionary.package_path() + "/_generic.svg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct TFlagSource {
    QByteArray svg;  ///< empty when nothing is to be drawn
    bool final = true;
};

TFlagSource source_of(std::string_view id) {
    const std::shared_ptr<TFlagImageDictionary> dictionary = get_flag_dictionary();
    IFlagImage flag;
    (void)dictionary->find_country_flag(id, flag, true);
    if (!flag) {
        return {package_generic(*dictionary)};
    }
    // A local picture is read at once; only a fetch goes to the image's own thread.
    if (flag->state() == eFlagImageState::undefined && !flag->load_from_cache()) {
        flag->start_load();
    }
    switch (flag->state()) {
        case eFlagImageState::available:
            return {QByteArray::fromStdString(flag->svg_source())};
        case eFlagImageState::fetching:
            return {QByteArray(hourglass_svg.data(), static_cast<qsizetype>(hourglass_svg.size())), false};
        default:
            // A picture that the service could not give is a broken link; one that nobody has, the generic flag.
            return {dictionary->flags_url().empty()
                        ? package_generic(*dictionary)
                        : QByteArray(broken_link_svg.data(), static_cast<qsizetype>(broken_link_svg.size()))};
    }
}

}  // namespace

TFlagsImageList& TFlagsImageList::instance() {
    static TFlagsImageList list;
    return list;
}

TFlagsImageList::TFlagsImageList() : Fids{"un"} {}

int TFlagsImageList::index_of(std::string_view id) {
    const auto found = std::find(Fids.begin(), Fids.end(), id);
    if (found != Fids.end()) {
        return static_cast<int>(found - Fids.begin());
    }
    Fids.emplace_back(id);
    return static_cast<int>(Fids.size()) - 1;
}

std::string TFlagsImageList::id_at(int index) const {
    return index >= 0 && index < count() ? Fids[static_cast<std::size_t>(index)] : std::string();
}

QPixmap TFlagsImageList::pixmap(int index, QSize size, qreal device_ratio) {
    if (index < 0 || index >= count() || size.isEmpty()) {
        return {};
    }
    const auto key = std::make_tuple(index, size.width(), size.height(), static_cast<int>(device_ratio * 100));
    if (const auto found = Fpictures.find(key); found != Fpictures.end()) {
        return found->second;
    }
    const TFlagSource source = source_of(Fids[static_cast<std::size_t>(index)]);
    QSvgRenderer renderer(source.svg);
    if (source.svg.isEmpty() || !renderer.isValid()) {
        return {};
    }
    QImage image(size * device_ratio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRect(image.rect());
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF(image.rect()));
    }
    QPixmap picture = QPixmap::fromImage(image);
    picture.setDevicePixelRatio(device_ratio);
    // A picture on its way is drawn again once it is there.
    if (source.final) {
        Fpictures.emplace(key, picture);
    } else {
        wait_for(index);
    }
    return picture;
}

void TFlagsImageList::wait_for(int index) {
    if (!Fawaited.insert(index).second) {
        return;
    }
    const std::string id = Fids[static_cast<std::size_t>(index)];
    const std::shared_ptr<TFlagImageDictionary> dictionary = get_flag_dictionary();
    IFlagImage flag;
    if (!dictionary || !dictionary->find_country_flag(id, flag, false) || !flag) {
        Fawaited.erase(index);
        return;
    }
    // On the fetch's own thread: the list, a main-thread object, hears of it through the notifier's queue.
    class TArrival final : public IFlagImageNotifyClient {
    public:
        TArrival(TFlagsImageList& list, int index) : Flist(list), Findex(index) {}
        void flag_notify(const IFlagImage& flag, std::int32_t, bool& once) override {
            if (flag->state() == eFlagImageState::fetching) {
                return;
            }
            once = true;
            post_to(Flist.notifier(), [list = &Flist, index = Findex, id = QString::fromStdString(flag->id())] {
                list->Fawaited.erase(index);
                std::erase_if(list->Fpictures,
                              [index](const auto& entry) { return std::get<0>(entry.first) == index; });
                emit list->notifier().flag_arrived(id);
            });
        }

    private:
        TFlagsImageList& Flist;
        int Findex;
    };
    flag->register_notify(std::make_shared<TArrival>(*this, index), 0, true);
    if (flag->state() != eFlagImageState::fetching) {
        // It ended between the picture and the registration.
        bool once = false;
        TArrival(*this, index).flag_notify(flag, 0, once);
    }
}

QPixmap language_flag(std::string_view code, QSize size, qreal device_ratio) {
    ILocaleRef locale;
    const auto catalogue = iso639_core::get_international();
    std::string id(code);
    if (catalogue && catalogue->find_lang(code, locale) && locale) {
        id = locale->lang_flag_id();
    }
    return id.empty() ? QPixmap() : TFlagsImageList::instance().pixmap(id, size, device_ratio);
}

}  // namespace zorv
