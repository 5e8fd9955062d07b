// The frame as a window: the project tree (the DTM, its IO-Link channel and the device DTM placed
// below it), the functions the DTM reports, and for each opened function the control the DTM
// names, shown in a tab. Going online and offline is the device DTM's connect and disconnect;
// the DTM's state, the device DTM's connection and what the DTM tells the frame show in the
// status bar and the frame's log.
//
// The window's thread is the frame's apartment: the DTM and its controls live on it and its queue
// is served inside Qt's event loop. The road's longer steps (start-up, connect, release) run on a
// worker thread that calls into the apartment, so the window keeps answering while they wait.
//
// While a control's request waits for the master, the thread serves the window in its host loop
// (hostloop.h): what the window does then of itself (the DTM's calls to the frame, a step's end,
// a close asked for) waits until the request has ended (plat::RunOutsideHostWaits), so that no
// control is opened or closed, and nothing asks the DTM, inside a request of a control. A close
// ends that wait at once (plat::GiveUpHostWaits): the request is given up, not waited for.
#pragma once
#include <QtWidgets/QMainWindow>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "CFrameRoad.h"

class QLabel;
class QTimer;
class QListWidget;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;
class QAction;
class QScrollArea;
namespace plat::ui {
class Control;
}

class CFrameWindow : public QMainWindow {
    Q_OBJECT
public:
    // `options.apartmentOnCallingThread` is set here: construct on the GUI thread.
    explicit CFrameWindow(FrameOptions options, QWidget* parent = nullptr);
    ~CFrameWindow() override;

    // Starts the DTM as the road does up to SetCommunication, then lists its functions; `started`
    // runs on the GUI thread when that has finished, well or not.
    void Start(std::function<void()> started = {});
    // Whether the start-up has finished, and its failure ("" when it succeeded).
    bool Started() const { return m_started; }
    const std::string& Failure() const { return m_failure; }

    const std::vector<DtmFunction>& Functions() const { return m_functions; }
    // Opens the function's control in a new tab (or shows the tab it has); false with the reason
    // in Failure() when the DTM or the control refused.
    bool OpenFunction(const DtmFunction& function);
    // The function whose name or label is `name`, ignoring case.
    const DtmFunction* FindFunction(const std::string& name) const;

    // The open controls: the model control of a tab and its view.
    int OpenCount() const;
    plat::ui::Control* ControlOf(int tab) const;
    QWidget* ViewOf(int tab) const;
    QTabWidget* Tabs() const { return m_tabs; }
    QListWidget* FunctionList() const { return m_functionList; }
    QTreeWidget* ProjectTree() const { return m_project; }
    QAction* OnlineAction() const { return m_online; }
    QAction* OfflineAction() const { return m_offline; }
    QLabel* StateLabel() const { return m_stateLabel; }
    QLabel* DeviceLabel() const { return m_deviceLabel; }
    QLabel* MasterLabel() const { return m_masterLabel; }
    QString LogText() const;
    // Whether a connect, disconnect or release is under way.
    bool Busy() const { return m_busy; }
    bool DeviceConnected() const { return m_connected; }
    // Whether everything was released after the window was asked to close.
    bool ShutDown() const { return m_shutDown; }

    // Closes the tab's control the way a frame does: PrepareToRelease, then let go.
    void CloseTab(int tab);
    void GoOnline();
    void GoOffline();
    // Hands the user's language to the DTM as a frame does (IDtm::SetLanguage); the open controls
    // follow on their next round, the functions' labels at once. Before the DTM runs, it is handed
    // over at start-up. A language the DTM refuses leaves the menu at the one its pages speak; one
    // refused while the device DTM is online is handed over when it goes offline.
    void SetLanguage(LONG languageId);
    LONG Language() const { return m_language; }
    QAction* LanguageAction(LONG languageId) const;
    // Releases the controls and the DTM; `done` runs on the GUI thread once everything is gone.
    void Shutdown(std::function<void()> done = {});

    CFrameRoad& Road() { return *m_road; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void SpeakInDialogs(LONG languageId);

    struct OpenControl {
        DtmFunction function;
        std::u16string invokeId;
        CComPtr<IDtmActiveXControl> control;
        plat::ui::Control* model = nullptr;
        QScrollArea* page = nullptr;
        QWidget* view = nullptr;
    };

    void BuildProjectTree();
    // Asks the DTM for its functions again and lists them.
    void ReadFunctions();
    void ShowFunctions();
    // Runs `work` on the worker thread; `then` gets its failure ("" for none) on the GUI thread.
    void RunInBackground(const QString& what, std::function<void()> work, std::function<void(std::string)> then);
    // A step has ended (on the GUI thread, outside a host-loop wait).
    void EndStep(const std::string& failure, const std::function<void(std::string)>& then);
    void OnFrameCall(const FrameCall& call);
    void CloseInvokeId(const std::u16string& invokeId);
    void AppendLog(const QString& text);
    void ShowMaster(const std::u16string& name);
    // The main control stores the next master when the one in use is unplugged, and tells the
    // frame nothing: the master is looked up again while the window is idle.
    void RefreshMaster();
    void UpdateActions();
    void ReleaseControls();
    int TabOf(const OpenControl& open) const;

    class LogBuffer;
    std::unique_ptr<LogBuffer> m_logBuffer;
    std::unique_ptr<std::ostream> m_logStream;
    std::unique_ptr<CFrameRoad> m_road;
    std::thread m_worker;
    bool m_busy = false;
    std::function<void()> m_pendingShutdown;
    bool m_started = false;
    bool m_communicationSet = false;
    bool m_connected = false;
    bool m_shuttingDown = false;
    bool m_shutDown = false;
    std::string m_failure;
    std::vector<DtmFunction> m_functions;
    std::vector<std::unique_ptr<OpenControl>> m_open;
    std::u16string m_masterName;
    bool m_appendingLog = false;
    bool m_logScrolledBack = false;

    QTreeWidget* m_project = nullptr;
    QListWidget* m_functionList = nullptr;
    QTabWidget* m_tabs = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QLabel* m_stateLabel = nullptr;
    // The DTM's last error message, until its next frame call: why it goes offline.
    QString m_dtmReport;
    QLabel* m_deviceLabel = nullptr;
    QLabel* m_masterLabel = nullptr;
    QTimer* m_masterRefresh = nullptr;
    QAction* m_online = nullptr;
    QAction* m_offline = nullptr;
    QAction* m_open_ = nullptr;
    QAction* m_german = nullptr;
    QAction* m_english = nullptr;
    // The language the DTM and its pages speak (before the start: the one handed over at start-up).
    LONG m_language = kLanguageEnglish;
    bool m_languagePending = false;
    // The user's choice that the DTM refused while the device DTM was online: handed over when it
    // goes offline.
    std::optional<LONG> m_languageWhenOffline;
};
