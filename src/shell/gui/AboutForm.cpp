#include "shell/gui/AboutForm.h"

#include "platform/TextCodec.h"
#include "shell/gui/Pictures.h"
#include "shell/gui/ShellBridge.h"
#include "shell/gui/Widgets.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace mrby {

QString readmePathBesideProgram() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("readme_mrby.txt"));
}

QString TAboutForm::licenceText(const QString& readmePath) {
    QFile file(readmePath);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const text::Bom bom = text::detectBom(bytes);
        const QByteArrayView body = QByteArrayView(bytes).sliced(text::bomLength(bom));
        return bom == text::Bom::None ? text::decodeDefault(body)
                                      : text::decode(body, text::encodingOfBom(bom));
    }
    return QStringLiteral("This program contains:\nJVCL source code that can be obtained from ") +
           gui::webAddress(gui::WebPage::Jvcl);
}

TAboutForm::TAboutForm(const QString& appName, const QString& officeVersion, QWidget* parent)
    : QDialog(parent), m_officeVersion(officeVersion) {
    setObjectName(QStringLiteral("AboutForm"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(320, 272);
    setModal(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(8);

    auto* top = new QHBoxLayout;
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setPixmap(logoPicture(56));
    top->addWidget(logo, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    AboutText = new LinkLabel(QStringLiteral("AboutText"), this);
    AboutText->setCaption(appName + QLatin1Char(' ') + gui::programVersion() + QStringLiteral("<br>Brisel"));
    WebPageLink = new LinkLabel(QStringLiteral("WebPageLink"), this);
    WebPageLink->setCaption(appName + QStringLiteral(" web page:<br><link>") +
                            gui::webAddress(gui::WebPage::Product) + QStringLiteral("</link>"));
    connect(WebPageLink, &QLabel::linkActivated, this,
            [](const QString& link) { gui::guarded([&] { QDesktopServices::openUrl(QUrl(link)); }); });
    texts->addWidget(AboutText);
    texts->addWidget(WebPageLink);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    LicMemo = new QPlainTextEdit(this);
    LicMemo->setObjectName(QStringLiteral("LicMemo"));
    LicMemo->setReadOnly(true);
    LicMemo->setPlainText(licenceText(readmePathBesideProgram()));
    layout->addWidget(LicMemo, 1);

    auto* buttons = new QHBoxLayout;
    auto* send = new QPushButton(QStringLiteral("Send Error Report"), this);
    send->setObjectName(QStringLiteral("SendErrorReportButton"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OKButton"));
    ok->setDefault(true);
    buttons->addWidget(send);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    connect(send, &QPushButton::clicked, this,
            [this] { gui::guarded([this] { SendErrorReportButtonClick(); }); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutForm::SendErrorReportButtonClick() {
    gui::sendErrorReport(this, m_officeVersion);
}

} // namespace mrby
