#pragma once

#include <QDialog>

class QPlainTextEdit;

namespace mrby {

class LinkLabel;

// The About box: name and version, the product's web page, the notes from "readme_mrby.txt" beside
// the program, and the error report.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    // officeVersion goes into the error report's body.
    TAboutForm(const QString& appName, const QString& officeVersion, QWidget* parent = nullptr);

    // The notes shown in the box: the text of readmePath when that file exists, else the built-in lines.
    static QString licenceText(const QString& readmePath);

private:
    void SendErrorReportButtonClick();

    QString m_officeVersion;
    LinkLabel* AboutText = nullptr;
    LinkLabel* WebPageLink = nullptr;
    QPlainTextEdit* LicMemo = nullptr;
};

// The file of notes the About box shows when it lies beside the program.
QString readmePathBesideProgram();

} // namespace mrby
