#pragma once

#include "tasks/TaskInputs.h"
#include "tasks/TaskRunner.h"

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace mrby {

class IRDOSession;
class LinkLabel;
class LogFile;
class RadioList;
class Settings;
class RouteMap;
class TAboutForm;
class TLogin;
class CloudAccounts;
struct GroupList;

// The main window: a five-page wizard. Page 1 picks the contacts provider, page 2 the task, page 3
// the two places, page 4 the options; Finish on page 5 runs one task and shows its result.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    static constexpr int kPageCount = 5;
    int currentPage() const { return m_page; }
    QString pageTitle(int page) const { return m_titles.at(size_t(page)); }
    QString pageSubtitle(int page) const { return m_subtitles.at(size_t(page)); }
    void setPageSubtitle(int page, const QString& text);
    bool taskRunning() const { return m_running; }

    // The controls' values as the task runners read them.
    TaskInputs taskInputs() const;
    // Puts stored values into the controls, in the order that lets the stored edit texts win over the
    // emptying that a change of task causes.
    void applyStoredValues(const TaskInputs& values);
    TaskInputs storedValuesFromControls() const;

    // Set by the Cancel button once the user confirms (or by closing the window); a running task reads
    // it at each checkpoint.
    bool Cancel = false;
    // The contact store's session; empty when it could not be opened at start-up.
    std::unique_ptr<IRDOSession> RSession;
    // The export filter as last edited; emptied when a date changes.
    QString SFilter;
    QStringList GroupIDs;
    QString OfficeVersion;

    // The settings file and the exception log of this window (config.xml and error.log).
    Settings& settings() const { return *aXMLStorage; }
    LogFile& logFile() const { return *aLogFile; }
    // Hands the error report to the mail program; says where the files are when there is none.
    void SendErrorReportClick();

    // The replacement texts as the import used them (padded to one per text to find).
    void setMemo2Lines(const QStringList& lines);

    // The cloud accounts the wizard signs in to; without them the cloud providers say they are not
    // available. Set before page 2 is left.
    void setCloudAccounts(std::unique_ptr<CloudAccounts> accounts);
    CloudAccounts* cloudAccounts() const { return m_cloud.get(); }
    // The iCloud sign-in dialog, made once so that it keeps what was typed.
    TLogin* loginDialog() const { return m_login; }
    // True while a network call runs on a worker thread and the window waits for it.
    bool waitingForNetwork() const { return m_waiting; }

    QProgressBar* progressBar() const { return ProgressBar; }
    LinkLabel* page5Text() const { return Page5Text; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum Page { kWelcome, kSelectTask, kSelectFolders, kOptions, kFinish };

    QWidget* buildPage1();
    QWidget* buildPage2();
    QWidget* buildPage3();
    QWidget* buildPage4();
    QWidget* buildPage5();
    QWidget* buildHeader();
    QWidget* buildButtonBar();
    void buildMenu();

    Provider chosenProvider() const;
    FileTask chosenFileTask() const;
    CloudTask chosenCloudTask() const;

    void showPage(int page);
    void setPageEnabled(int page, bool enabled);
    void updateButtons();
    void nextClicked();
    void backClicked();

    void Page1NextButtonClick(bool& allow);
    void Page2NextButtonClick(bool& allow);
    void Page3NextButtonClick(bool& allow);
    void Page5EnterPage();
    void Page5FinishButtonClick();
    void WizardCancelButtonClick();
    void WizardHelpButtonClick();
    void TasksClick();
    void Browse1Click();
    void Browse2Click();
    void FromDateChange();
    void EditFilterButtonClick();
    void TimeLimitCheckBoxClick();
    void WebClick();
    void HelpClick();
    void AboutClick();

    // The sign-in of a cloud provider before its pages can be filled; false stops the move.
    bool ConnectCloudAccount(bool isGoogle);
    void ConnectGoogleAccount();
    void DoContactsAuth();
    void FillICloudGroups();
    void GetEContacts();
    void GContactsReceivedAccessToken();
    void storeUserEmail(const QString& email);
    void showGroupList(const GroupList& list);
    // Runs `work` on a worker thread; the window stays alive (input to the wizard's buttons is held
    // back) until it ends. An error of `work` is thrown here again as an Error with its text.
    void runInWorker(const std::function<void()>& work);
    CloudRunners cloudRunners();
    void OpenContactStore();
    void showMessage(const QString& text);
    QString chooseFolder();
    void storeValuesOnce();
    void restorePlacement();

    // Pages and their frame.
    QStackedWidget* m_pages = nullptr;
    RouteMap* m_routeMap = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_subtitleLabel = nullptr;
    std::array<QString, kPageCount> m_titles;
    std::array<QString, kPageCount> m_subtitles;
    std::array<bool, kPageCount> m_enabled{true, true, true, true, true};
    int m_page = 0;

    QPushButton* m_back = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_finish = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_help = nullptr;

    // The controls, named as the task runners know them.
    LinkLabel* Page1Text = nullptr;
    RadioList* Providers = nullptr;
    RadioList* Tasks = nullptr;
    RadioList* CloudTasks = nullptr;
    LinkLabel* Page2Text = nullptr;
    QLabel* Edit1Label = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Browse1 = nullptr;
    QLabel* Edit2Label = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Browse2 = nullptr;
    QLabel* Label1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLabel* Up = nullptr;
    QLabel* Down = nullptr;
    LinkLabel* FolderSelectReminder = nullptr;
    QStackedWidget* PageControl = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    RadioList* ImportOptions = nullptr;
    QComboBox* EncodingImp = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QLabel* Label2 = nullptr;
    QCheckBox* TimeLimitCheckBox = nullptr;
    QDateTimeEdit* FromDate = nullptr;
    QDateTimeEdit* ToDate = nullptr;
    QPushButton* EditFilterButton = nullptr;
    QCheckBox* OneFileCheckBox = nullptr;
    QComboBox* EncodingExp = nullptr;
    LinkLabel* Page5Text = nullptr;
    QProgressBar* ProgressBar = nullptr;

    std::unique_ptr<Settings> aXMLStorage;
    std::unique_ptr<LogFile> aLogFile;
    TAboutForm* m_about = nullptr;
    TLogin* m_login = nullptr;
    std::unique_ptr<CloudAccounts> m_cloud;
    bool m_waiting = false;
    bool m_tokenPending = false; // a Google token arrived while the accounts were busy
    QString m_lastFolder;        // where the folder dialog opens next, within one run
    bool m_restored = false;
    bool m_stored = false;
    bool m_running = false;
    bool m_finished = false; // a task has run; Finish now only closes the window
};

} // namespace mrby
