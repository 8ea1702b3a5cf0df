// The wizard's iCloud sign-in and group list through the program's own accounts and CardDAV client,
// with Radicale standing in for the service through the <iCloud> settings: the login dialog answered
// with empty, wrong and right credentials, and page 3 listing the groups the server holds.

#include "GuiDriver.h"
#include "RadicaleServer.h"
#include "TemporaryHome.h"
#include "cloud/WebClient.h"
#include "platform/TextCodec.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/UserFiles.h"
#include "shell/gui/AppCloudAccounts.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>
#include <vector>

using namespace mrby;
using namespace mrby::testing;

namespace {

QByteArray card(const QString& uid, const QString& name, const QString& more = {}) {
    return QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2\r\nN:%2;;;;\r\n%3END:VCARD\r\n")
        .arg(uid, name, more)
        .toUtf8();
}
QByteArray groupCard(const QString& uid, const QString& name) {
    return card(uid, name, QStringLiteral("X-ADDRESSBOOKSERVER-KIND:group\r\n"));
}

QStringList items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// What the user types into the login dialog, and whether the dialog was still open afterwards.
struct Typed {
    QString user, password;
    bool stayedOpen = false;
};

void type(QWidget* login, Typed& t) {
    auto* u = find<QLineEdit>(login, QStringLiteral("edUser"));
    auto* p = find<QLineEdit>(login, QStringLiteral("edPassword"));
    u->clear();
    p->clear();
    QTest::keyClicks(u, t.user);
    QTest::keyClicks(p, t.password);
    QTest::mouseClick(find<QPushButton>(login, QStringLiteral("LoginButton")), Qt::LeftButton);
    t.stayedOpen = login->isVisible();
}

} // namespace

class CloudRadicaleTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TemporaryHome> m_home;
    std::unique_ptr<test::RadicaleServer> m_radicale;
    std::unique_ptr<TMainForm> m_form;
    QString m_book;

    TMainForm* form() { return m_form.get(); }
    QComboBox* groupList() { return find<QComboBox>(form(), QStringLiteral("ComboBox1")); }

    WebResponse dav(const QByteArray& method, const QString& url, const QByteArray& body = {},
                    const QByteArray& type = {}) {
        WebClient web;
        web.SetTimeout(30);
        WebHeaders headers{{"Authorization",
                            "Basic " + (m_radicale->user + u':' + m_radicale->password).toUtf8().toBase64()}};
        if (!type.isEmpty()) headers.append({"Content-Type", type});
        return web.Send(method, QUrl(url), headers, body);
    }
    void put(const QString& name, const QByteArray& vcard) {
        const WebResponse r =
            dav("PUT", m_book + name + QStringLiteral(".vcf"), vcard, "text/vcard; charset=utf-8");
        QCOMPARE(r.Status, 201);
    }
    QString log() {
        QFile f(form()->logFile().fileName());
        return f.open(QIODevice::ReadOnly) ? text::fromUtf8(f.readAll()) : QString();
    }

    void toPage3(int cloudTask) {
        chooseItem(form(), QStringLiteral("Providers"), 2);
        click(form(), QStringLiteral("NextButton"));
        chooseItem(form(), QStringLiteral("CloudTasks"), cloudTask);
        QCOMPARE(form()->currentPage(), 1);
    }

private Q_SLOTS:
    void init() {
        m_home = std::make_unique<test::TemporaryHome>();

        m_radicale = std::make_unique<test::RadicaleServer>();
        QVERIFY2(m_radicale->start(), qPrintable(m_radicale->error()));
        // The sign-in finds the home set under the root and the address book "card" in it.
        m_book = m_radicale->url(QStringLiteral("/%1/card/").arg(m_radicale->user));
        const WebResponse made = dav("MKCOL", m_book,
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><D:mkcol xmlns:D=\"DAV:\" "
                                     "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:set><D:prop>"
                                     "<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>"
                                     "</D:prop></D:set></D:mkcol>",
                                     "application/xml; charset=utf-8");
        QCOMPARE(made.Status, 201);
        put(QStringLiteral("ann"), card(QStringLiteral("u-ann"), QStringLiteral("Ann")));
        put(QStringLiteral("family"), groupCard(QStringLiteral("g-family"), QStringLiteral("Family")));
        put(QStringLiteral("work"), groupCard(QStringLiteral("g-work"), QStringLiteral("Work & Co")));

        // The service's address, where the program's own accounts read it.
        {
            Settings settings;
            QVERIFY(QDir().mkpath(UserDataFolder()));
            settings.setFileName(QDir(UserDataFolder()).filePath(QStringLiteral("config.xml")));
            settings.writeString(QStringLiteral("iCloud"), QStringLiteral("ContactsRoot"),
                                 m_radicale->url(QStringLiteral("/")));
        }
        m_form = std::make_unique<TMainForm>();
        m_form->setCloudAccounts(std::make_unique<AppCloudAccounts>(m_form->settings()));
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void cleanup() {
        m_form.reset();
        m_radicale.reset();
        m_home.reset();
    }

    void loginDialogUntilTheServerTakesTheCredentials() {
        toPage3(0);
        // Each showing of the dialog is answered by a new watcher, started from the one before.
        std::vector<Typed> answers = {
            {QString(), m_radicale->password}, // Login does nothing without a user...
            {m_radicale->user, QStringLiteral("wrong-password")},
            {m_radicale->user, m_radicale->password},
        };
        std::vector<Typed> typed;
        std::vector<std::unique_ptr<DialogAnswer>> watchers;
        std::function<void(QWidget*)> answer = [&](QWidget* w) {
            QCOMPARE(w->objectName(), QStringLiteral("Login"));
            if (typed.size() == answers.size()) {
                // Asked once more than the server should have needed: give up, the checks below fail.
                static_cast<QDialog*>(w)->reject();
                return;
            }
            watchers.push_back(std::make_unique<DialogAnswer>(answer, 60000));
            // ...so the first showing gets two answers.
            for (size_t i = typed.size(); i < answers.size(); ++i) {
                typed.push_back(answers[i]);
                type(w, typed.back());
                if (!typed.back().stayedOpen) break;
            }
        };
        watchers.push_back(std::make_unique<DialogAnswer>(answer, 60000));
        click(form(), QStringLiteral("NextButton"));

        QCOMPARE(int(typed.size()), 3);
        QCOMPARE(typed[0].stayedOpen, true);
        QCOMPARE(typed[1].stayedOpen, false);
        QCOMPARE(typed[2].stayedOpen, false);
        // The dialog came at once (no credentials yet), again after the refusal, and not after success.
        int dialogs = 0;
        for (const auto& w : watchers)
            dialogs += w->seen() ? 1 : 0;
        QCOMPARE(dialogs, 2);

        QCOMPARE(form()->currentPage(), 2);
        const QStringList list = items(groupList());
        QCOMPARE(list.value(0), QStringLiteral("(all contacts)"));
        // The server's groups, in the order it lists them; the person card is none.
        QCOMPARE(list.size(), 3);
        QVERIFY2(list.contains(QStringLiteral("Family")) && list.contains(QStringLiteral("Work & Co")),
                 qPrintable(list.join(u'|')));
        QCOMPARE(groupList()->currentIndex(), 0);

        // The refusal is in the log, the passwords are not.
        const QString text = log();
        QVERIFY2(text.contains(QStringLiteral("iCloud sign-in failed:")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("401")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("wrong-password")));
        QVERIFY(!text.contains(m_radicale->password));
    }

    void page3ShowsWhatTheServerHoldsNow() {
        toPage3(1);
        // Asked again only if the right credentials were refused: then given up, so the test ends.
        std::unique_ptr<DialogAnswer> again;
        DialogAnswer login(
            [&](QWidget* w) {
                again = std::make_unique<DialogAnswer>([](QWidget* d) { static_cast<QDialog*>(d)->reject(); },
                                                       60000);
                Typed right{m_radicale->user, m_radicale->password};
                type(w, right);
            },
            60000);
        click(form(), QStringLiteral("NextButton"));
        QVERIFY(login.seen());
        QVERIFY(again && !again->seen());
        again.reset();
        QCOMPARE(form()->currentPage(), 2);
        QCOMPARE(items(groupList()).size(), 3);
        QCOMPARE(find<QLabel>(form(), QStringLiteral("Label1"))->text(),
                 QStringLiteral("Save Outlook contacts to iCloud contact group: "));

        // A group added and one removed on the server meanwhile: back and Next again reads the book
        // anew, signed in already, without the dialog.
        put(QStringLiteral("neighbours"), groupCard(QStringLiteral("g-n"), QStringLiteral("Neighbours")));
        QCOMPARE(dav("DELETE", m_book + QStringLiteral("work.vcf")).Status, 200);
        click(form(), QStringLiteral("BackButton"));
        QCOMPARE(form()->currentPage(), 1);
        DialogAnswer none([](QWidget* w) { w->close(); }, 300);
        click(form(), QStringLiteral("NextButton"));
        QVERIFY(!none.seen());
        QCOMPARE(form()->currentPage(), 2);
        QStringList list = items(groupList());
        QCOMPARE(list.value(0), QStringLiteral("(all contacts)"));
        list.removeFirst();
        list.sort();
        QCOMPARE(list, (QStringList{"Family", "Neighbours"}));
    }
};

QTEST_MAIN(CloudRadicaleTest)
#include "cloud_radicale_test.moc"
