// The iCloud sign-in dialog: its texts, the Login button that does nothing until both edits are
// filled, Enter in the password edit, and the help link.

#include "GuiDriver.h"
#include "shell/gui/ICloudLogin.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace mrby;
using namespace mrby::testing;

// kHelp contains '&', so the caption check below shows that the address is HTML-escaped inside the
// link.
class LoginTest : public QObject {
    Q_OBJECT

    const QString kHelp = QStringLiteral("https://help.example/app-passwords?a=1&b=2");

private Q_SLOTS:
    // min size equal to max size means the 300 by 300 dialog cannot be resized.
    void textsAndLook() {
        TLogin login(kHelp, {});
        QCOMPARE(login.objectName(), QStringLiteral("Login"));
        QCOMPARE(login.windowTitle(), QStringLiteral("iCloud Login"));
        QCOMPARE(login.size(), QSize(300, 300));
        QCOMPARE(login.minimumSize(), login.maximumSize()); // not resizable
        QCOMPARE(login.palette().color(QPalette::Window), QColor(Qt::white));
        // The address sits between link tags in escaped form, so the '&' in kHelp appears as
        // "&amp;".
        QCOMPARE(
            find<LinkLabel>(&login, QStringLiteral("LoginText"))->caption(),
            QStringLiteral("Third-party apps using iCloud is required to use app-specific passwords (not "
                           "the same password you use to sign in). <br><br>Click this link to read how "
                           "to generate app-specific password:<br><link>") +
                kHelp.toHtmlEscaped() + QStringLiteral("</link>"));
        QCOMPARE(find<QLabel>(&login, QStringLiteral("UserLabel"))->text(), QStringLiteral("Username:"));
        QCOMPARE(find<QLabel>(&login, QStringLiteral("PasswordLabel"))->text(), QStringLiteral("Password:"));
        QCOMPARE(find<QPushButton>(&login, QStringLiteral("LoginButton"))->text(), QStringLiteral("Login"));
        QCOMPARE(find<QLineEdit>(&login, QStringLiteral("edPassword"))->echoMode(), QLineEdit::Password);
        QCOMPARE(find<QLineEdit>(&login, QStringLiteral("edUser"))->echoMode(), QLineEdit::Normal);
    }

    // Six rows: only the two with both user and password filled lead to acceptance, whether by the
    // button or by Enter.
    void loginNeedsBothEdits_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("both, button") << "ann@example.com"
                                      << "abcd-efgh" << false << true;
        QTest::newRow("both, Enter in password") << "ann@example.com"
                                                 << "abcd-efgh" << true << true;
        QTest::newRow("no password, button") << "ann@example.com"
                                             << "" << false << false;
        QTest::newRow("no password, Enter") << "ann@example.com"
                                            << "" << true << false;
        QTest::newRow("no user, button") << ""
                                         << "abcd-efgh" << false << false;
        QTest::newRow("no user, Enter") << ""
                                        << "abcd-efgh" << true << false;
    }
    // The answer runs once exec has shown the dialog. It types into both edits and then presses
    // Return or clicks Login.
    void loginNeedsBothEdits() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, byEnter);
        QFETCH(bool, accepted);
        TLogin login(kHelp, {});
        int result = -1;
        bool stillOpen = false;
        DialogAnswer answer([&](QWidget* w) {
            QCOMPARE(w, static_cast<QWidget*>(&login));
            QTest::keyClicks(find<QLineEdit>(w, QStringLiteral("edUser")), user);
            auto* pw = find<QLineEdit>(w, QStringLiteral("edPassword"));
            QTest::keyClicks(pw, password);
            if (byEnter)
                QTest::keyClick(pw, Qt::Key_Return);
            else
                QTest::mouseClick(find<QPushButton>(w, QStringLiteral("LoginButton")), Qt::LeftButton);
            // A dialog still visible after the action means Login did nothing. Rejecting it lets
            // exec return so the checks can run.
            stillOpen = w->isVisible();
            if (stillOpen) static_cast<QDialog*>(w)->reject(); // no message, nothing else happened
        });
        result = login.exec();
        QVERIFY(answer.seen());
        QCOMPARE(stillOpen, !accepted);
        QCOMPARE(result == QDialog::Accepted, accepted);
        // Username and Password stay empty unless the dialog was accepted.
        QCOMPARE(login.Username, accepted ? user : QString());
        QCOMPARE(login.Password, accepted ? password : QString());
    }

    // The same TLogin is run twice. The second run must show the text typed in the first, as when
    // the dialog is shown again after a failed sign-in.
    void editsKeepWhatWasTyped() {
        TLogin login(kHelp, {});
        {
            DialogAnswer answer([](QWidget* w) {
                QTest::keyClicks(find<QLineEdit>(w, QStringLiteral("edUser")), QStringLiteral("ann"));
                QTest::keyClicks(find<QLineEdit>(w, QStringLiteral("edPassword")), QStringLiteral("one"));
                // Key_Enter here, unlike Key_Return in loginNeedsBothEdits, also accepts the
                // dialog.
                QTest::keyClick(find<QLineEdit>(w, QStringLiteral("edPassword")), Qt::Key_Enter);
            });
            QCOMPARE(login.exec(), int(QDialog::Accepted));
        }
        // Shown again after a failed sign-in: the user only mends the password.
        DialogAnswer answer([](QWidget* w) {
            QCOMPARE(find<QLineEdit>(w, QStringLiteral("edUser"))->text(), QStringLiteral("ann"));
            auto* pw = find<QLineEdit>(w, QStringLiteral("edPassword"));
            QCOMPARE(pw->text(), QStringLiteral("one"));
            // Selecting everything first makes the typed "two" replace "one" instead of being
            // appended to it.
            pw->selectAll();
            QTest::keyClicks(pw, QStringLiteral("two"));
            QTest::mouseClick(find<QPushButton>(w, QStringLiteral("LoginButton")), Qt::LeftButton);
        });
        QCOMPARE(login.exec(), int(QDialog::Accepted));
        QCOMPARE(login.Username, QStringLiteral("ann"));
        QCOMPARE(login.Password, QStringLiteral("two"));
    }

    // The callback given to TLogin records each opened address in place of a real browser.
    void clickOnTheTextOpensTheHelpPage() {
        QStringList opened;
        TLogin login(kHelp, [&](const QString& address) { opened << address; });
        login.show();
        QVERIFY(QTest::qWaitForWindowExposed(&login));
        auto* text = find<LinkLabel>(&login, QStringLiteral("LoginText"));
        // Anywhere on the label, not only on the address; once per click.
        QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(4, 4));
        QCOMPARE(opened, QStringList{kHelp});
        // Opening the help page leaves the dialog open.
        QVERIFY(login.isVisible());
    }
};

QTEST_MAIN(LoginTest)
#include "login_test.moc"
