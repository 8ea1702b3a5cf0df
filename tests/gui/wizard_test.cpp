// The wizard's pages: texts, page flow, visibility rules, the checks on leaving page 3, the export
// filter editor, the Cancel confirmation and the About box.

#include "GuiDriver.h"
#include "TemporaryHome.h"
#include "outlook/ContactStore.h"
#include "platform/TextCodec.h"
#include "shell/Settings.h"
#include "shell/UserFiles.h"
#include "shell/gui/AboutForm.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <memory>

using namespace mrby;
using namespace mrby::testing;

namespace {

const QString kPage5Intro = QStringLiteral("Click Finish to continue with conversion, or click Back if you "
                                           "want to review or change any settings.<p>");

// Returns the short names of the five wizard buttons whose own hidden flag is clear, in the fixed
// order Back, Next, Finish, Cancel, Help, so callers compare against lists in that order. isHidden
// is used instead of isVisible, so the result reflects what the form set on each button rather
// than whether the window happens to be shown.
QStringList visibleButtons(QWidget* form) {
    QStringList out;
    for (const char* name : {"BackButton", "NextButton", "FinishButton", "CancelButton", "HelpButton"}) {
        auto* b = find<QPushButton>(form, QString::fromLatin1(name));
        // chopped(6) removes the trailing "Button" (six characters), so "NextButton" becomes
        // "Next".
        if (!b->isHidden()) out << QString::fromLatin1(name).chopped(6);
    }
    return out;
}

// Reads the label's caption, the text the form assigned before any link rendering, so comparisons
// see plain markup such as "<b>" and "<p>" rather than generated anchors.
QString caption(QWidget* form, const QString& name) {
    return find<LinkLabel>(form, name)->caption();
}

// Clears the edit, then types the text key by key, so the form sees ordinary user input. An empty
// text only clears, because keyClicks is skipped for it.
void setText(QWidget* form, const QString& edit, const QString& text) {
    auto* e = find<QLineEdit>(form, edit);
    e->clear();
    if (!text.isEmpty()) QTest::keyClicks(e, text);
}

// Clicks Next and answers a message box if one opens; returns its text (empty when none opened).
QString nextAndMessage(QWidget* form) {
    // Stays empty when no dialog opens or when the dialog that opens is not a message box. Every
    // window handed to the callback is closed either way, so the test never blocks on it.
    QString text;
    DialogAnswer answer([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) text = box->text();
        w->close();
    });
    // The answer is set up before the click, so a dialog opened during the click is already
    // covered by it.
    click(form, QStringLiteral("NextButton"));
    return text;
}

} // namespace

// Each test function gets its own temporary home and a freshly shown main form: QtTest calls init
// before and cleanup after every test function and every data row. Page numbers in the checks are
// zero-based: currentPage() 2 is the third page and 4 is the Finish page.
class WizardTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TemporaryHome> m_home;
    // Declared after m_home, so even without cleanup the form is destroyed before the home it was
    // created in.
    std::unique_ptr<TMainForm> m_form;

    TMainForm* form() { return m_form.get(); }
    // Builds a path inside the temporary home. It is only valid between init and cleanup, while
    // m_home exists.
    QString tmp(const QString& name = {}) const { return m_home->path(name); }
    // Takes the wizard from the start to page index 2 by choosing a provider, then a task. If the
    // flow stops earlier, the QCOMPARE marks the test failed and returns from this helper only, so
    // the calling test continues from the wrong page.
    void goToPage3(int provider, int task) {
        chooseItem(form(), QStringLiteral("Providers"), provider);
        click(form(), QStringLiteral("NextButton"));
        chooseItem(form(), QStringLiteral("Tasks"), task);
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 2);
    }

private Q_SLOTS:
    void init() {
        // A new user for every test: no settings, no logs from the one before.
        m_home = std::make_unique<test::TemporaryHome>();
        // Created only after the new home exists, so the form starts out against the empty home
        // rather than the previous test's one.
        m_form = std::make_unique<TMainForm>();
        m_form->show();
        // Waits until the window is actually exposed, so later clicks and isVisible checks act on
        // a mapped window. The test fails here if that does not happen in time.
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    // Tears down in the reverse order of init: the form goes first, while the home it used still
    // exists.
    void cleanup() {
        m_form.reset();
        m_home.reset();
    }

    // Checks the texts and default states of the untouched wizard on its first page.
    void windowTextsAndDefaults() {
        QCOMPARE(form()->windowTitle(), QStringLiteral("Import, export, split or combine vCards"));
        // The central widget has a fixed size, so any layout change that resizes it fails here.
        QCOMPARE(form()->centralWidget()->size(), QSize(632, 362));
        QCOMPARE(find<QPushButton>(form(), QStringLiteral("BackButton"))->text(), QStringLiteral("< &Back"));
        QCOMPARE(find<QPushButton>(form(), QStringLiteral("NextButton"))->text(), QStringLiteral("&Next >"));
        QCOMPARE(find<QPushButton>(form(), QStringLiteral("FinishButton"))->text(),
                 QStringLiteral("&Finish"));
        QCOMPARE(find<QPushButton>(form(), QStringLiteral("CancelButton"))->text(), QStringLiteral("Cancel"));
        QCOMPARE(find<QPushButton>(form(), QStringLiteral("HelpButton"))->text(),
                 QStringLiteral("&Get More Add-ins"));

        QStringList menu;
        // Separators are recorded as "-" so the expected list shows where they sit between the
        // actions.
        for (QAction* a : find<QMenu>(form(), QStringLiteral("HelpMenu"))->actions())
            menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(menu, (QStringList{"Marrowby on the Web", "Help", "-", "Send Error Report...", "About..."}));
        QCOMPARE(find<QMenu>(form(), QStringLiteral("HelpMenu"))->title(), QStringLiteral("Help"));

        QStringList titles, subtitles;
        // The expected lists have five entries, so this loop also pins kPageCount to five pages.
        for (int i = 0; i < TMainForm::kPageCount; ++i) {
            titles << form()->pageTitle(i);
            subtitles << form()->pageSubtitle(i);
        }
        QCOMPARE(titles,
                 (QStringList{"Welcome", "Select Task", "Select Folders", "Additional Options", "Finish"}));
        QCOMPARE(subtitles, (QStringList{"Welcome to Marrowby Wizard. Please read the information below.",
                                         "Which task should be performed?",
                                         "Where vCards should be imported, exported, splitted or combined?",
                                         "Which additional tasks should be performed?",
                                         "Wizard is now ready to convert your vCards."}));
        // At start the visible subtitle label must show the subtitle of page index 0.
        QCOMPARE(find<QLabel>(form(), QStringLiteral("PageSubtitle"))->text(), subtitles[0]);

        QCOMPARE(caption(form(), QStringLiteral("Page1Text")),
                 QStringLiteral(
                     "Select provider of contacts to transfer to/from Outlook and click Next to continue "
                     "step by step configuration with Wizard, or Cancel to exit Wizard."));
        auto* providers = find<RadioList>(form(), QStringLiteral("Providers"));
        QCOMPARE(providers->title(), QStringLiteral("Select Contacts Provider"));
        QCOMPARE(providers->items(),
                 (QStringList{
                     "Transfer contacts between vCard (vcf file) and Outlook.",
                     "Link to Google account and transfer contacts automatically (use to transfer contacts "
                     "to/from Android devices, such as Samsung Galaxy line and other).",
                     "Link to iCloud account and transfer contacts automatically (use to transfer contacts "
                     "to/from Apple devices using iCloud, such as iPad, iPod, iPhone or Mac).",
                     "Split or Combine vCard files."}));
        auto* tasks = find<RadioList>(form(), QStringLiteral("Tasks"));
        QCOMPARE(tasks->title(), QStringLiteral("Tasks"));
        QCOMPARE(tasks->items(),
                 (QStringList{
                     "Import vCard file(s) (*.vcf) to Microsoft Outlook contacts.",
                     "Export Microsoft Outlook contacts to vCard file(s).",
                     "Split single vCard file to multiple files. Each contact is stored in a separate file.",
                     "Combine multiple vCard files to single file. All contacts are stored in one file."}));
        QCOMPARE(find<RadioList>(form(), QStringLiteral("CloudTasks"))->items(),
                 (QStringList{"Transfer contacts from Google/iCloud to Microsoft Outlook.",
                              "Transfer contacts from Microsoft Outlook to Google/iCloud."}));
        auto* importOptions = find<RadioList>(form(), QStringLiteral("ImportOptions"));
        QCOMPARE(importOptions->title(), QStringLiteral("Manage duplicates while importing"));
        QCOMPARE(importOptions->items(),
                 (QStringList{"Accept duplicates", "Replace existing contact with imported",
                              "Keep existing contact"}));
        // Both encoding combo boxes, the import one and the export one, must offer the same three
        // fixed choices and start on the first.
        for (const char* name : {"EncodingImp", "EncodingExp"}) {
            auto* box = find<QComboBox>(form(), QString::fromLatin1(name));
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            QCOMPARE(items, (QStringList{"Default (recommended)", "UTF8", "Unicode"}));
            QCOMPARE(box->currentIndex(), 0);
            QVERIFY(!box->isEditable());
        }
        QCOMPARE(find<QCheckBox>(form(), QStringLiteral("CheckBox1"))->text(),
                 QStringLiteral("Replace text (one entry per line)"));
        QCOMPARE(find<QLabel>(form(), QStringLiteral("Label2"))->text(),
                 QStringLiteral("with this text (leave empty line to remove)"));
        QCOMPARE(find<QCheckBox>(form(), QStringLiteral("TimeLimitCheckBox"))->text(),
                 QStringLiteral("Export contacts modified within this date range:"));
        auto* oneFile = find<QCheckBox>(form(), QStringLiteral("OneFileCheckBox"));
        QCOMPARE(
            oneFile->text(),
            QStringLiteral(
                "Save all contacts in one file (if unchecked each contact is stored in a separate file)"));
        // Saving all contacts into one file is on by default.
        QVERIFY(oneFile->isChecked());
        QCOMPARE(find<QPushButton>(form(), QStringLiteral("EditFilterButton"))->text(),
                 QStringLiteral("Edit Filter"));
        // The date range pickers and the filter button start disabled, because the time limit
        // check box is unchecked. exportFilter shows that checking it enables all three.
        for (const char* name : {"FromDate", "ToDate", "EditFilterButton"})
            QVERIFY2(!find<QWidget>(form(), QString::fromLatin1(name))->isEnabled(), name);
        for (const char* name : {"Label3", "Label4"})
            QCOMPARE(find<QLabel>(form(), QString::fromLatin1(name))->text(), QStringLiteral("Encoding:"));
        QCOMPARE(caption(form(), QStringLiteral("FolderSelectReminder")),
                 QStringLiteral(
                     "Note: to import vCard files <b>the folder with vCard files</b> needs to be selected, "
                     "and not individual vCard files.<br>Wizard automatically finds all vCard files in "
                     "that folder and imports them all."));
        // All four radio lists start with their first item chosen, including the two on pages not
        // yet shown.
        for (const char* name : {"Providers", "Tasks", "CloudTasks", "ImportOptions"})
            QCOMPARE(find<RadioList>(form(), QString::fromLatin1(name))->itemIndex(), 0);
        QVERIFY(find<QProgressBar>(form(), QStringLiteral("ProgressBar"))->isHidden());
        // On the first page neither Back nor Finish is shown.
        QCOMPARE(visibleButtons(form()), (QStringList{"Next", "Cancel", "Help"}));
    }

    // Each row names a provider and task index, the texts page index 2 must show for them, whether
    // the folder reminder appears, and the tab sheet of page index 3. The "split from provider 0"
    // row has the same texts as "split", so the chosen task, not the provider, decides what page
    // index 2 says.
    void fileTaskPages_data() {
        QTest::addColumn<int>("provider");
        QTest::addColumn<int>("task");
        QTest::addColumn<QString>("page2Text");
        QTest::addColumn<QString>("edit1Label");
        QTest::addColumn<QString>("edit2Label");
        QTest::addColumn<bool>("reminder");
        QTest::addColumn<QString>("sheet"); // empty: page 4 is skipped
        // Import is the only row with the folder reminder and uses the first tab sheet. Export
        // uses the second.
        QTest::newRow("import")
            << 0 << 0
            << "Select Outlook contact folder for vCards to be imported to.<p>Then select Windows "
               "folder with vCard files to import."
            << "Import vCards to Outlook contacts folder: "
            << "Windows folder with vCard files for import: " << true << "TabSheet1";
        QTest::newRow("export")
            << 0 << 1
            << "Select Outlook contact folder for export.<p>Then select Windows folder for vCards "
               "to be exported to."
            << "Export Outlook contacts folder: "
            << "Save vCard files to Windows folder: " << false << "TabSheet2";
        // Split and combine have no additional options, so their rows leave the sheet empty and
        // the wizard goes from page index 2 straight to 4.
        QTest::newRow("split")
            << 3 << 2
            << "Select folder with single vCard file to be splitted.<p>Then select folder to save "
               "splitted vCard files."
            << "Single vCard file: "
            << "Folder to save splitted vCard files: " << false << "";
        QTest::newRow("combine")
            << 3 << 3
            << "Select folder with multiple vCard files to be combined.<p>Then select folder to "
               "save combined vCard file."
            << "Folder with multiple vCard files: "
            << "Combined vCard file: " << false << "";
        QTest::newRow("split from provider 0")
            << 0 << 2
            << "Select folder with single vCard file to be splitted.<p>Then select folder to save splitted "
               "vCard files."
            << "Single vCard file: "
            << "Folder to save splitted vCard files: " << false << "";
    }

    void fileTaskPages() {
        QFETCH(int, provider);
        QFETCH(int, task);
        QFETCH(QString, page2Text);
        QFETCH(QString, edit1Label);
        QFETCH(QString, edit2Label);
        QFETCH(bool, reminder);
        QFETCH(QString, sheet);

        // Page index 1 for a file provider shows the file task list and hides the cloud list, and
        // now offers Back.
        chooseItem(form(), QStringLiteral("Providers"), provider);
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 1);
        QVERIFY(find<QWidget>(form(), QStringLiteral("Tasks"))->isVisible());
        QVERIFY(!find<QWidget>(form(), QStringLiteral("CloudTasks"))->isVisible());
        QCOMPARE(visibleButtons(form()), (QStringList{"Back", "Next", "Cancel", "Help"}));
        QCOMPARE(find<QLabel>(form(), QStringLiteral("PageTitle"))->text(), QStringLiteral("Select Task"));
        // On page index 1 the side list marks ListItem2 in bold and leaves ListItem1 plain.
        QVERIFY(find<QLabel>(form(), QStringLiteral("ListItem2"))->font().bold());
        QVERIFY(!find<QLabel>(form(), QStringLiteral("ListItem1"))->font().bold());

        chooseItem(form(), QStringLiteral("Tasks"), task);
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 2);
        QCOMPARE(caption(form(), QStringLiteral("Page2Text")), page2Text);
        QCOMPARE(find<QLabel>(form(), QStringLiteral("Edit1Label"))->text(), edit1Label);
        QCOMPARE(find<QLabel>(form(), QStringLiteral("Edit2Label"))->text(), edit2Label);
        // The reminder about picking a folder rather than single files appears only for import.
        QCOMPARE(find<QWidget>(form(), QStringLiteral("FolderSelectReminder"))->isVisible(), reminder);
        for (const char* name : {"Edit2", "Browse2"})
            QVERIFY2(find<QWidget>(form(), QString::fromLatin1(name))->isVisible(), name);
        // The contacts-folder combo and its label belong to the cloud providers. For file tasks
        // both must stay hidden, while the second edit and its browse button are shown.
        for (const char* name : {"Label1", "ComboBox1", "Up", "Down"})
            QVERIFY2(!find<QWidget>(form(), QString::fromLatin1(name))->isVisible(), name);

        // Places that pass the checks of page 3 for every task.
        QDir(tmp()).mkpath(QStringLiteral("in"));
        // Combine is the one task whose source is a folder and whose target is a file, so its
        // paths are the other way round. All other tasks use a file as source and a folder with a
        // trailing separator as target. These values already have the form page index 3 leaves
        // them in, so the caption check below can use them unchanged.
        const QString edit1 = task == 3 ? tmp(QStringLiteral("in/")) : tmp(QStringLiteral("in/a.vcf"));
        const QString edit2 = task == 3 ? tmp(QStringLiteral("out/all.vcf")) : tmp(QStringLiteral("out/"));
        setText(form(), QStringLiteral("Edit1"), edit1);
        setText(form(), QStringLiteral("Edit2"), edit2);
        // An empty message means no box opened and the move to the next page was accepted.
        QCOMPARE(nextAndMessage(form()), QString());

        // With a sheet the wizard stops on page index 3 first. Without one it has already jumped
        // to index 4.
        if (!sheet.isEmpty()) {
            QCOMPARE(form()->currentPage(), 3);
            QCOMPARE(
                find<QStackedWidget>(form(), QStringLiteral("PageControl"))->currentWidget()->objectName(),
                sheet);
            // The one-file option belongs to the export sheet and the replace-text memo to the
            // import sheet. Each must be visible only on its own sheet.
            QCOMPARE(find<QWidget>(form(), QStringLiteral("OneFileCheckBox"))->isVisible(),
                     sheet == "TabSheet2");
            QCOMPARE(find<QWidget>(form(), QStringLiteral("Memo1"))->isVisible(), sheet == "TabSheet1");
            click(form(), QStringLiteral("NextButton"));
        }
        QCOMPARE(form()->currentPage(), 4);
        // The options page widget is enabled only for tasks that show it, and disabled for split
        // and combine, which skip it.
        QCOMPARE(find<QWidget>(form(), QStringLiteral("Page4"))->isEnabled(), !sheet.isEmpty());
        QCOMPARE(visibleButtons(form()), (QStringList{"Back", "Finish", "Cancel", "Help"}));
        // The expected caption is the fixed intro, then each label followed by its path in bold,
        // with "<p>" between the two pairs. For export this reads intro + "Export Outlook contacts
        // folder: <b>" + source + "</b><p>Save vCard files to Windows folder: <b>" + target +
        // "</b>".
        QCOMPARE(caption(form(), QStringLiteral("Page5Text")),
                 kPage5Intro + edit1Label + "<b>" + edit1 + "</b><p>" + edit2Label + "<b>" + edit2 + "</b>");

        // Back returns over a skipped page 4 straight to page 3.
        click(form(), QStringLiteral("BackButton"));
        // For split and combine, Back returns to index 2. For import and export it returns to
        // index 3.
        QCOMPARE(form()->currentPage(), sheet.isEmpty() ? 2 : 3);
    }

    // Checks that the cloud providers swap the file controls for the contacts-folder combo, and
    // that switching back restores the file controls.
    void cloudProviders() {
        chooseItem(form(), QStringLiteral("Providers"), 1);
        click(form(), QStringLiteral("NextButton"));
        auto* cloudTasks = find<RadioList>(form(), QStringLiteral("CloudTasks"));
        QVERIFY(cloudTasks->isVisible());
        QVERIFY(!find<QWidget>(form(), QStringLiteral("Tasks"))->isVisible());
        // The cloud task texts name only the chosen service, not both services as the default
        // items do.
        QCOMPARE(cloudTasks->items(), (QStringList{"Transfer contacts from Google to Microsoft Outlook.",
                                                   "Transfer contacts from Microsoft Outlook to Google."}));
        // isHidden is checked because most of these widgets sit on pages not currently shown,
        // where isVisible would be false anyway. Only the hidden flag tells whether the form hid
        // them for this provider.
        for (const char* name :
             {"Edit2", "Browse2", "CheckBox1", "Label2", "Memo1", "Memo2", "OneFileCheckBox"})
            QVERIFY2(find<QWidget>(form(), QString::fromLatin1(name))->isHidden(), name);
        for (const char* name : {"ComboBox1", "Label1"})
            QVERIFY2(!find<QWidget>(form(), QString::fromLatin1(name))->isHidden(), name);

        // A second visit with the other provider names that provider alone.
        click(form(), QStringLiteral("BackButton"));
        chooseItem(form(), QStringLiteral("Providers"), 2);
        click(form(), QStringLiteral("NextButton"));
        // The same RadioList object is reused and its item texts are rewritten on each visit.
        QCOMPARE(cloudTasks->items(), (QStringList{"Transfer contacts from iCloud to Microsoft Outlook.",
                                                   "Transfer contacts from Microsoft Outlook to iCloud."}));

        // The sign-in is not in this build: the wizard says so and stays on page 2.
        QCOMPARE(nextAndMessage(form()),
                 QStringLiteral("Signing in to iCloud is not available in this build."));
        // Index 1 is the second page: the failed sign-in leaves the wizard where it was.
        QCOMPARE(form()->currentPage(), 1);

        // Back to the file provider: everything that was hidden comes back.
        click(form(), QStringLiteral("BackButton"));
        chooseItem(form(), QStringLiteral("Providers"), 0);
        click(form(), QStringLiteral("NextButton"));
        QVERIFY(find<QWidget>(form(), QStringLiteral("Tasks"))->isVisible());
        QVERIFY(!cloudTasks->isVisible());
        // This loop and the next mirror the checks for the cloud provider, so choosing provider 0
        // must undo every show and hide that the cloud provider made.
        for (const char* name :
             {"Edit2", "Browse2", "CheckBox1", "Label2", "Memo1", "Memo2", "OneFileCheckBox"})
            QVERIFY2(!find<QWidget>(form(), QString::fromLatin1(name))->isHidden(), name);
        for (const char* name : {"ComboBox1", "Label1"})
            QVERIFY2(find<QWidget>(form(), QString::fromLatin1(name))->isHidden(), name);
    }

    // The data function runs before init creates the home, so rows write "{t}" where the home path
    // goes and page3Checks substitutes it. An empty message means the move must succeed. An empty
    // edit2After, mustExist or mustNotExist means that check is skipped.
    void page3Checks_data() {
        QTest::addColumn<int>("task");
        QTest::addColumn<QString>("edit1");
        QTest::addColumn<QString>("edit2");
        QTest::addColumn<QString>("message");      // empty: the move succeeds
        QTest::addColumn<QString>("edit2After");   // Edit2 once the move succeeded
        QTest::addColumn<QString>("mustExist");    // a folder that the move created
        QTest::addColumn<QString>("mustNotExist"); // a path the move must not create
        // One message covers an empty source, an empty target, or both.
        const QString specify = QStringLiteral("Please specify conversion folders.");
        QTest::newRow("both empty") << 2 << ""
                                    << "" << specify << ""
                                    << ""
                                    << "";
        // The target folder must not be created when the source is empty, so the emptiness check
        // comes before any folder creation.
        QTest::newRow("source empty") << 2 << ""
                                      << "{t}/out" << specify << ""
                                      << ""
                                      << "{t}/out";
        QTest::newRow("target empty") << 3 << "{t}/in/"
                                      << "" << specify << ""
                                      << ""
                                      << "";
        // Identical paths are refused, and the shared path is not created as a folder.
        QTest::newRow("same") << 2 << "{t}/x"
                              << "{t}/x"
                              << "Source and target folders the same."
                              << ""
                              << ""
                              << "{t}/x";
        // Paths that differ only in letter case are not taken as the same. Split treats the target
        // as a folder, so "a.vcf" is created as a directory and gets a trailing "/".
        QTest::newRow("same but case") << 2 << "{t}/A.vcf"
                                       << "{t}/a.vcf"
                                       << ""
                                       << "{t}/a.vcf/"
                                       << "{t}/a.vcf"
                                       << "";
        // An import target folder that does not exist is created with all missing parents ("new"
        // and then "vcards"), and a separator is appended to the edit.
        QTest::newRow("import folder created, separator added") << 0 << "\\\\Store\\Contacts"
                                                                << "{t}/new/vcards"
                                                                << ""
                                                                << "{t}/new/vcards/"
                                                                << "{t}/new/vcards"
                                                                << "";
        // A target that already ends in a separator keeps exactly one.
        QTest::newRow("split folder kept with its separator") << 2 << "{t}/a.vcf"
                                                              << "{t}/out/"
                                                              << ""
                                                              << "{t}/out/"
                                                              << "{t}/out"
                                                              << "";
        // For combine the target is a file: its missing parent folders "deep/er" are created, but
        // the file itself is not created, and no separator is appended.
        QTest::newRow("combine creates the folder, not the file") << 3 << "{t}/in/"
                                                                  << "{t}/deep/er/all.vcf"
                                                                  << ""
                                                                  << "{t}/deep/er/all.vcf"
                                                                  << "{t}/deep/er"
                                                                  << "{t}/deep/er/all.vcf";
    }

    // Fills page index 2 for a task with the file provider, clicks Next, and checks the message,
    // the rewritten target text, and what the move created on disk.
    void page3Checks() {
        QFETCH(int, task);
        QFETCH(QString, edit1);
        QFETCH(QString, edit2);
        QFETCH(QString, message);
        QFETCH(QString, edit2After);
        QFETCH(QString, mustExist);
        QFETCH(QString, mustNotExist);
        const QString t = m_home->path();
        // Substitutes the home path into all five strings. Empty ones stay empty and keep their
        // checks skipped.
        for (QString* s : {&edit1, &edit2, &edit2After, &mustExist, &mustNotExist})
            s->replace(QStringLiteral("{t}"), t);

        goToPage3(0, task);
        setText(form(), QStringLiteral("Edit1"), edit1);
        setText(form(), QStringLiteral("Edit2"), edit2);
        QCOMPARE(nextAndMessage(form()), message);
        // After a message the wizard must stay on index 2. After success it may be on index 3 or
        // 4, depending on whether the task skips the options page.
        if (!message.isEmpty()) {
            QCOMPARE(form()->currentPage(), 2);
        } else {
            QVERIFY(form()->currentPage() > 2);
            QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit2"))->text(), edit2After);
        }
        // Checked in both branches, so the failing rows also prove that nothing was created.
        if (!mustExist.isEmpty()) QVERIFY2(QFileInfo(mustExist).isDir(), qPrintable(mustExist));
        if (!mustNotExist.isEmpty()) QVERIFY2(!QFileInfo::exists(mustNotExist), qPrintable(mustNotExist));
    }

    void folderThatCannotBeCreatedStopsTheMove() {
        // A plain file with this name makes the later "plain-file/sub" folder impossible to
        // create, because a path component is a file.
        QFile blocker(tmp(QStringLiteral("plain-file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        goToPage3(0, 2);
        setText(form(), QStringLiteral("Edit1"), tmp(QStringLiteral("a.vcf")));
        setText(form(), QStringLiteral("Edit2"), tmp(QStringLiteral("plain-file/sub")));
        // No message box opens, yet the wizard stays on index 2: the failure is reported only
        // through the log.
        QCOMPARE(nextAndMessage(form()), QString());
        QCOMPARE(form()->currentPage(), 2);
        // Nothing is shown; the reason is in the error log.
        QFile log(QDir(m_home->userFolder()).filePath(QStringLiteral("error64.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("Cannot create the folder"));
    }

    // Checks that choosing a different task clears both edits, while re-choosing the current task
    // keeps them.
    void changingTheTaskEmptiesTheEdits() {
        goToPage3(0, 2);
        setText(form(), QStringLiteral("Edit1"), QStringLiteral("one"));
        setText(form(), QStringLiteral("Edit2"), QStringLiteral("two"));
        click(form(), QStringLiteral("BackButton"));
        chooseItem(form(), QStringLiteral("Tasks"), 2); // the same task: the texts stay
        QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit1"))->text(), QStringLiteral("one"));
        // A different task clears both edits right away, before the user reaches page index 2
        // again.
        chooseItem(form(), QStringLiteral("Tasks"), 3);
        QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit1"))->text(), QString());
        QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit2"))->text(), QString());

        // Stored values: the task index changes first, then the stored texts are put back.
        TaskInputs stored = form()->storedValuesFromControls();
        // Export corresponds to item index 1 of the task list, as the check below shows.
        stored.Tasks = FileTask::Export;
        stored.Edit1 = QStringLiteral("\\\\Store\\Contacts");
        stored.Edit2 = QStringLiteral("kept");
        // If the edits were filled before the task changed, the task change would clear them, as
        // shown just above. Both texts surviving proves that the task is applied first.
        form()->applyStoredValues(stored);
        QCOMPARE(find<RadioList>(form(), QStringLiteral("Tasks"))->itemIndex(), 1);
        QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit1"))->text(), stored.Edit1);
        QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit2"))->text(), stored.Edit2);
    }

    // Checks that setItemIndex clamps its argument and that clicking an item's label selects it.
    void radioListClampsItsIndex() {
        auto* tasks = find<RadioList>(form(), QStringLiteral("Tasks"));
        // With four items, any index above the last is clamped to 3 and that button is checked.
        tasks->setItemIndex(7);
        QCOMPARE(tasks->itemIndex(), 3);
        QVERIFY(tasks->button(3)->isChecked());
        // A negative index gives -1, meaning no item, and every button ends up unchecked.
        tasks->setItemIndex(-5);
        QCOMPARE(tasks->itemIndex(), -1);
        for (int i = 0; i < tasks->count(); ++i)
            QVERIFY(!tasks->button(i)->isChecked());
        // A click on an item's text chooses it, as a click on its button does.
        QTest::mouseClick(find<QLabel>(tasks, QStringLiteral("Tasks_label_2")), Qt::LeftButton);
        QCOMPARE(tasks->itemIndex(), 2);
    }

    // Checks that the export filter text is built from the chosen dates, can be edited, is stored
    // in the settings, and is reset when a date changes.
    void exportFilter() {
        goToPage3(0, 1);
        setText(form(), QStringLiteral("Edit1"), QStringLiteral("\\\\Store\\Contacts"));
        setText(form(), QStringLiteral("Edit2"), tmp(QStringLiteral("export/")));
        // The export target already ends in a separator and its source is an Outlook path, so page
        // index 2 accepts them and the wizard opens the export sheet on index 3.
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 3);

        // Checking the time limit box enables both date pickers and the filter button.
        QTest::mouseClick(find<QCheckBox>(form(), QStringLiteral("TimeLimitCheckBox")), Qt::LeftButton);
        for (const char* name : {"FromDate", "ToDate", "EditFilterButton"})
            QVERIFY2(find<QWidget>(form(), QString::fromLatin1(name))->isEnabled(), name);
        auto* from = find<QDateTimeEdit>(form(), QStringLiteral("FromDate"));
        auto* to = find<QDateTimeEdit>(form(), QStringLiteral("ToDate"));
        from->setDate(QDate(2017, 5, 3));
        to->setDate(QDate(2017, 6, 1));

        // Opens the editor, checks what it shows, then types `replacement` (accepting) or cancels.
        auto edit = [&](const QString& shown, const QString& replacement, bool accept) {
            QString title, label, value;
            DialogAnswer answer([&](QWidget* w) {
                auto* dialog = qobject_cast<QInputDialog*>(w);
                // Any other window that opens is closed, so an unexpected dialog cannot leave the
                // test waiting.
                if (!dialog) {
                    w->close();
                    return;
                }
                title = dialog->windowTitle();
                label = dialog->labelText();
                value = dialog->textValue();
                if (accept) {
                    dialog->setTextValue(replacement);
                    dialog->accept();
                } else {
                    dialog->reject();
                }
            });
            click(form(), QStringLiteral("EditFilterButton"));
            // The click must have opened the editor. Otherwise the captured strings stay empty. A
            // failed check inside this lambda returns only from the lambda, not from the test.
            QVERIFY(answer.seen());
            QCOMPARE(title, QStringLiteral("Edit Filter"));
            QCOMPARE(label, QStringLiteral("Edit export filter"));
            QCOMPARE(value, shown);
        };
        // The generated filter compares LastModificationTime with both dates, each written as a
        // quoted yyyy-MM-dd value and joined by "and".
        const QString built =
            QStringLiteral("LastModificationTime >= '2017-05-03' and LastModificationTime <= '2017-06-01'");
        edit(built, QStringLiteral("LastModificationTime >= '2016-01-01'"), true);
        // The accepted text becomes the form's SFilter, and the same string is written to the
        // settings under "SQLFilter" in kFormPath.
        QCOMPARE(form()->SFilter, QStringLiteral("LastModificationTime >= '2016-01-01'"));
        QCOMPARE(form()->settings().readString(kFormPath, QStringLiteral("SQLFilter")), form()->SFilter);
        // Reopened, the edited text stays; cancelling keeps it.
        edit(form()->SFilter, QString(), false);
        QCOMPARE(form()->SFilter, QStringLiteral("LastModificationTime >= '2016-01-01'"));
        // A changed date empties it, and the next opening builds it from the dates again.
        to->setDate(QDate(2017, 6, 2));
        // Changing either date clears the custom filter immediately, without opening the editor.
        QCOMPARE(form()->SFilter, QString());
        // With the filter cleared, the editor again shows a filter built from the current dates,
        // here the new ToDate.
        edit(QStringLiteral("LastModificationTime >= '2017-05-03' and LastModificationTime <= '2017-06-02'"),
             QString(), false);

        // Unchecking the box disables the pickers and the filter button again.
        QTest::mouseClick(find<QCheckBox>(form(), QStringLiteral("TimeLimitCheckBox")), Qt::LeftButton);
        for (const char* name : {"FromDate", "ToDate", "EditFilterButton"})
            QVERIFY2(!find<QWidget>(form(), QString::fromLatin1(name))->isEnabled(), name);
    }

    // Checks that a path containing markup characters appears on the Finish page as literal text.
    void page5ShowsUserTextAsText() {
        goToPage3(0, 2);
        setText(form(), QStringLiteral("Edit1"), tmp(QStringLiteral("a<b>&c.vcf")));
        setText(form(), QStringLiteral("Edit2"), tmp(QStringLiteral("out/")));
        click(form(), QStringLiteral("NextButton"));
        // Split skips the options page, so Next goes straight to index 4.
        QCOMPARE(form()->currentPage(), 4);
        const QString text = caption(form(), QStringLiteral("Page5Text"));
        // "<", ">" and "&" in the path must appear as entities inside the bold markup, so they
        // show as text rather than being parsed. The check assumes the home path itself holds none
        // of these characters.
        QVERIFY2(text.contains(QStringLiteral("<b>") + tmp(QStringLiteral("a&lt;b&gt;&amp;c.vcf")) +
                               QStringLiteral("</b>")),
                 qPrintable(text));
    }

    // Checks what the browse buttons write into the edits, for split and for combine.
    void browseButtons() {
        const QString folder = tmp(QStringLiteral("picked"));
        // A real folder and file are created, so the file dialogs can select existing entries.
        QVERIFY(QDir().mkpath(folder));
        QFile vcf(QDir(folder).filePath(QStringLiteral("one.vcf")));
        QVERIFY(vcf.open(QIODevice::WriteOnly));
        vcf.close();
        // Builds a dialog handler that selects the given path and accepts. Any window that is not
        // a file dialog is just closed.
        auto pick = [](const QString& path) {
            return [path](QWidget* w) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog) {
                    w->close();
                    return;
                }
                dialog->selectFile(path);
                static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides its override
            };
        };

        goToPage3(0, 2); // split: a file, then a folder
        {
            DialogAnswer answer(pick(vcf.fileName()));
            click(form(), QStringLiteral("Browse1"));
            QVERIFY(answer.seen());
        }
        // The picked file is written with native separators.
        QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit1"))->text(),
                 QDir::toNativeSeparators(vcf.fileName()));
        {
            DialogAnswer answer(pick(folder));
            click(form(), QStringLiteral("Browse2"));
            QVERIFY(answer.seen());
        }
        // A picked folder gets a trailing native separator, matching what the checks on page index
        // 2 produce.
        QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit2"))->text(),
                 QDir::toNativeSeparators(folder) + QDir::separator());

        // Switching to combine makes the second browse button ask for a file to save instead of a
        // folder.
        click(form(), QStringLiteral("BackButton"));
        chooseItem(form(), QStringLiteral("Tasks"), 3);
        click(form(), QStringLiteral("NextButton"));
        // The save dialog's name gets ".vcf" once, whether or not it was typed.
        for (const QString& typed : {QStringLiteral("joined"), QStringLiteral("joined.vcf")}) {
            DialogAnswer answer(pick(QDir(folder).filePath(typed)));
            click(form(), QStringLiteral("Browse2"));
            QVERIFY(answer.seen());
            // Both typed names, with and without the extension, give the same "joined.vcf" path.
            QCOMPARE(find<QLineEdit>(form(), QStringLiteral("Edit2"))->text(),
                     QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("joined.vcf"))));
        }
    }

    // Checks the Outlook contacts folder picker on the import page: cancelling it, and creating
    // and choosing a new folder.
    void contactsFolderPicker() {
        goToPage3(0, 0);
        auto* edit1 = find<QLineEdit>(form(), QStringLiteral("Edit1"));
        // Cancelled: nothing changes.
        {
            // Every window that opens is rejected as a dialog. The test expects only the picker,
            // whose title is checked below.
            DialogAnswer answer([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
            click(form(), QStringLiteral("Browse1"));
            QVERIFY(answer.seen());
            QCOMPARE(answer.title(), QStringLiteral("Select Folder"));
        }
        // A cancelled picker leaves the edit empty.
        QCOMPARE(edit1->text(), QString());

        // A new folder under the preselected Contacts folder, chosen at once.
        QString nameLabel;
        {
            DialogAnswer answer([&](QWidget* picker) {
                // This inner answer is set up inside the picker's handler and before the New
                // Folder click, so the name prompt that the click opens is answered while the
                // picker is still open.
                DialogAnswer name([&](QWidget* w) {
                    auto* ask = qobject_cast<QInputDialog*>(w);
                    if (!ask) {
                        w->close();
                        return;
                    }
                    nameLabel = ask->labelText();
                    ask->setTextValue(QStringLiteral("Friends"));
                    ask->accept();
                });
                QTest::mouseClick(find<QPushButton>(picker, QStringLiteral("NewFolderButton")),
                                  Qt::LeftButton);
                // The picker is accepted with the new folder still selected, so that folder
                // becomes the result.
                static_cast<QDialog*>(picker)->accept();
            });
            click(form(), QStringLiteral("Browse1"));
            QVERIFY(answer.seen());
        }
        QCOMPARE(nameLabel, QStringLiteral("Name of the new folder:"));
        // The result is the path of the new folder under the Contacts folder of "Personal
        // Folders", which the picker had preselected.
        QCOMPARE(edit1->text(), QStringLiteral("\\\\Personal Folders\\Contacts\\Friends"));
        const auto folder = form()->RSession->GetFolderFromPath(edit1->text());
        QVERIFY(folder);
        // Besides the path text, the entry ID and the store ID of that folder are stored in the
        // settings, and must match what RSession reports for the same path.
        QCOMPARE(form()->settings().readString(kFormPath, QStringLiteral("FolderEntryID")),
                 folder->EntryID());
        QCOMPARE(form()->settings().readString(kFormPath, QStringLiteral("FolderStoreID")),
                 folder->StoreID());
    }

    // Checks that Cancel asks for confirmation and acts only on Yes.
    void cancelAsksFirst() {
        // Moves to index 1 first, so the No answer can be shown to keep the current page.
        click(form(), QStringLiteral("NextButton"));
        auto answerWith = [&](QMessageBox::StandardButton button) {
            QString question;
            DialogAnswer answer([&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box) {
                    w->close();
                    return;
                }
                question = box->text();
                // Presses the requested button of the message box, so the form gets that button as
                // the answer.
                box->button(button)->click();
            });
            click(form(), QStringLiteral("CancelButton"));
            QVERIFY(answer.seen());
            QCOMPARE(question, QStringLiteral("Do you really want to exit Wizard?"));
        };
        // No keeps the form open, leaves Cancel false, and keeps the current page.
        answerWith(QMessageBox::No);
        QVERIFY(form()->isVisible());
        QVERIFY(!form()->Cancel);
        QCOMPARE(form()->currentPage(), 1);
        // Yes hides the form and sets Cancel.
        answerWith(QMessageBox::Yes);
        QVERIFY(!form()->isVisible());
        QVERIFY(form()->Cancel);
    }

    // Opens the About box through its menu action, captures its title, size, texts and notes, then
    // closes it.
    void aboutBox() {
        QString title, aboutText, webLink, notes;
        QSize size;
        DialogAnswer answer([&](QWidget* w) {
            title = w->windowTitle();
            size = w->size();
            if (auto* label = w->findChild<LinkLabel*>(QStringLiteral("AboutText")))
                aboutText = label->caption();
            if (auto* label = w->findChild<LinkLabel*>(QStringLiteral("WebPageLink")))
                webLink = label->text();
            if (auto* memo = w->findChild<QPlainTextEdit*>(QStringLiteral("LicMemo")))
                notes = memo->toPlainText();
            // OK is pressed when it exists, so the box closes its normal way. Otherwise the window
            // is simply closed, and the comparisons below fail.
            if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("OKButton")))
                ok->click();
            else
                w->close();
        });
        find<QAction>(form(), QStringLiteral("About"))->trigger();
        QVERIFY(answer.seen());
        QCOMPARE(title, QStringLiteral("About"));
        // The About box has a fixed size.
        QCOMPARE(size, QSize(320, 272));
        // The caption holds the program name, the version from GetProgramVersion(), a line break
        // and a second line. The next check rules out passing with an empty version.
        QCOMPARE(aboutText, QStringLiteral("Marrowby ") + GetProgramVersion() + QStringLiteral("<br>Brisel"));
        QVERIFY(!GetProgramVersion().isEmpty());
        const QString product = form()->settings().webAddress(WebAddress::ProductPage);
        QVERIFY(!product.isEmpty());
        // The link label's text is the product page address from the settings, used both as the
        // href and as the visible text.
        QCOMPARE(webLink, QStringLiteral("Marrowby web page:<br><a href=\"%1\">%1</a>").arg(product));
        // The notes begin with a fixed heading line, followed by a line that starts with the Qt
        // entry.
        QVERIFY2(notes.startsWith(QStringLiteral("This program contains:\nQt ")), qPrintable(notes));
        // Each listed third-party name or licence must occur somewhere in the notes.
        for (const char* part : {"Lesser General Public License", "SQLite", "public domain", "libcurl",
                                 "curl licence", "OpenSSL", "Apache License 2.0"})
            QVERIFY2(notes.contains(QLatin1String(part)), part);
        QVERIFY(!notes.contains(QLatin1String("JVCL")));
    }

    // The rows cover a UTF-8 file with a byte order mark, a UTF-16 little-endian file with a mark,
    // and a file with neither.
    void aboutNotesFromReadme_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("utf-8 with mark")
            << QByteArray("\xEF\xBB\xBFMarrowby \xE2\x80\x93 notes") << "Marrowby – notes";
        // The length 6 is given explicitly because the data contains zero bytes, which would end a
        // plain C string early.
        QTest::newRow("utf-16 with mark") << QByteArray("\xFF\xFEO\0K\0", 6) << "OK";
        QTest::newRow("older western file") << QByteArray("Caf\xE9 notes") << "Café notes";
    }

    void aboutNotesFromReadme() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        // Setting the ANSI code page fixes the conversion setting for this test instead of leaving
        // it to the machine it runs on.
        text::setAnsiCodePage("UTF-8");
        const QString path = tmp(QStringLiteral("readme_mrby.txt"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        // licenceText reads the file at the path and returns its decoded text, without the byte
        // order mark.
        QCOMPARE(TAboutForm::licenceText(path), expected);
        text::setAnsiCodePage("");
    }

    // Checks how captions are rendered into label markup.
    void linkCaptionsRender() {
        // A "<link>" element becomes an anchor. Inside the href, "&" is written as "&amp;", while
        // the visible text keeps the raw URL.
        QCOMPARE(
            LinkLabel::renderCaption(QStringLiteral("a<br><link>https://example.org/x?a=1&b=2</link> z")),
            QStringLiteral(
                "a<br><a href=\"https://example.org/x?a=1&amp;b=2\">https://example.org/x?a=1&b=2</a> z"));
        // A "<link>" without a closing tag runs to the end of the caption.
        QCOMPARE(LinkLabel::renderCaption(QStringLiteral("web:<br><link>https://example.org")),
                 QStringLiteral("web:<br><a href=\"https://example.org\">https://example.org</a>"));
        // A caption without "<link>" passes through unchanged, existing markup included.
        QCOMPARE(LinkLabel::renderCaption(QStringLiteral("<b>x</b><p>y")), QStringLiteral("<b>x</b><p>y"));
    }
};

// Creates the application and runs every private slot as a test. The class is declared in this
// .cpp file, so its moc output is included after it.
QTEST_MAIN(WizardTest)
#include "wizard_test.moc"
