/*
 * Builds the iCloud sign-in dialog: a help text, a username edit, a password edit and a Login
 * button. Clicking the help text hands m_helpAddress to the caller's openAddress function, through
 * the event filter. Login is reached from either the button or Enter in the password edit. Both
 * paths run LoginButtonClick through guarded, and it copies the edits into Username and Password
 * and accepts the dialog only when both edits are filled.
 */
#include "shell/gui/ICloudLogin.h"

#include "shell/gui/Guarded.h"
#include "shell/gui/Widgets.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace mrby {

TLogin::TLogin(const QString& helpAddress, std::function<void(const QString&)> openAddress, QWidget* parent)
    : QDialog(parent), m_helpAddress(helpAddress), m_openAddress(std::move(openAddress)) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setUpFixedDialog(this, QStringLiteral("Login"), QStringLiteral("iCloud Login"), QSize(300, 300));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(4);

    m_text = new LinkLabel(QStringLiteral("LoginText"), this);
    m_text->setCaption(
        QStringLiteral("Third-party apps using iCloud is required to use app-specific passwords "
                       "(not the same password you use to sign in). <br><br>Click this link "
                       "to read how to generate app-specific password:<br><link>") +
        m_helpAddress.toHtmlEscaped() + QStringLiteral("</link>"));
    // The whole label is the link: a click anywhere on it opens the page, once.
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    m_text->setCursor(Qt::PointingHandCursor);
    // The label's left-button releases are caught in eventFilter.
    m_text->installEventFilter(this);
    layout->addWidget(m_text);
    layout->addStretch(1);

    auto* userLabel = new QLabel(QStringLiteral("Username:"), this);
    userLabel->setObjectName(QStringLiteral("UserLabel"));
    edUser = new QLineEdit(this);
    edUser->setObjectName(QStringLiteral("edUser"));
    userLabel->setBuddy(edUser);
    auto* passwordLabel = new QLabel(QStringLiteral("Password:"), this);
    passwordLabel->setObjectName(QStringLiteral("PasswordLabel"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    passwordLabel->setBuddy(edPassword);
    layout->addWidget(userLabel);
    layout->addWidget(edUser);
    layout->addSpacing(4);
    layout->addWidget(passwordLabel);
    layout->addWidget(edPassword);
    layout->addSpacing(10);

    m_login = new QPushButton(QStringLiteral("Login"), this);
    m_login->setObjectName(QStringLiteral("LoginButton"));
    // Enter acts as the button only in the password edit, not as a dialog default everywhere.
    m_login->setAutoDefault(false);
    m_login->setDefault(false);
    layout->addWidget(m_login, 0, Qt::AlignHCenter);

    // Both triggers run through guarded, so an exception is logged instead of crossing Qt's event
    // loop.
    connect(m_login, &QPushButton::clicked, this, [this] { guarded([this] { LoginButtonClick(); }); });
    connect(edPassword, &QLineEdit::returnPressed, this, [this] { guarded([this] { LoginButtonClick(); }); });
}

int TLogin::exec() {
    // Centred on the screen, not on the wizard.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // This offsets the dialog by half its size from the centre of the available area. For
        // example, a 300×300 dialog on an area centred at (960, 520) goes to (810, 370). With no
        // primary screen, the default placement is kept.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    return QDialog::exec();
}

bool TLogin::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_text && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        guarded([this] {
            if (m_openAddress) m_openAddress(m_helpAddress);
        });
        // Returning true stops the label from handling the release itself.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TLogin::LoginButtonClick() {
    // With either edit empty, the dialog stays open and Username and Password keep their earlier
    // values.
    if (edUser->text().isEmpty() || edPassword->text().isEmpty()) return;
    Username = edUser->text();
    Password = edPassword->text();
    accept();
}

} // namespace mrby
