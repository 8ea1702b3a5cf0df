// The wizard's cloud pages over scripted accounts: leaving page 2 signs in (iCloud through the login
// dialog until it succeeds or the user gives up, Google through the token test, the refresh and the
// consent page), page 3's group list, and Finish running a transfer on a worker thread.

#include "GuiDriver.h"
#include "TemporaryHome.h"
#include "carddav/vcard/Contact.h"
#include "platform/TextCodec.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/gui/CloudAccounts.h"
#include "shell/gui/ICloudLogin.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

#include <atomic>
#include <memory>

using namespace mrby;
using namespace mrby::testing;

namespace {

// An address book of cards made from vCard text, for the iCloud sign-in loop and its group list.
struct ScriptedBook {
    // The credentials the wizard last stored through SetUserName and SetPassword; both start
    // empty, and the test expects the first dialog to appear before any request while they are.
    QString user, password;
    // GetiCloudAddressbookURL accepts only this pair; any other user or password counts as a
    // refused sign-in.
    QString rightUser = QStringLiteral("ann@example.com");
    QString rightPassword = QStringLiteral("abcd-efgh-ijkl-mnop");
    // LoadAllContacts reads this afresh on each call, so a test can change it between visits to
    // page 3 and see the new list.
    QStringList cardTexts; // what the server holds
    std::vector<std::unique_ptr<TCDContact>> cards;
    // Counts every call of GetiCloudAddressbookURL, refused ones included, so the test can tell
    // how many sign-ins reached the book before each dialog.
    int requests = 0;

    QString UserName() const { return user; }
    QString Password() const { return password; }
    void SetUserName(const QString& v) { user = v; }
    void SetPassword(const QString& v) { password = v; }
    // The count goes up before the check, so a refusal still counts; the thrown text carries the
    // 401 that the test later looks for in the log.
    void GetiCloudAddressbookURL() {
        ++requests;
        if (user != rightUser || password != rightPassword)
            throw Error(QStringLiteral("HTTP/1.1 401 Unauthorized"));
    }
    // Clearing first keeps a second load from adding the same cards twice.
    void LoadAllContacts() {
        cards.clear();
        for (const QString& text : cardTexts) {
            cards.push_back(std::make_unique<TCDContact>());
            cards.back()->SetvCard(text);
        }
    }
    int ContactCount() const { return int(cards.size()); }
    // at() throws std::out_of_range for an index outside the loaded cards.
    TCDContact* GetContact(int i) const { return cards.at(size_t(i)).get(); }
};

// A vCard 3.0 marked as a group by X-ADDRESSBOOKSERVER-KIND; personCard below differs only in
// lacking that line. The name goes in unescaped, so it must not hold a line break.
QString groupCard(const QString& name) {
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + QStringLiteral("\r\nN:") + name +
           QStringLiteral(";;;;\r\nX-ADDRESSBOOKSERVER-KIND:group\r\nEND:VCARD\r\n");
}
QString personCard(const QString& name) {
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + QStringLiteral("\r\nN:") + name +
           QStringLiteral(";;;;\r\nEND:VCARD\r\n");
}

// Accounts that answer as the test says and write down what the wizard asked, and on which thread.
class ScriptedAccounts : public CloudAccounts {
public:
    // Google
    bool tokensValid = false;
    // When non-empty, GoogleSignInStep throws it as an Error instead of returning.
    QString failSignIn; // a network failure of the page-2 step
    QString profileEmail;
    TGGroups groups;
    QStringList calls;
    ScriptedBook book;
    // Starts true and is cleared by note the first time a noted call runs on the GUI thread, so it
    // stays true only if every noted call ran elsewhere. FilliCloudGroupList is not noted and does
    // not touch it.
    bool networkOnWorker = true;

    // The body the runner executes; a test must set it before clicking Finish, since calling an
    // empty std::function throws std::bad_function_call.
    std::function<void(TaskHost&)> transfer;
    bool transferOnWorker = false;
    CloudRunContext runContext;
    TaskInputs runnerInputs;
    bool runnerIsGoogle = false;

    // Returns tokensValid: the test expects page 3 at once either way, with an empty group list
    // while it is false.
    bool GoogleSignInStep() override {
        note(QStringLiteral("GoogleSignInStep"));
        if (!failSignIn.isEmpty()) throw Error(failSignIn);
        return tokensValid;
    }
    // Sets the email only once tokens are valid, so UserEmail stays empty until tokenArrives.
    void GetUserInfo() override {
        note(QStringLiteral("GetUserInfo"));
        if (tokensValid) m_email = profileEmail;
    }
    QString UserEmail() const override { return m_email; }
    // Copies each group's Summary and ID in order and selects the first only if there is one; for
    // the groups {"6", "System Group: My Contacts"} and {"2a", "Friends"} this gives Entries
    // {"System Group: My Contacts", "Friends"}, GroupIDs {"6", "2a"} and Selected 0.
    void GetEContacts(GroupList& list) override {
        note(QStringLiteral("GetEContacts"));
        list.Clear();
        for (const TGGroup& g : groups) {
            list.Entries << g.Summary;
            list.GroupIDs << g.ID;
        }
        if (!list.Entries.isEmpty()) list.Selected = 0;
    }
    bool DoContactsAuth(const AskCredentials& ask,
                        const std::function<void(const QString&)>& failed) override {
        note(QStringLiteral("DoContactsAuth"));
        // Runs the program's own iCloud sign-in loop against the scripted book, so the dialog and
        // retry behaviour under test are the real ones.
        return mrby::DoContactsAuth(book, ask, failed);
    }
    void FilliCloudGroupList(GroupList& list) override { mrby::FilliCloudGroupList(book, list); }
    // Keeps the context for later checks; the runner records whether it ran off the GUI thread,
    // what inputs it got and whether it ran for Google, then hands the host to transfer.
    CloudRunners Runners(const CloudRunContext& context) override {
        runContext = context;
        CloudRunners r;
        r.transferFromCloud = [this](const TaskInputs& inputs, TaskHost& host, bool isGoogle) {
            transferOnWorker = QThread::currentThread() != qApp->thread();
            runnerInputs = inputs;
            runnerIsGoogle = isGoogle;
            transfer(host);
        };
        return r;
    }

    // As the Google sign-in does when the browser comes back with a code.
    void tokenArrives() {
        // Set before the signal so that anything it triggers, such as GetUserInfo, already sees
        // valid tokens and fills in the email.
        tokensValid = true;
        Q_EMIT ReceivedAccessToken();
    }

private:
    void note(const QString& call) {
        calls << call;
        if (QThread::currentThread() == qApp->thread()) networkOnWorker = false;
    }
    QString m_email;
};

// Clears both fields because the same dialog is answered several times and keeps its earlier text;
// submits with Return in the password field rather than a click on the button.
void typeCredentials(QWidget* login, const QString& user, const QString& password) {
    auto* u = find<QLineEdit>(login, QStringLiteral("edUser"));
    auto* p = find<QLineEdit>(login, QStringLiteral("edPassword"));
    u->clear();
    p->clear();
    QTest::keyClicks(u, user);
    QTest::keyClicks(p, password);
    QTest::keyClick(p, Qt::Key_Return);
}

QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace

class CloudPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TemporaryHome> m_home;
    std::unique_ptr<TMainForm> m_form;
    // Not owned: the form takes the accounts in init, so this pointer is valid until cleanup
    // resets the form.
    ScriptedAccounts* m_accounts = nullptr;

    TMainForm* form() { return m_form.get(); }
    QString tmp(const QString& name = {}) const { return m_home->path(name); }
    QComboBox* groupList() { return find<QComboBox>(form(), QStringLiteral("ComboBox1")); }
    QString userEmail() {
        return form()->settings().readString(QString(), QStringLiteral("UserEmail"), "<none>");
    }

    // Pages are numbered from zero, so page 2 of the wizard is index 1; provider 2 is used for
    // iCloud and 1 for Google by the tests below.
    void toPage2(int provider, int cloudTask) {
        chooseItem(form(), QStringLiteral("Providers"), provider);
        click(form(), QStringLiteral("NextButton"));
        chooseItem(form(), QStringLiteral("CloudTasks"), cloudTask);
        QCOMPARE(form()->currentPage(), 1);
    }

private Q_SLOTS:
    // Qt Test runs init before each test function, so every test gets a new home folder, form and
    // scripted accounts.
    void init() {
        m_home = std::make_unique<test::TemporaryHome>();
        m_form = std::make_unique<TMainForm>();
        auto accounts = std::make_unique<ScriptedAccounts>();
        m_accounts = accounts.get();
        m_form->setCloudAccounts(std::move(accounts));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void cleanup() {
        m_form.reset();
        m_home.reset();
    }

    void iCloudAsksUntilTheSignInWorks() {
        // Two persons and two groups; page 3 must list only the groups, in this order.
        m_accounts->book.cardTexts = {personCard("Bob"), groupCard("Family"), personCard("Eve"),
                                      groupCard("Work & Co")};
        toPage2(2, 0);
        int dialogs = 0;
        // Holds book.requests at the moment each dialog appears, giving the number of sign-ins
        // that came before it.
        QList<int> signInsBeforeDialog;
        std::function<void(QWidget*)> answer = [&](QWidget* w) {
            QCOMPARE(w->objectName(), QStringLiteral("Login"));
            signInsBeforeDialog << m_accounts->book.requests;
            ++dialogs;
            // First showing: a wrong password, one refused request, and the dialog comes back.
            // Second showing: an empty user, which leaves the dialog open, then the right pair.
            if (dialogs == 1)
                typeCredentials(w, m_accounts->book.rightUser, QStringLiteral("wrong"));
            else if (dialogs == 2)
                typeCredentials(w, QString(), m_accounts->book.rightPassword); // Login does nothing...
            if (dialogs == 2) typeCredentials(w, m_accounts->book.rightUser, m_accounts->book.rightPassword);
        };
        // Each showing of the dialog is answered by a new watcher, started from the one before.
        std::vector<std::unique_ptr<DialogAnswer>> watchers;
        // Starts the next watcher before answering, because the answer can open the next dialog;
        // the watcher left after success sees nothing and stops after its default timeout.
        std::function<void(QWidget*)> chain = [&](QWidget* w) {
            watchers.push_back(std::make_unique<DialogAnswer>(chain));
            answer(w);
        };
        watchers.push_back(std::make_unique<DialogAnswer>(chain));
        click(form(), QStringLiteral("NextButton"));

        // Both credentials empty: the dialog came at once, without a request; then once per failure.
        QCOMPARE(dialogs, 2);
        // {0, 1}: the first dialog before any request, the second after the one refusal.
        QCOMPARE(signInsBeforeDialog, (QList<int>{0, 1}));
        // The refused request and the successful one; the empty-user attempt made none.
        QCOMPARE(m_accounts->book.requests, 2);
        QVERIFY(m_accounts->networkOnWorker);
        // The right user reached the book, so the credentials were stored through SetUserName.
        QCOMPARE(m_accounts->book.user, m_accounts->book.rightUser);
        QCOMPARE(form()->currentPage(), 2);
        QCOMPARE(items(groupList()), (QStringList{"(all contacts)", "Family", "Work & Co"}));
        QCOMPARE(groupList()->currentIndex(), 0);
        QCOMPARE(find<QLabel>(form(), QStringLiteral("Label1"))->text(),
                 QStringLiteral("iCloud contact group to import from: "));
        QCOMPARE(
            find<LinkLabel>(form(), QStringLiteral("Page2Text"))->caption(),
            QStringLiteral("Select Outlook contact folder to import to.<p>Then select iCloud contact group "
                           "to import from."));
        // Task 0 shows Up and hides Down; after task 1 is chosen below, Down is shown.
        QVERIFY(!find<QWidget>(form(), QStringLiteral("Up"))->isHidden());
        QVERIFY(find<QWidget>(form(), QStringLiteral("Down"))->isHidden());
        // The failure is in the log, the password is not.
        const QString log = text::fromUtf8(QFile(form()->logFile().fileName()).exists() ? [&] {
            QFile f(form()->logFile().fileName());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }()
                                                                                      : QByteArray());
        QVERIFY2(log.contains(QStringLiteral("401 Unauthorized")), qPrintable(log));
        QVERIFY(!log.contains(m_accounts->book.rightPassword));

        // Back and Next again: signed in already, the list is built anew without the dialog.
        click(form(), QStringLiteral("BackButton"));
        // Back leaves the wizard on index 1, where task 1 is chosen before returning.
        chooseItem(form(), QStringLiteral("CloudTasks"), 1);
        // Only Family remains, so a list still showing Work & Co would mean the book was not read
        // again.
        m_accounts->book.cardTexts = {groupCard("Family")};
        // A short watcher closes any dialog that does appear, so a wrong outcome fails the check
        // instead of hanging the test.
        DialogAnswer none([](QWidget* w) { w->close(); }, 300);
        click(form(), QStringLiteral("NextButton"));
        QVERIFY(!none.seen());
        QCOMPARE(items(groupList()), (QStringList{"(all contacts)", "Family"}));
        QCOMPARE(find<QLabel>(form(), QStringLiteral("Label1"))->text(),
                 QStringLiteral("Save Outlook contacts to iCloud contact group: "));
        QVERIFY(!find<QWidget>(form(), QStringLiteral("Down"))->isHidden());
    }

    // Rejecting the first dialog sends no request at all and still moves on, with only "(all
    // contacts)" listed.
    void iCloudDialogClosedLeavesAllContactsAlone() {
        m_accounts->book.cardTexts = {groupCard("Family")};
        toPage2(2, 0);
        DialogAnswer answer([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
        click(form(), QStringLiteral("NextButton"));
        QVERIFY(answer.seen());
        QCOMPARE(m_accounts->book.requests, 0);
        QCOMPARE(form()->currentPage(), 2);
        QCOMPARE(items(groupList()), QStringList{"(all contacts)"});
    }

    void googleWithAValidTokenKeepsTheList() {
        m_accounts->tokensValid = true;
        toPage2(1, 1);
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 2);
        QCOMPARE(m_accounts->calls, QStringList{"GoogleSignInStep"});
        QCOMPARE(userEmail(), QStringLiteral("<none>"));
        QCOMPARE(find<QLabel>(form(), QStringLiteral("Label1"))->text(),
                 QStringLiteral("Save Outlook contacts to Google contact group: "));
    }

    void googleConsentThenTheTokenFillsTheList() {
        m_accounts->profileEmail = QStringLiteral("ann@example.com");
        m_accounts->groups = {{QStringLiteral("6"), QStringLiteral("System Group: My Contacts")},
                              {QStringLiteral("2a"), QStringLiteral("Friends")}};
        toPage2(1, 0);
        click(form(), QStringLiteral("NextButton"));
        // Page 3 comes at once; the consent page is open in the browser.
        QCOMPARE(form()->currentPage(), 2);
        QCOMPARE(m_accounts->calls, QStringList{"GoogleSignInStep"});
        QVERIFY(m_accounts->networkOnWorker);
        QCOMPARE(userEmail(), QString()); // no profile yet
        QCOMPARE(groupList()->count(), 0);
        find<QLineEdit>(form(), QStringLiteral("Edit1"))
            ->setText(QStringLiteral("\\\\Personal Folders\\Contacts"));
        QString message;
        {
            // The block ends the watcher before the token step, so it cannot answer a later
            // dialog.
            DialogAnswer answer([&](QWidget* w) {
                message = static_cast<QMessageBox*>(w)->text();
                w->close();
            });
            click(form(), QStringLiteral("NextButton"));
        }
        QCOMPARE(message, QStringLiteral("Please specify conversion folders."));

        // Cleared so the check below sees only the calls caused by the token.
        m_accounts->calls.clear();
        m_accounts->tokenArrives();
        // QTRY_COMPARE waits, since the list is filled after the token and not within this call.
        QTRY_COMPARE(groupList()->count(), 2);
        QCOMPARE(items(groupList()), (QStringList{"System Group: My Contacts", "Friends"}));
        QCOMPARE(groupList()->currentIndex(), 0);
        QCOMPARE(form()->GroupIDs, (QStringList{"6", "2a"}));
        QCOMPARE(m_accounts->calls, (QStringList{"GetEContacts", "GetUserInfo"}));
        QCOMPARE(userEmail(), QStringLiteral("ann@example.com"));
        QVERIFY(m_accounts->networkOnWorker);

        // Finish runs the transfer on a worker; progress and the page-5 text come through the window.
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 3);
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 4);
        // Index 1 is "Friends", which reaches the runner as groupIndex 1 and as the ComboBox1
        // text.
        groupList()->setCurrentIndex(1);
        // -1 marks values never read, should the transfer not run.
        int maximum = -1, seen = -1;
        // Three steps unless checkpoint asks to stop; the bar is read before hideProgress, so it
        // should show maximum 3 and value 3.
        m_accounts->transfer = [&](TaskHost& host) {
            host.showProgress(3);
            for (int i = 0; i < 3; ++i) {
                if (host.checkpoint()) break;
                host.stepProgress();
            }
            maximum = form()->progressBar()->maximum();
            seen = form()->progressBar()->value();
            // This text goes into the page-5 caption between the fixed success lines checked
            // below.
            ShowTaskCompleted(host, QStringLiteral("3 contacts imported to <b>x</b>."));
            host.hideProgress();
        };
        click(form(), QStringLiteral("FinishButton"));
        QVERIFY(m_accounts->transferOnWorker);
        QVERIFY(m_accounts->runnerIsGoogle);
        QCOMPARE(m_accounts->runContext.groupIds, (QStringList{"6", "2a"}));
        QCOMPARE(m_accounts->runContext.groupIndex, 1);
        QCOMPARE(m_accounts->runContext.userEmail, QStringLiteral("ann@example.com"));
        QVERIFY(m_accounts->runContext.session);
        QCOMPARE(m_accounts->runnerInputs.ComboBox1, QStringLiteral("Friends"));
        QCOMPARE(maximum, 3);
        QCOMPARE(seen, 3);
        QCOMPARE(
            find<LinkLabel>(form(), QStringLiteral("Page5Text"))->caption(),
            QStringLiteral("Task completed successfully.<p>3 contacts imported to <b>x</b>.<p>Click Finish "
                           "to exit the Wizard."));
        QCOMPARE(form()->pageSubtitle(4), QStringLiteral("Completing Marrowby Wizard"));
        QVERIFY(form()->progressBar()->isHidden());
    }

    void googleNetworkFailureStaysOnPage2() {
        // GoogleSignInStep will throw this text as a network failure.
        m_accounts->failSignIn = QStringLiteral("Cannot open URL https://www.google.example/m8/feeds/");
        toPage2(1, 0);
        click(form(), QStringLiteral("NextButton"));
        QCOMPARE(form()->currentPage(), 1);
        // No network wait is left pending, and the buttons checked below are enabled again.
        QVERIFY(!form()->waitingForNetwork());
        // The wizard stays usable: the buttons work again.
        QVERIFY(find<QPushButton>(form(), QStringLiteral("NextButton"))->isEnabled());
        QVERIFY(find<QPushButton>(form(), QStringLiteral("BackButton"))->isEnabled());
    }
};

// The generated moc file must be included because the Q_OBJECT class is declared in this source
// file.
QTEST_MAIN(CloudPagesTest)
#include "cloud_test.moc"
