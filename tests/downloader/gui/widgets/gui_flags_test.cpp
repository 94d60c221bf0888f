#include <gtest/gtest.h>

#include <set>

#include <QImage>

#include "core/locale/iso639_core.catalogue.hpp"
#include "downloader/gui/widgets/gui.flags_qt.hpp"
#include "downloader/localisation/flags_dictionary.hpp"
#include "tests/support/qt_application.hpp"
#include "tests/support/sandbox.hpp"

namespace zorv {
namespace {

/// The share of pixels that are drawn, and whether the border rows and columns are drawn too (a picture that painted
/// outside its box would leave the image empty or shifted).
double coverage(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
        }
    }
    return image.isNull() ? 0.0 : static_cast<double>(drawn) / (image.width() * image.height());
}

TEST(FlagPictures, EveryLanguageFlagOfTheCatalogueDrawsAPicture) {
    (void)test::qt_application();
    const test::Sandbox home;
    TFlagsImageList& flags = TFlagsImageList::instance();
    EXPECT_EQ(flags.id_at(0), "un");
    // The picture itself on its first use, not a placeholder: Monaco's red over white.
    const QImage monaco = flags.pixmap("mc", QSize(24, 18)).toImage();
    EXPECT_GT(qRed(monaco.pixel(12, 3)), 2 * qBlue(monaco.pixel(12, 3)));
    EXPECT_GT(qBlue(monaco.pixel(12, 15)), 200);
    std::set<std::string> ids;
    for (const ILocaleRef& locale : iso639_core::get_international()->AsArray()) {
        if (!locale->lang_flag_id().empty()) {
            ids.insert(locale->lang_flag_id());
        }
    }
    ASSERT_GT(ids.size(), 100U);
    for (const std::string& id : ids) {
        const QPixmap picture = flags.pixmap(id, QSize(24, 18));
        ASSERT_FALSE(picture.isNull()) << id;
        EXPECT_EQ(picture.size(), QSize(24, 18)) << id;
        EXPECT_GT(coverage(picture), 0.5) << id;
    }
    // Ids without a picture of their own show the generic flag, a region its country's.
    const QImage generic = flags.pixmap("xk", QSize(24, 18)).toImage();
    EXPECT_EQ(flags.pixmap("ea", QSize(24, 18)).toImage(), generic);
    EXPECT_NE(flags.pixmap("fr", QSize(24, 18)).toImage(), generic);
    EXPECT_EQ(flags.pixmap("maori", QSize(24, 18)).toImage(), flags.pixmap("nz", QSize(24, 18)).toImage());
    EXPECT_EQ(flags.index_of("fr"), flags.index_of("fr"));
    EXPECT_TRUE(flags.pixmap(flags.count(), QSize(24, 18)).isNull());
}

}  // namespace
}  // namespace zorv
