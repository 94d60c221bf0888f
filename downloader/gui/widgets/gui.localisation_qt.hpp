#pragma once

// The translation engine's view of Qt objects. Each live QObject has one reflected object, kept while the QObject
// lives, so that the engine's bindings survive a second crawl and end when the widget is destroyed.
//
// The texts offered are the fixed ones only: a label's, button's or action's text and a group box's title ("Text"),
// the placeholder ("TextPrompt"), a window's title ("Caption"), the tooltip ("Hint", with "ShowHint" true when it is
// not empty), a rich-text label's source ("HTMLText") and the fixed item texts of combo boxes, list widgets, tab bars
// and tab widgets ("Items"). What a user typed (edits, spin boxes, editable combo boxes) is never offered, and Qt's
// own "qt_" children are not listed (their children are). A text that the program changed after the engine last read
// or wrote it shows a live value and is not overwritten. A text that shows the applied translation is offered as its
// original, so that a form made under a translation binds to the originals. Texts go in and out as they stand: a
// widget's "&" marks are part of its original. Used on the main thread only.

#include <memory>
#include <vector>

#include <QObject>

class QComboBox;

#include "downloader/localisation/localisation.engine.hpp"
#include "downloader/localisation/localisation.reflect.hpp"

namespace zorv {

/// The reflected object of `object`; null for null.
[[nodiscard]] IReflectedObjectRef reflect_qobject(QObject* object);
/// The QObject behind a reflected object made by `reflect_qobject`; null when it is gone or foreign.
[[nodiscard]] QObject* reflected_qobject(const IReflectedObject* object);

/// The process's translation engine for the windows: made on first use with the Qt main thread as its queue and the
/// program's capture rules. Its provider holds the program's built-in texts.
[[nodiscard]] std::shared_ptr<TTranslationEngine> get_window_translation_engine();
/// Binds the fixed texts of `windows` to the engine (new ones become originals) and writes the current translation
/// into them; windows made later call `localise_window`.
void crawl_windows(const std::vector<QObject*>& windows);
/// Binds the known texts of a window made after the crawl, and writes the current translation into it.
void localise_window(QObject* window);
/// Makes a combo box measure its items again after their texts changed, as a translation changes them: the toolkit
/// measures them when the box first shows and keeps that width, which would cut a longer text.
void measure_items_again(QComboBox& box);

}  // namespace zorv
