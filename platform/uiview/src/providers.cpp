// Message boxes and file dialogs as real Qt dialogs, and the pictures the controls name.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include "control.h"
#include "drawing.h"
#include "filedialogprovider.h"
#include "messagebox.h"
#include "uiview.h"

namespace plat::uiview {
namespace {

// The window a dialog is modal over: the one that shows the asking control, else the active one.
QWidget* OwnerWindow(HWND owner)
{
    // A handle without a control, or a control that no view shows, falls through to the active
    // window. That may be null too, and the dialog then has no parent.
    if (owner != nullptr)
        if (const plat::ui::Control* control = plat::ui::FindControl(owner))
            if (QWidget* widget = WidgetOf(*control)) return widget->window();
    return QApplication::activeWindow();
}

// Runs `show` on the GUI thread; a caller on another thread waits for it.
template <class Result, class Show>
Result OnGuiThread(Show&& show)
{
    // The direct call is required on the GUI thread: a blocking queued call to one's own thread
    // would deadlock.
    if (QThread::currentThread() == QApplication::instance()->thread()) return show();
    Result result{};
    // Capturing by reference holds because the caller's stack frame stays blocked until the call
    // has finished.
    QMetaObject::invokeMethod(QApplication::instance(), [&] { result = show(); }, Qt::BlockingQueuedConnection);
    return result;
}

QString DialogTitle(const std::u16string& title)
{
    return title.empty() ? QApplication::applicationDisplayName() : ToQString(title);
}

class QtMessageBoxes final : public plat::ui::MessageBoxProvider {
public:
    int Show(const plat::ui::MessageBoxRequest& request) override
    {
        // The owner lookup touches widgets as well as the box does, so all of ShowHere runs on the
        // GUI thread.
        return OnGuiThread<int>([&] { return ShowHere(request); });
    }

private:
    static int ShowHere(const plat::ui::MessageBoxRequest& request)
    {
        QMessageBox box(OwnerWindow(request.owner));
        box.setWindowTitle(DialogTitle(request.title));
        QString text = ToQString(request.text);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        box.setText(text);
        switch (request.Icon()) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
        }
        // Ties Qt's button to the Win32 answer the caller expects. The order in the list counts:
        // the first entry becomes the default button and, where closing is allowed, the last
        // becomes the escape button.
        struct Choice {
            QMessageBox::StandardButton button;
            int answer;
        };
        std::vector<Choice> choices;
        switch (request.Buttons()) {
        case MB_OKCANCEL: choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
        case MB_ABORTRETRYIGNORE:
            choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
            break;
        case MB_YESNOCANCEL:
            choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
            break;
        case MB_YESNO: choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
        case MB_RETRYCANCEL: choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
        // MB_OK has no case of its own and lands here, together with any button set not listed.
        default: choices = {{QMessageBox::Ok, IDOK}}; break;
        }
        QMessageBox::StandardButtons buttons;
        for (const Choice& choice : choices) buttons |= choice.button;
        box.setStandardButtons(buttons);
        // Enter takes the first button, as DefaultAnswer says.
        box.setDefaultButton(choices.front().button);
        // Closing the box answers Cancel where there is one, else the only button's answer.
        const bool cancellable = request.Buttons() == MB_OKCANCEL || request.Buttons() == MB_YESNOCANCEL ||
                                 request.Buttons() == MB_RETRYCANCEL || request.Buttons() == MB_OK;
        // For MB_YESNO and MB_ABORTRETRYIGNORE no escape button is named, which leaves the choice
        // to Qt's own detection.
        if (cancellable) box.setEscapeButton(choices.back().button);
        // This runs a nested event loop, so other handlers on the GUI thread can run before the
        // answer is known.
        box.exec();
        QAbstractButton* clicked = box.clickedButton();
        for (const Choice& choice : choices)
            if (clicked != nullptr && clicked == box.button(choice.button)) return choice.answer;
        // Reached when no listed button was clicked. MB_OK counts as cancellable above, so it must
        // be tested first, or a closed box would answer IDCANCEL although it offers no Cancel.
        if (request.Buttons() == MB_OK) return IDOK;
        return cancellable ? IDCANCEL : plat::ui::DefaultAnswer(request.type);
    }
};

// "Texts (*.txt)" from the model's filter pairs; a pattern list "a;b" becomes "a b".
QString FilterText(const plat::ui::FileFilter& filter)
{
    QString patterns = ToQString(filter.pattern);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return ToQString(filter.description) + QLatin1String(" (") + patterns + QLatin1Char(')');
}

class QtFileDialogs final : public plat::ui::FileDialogProvider {
public:
    std::optional<std::u16string> Show(const plat::ui::FileDialogRequest& request) override
    {
        return OnGuiThread<std::optional<std::u16string>>([&] { return ShowHere(request); });
    }

private:
    static std::optional<std::u16string> ShowHere(const plat::ui::FileDialogRequest& request)
    {
        const bool save = request.kind == plat::ui::FileDialogKind::Save;
        QFileDialog dialog(OwnerWindow(request.owner));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Saving may name a file that does not exist yet; opening accepts only one that does.
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        QStringList filters;
        for (const auto& filter : request.filters) filters.append(FilterText(filter));
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            // The model counts filters from 1, so 2 selects filters[1]. Zero or less selects the
            // first, and an index past the end selects nothing, leaving Qt's initial choice.
            const qsizetype index = request.filterIndex >= 1 ? static_cast<qsizetype>(request.filterIndex) - 1 : 0;
            if (index < filters.size()) dialog.selectNameFilter(filters[index]);
        }
        QString proposed = ToQString(request.fileName);
        // Only forward slashes separate directories for QFileInfo on every platform; without this
        // a name with backslashes could be taken as one long file name.
        proposed.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!proposed.isEmpty()) {
            const QFileInfo info(proposed);
            // Only an absolute path whose directory exists moves the dialog. From
            // "reports/may.txt" just "may.txt" is proposed, in the directory the dialog already
            // shows.
            if (info.isAbsolute() && info.dir().exists()) dialog.setDirectory(info.dir());
            dialog.selectFile(info.fileName());
        }
        // An empty optional tells the caller that nothing was chosen.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return FromQString(QDir::toNativeSeparators(dialog.selectedFiles().front()));
    }
};

// The source and the directories together decide what g_pictures holds, so a change to either must
// clear that cache.
PictureSource g_pictureSource;
QStringList g_pictureDirectories;
// Pictures by name, found or not: a page that repaints its logo on every tick reads no file.
QHash<QString, QPixmap> g_pictures;

} // namespace

void InstallProviders()
{
    // Nothing here needs the QApplication yet; it is looked up when a dialog is requested.
    plat::ui::SetMessageBoxProvider(std::make_shared<QtMessageBoxes>());
    plat::ui::SetFileDialogProvider(std::make_shared<QtFileDialogs>());
}

void SetPictureSource(PictureSource source)
{
    g_pictureSource = std::move(source);
    // Remembered misses must go as well, or the new source would not be asked for them. An empty
    // source is allowed and leaves only the directories.
    g_pictures.clear();
}

void AddPictureDirectory(const QString& directory)
{
    // Adding a directory again keeps its place in the search order and the cached pictures.
    if (g_pictureDirectories.contains(directory)) return;
    g_pictureDirectories.append(directory);
    g_pictures.clear();
}

QPixmap FindPicture(const QString& name)
{
    if (name.isEmpty()) return {};
    const auto known = g_pictures.constFind(name);
    // The hit may be a null pixmap, which records that the name was not found.
    if (known != g_pictures.constEnd()) return *known;
    // The source comes before the directories and receives the name as it is, even one with
    // slashes; the check below limits only the file lookup.
    QPixmap picture = g_pictureSource ? g_pictureSource(name) : QPixmap();
    // A name is a resource name, never a path: nothing outside the directories is read.
    const bool plainName =
        !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.startsWith(QLatin1Char('.'));
    for (const QString& directory : g_pictureDirectories) {
        // The first directory that yields a picture ends the search. A file that exists but cannot
        // be decoded leaves the pixmap null, so the next directory is tried.
        if (!picture.isNull() || !plainName) break;
        const QString path = QDir(directory).filePath(name + QLatin1String(".png"));
        if (QFileInfo::exists(path)) picture = QPixmap(path);
    }
    // A miss is stored too, so a file that appears later is not seen until the source is set again
    // or a new directory is added.
    g_pictures.insert(name, picture);
    return picture;
}

} // namespace plat::uiview
