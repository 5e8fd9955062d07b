// The headless controls (platform/ui) shown in real Qt widgets, on the thread that owns them.
//
// A view mirrors a control and everything inside it: places and sizes from twips, captions, texts,
// values, lists, colours, fonts, visibility, enabled state, z-order, focus and tool tips. What code
// changes in the model shows at the next turn of the event loop (FlushViews shows it at once); what
// a user does in a widget reaches the model through the model's own user entry points
// (ClickByUser, TypeByUser, ChooseByUser, ClickNodeByUser, SetFocus), so the model raises the
// same events, in the same order, as the headless tests expect.
//
// The controls live on the thread of the layer's message queue that created them; that thread must
// be Qt's GUI thread, and ServeApartment makes Qt's event loop serve its queue.
#pragma once
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>
#include "process.h"

class QWidget;

namespace plat::ui {
class Control;
}

namespace plat::uiview {

// Called once on the GUI thread after the QApplication exists: from then on the calling thread's
// queue of the threads layer (posted messages, window timers, posted calls) is served inside Qt's
// event loop as soon as something arrives, from any thread, and its timers fire on time on the
// layer's clock. A WM_QUIT taken from the queue ends the event loop with its exit code. Calling it
// again does nothing.
void ServeApartment();

// Makes the widget tree that shows `control` and its children, owned by `parent` (null: a
// top-level window), and keeps both in step until either goes. The widget sits at the control's
// place in `parent` and shows and hides with the control's Visible, so a host puts it inside a
// widget of its own (a tab's page, a window). When a host resizes the widget, the control is
// resized to match and lays itself out. Deleting the widget detaches the view; destroying the
// control leaves the widget empty and safe. One view per control tree.
QWidget* CreateView(plat::ui::Control& control, QWidget* parent);

// Shows the model changes that are waiting for the next turn of the event loop now.
void FlushViews();

// The widget that shows a control, or null when no view shows it; the control a widget shows.
QWidget* WidgetOf(const plat::ui::Control& control);
plat::ui::Control* ControlOf(const QWidget* widget);

// The text a widget of a view shows, as a person reads it: a label's or button's caption (with
// its access-key marks), a frame's caption, a text box's text, a combo box's chosen entry, a
// status bar's panel texts separated by tabs. Empty for a widget that shows no text.
QString ShownText(const QWidget* widget);

// Installs message-box and file-dialog providers that show real Qt dialogs, modal over the window
// of the control that asks (else the active window). A request from another thread is shown on
// the GUI thread while the asking thread waits. The document opener stays the system's.
void InstallProviders();

// Qt's own dialogs speak English until Qt has its translations: loads Qt's texts (qtbase) for the
// locale (by default the one that messages follow, plat::MessagesLocale: LC_ALL, LC_MESSAGES, then
// LANG), from Qt's translations folder, so that the message boxes' buttons and the file dialogs
// speak the user's language as the system's own dialogs do. After the QApplication exists; calling
// it again replaces what it loaded before. False when the locale is empty (the C locale) or Qt has
// no translation for it: Qt then speaks English.
bool InstallQtTranslations(const std::string& locale = plat::MessagesLocale());

// Where the pictures that images, image lists and status panels name come from: a source answers
// the picture for a name, or a null pixmap. Without a source, and for names it does not know, a
// picture is looked up as "<name>.png" in the directories added.
using PictureSource = std::function<QPixmap(const QString& name)>;
void SetPictureSource(PictureSource source);
void AddPictureDirectory(const QString& directory);
QPixmap FindPicture(const QString& name);

// Installs the view's text metrics (platform/ui textmetrics.h): the room a text takes in the fonts
// the view draws with and the room its widgets take around a text. After the QApplication exists.
void InstallTextMetrics();

// Twips to pixels of the widget's screen: 15 twips to a pixel at 96 dots per inch.
int TwipsToPixels(int twips, const QWidget* widget);
int PixelsToTwips(int pixels, const QWidget* widget);

} // namespace plat::uiview
