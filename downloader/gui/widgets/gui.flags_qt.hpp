#pragma once

// The flag pictures of the language lists, by flag id ("fr", "basque"), with "un" at index 0. Each picture is drawn
// on first use into an image of its own, so that a picture that paints outside its box never spills over its
// neighbours. An id without a picture of its own shows the package's generic flag; a picture on its way shows an
// hourglass, one that the flag service failed to give a broken link; without the system's flag package and a
// service nothing is drawn. Used on the main thread only; `notifier` tells when a fetched picture has arrived.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <QObject>
#include <QPixmap>
#include <QSize>

namespace zorv {

/// Tells, on the main thread, that the picture of a flag id is there (or failed for good): rows that showed the
/// hourglass draw it again.
class TFlagsNotifier : public QObject {
    Q_OBJECT

signals:
    void flag_arrived(const QString& id);
};

class TFlagsImageList {
public:
    [[nodiscard]] static TFlagsImageList& instance();

    /// The index of `id`, added at the end when it is new.
    [[nodiscard]] int index_of(std::string_view id);
    /// Empty for an index out of range.
    [[nodiscard]] std::string id_at(int index) const;
    [[nodiscard]] int count() const { return static_cast<int>(Fids.size()); }
    /// The picture of flag `index` in `size` device-independent pixels; null when there is nothing to draw.
    [[nodiscard]] QPixmap pixmap(int index, QSize size, qreal device_ratio = 1.0);
    [[nodiscard]] QPixmap pixmap(std::string_view id, QSize size, qreal device_ratio = 1.0) {
        return pixmap(index_of(id), size, device_ratio);
    }
    /// Forgets the drawn pictures; the next use draws them again (after a theme change or a fetched picture).
    void clear_pictures() { Fpictures.clear(); }
    [[nodiscard]] TFlagsNotifier& notifier() noexcept { return Fnotifier; }

private:
    TFlagsImageList();

    void wait_for(int index);

    TFlagsNotifier Fnotifier;
    /// The flags whose fetch is awaited, so that each is waited for once.
    std::set<int> Fawaited;
    std::vector<std::string> Fids;
    std::map<std::tuple<int, int, int, int>, QPixmap> Fpictures;
};

/// The flag picture of a language code ("fr-FR") or, when the catalogue knows no such code, of a flag id; null when
/// there is nothing to draw.
[[nodiscard]] QPixmap language_flag(std::string_view code, QSize size, qreal device_ratio = 1.0);

}  // namespace zorv
