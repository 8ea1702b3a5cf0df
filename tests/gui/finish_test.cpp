// Finish on the last page: real split and combine runs from the wizard, the two states of the button,
// a task that is not in this build, an error leaving a runner, Cancel while a task runs, the task
// host's checkpoint, and the values that survive a restart.

#include "GuiDriver.h"
#include "TemporaryHome.h"
#include "outlook/ContactStore.h"
#include "platform/TextCodec.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/gui/GuiTaskHost.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

using namespace mrby;
using namespace mrby::testing;

namespace {

// Builds the list in the fixed order of the five names, skipping hidden buttons. chopped(6) drops
// the "Button" suffix, and a disabled button gets "(off)". For example, a hidden NextButton is
// left out and a disabled BackButton gives "Back(off)". Tests that compare against this list
// therefore depend on this order.
QStringList visibleButtons(QWidget* form) {
    QStringList out;
    for (const char* name : {"BackButton", "NextButton", "FinishButton", "CancelButton", "HelpButton"}) {
        auto* b = find<QPushButton>(form, QString::fromLatin1(name));
        if (!b->isHidden())
            out << QString::fromLatin1(name).chopped(6) +
                       (b->isEnabled() ? QString() : QStringLiteral("(off)"));
    }
    return out;
}

// Clears the edit and then types the text key by key, so the edit's change handlers run as they
// would for a user, rather than the text being set in one step.
void setText(QWidget* form, const QString& edit, const QString& text) {
    auto* e = find<QLineEdit>(form, edit);
    e->clear();
    QTest::keyClicks(e, text);
}

// Throws if the file cannot be opened or if fewer bytes than given are written. A test then stops
// at the setup step instead of failing later on a wrong result.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// A file that cannot be opened reads as the bytes "<missing>". A comparison then shows that the
// file is absent, which an empty result would not.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Builds `count` CRLF-terminated vCards numbered from `from` to from+count-1. For example,
// cards(10, 1) gives one card with "FN:Person 10", and cards(0, 200) gives Person 0 to Person 199.
QByteArray cards(int from, int count) {
    QByteArray out;
    for (int i = from; i < from + count; ++i)
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person " + QByteArray::number(i) + "\r\nEND:VCARD\r\n";
    return out;
}

} // namespace

// Runs with a fresh temporary home and a fresh main form for each test. The form is always the one
// in m_form, and newForm can replace it to simulate a restart.
class FinishTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TemporaryHome> m_home;
    std::unique_ptr<TMainForm> m_form;

    TMainForm* form() { return m_form.get(); }
    // The path of `name` inside the temporary home. The default empty name gives the home itself.
    QString tmp(const QString& name = {}) const { return m_home->path(name); }
    QString userFolder() const { return m_home->userFolder(); }

    // Replacing m_form destroys any previous form first. Waiting for the window to be exposed lets
    // the later mouse and key clicks reach a window that is on screen.
    void newForm() {
        m_form = std::make_unique<TMainForm>();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    // Walks to page 5 for a file task with the two places given.
    void goToFinish(int task, const QString& edit1, const QString& edit2) {
        // As the method's comment says, provider item 3 is the one whose task list holds the file
        // tasks.
        chooseItem(form(), QStringLiteral("Providers"), 3);
        click(form(), QStringLiteral("NextButton"));
        chooseItem(form(), QStringLiteral("Tasks"), task);
        click(form(), QStringLiteral("NextButton"));
        setText(form(), QStringLiteral("Edit1"), edit1);
        setText(form(), QStringLiteral("Edit2"), edit2);
        click(form(), QStringLiteral("NextButton"));
        // Pages are counted from 0, so page 5 of the wizard is index 4. Tasks with an options page
        // stop at index 3 and need one more Next. Other tasks go straight from the places page to
        // the Finish page.
        if (form()->currentPage() == 3) click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 4);
    }

private Q_SLOTS:
    // Runs before every test, so each test starts with its own temporary home and a newly shown
    // form.
    void init() {
        m_home = std::make_unique<test::TemporaryHome>();
        newForm();
    }
    // The form is released first, while the temporary home it was created in still exists.
    void cleanup() {
        m_form.reset();
        m_home.reset();
    }

    // Besides the cases named in the comment below, the three contacts end lines with CRLF, LF
    // alone and CR alone. The third contact also has no line break after its last line.
    void splitFromTheWizard() {
        // A mark, a lower-case begin line, an empty line inside a contact and text outside any.
        writeFile(tmp(QStringLiteral("people.vcf")), "\xEF\xBB\xBFnoise\r\nBEGIN:VCARD\r\nFN:Ann\r\n\r\nEND:"
                                                     "VCARD\r\nbegin:vcard\nFN:B\xC3\xB8\nend:vcard\n"
                                                     "BEGIN:VCARD\rFN:Cy\rEND:VCARD");
        const QString out = tmp(QStringLiteral("out"));
        goToFinish(2, tmp(QStringLiteral("people.vcf")), out);
        // The expected caption shows the output folder with the separator that leaving the places
        // page appended.
        const QString edit2 = out + QDir::separator(); // page 3 added the separator
        click(form(), QStringLiteral("FinishButton"));

        QCOMPARE(find<LinkLabel>(form(), QStringLiteral("Page5Text"))->caption(),
                 QStringLiteral("Task completed successfully.<p>Separate vCards can be found in <b>") +
                     edit2 + QStringLiteral("</b>.<p>Click Finish to exit the Wizard."));
        QCOMPARE(find<QLabel>(form(), QStringLiteral("PageSubtitle"))->text(),
                 QStringLiteral("Completing Marrowby Wizard"));
        QVERIFY(find<QProgressBar>(form(), QStringLiteral("ProgressBar"))->isHidden());
        // The output files are named after the input file plus a running number from 1. With three
        // contacts, that gives exactly three files.
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
                 (QStringList{"people.vcf.1.vcf", "people.vcf.2.vcf", "people.vcf.3.vcf"}));
        // The empty line inside the first contact is not written, and the text before it (the mark
        // and "noise") appears in no file.
        QCOMPARE(readFile(QDir(out).filePath(QStringLiteral("people.vcf.1.vcf"))),
                 QByteArray("BEGIN:VCARD\r\nFN:Ann\r\nEND:VCARD\r\n"));
        // LF line ends come out as CRLF, while the lower-case BEGIN and END lines and the name
        // bytes are kept unchanged.
        QCOMPARE(readFile(QDir(out).filePath(QStringLiteral("people.vcf.2.vcf"))),
                 QByteArray("begin:vcard\r\nFN:B\xC3\xB8\r\nend:vcard\r\n"));

        // After the run only Finish and Help remain, and Finish closes without running again.
        QCOMPARE(visibleButtons(form()), (QStringList{"Finish", "Help"}));
        // Removing the output folder before the second click lets the final check prove that
        // Finish, after a completed run, only closes the window and writes nothing.
        QVERIFY(QDir(out).removeRecursively());
        click(form(), QStringLiteral("FinishButton"));
        QVERIFY(!form()->isVisible());
        QVERIFY(!QFileInfo::exists(out));
    }

    // Only the two files ending in .vcf or .VCF are joined, and skip.txt is left out. The expected
    // output puts 2.VCF before 10.vcf, so the files are not taken in plain character order of
    // their names.
    void combineFromTheWizard() {
        const QString in = tmp(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(in));
        writeFile(QDir(in).filePath(QStringLiteral("10.vcf")), cards(10, 1));
        writeFile(QDir(in).filePath(QStringLiteral("2.VCF")), cards(2, 1) + "\r\nNOTE:no break");
        writeFile(QDir(in).filePath(QStringLiteral("skip.txt")), "BEGIN:VCARD\r\n");
        const QString target = tmp(QStringLiteral("joined/all.vcf"));
        goToFinish(3, in + QDir::separator(), target);
        // The target's folder already exists before Finish is clicked, so it was created while the
        // wizard moved on to the Finish page.
        QVERIFY(QFileInfo(tmp(QStringLiteral("joined"))).isDir());
        click(form(), QStringLiteral("FinishButton"));

        QCOMPARE(find<LinkLabel>(form(), QStringLiteral("Page5Text"))->caption(),
                 QStringLiteral("Task completed successfully.<p>Combined vCard can be found in <b>") +
                     target + QStringLiteral("</b>.<p>Click Finish to exit the Wizard."));
        // 2.VCF ends without a line break. The joined output adds CRLF after it, so its last line
        // does not run into the next file's BEGIN line.
        QCOMPARE(readFile(target), cards(2, 1) + "\r\nNOTE:no break\r\n" + cards(10, 1));
        QCOMPARE(visibleButtons(form()), (QStringList{"Finish", "Help"}));
    }

    void importFromTheWizard_data() {
        QTest::addColumn<int>("contacts");
        QTest::newRow("two contacts") << 2;
        // No file reaches the replacements, so the memo stays as the user left it.
        QTest::newRow("empty folder") << 0;
    }
    // Import from provider 0: the contacts folder is picked with Browse1, and the vCards are read
    // from the folder in Edit2. The "empty folder" row also checks that zero imports still count
    // as success.
    void importFromTheWizard() {
        QFETCH(int, contacts);
        const QString in = tmp(QStringLiteral("cards"));
        QVERIFY(QDir().mkpath(in));
        if (contacts > 0) writeFile(QDir(in).filePath(QStringLiteral("two.vcf")), cards(1, contacts));
        chooseItem(form(), QStringLiteral("Providers"), 0);
        click(form(), QStringLiteral("NextButton"));
        click(form(), QStringLiteral("NextButton")); // import
        {
            DialogAnswer picker(
                [](QWidget* w) { static_cast<QDialog*>(w)->accept(); }); // Contacts is preselected
            click(form(), QStringLiteral("Browse1"));
            QVERIFY(picker.seen());
        }
        setText(form(), QStringLiteral("Edit2"), in);
        click(form(), QStringLiteral("NextButton"));
        // Replacements that match nothing; the memo of replacements gets a line for each.
        QTest::mouseClick(find<QCheckBox>(form(), QStringLiteral("CheckBox1")), Qt::LeftButton);
        find<QPlainTextEdit>(form(), QStringLiteral("Memo1"))
            ->setPlainText(QStringLiteral("no such\nnor this"));
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 4);
        click(form(), QStringLiteral("FinishButton"));
        // When a file was processed, the result memo holds one empty entry for each of the two
        // replacement lines. With no file, it stays empty.
        const QStringList padded = contacts > 0 ? QStringList{QString(), QString()} : QStringList();
        QCOMPARE(form()->taskInputs().Memo2, padded);
        QCOMPARE(find<QPlainTextEdit>(form(), QStringLiteral("Memo2"))->toPlainText(),
                 contacts > 0 ? QStringLiteral("\n\n") : QString());

        // %1 becomes the number of imported contacts. The doubled backslashes in the literal stand
        // for two backslash characters before "Personal Folders".
        QCOMPARE(find<LinkLabel>(form(), QStringLiteral("Page5Text"))->caption(),
                 QStringLiteral("Task completed successfully.<p>%1 vCards imported to <b>\\\\Personal "
                                "Folders\\Contacts</b>.<p>Click Finish to exit the Wizard.")
                     .arg(contacts));
        QVERIFY(find<QProgressBar>(form(), QStringLiteral("ProgressBar"))->isHidden());
        // Counts the items in the store's Contacts folder directly, so the caption's number is
        // checked against what was really stored.
        QCOMPARE(form()
                     ->RSession->GetFolderFromPath(QStringLiteral("\\\\Personal Folders\\Contacts"))
                     ->Items()
                     ->Count(),
                 contacts);
        QCOMPARE(visibleButtons(form()), (QStringList{"Finish", "Help"}));
    }

    // Edit1 is typed by hand instead of being picked with Browse1, so no stored folder backs the
    // path. Finish then shows a message box, which the answer records and closes.
    void importWithoutAStoredFolder() {
        chooseItem(form(), QStringLiteral("Providers"), 0);
        click(form(), QStringLiteral("NextButton"));
        click(form(), QStringLiteral("NextButton")); // import
        setText(form(), QStringLiteral("Edit1"), QStringLiteral("typed by hand"));
        setText(form(), QStringLiteral("Edit2"), tmp(QStringLiteral("cards")));
        click(form(), QStringLiteral("NextButton"));
        click(form(), QStringLiteral("NextButton"));
        QString message;
        DialogAnswer answer([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) message = box->text();
            w->close();
        });
        click(form(), QStringLiteral("FinishButton"));
        QCOMPARE(message, QStringLiteral("Contacts folder unavailable. Try running the wizard again."));
        // Edit1 is emptied and the window closes, so the next start asks for the folder again.
        QVERIFY(!form()->isVisible());
        // The default "?" is returned when the key is absent. An empty result therefore proves
        // that Edit1_Text was written empty, not skipped.
        QCOMPARE(form()->settings().readString(kFormPath, QStringLiteral("Edit1_Text"), QStringLiteral("?")),
                 QString());
    }

    // The input file is never created, so the split runner fails when Finish is clicked.
    void runnerErrorIsLoggedAndLeavesOnlyCancel() {
        const QString missing = tmp(QStringLiteral("missing.vcf"));
        goToFinish(2, missing, tmp(QStringLiteral("out")));
        // Closes any window that appears, so the test cannot hang on a box. seen() must still be
        // false afterwards.
        DialogAnswer unexpected([](QWidget* w) { w->close(); }, 300);
        click(form(), QStringLiteral("FinishButton"));
        QVERIFY(!unexpected.seen()); // nothing is shown to the user

        // After the failure, Next is hidden, Back and Finish are disabled, and only Cancel and
        // Help can be used.
        QCOMPARE(visibleButtons(form()), (QStringList{"Back(off)", "Finish(off)", "Cancel", "Help"}));
        QVERIFY(!find<LinkLabel>(form(), QStringLiteral("Page5Text"))
                     ->caption()
                     .startsWith(QStringLiteral("Task completed")));
        // The error is written to error64.log in the user folder, and the log must name the
        // missing file.
        const QByteArray log = readFile(QDir(userFolder()).filePath(QStringLiteral("error64.log")));
        QVERIFY2(log.contains("missing.vcf"), log.constData());
    }

    // The input holds 200 contacts, enough that the split is still running when the queued Cancel
    // click gets through.
    void cancelWhileATaskRuns() {
        const int total = 200;
        writeFile(tmp(QStringLiteral("many.vcf")), cards(0, total));
        const QString out = tmp(QStringLiteral("out"));
        goToFinish(2, tmp(QStringLiteral("many.vcf")), out);

        // The click on Cancel waits in the queue until the running task lets events through.
        QTimer::singleShot(0, form(), [this] { click(form(), QStringLiteral("CancelButton")); });
        // Answers Yes to the confirmation box that Cancel raises, and closes any other window.
        DialogAnswer yes([](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->button(QMessageBox::Yes)->click();
            else
                w->close();
        });
        click(form(), QStringLiteral("FinishButton"));
        QVERIFY(yes.seen());
        QVERIFY(form()->Cancel);
        QVERIFY(!form()->isVisible());
        QVERIFY(!form()->taskRunning());
        // Fewer than 200 output files show that the split stopped before its end.
        QVERIFY(QDir(out).entryList(QDir::Files).size() < total);
    }

    // Drives GuiTaskHost directly against the form, without a running task.
    void hostCheckpointAndProgress() {
        GuiTaskHost host(*form());
        // The first checkpoint lets queued events through at once.
        bool delivered = false;
        QTimer::singleShot(0, form(), [&] { delivered = true; });
        // checkpoint returns false while the form's Cancel flag is clear, and it runs queued
        // events. That is why `delivered` is true right after the call.
        QVERIFY(!host.checkpoint());
        QVERIFY(delivered);
        // The cancel flag is read at every checkpoint, also between two rounds of events.
        form()->Cancel = true;
        QVERIFY(host.checkpoint());
        form()->Cancel = false;
        QVERIFY(!host.checkpoint());

        auto* bar = find<QProgressBar>(form(), QStringLiteral("ProgressBar"));
        host.showProgress(3);
        QVERIFY(!bar->isHidden());
        QCOMPARE(bar->maximum(), 3);
        // Four steps against a maximum of 3 leave the value at 3, so extra steps do not go past
        // the end of the bar.
        for (int i = 0; i < 4; ++i)
            host.stepProgress();
        QCOMPARE(bar->value(), 3);
        host.hideProgress();
        QVERIFY(bar->isHidden());
        host.setSubtitle(QStringLiteral("Done here"));
        // setSubtitle changes the subtitle of page index 4, the Finish page.
        QCOMPARE(form()->pageSubtitle(4), QStringLiteral("Done here"));
    }

    // Sets values on several pages, closes the form to store them, and builds a new form to read
    // them back.
    void valuesSurviveARestart() {
        chooseItem(form(), QStringLiteral("Providers"), 3);
        click(form(), QStringLiteral("NextButton"));
        // Task 3 is the one read back as FileTask::Combine.
        chooseItem(form(), QStringLiteral("Tasks"), 3);
        click(form(), QStringLiteral("NextButton"));
        setText(form(), QStringLiteral("Edit1"), tmp(QStringLiteral("in/")));
        setText(form(), QStringLiteral("Edit2"), tmp(QStringLiteral("all.vcf")));
        // Option index 2 is the one read back as DuplicatesMode::Keep.
        find<RadioList>(form(), QStringLiteral("ImportOptions"))->setItemIndex(2);
        find<QCheckBox>(form(), QStringLiteral("TimeLimitCheckBox"))->setChecked(true);
        find<QCheckBox>(form(), QStringLiteral("OneFileCheckBox"))->setChecked(false);
        find<QDateTimeEdit>(form(), QStringLiteral("FromDate"))->setDate(QDate(2019, 2, 3));
        find<QDateTimeEdit>(form(), QStringLiteral("ToDate"))->setDate(QDate(2020, 4, 5));
        find<QComboBox>(form(), QStringLiteral("EncodingExp"))->setCurrentIndex(2);
        find<QComboBox>(form(), QStringLiteral("EncodingImp"))->setCurrentIndex(1);
        find<QLineEdit>(form(), QStringLiteral("Edit1"))->setFocus();
        form()->close();
        // Closing the window writes config.xml into the user folder.
        QVERIFY(QFileInfo::exists(QDir(userFolder()).filePath(QStringLiteral("config.xml"))));
        m_form.reset();

        newForm();
        const TaskInputs v = form()->taskInputs();
        QCOMPARE(v.Tasks, FileTask::Combine);
        QCOMPARE(v.Edit1, tmp(QStringLiteral("in/")));
        QCOMPARE(v.Edit2, tmp(QStringLiteral("all.vcf")));
        QCOMPARE(v.ImportOptions, DuplicatesMode::Keep);
        QVERIFY(v.TimeLimitCheckBox);
        // The stored checked state of the time limit also enables FromDate after the restart.
        QVERIFY(find<QWidget>(form(), QStringLiteral("FromDate"))->isEnabled());
        QVERIFY(!v.OneFileCheckBox);
        QCOMPARE(v.FromDate.date(), QDate(2019, 2, 3));
        QCOMPARE(v.ToDate.date(), QDate(2020, 4, 5));
        QCOMPARE(v.EncodingExp, 2);
        QCOMPARE(v.EncodingImp, 1);
        // Only the stored values come back; the provider starts from its default.
        QCOMPARE(v.Providers, Provider::VCardFiles);
    }
};

// Creates the application and runs every private slot of FinishTest, with init before and cleanup
// after each one.
QTEST_MAIN(FinishTest)
#include "finish_test.moc"
