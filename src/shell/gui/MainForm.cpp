/*
 * Drives a page-by-page wizard for vCard file tasks and cloud contact tasks. Next and Back move
 * between pages and skip pages marked disabled. Before Next moves on, the handler for the current
 * page checks and prepares the state the next page needs. Finish collects the controls into
 * TaskInputs and runs the task on the window's thread through GuiTaskHost, which reads the Cancel
 * flag. Form values and the window position are restored once on the first show and stored once on
 * close, through aXMLStorage. The Browse buttons pick files, folders or contact-store folders
 * depending on the chosen task.
 */
#include "shell/gui/MainForm.h"

#include "outlook/ContactStore.h"
#include "platform/Errors.h"
#include "platform/ShellOpen.h"
#include "platform/StandardFolders.h"
#include "shell/ErrorReport.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/UserFiles.h"
#include "shell/gui/AboutForm.h"
#include "shell/gui/CloudAccounts.h"
#include "shell/gui/FolderChooserDialog.h"
#include "shell/gui/Guarded.h"
#include "shell/gui/GuiTaskHost.h"
#include "shell/gui/Widgets.h"
#include "tasks/ImportExport.h"
#include "tasks/TaskRunner.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>

namespace mrby {
namespace {

const QString kPleaseSpecify = QStringLiteral("Please specify conversion folders.");

// The separator that ends a folder name in the edits; users type native paths.
QChar folderSeparator() {
    return QDir::separator();
}

// Windows accepts both slash kinds; other platforms accept only '/'.
bool endsWithSeparator(const QString& path) {
    if (path.isEmpty()) return false;
    const QChar last = path.back();
#ifdef Q_OS_WIN
    return last == QLatin1Char('\\') || last == QLatin1Char('/');
#else
    return last == QLatin1Char('/');
#endif
}

QString withSeparator(const QString& folder) {
    return endsWithSeparator(folder) ? folder : folder + folderSeparator();
}

// The folder part of a file path, up to and including its last separator (or drive colon).
QString folderPart(const QString& path) {
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    cut = qMax(cut, path.lastIndexOf(QLatin1Char('\\')));
    cut = qMax(cut, path.lastIndexOf(QLatin1Char(':')));
#endif
    // For example, "C:\a\b.vcf" gives "C:\a\". With no separator, lastIndexOf returns -1 and the
    // result is empty, which makeFolder ignores.
    return path.left(cut + 1);
}

void makeFolder(const QString& folder) {
    if (folder.isEmpty() || QDir(folder).exists()) return;
    // mkpath creates any missing parents as well. On failure, the thrown FileError leaves
    // nextClicked's guarded body before showPage, so the wizard stays on the page.
    if (!QDir().mkpath(folder))
        throw FileError(
            QStringLiteral("Cannot create the folder \"%1\".").arg(QDir::toNativeSeparators(folder)));
}

QStringList memoLines(const QPlainTextEdit* memo) {
    QString text = memo->toPlainText();
    if (text.isEmpty()) return {};
    // One trailing newline is dropped, so "a\nb\n" gives ["a", "b"] rather than a final empty
    // line. This mirrors setMemo2Lines.
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}

void setIndexIfValid(QComboBox* box, int index) {
    // A stored index of -1, or one past the end, leaves the combo box unchanged.
    if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
}

} // namespace

// ---- Page flow ------------------------------------------------------------------------------------

void TMainForm::showPage(int page) {
    m_page = page;
    m_pages->setCurrentIndex(page);
    m_routeMap->setCurrent(page);
    // at() throws for a page outside the title and subtitle tables.
    m_titleLabel->setText(m_titles.at(size_t(page)));
    m_subtitleLabel->setText(m_subtitles.at(size_t(page)));
    updateButtons();
}

void TMainForm::setPageSubtitle(int page, const QString& text) {
    m_subtitles.at(size_t(page)) = text;
    if (page == m_page) m_subtitleLabel->setText(text);
}

void TMainForm::setPageEnabled(int page, bool enabled) {
    m_enabled.at(size_t(page)) = enabled;
    m_pages->widget(page)->setEnabled(enabled);
    m_routeMap->setPageEnabled(page, enabled);
}

void TMainForm::updateButtons() {
    // After a task has run, only Finish and Help stay, so Finish now closes the window.
    if (m_finished) {
        for (QPushButton* b : {m_back, m_next, m_cancel})
            b->hide();
        for (QPushButton* b : {m_finish, m_help}) {
            b->show();
            b->setEnabled(true);
        }
        return;
    }
    m_back->setVisible(m_page != kWelcome);
    m_next->setVisible(m_page != kFinish);
    m_finish->setVisible(m_page == kFinish);
    m_cancel->show();
    m_help->show();
    for (QPushButton* b : {m_back, m_next, m_finish, m_cancel, m_help})
        b->setEnabled(true);
}

void TMainForm::nextClicked() {
    guarded([this] {
        bool allow = true;
        switch (m_page) {
        case kWelcome:
            Page1NextButtonClick(allow);
            break;
        case kSelectTask:
            Page2NextButtonClick(allow);
            break;
        case kSelectFolders:
            Page3NextButtonClick(allow);
            break;
        default:
            break;
        }
        if (!allow) return;
        int next = m_page + 1;
        // Disabled pages are stepped over. If none remain ahead, the wizard stays where it is.
        while (next < kPageCount && !m_enabled.at(size_t(next)))
            ++next;
        if (next >= kPageCount) return;
        showPage(next);
        // The summary is rebuilt each time the last page is reached, so it reflects any changes
        // made after going Back.
        if (next == kFinish) Page5EnterPage();
    });
}

void TMainForm::backClicked() {
    guarded([this] {
        int previous = m_page - 1;
        // The loop stops at page 0, so the first page is reachable even if it is marked disabled.
        while (previous > 0 && !m_enabled.at(size_t(previous)))
            --previous;
        if (previous >= 0) showPage(previous);
    });
}

// ---- Page handlers --------------------------------------------------------------------------------

void TMainForm::Page1NextButtonClick(bool&) {
    const Provider provider = chosenProvider();
    if (provider == Provider::VCardFiles || provider == Provider::SplitCombine) {
        Tasks->show();
    } else if (provider == Provider::Google || provider == Provider::ICloud) {
        Tasks->hide();
        // Replacing in two steps turns an earlier rewrite to the other provider's name back as well.
        const bool google = provider == Provider::Google;
        const QString name = google ? QStringLiteral("Google") : QStringLiteral("iCloud");
        const QString other = google ? QStringLiteral("iCloud") : QStringLiteral("Google");
        for (int i = 0; i < CloudTasks->count(); ++i) {
            QString text = CloudTasks->itemText(i);
            text.replace(QStringLiteral("Google/iCloud"), name);
            // For example, with Google chosen, "Export to Google/iCloud" becomes "Export to
            // Google". Choosing iCloud later turns it into "Export to iCloud".
            text.replace(other, name);
            CloudTasks->setItemText(i, text);
        }
    }
    // Whether the Tasks list is shown decides which controls are visible: the cloud group combo or
    // the second file edit and its extras.
    const bool fileTasks = !Tasks->isHidden();
    for (QWidget* w :
         {static_cast<QWidget*>(CloudTasks), static_cast<QWidget*>(ComboBox1), static_cast<QWidget*>(Label1)})
        w->setVisible(!fileTasks);
    for (QWidget* w :
         {static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit2Label), static_cast<QWidget*>(Browse2),
          static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Memo1),
          static_cast<QWidget*>(Memo2), static_cast<QWidget*>(OneFileCheckBox)})
        w->setVisible(fileTasks);
}

void TMainForm::Page2NextButtonClick(bool& allow) {
    Up->hide();
    Down->hide();
    if (!Tasks->isHidden()) {
        struct Row {
            const char* text;
            const char* edit1;
            const char* edit2;
            bool reminder;
            int sheet; // 0 when page 4 is skipped
        };
        static const Row rows[] = {
            {"Select Outlook contact folder for vCards to be imported to.<p>Then select Windows folder with "
             "vCard "
             "files to import.",
             "Import vCards to Outlook contacts folder: ", "Windows folder with vCard files for import: ",
             true, 1},
            {"Select Outlook contact folder for export.<p>Then select Windows folder for vCards to be "
             "exported to.",
             "Export Outlook contacts folder: ", "Save vCard files to Windows folder: ", false, 2},
            {"Select folder with single vCard file to be splitted.<p>Then select folder to save splitted "
             "vCard "
             "files.",
             "Single vCard file: ", "Folder to save splitted vCard files: ", false, 0},
            {"Select folder with multiple vCard files to be combined.<p>Then select folder to save combined "
             "vCard "
             "file.",
             "Folder with multiple vCard files: ", "Combined vCard file: ", false, 0},
        };
        const FileTask task = chosenFileTask();
        if (task == FileTask::None) return;
        // The rows are indexed by ChoiceIndex, so their order must follow the FileTask choices.
        const Row& row = rows[ChoiceIndex(task)];
        Page2Text->setCaption(QString::fromLatin1(row.text));
        Edit1Label->setText(QString::fromLatin1(row.edit1));
        Edit2Label->setText(QString::fromLatin1(row.edit2));
        FolderSelectReminder->setVisible(row.reminder);
        // A sheet of 0 disables the options page, so Next goes from folders straight to the finish
        // page. Sheet 1 is the import tab and sheet 2 is the export tab.
        setPageEnabled(kOptions, row.sheet != 0);
        if (row.sheet != 0) PageControl->setCurrentWidget(row.sheet == 1 ? TabSheet1 : TabSheet2);
        return;
    }

    const bool isGoogle = chosenProvider() == Provider::Google;
    const QString p = isGoogle ? QStringLiteral("Google") : QStringLiteral("iCloud");
    // If the account cannot be connected, the wizard stays on this page.
    if (!ConnectCloudAccount(isGoogle)) {
        allow = false;
        return;
    }
    FolderSelectReminder->hide();
    setPageEnabled(kOptions, true);
    if (chosenCloudTask() == CloudTask::ToCloud) {
        Page2Text->setCaption(QStringLiteral("Select Outlook contact folder for export.<p>Then select ") + p +
                              QStringLiteral(" contact group to export to."));
        Edit1Label->setText(QStringLiteral("Export Outlook contacts folder: "));
        Label1->setText(QStringLiteral("Save Outlook contacts to ") + p + QStringLiteral(" contact group: "));
        PageControl->setCurrentWidget(TabSheet2);
        Down->show();
    } else if (chosenCloudTask() == CloudTask::FromCloud) {
        Page2Text->setCaption(QStringLiteral("Select Outlook contact folder to import to.<p>Then select ") +
                              p + QStringLiteral(" contact group to import from."));
        Edit1Label->setText(QStringLiteral("Import to Outlook contacts folder: "));
        Label1->setText(p + QStringLiteral(" contact group to import from: "));
        PageControl->setCurrentWidget(TabSheet1);
        Up->show();
    }
}

void TMainForm::Page3NextButtonClick(bool& allow) {
    if (!Tasks->isHidden()) {
        if (Edit1->text().isEmpty() || Edit2->text().isEmpty()) {
            showMessage(kPleaseSpecify);
            allow = false;
            return;
        }
        if (Edit1->text() == Edit2->text()) {
            showMessage(QStringLiteral("Source and target folders the same."));
            allow = false;
            return;
        }
        // For Combine, Edit2 holds a file name, so only its folder is created. For the other
        // tasks, Edit2 is a folder, which gets a trailing separator and is then created.
        if (chosenFileTask() == FileTask::Combine) {
            makeFolder(folderPart(Edit2->text()));
        } else {
            if (!endsWithSeparator(Edit2->text())) Edit2->setText(Edit2->text() + folderSeparator());
            makeFolder(Edit2->text());
        }
        return;
    }
    // Cloud tasks need a contacts folder and a selected contact group.
    if (Edit1->text().isEmpty() || ComboBox1->currentIndex() < 0) {
        showMessage(kPleaseSpecify);
        allow = false;
    }
}

void TMainForm::Page5EnterPage() {
    // The second line shows the contact group for cloud tasks and the second edit for file tasks.
    const QString c = Tasks->isHidden() ? Label1->text() : Edit2Label->text();
    const QString d = Tasks->isHidden() ? ComboBox1->currentText() : Edit2->text();
    Page5Text->setCaption(
        QStringLiteral("Click Finish to continue with conversion, or click Back if you want to "
                       "review or change any settings.<p>") +
        Edit1Label->text() + QStringLiteral("<b>") + htmlText(Edit1->text()) + QStringLiteral("</b><p>") + c +
        QStringLiteral("<b>") + htmlText(d) + QStringLiteral("</b>"));
}

void TMainForm::Page5FinishButtonClick() {
    if (m_running) return;
    // The buttons match this pattern only before a run: Back, Finish, Cancel and Help shown, Next
    // hidden. After a run, updateButtons hides Back and Cancel, so a second Finish closes the
    // window.
    const bool readyToRun = !m_back->isHidden() && !m_finish->isHidden() && !m_cancel->isHidden() &&
                            !m_help->isHidden() && m_next->isHidden();
    if (!readyToRun) {
        close();
        return;
    }
    m_back->setEnabled(false);
    m_finish->setEnabled(false);
    // Cancel stays enabled during the run. Because checkpoint lets events through, it can set
    // Cancel for the task to see.
    m_cancel->setEnabled(true);
    m_help->setEnabled(true);

    const TaskInputs inputs = taskInputs();
    Cancel = false;
    m_running = true;
    struct RunningFlag {
        bool& flag;
        ~RunningFlag() { flag = false; }
    } running{m_running};
    GuiTaskHost host(*this);
    const TaskOutcome outcome = RunTask(inputs, host, RSession.get(), cloudRunners());
    m_finished = true;
    updateButtons();
    if (outcome == TaskOutcome::FolderUnavailable) {
        // The stored folder is gone: the next start asks for one again.
        Edit1->clear();
        close();
    }
}

void TMainForm::WizardCancelButtonClick() {
    QMessageBox box(QMessageBox::Question, AppName, QStringLiteral("Do you really want to exit Wizard?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("CancelConfirmation"));
    // No is the default, so pressing Enter does not exit the wizard.
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return;
    // A running task sees this flag at its next checkpoint.
    Cancel = true;
    close();
}

void TMainForm::WizardHelpButtonClick() {
    OpenWebAddress(aXMLStorage->webAddress(WebAddress::MakerPage));
}

void TMainForm::TasksClick() {
    Edit1->clear();
    Edit2->clear();
}

// ---- Browse buttons -------------------------------------------------------------------------------

QString TMainForm::chooseFolder() {
    QString start = m_lastFolder;
    // The dialog starts in the folder chosen last, when there is one.
    if (start.isEmpty()) {
#ifdef Q_OS_WIN
        start = QStringLiteral("D:\\downloads");
#else
        start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
#endif
    }
    // A start folder that is gone would leave its name in the dialog's edit, to be refused on OK.
    if (!QDir(start).exists()) start = QDir::homePath();
    QFileDialog dialog(this, QString(), start);
    dialog.setObjectName(QStringLiteral("BrowseForFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    const QString folder = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    m_lastFolder = folder;
    // The remembered folder has no added separator, while the returned one always ends with one,
    // as Page3NextButtonClick and the Edit2 checks expect.
    return withSeparator(folder);
}

void TMainForm::OpenContactStore() {
    // Without a store the wizard still serves split and combine, so a failure only leaves RSession
    // empty; the log keeps the reason.
    guarded([this] {
        std::unique_ptr<IRDOSession> session =
            CreateSession(QDir(UserDataFolder()).filePath(QStringLiteral("contacts.sqlite")));
        session->LogOn();
        // OfficeVersion and RSession are set only after LogOn and the chooser setup succeed.
        session->SetFolderChooser(std::make_shared<DialogFolderChooser>(this));
        OfficeVersion = session->Version();
        RSession = std::move(session);
    });
}

void TMainForm::Browse1Click() {
    // The cloud tasks pick their contacts folder as the import does.
    const FileTask task = Tasks->isHidden() ? FileTask::Import : chosenFileTask();
    if (task == FileTask::Import || task == FileTask::Export) {
        if (!RSession) {
            showMessage(QStringLiteral(
                "The contact store could not be opened, so no contacts folder can be chosen."));
            return;
        }
        const std::shared_ptr<IRDOFolder> folder = RSession->PickFolder();
        if (!folder) return;
        Edit1->setText(folder->FolderPath());
        // The IDs are kept in settings, and taskInputs reads them back for the run.
        aXMLStorage->writeString(kFormPath, QStringLiteral("FolderEntryID"), folder->EntryID());
        aXMLStorage->writeString(kFormPath, QStringLiteral("FolderStoreID"), folder->StoreID());
    } else if (task == FileTask::Split) {
        QFileDialog dialog(this, QString(), DesktopFolder(), QStringLiteral("vCard files (*.vcf)"));
        dialog.setObjectName(QStringLiteral("OpenDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            Edit1->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
    } else if (task == FileTask::Combine) {
        const QString folder = chooseFolder();
        if (!folder.isEmpty()) Edit1->setText(folder);
    }
}

void TMainForm::Browse2Click() {
    const FileTask task = chosenFileTask();
    if (task == FileTask::Import || task == FileTask::Export || task == FileTask::Split) {
        const QString folder = chooseFolder();
        if (!folder.isEmpty()) Edit2->setText(folder);
    } else if (task == FileTask::Combine) {
        QFileDialog dialog(this, QString(), DesktopFolder(), QStringLiteral("vCard files (*.vcf)"));
        dialog.setObjectName(QStringLiteral("SaveDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        QString name = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
        // A name typed with its extension must not become "name.vcf.vcf".
        if (!name.endsWith(QStringLiteral(".vcf"), Qt::CaseInsensitive)) name += QStringLiteral(".vcf");
        Edit2->setText(name);
    }
}

// ---- Export options -------------------------------------------------------------------------------

void TMainForm::TimeLimitCheckBoxClick() {
    const bool on = TimeLimitCheckBox->isChecked();
    FromDate->setEnabled(on);
    ToDate->setEnabled(on);
    EditFilterButton->setEnabled(on);
}

void TMainForm::FromDateChange() {
    // Changing a date drops the edited filter, so the next edit rebuilds it from the dates.
    SFilter.clear();
}

void TMainForm::EditFilterButtonClick() {
    if (SFilter.isEmpty()) {
        SFilter = ExportDateFilter(FromDate->dateTime().date(), ToDate->dateTime().date());
    }
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("EditFilterDialog"));
    dialog.setWindowTitle(QStringLiteral("Edit Filter"));
    dialog.setLabelText(QStringLiteral("Edit export filter"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(SFilter);
    if (dialog.exec() == QDialog::Accepted) SFilter = dialog.textValue();
    // The filter is written even when the dialog is cancelled, which keeps the default built from
    // the dates.
    aXMLStorage->writeString(kFormPath, QStringLiteral("SQLFilter"), SFilter);
}

// ---- Menu -----------------------------------------------------------------------------------------

void TMainForm::WebClick() {
    OpenWebAddress(aXMLStorage->webAddress(WebAddress::ProductPage));
}

void TMainForm::HelpClick() {
    OpenWebAddress(aXMLStorage->webAddress(WebAddress::HelpPage));
}

void TMainForm::SendErrorReportClick() {
    const QString notSent =
        SendErrorReport(aXMLStorage->webAddress(WebAddress::SupportEmail), GetProgramVersion(), OfficeVersion,
                        aLogFile->fileName(), aXMLStorage->fileName());
    if (!notSent.isEmpty()) showMessage(notSent);
}

void TMainForm::AboutClick() {
    // The About form is built once, parented to the main window, and shown again on later clicks.
    if (!m_about) {
        TAboutForm::Contents contents;
        contents.appName = AppName;
        contents.version = GetProgramVersion();
        contents.productAddress = aXMLStorage->webAddress(WebAddress::ProductPage);
        contents.jvclAddress = aXMLStorage->webAddress(WebAddress::JvclPage);
        contents.sendErrorReport = [this] { SendErrorReportClick(); };
        m_about = new TAboutForm(contents, this);
    }
    m_about->exec();
}

void TMainForm::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppName, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("Message"));
    box.exec();
}

// ---- Values ---------------------------------------------------------------------------------------

Provider TMainForm::chosenProvider() const {
    return ChoiceFromIndex<Provider>(Providers->itemIndex());
}

FileTask TMainForm::chosenFileTask() const {
    return ChoiceFromIndex<FileTask>(Tasks->itemIndex());
}

CloudTask TMainForm::chosenCloudTask() const {
    return ChoiceFromIndex<CloudTask>(CloudTasks->itemIndex());
}

void TMainForm::setMemo2Lines(const QStringList& lines) {
    // Each line ends with a newline, so ["a", "b"] becomes "a\nb\n". memoLines reverses this.
    Memo2->setPlainText(lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

// Holds the values passed to StoreFormValues and RestoreFormValues. taskInputs adds the rest that
// a run needs.
TaskInputs TMainForm::storedValuesFromControls() const {
    TaskInputs v;
    v.Tasks = chosenFileTask();
    v.Edit1 = Edit1->text();
    v.Edit2 = Edit2->text();
    v.ImportOptions = ChoiceFromIndex<DuplicatesMode>(ImportOptions->itemIndex());
    v.TimeLimitCheckBox = TimeLimitCheckBox->isChecked();
    v.OneFileCheckBox = OneFileCheckBox->isChecked();
    v.FromDate = FromDate->dateTime();
    v.ToDate = ToDate->dateTime();
    v.EncodingExp = EncodingExp->currentIndex();
    v.EncodingImp = EncodingImp->currentIndex();
    return v;
}

TaskInputs TMainForm::taskInputs() const {
    TaskInputs v = storedValuesFromControls();
    v.Providers = chosenProvider();
    v.CloudTasks = chosenCloudTask();
    v.ComboBox1 = ComboBox1->currentText();
    v.CheckBox1 = CheckBox1->isChecked();
    v.Memo1 = memoLines(Memo1);
    v.Memo2 = memoLines(Memo2);
    v.SFilter = SFilter;
    v.FolderEntryID = aXMLStorage->readString(kFormPath, QStringLiteral("FolderEntryID"));
    v.FolderStoreID = aXMLStorage->readString(kFormPath, QStringLiteral("FolderStoreID"));
    return v;
}

void TMainForm::applyStoredValues(const TaskInputs& v) {
    Tasks->setItemIndex(ChoiceIndex(v.Tasks)); // may empty the edits, so they come after it
    Edit1->setText(v.Edit1);
    Edit2->setText(v.Edit2);
    ImportOptions->setItemIndex(ChoiceIndex(v.ImportOptions));
    TimeLimitCheckBox->setChecked(v.TimeLimitCheckBox);
    // The enabled state of the date edits and filter button must follow the restored check box.
    TimeLimitCheckBoxClick();
    OneFileCheckBox->setChecked(v.OneFileCheckBox);
    if (v.FromDate.isValid()) FromDate->setDate(v.FromDate.date());
    if (v.ToDate.isValid()) ToDate->setDate(v.ToDate.date());
    setIndexIfValid(EncodingExp, v.EncodingExp);
    setIndexIfValid(EncodingImp, v.EncodingImp);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Restoring happens on the first show only. m_restored also lets storeValuesOnce store values
    // later.
    if (m_restored) return;
    m_restored = true;
    guarded([this] {
        TaskInputs values = storedValuesFromControls();
        // The controls' current values are handed in as the starting point, and whatever
        // RestoreFormValues leaves in values is applied to the controls.
        aXMLStorage->RestoreFormValues(values);
        applyStoredValues(values);
        restorePlacement();
    });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A task still running stops at its next checkpoint instead of going on behind a closed window.
    if (m_running) Cancel = true;
    // Values are stored before the window closes. Repeated close events store them only once.
    storeValuesOnce();
    event->accept();
}

void TMainForm::restorePlacement() {
    const std::optional<WindowPlacement> placement = aXMLStorage->readPlacement();
    if (!placement) return;
    // The window keeps its fixed size; only a place that still shows its title bar on a screen is used.
    const QPoint topLeft(placement->left, placement->top);
    const QRect titleBar(topLeft, QSize(frameGeometry().width(), 30));
    for (const QScreen* screen : QGuiApplication::screens()) {
        // A 30-pixel strip of the window's width stands for the title bar. For example, a saved
        // left of -2000 with one screen spanning 0..1920 matches no screen, so the window stays
        // where it is.
        if (screen->availableGeometry().intersects(titleBar)) {
            move(topLeft);
            return;
        }
    }
}

void TMainForm::storeValuesOnce() {
    // Nothing is stored before a restore, so defaults never overwrite saved values when the window
    // was never shown.
    if (m_stored || !m_restored) return;
    m_stored = true;
    guarded([this] {
        aXMLStorage->StoreFormValues(storedValuesFromControls());
        const QRect frame = frameGeometry();
        aXMLStorage->writePlacement({frame.left(), frame.top(), frame.width(), frame.height(), false});
    });
}

} // namespace mrby
