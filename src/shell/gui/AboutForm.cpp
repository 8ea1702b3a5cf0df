/*
 * Builds the About dialog: a logo, the name and version, a clickable product page, a read-only
 * notes box and two buttons. The notes come from a text file beside the executable, decoded by its
 * byte-order mark. When that file is absent or cannot be opened, they list the bundled libraries
 * with the versions they report at run time. Link clicks and the error-report button run their
 * actions inside guarded, and the report action is the one the caller passed in Contents.
 */
#include "shell/gui/AboutForm.h"

#include "platform/ShellOpen.h"
#include "platform/TextCodec.h"
#include "shell/gui/Guarded.h"
#include "shell/gui/Pictures.h"
#include "shell/gui/Widgets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <curl/curl.h>
#include <sqlite3.h>

namespace mrby {

QString readmePathBesideProgram() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("readme_mrby.txt"));
}

QString TAboutForm::licenceText(const QString& readmePath) {
    QFile file(readmePath);
    if (file.exists() && file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        const text::Bom bom = text::detectBom(bytes);
        // The byte-order mark is cut off before decoding, so it never shows as a character; a file
        // without one goes to the default codec.
        const QByteArrayView body = QByteArrayView(bytes).sliced(text::bomLength(bom));
        return bom == text::Bom::None ? text::decodeDefault(body)
                                      : text::decode(body, text::encodingOfBom(bom));
    }
    // The libraries this program is built from, as they are loaded: the versions are theirs.
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    // curl_version_info may return null and ssl_version is null when libcurl has no TLS backend,
    // so both are checked before the name is read.
    const QString tls =
        curl && curl->ssl_version ? QString::fromLatin1(curl->ssl_version) : QStringLiteral("OpenSSL");
    return QStringLiteral("This program contains:\n") +
           QStringLiteral("Qt %1, under the GNU Lesser General Public License 3.0 "
                          "(https://www.qt.io/licensing/)\n")
               .arg(QLatin1String(qVersion())) +
           QStringLiteral("SQLite %1, in the public domain (https://sqlite.org/copyright.html)\n")
               .arg(QLatin1String(sqlite3_libversion())) +
           QStringLiteral("libcurl %1, under the curl licence (https://curl.se/docs/copyright.html)\n")
               .arg(curl ? QLatin1String(curl->version) : QLatin1String("")) +
           QStringLiteral("%1, under the Apache License 2.0 (https://www.openssl.org/source/license.html)")
               .arg(tls);
}

TAboutForm::TAboutForm(const Contents& contents, QWidget* parent)
    : QDialog(parent), m_sendErrorReport(contents.sendErrorReport) {
    setUpFixedDialog(this, QStringLiteral("AboutForm"), QStringLiteral("About"), QSize(320, 272));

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
    AboutText->setCaption(contents.appName + QLatin1Char(' ') + contents.version +
                          QStringLiteral("<br>Brisel"));
    WebPageLink = new LinkLabel(QStringLiteral("WebPageLink"), this);
    WebPageLink->setCaption(contents.appName + QStringLiteral(" web page:<br><link>") +
                            contents.productAddress + QStringLiteral("</link>"));
    // The slot gets the address inside the caption's link tags; running it inside guarded keeps a
    // failure to open it from leaving the slot.
    connect(WebPageLink, &QLabel::linkActivated, this,
            [](const QString& link) { guarded([&] { OpenWebAddress(link); }); });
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
    // Default button, so Enter closes the dialog through accept.
    ok->setDefault(true);
    buttons->addWidget(send);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    connect(send, &QPushButton::clicked, this, [this] { guarded([this] { SendErrorReportButtonClick(); }); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TAboutForm::SendErrorReportButtonClick() {
    // An empty callback makes the button do nothing.
    if (m_sendErrorReport) m_sendErrorReport();
}

} // namespace mrby
