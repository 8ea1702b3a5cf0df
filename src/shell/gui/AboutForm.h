#pragma once

#include <QDialog>
#include <functional>

class QPlainTextEdit;

namespace mrby {

class LinkLabel;

// The About box: name and version, the product's web page, the notes from "readme_mrby.txt" beside
// the program, and the error report.
class TAboutForm : public QDialog {
    Q_OBJECT
public:
    struct Contents {
        QString appName;
        QString version;
        QString productAddress;
        QString jvclAddress;
        std::function<void()> sendErrorReport; // the main window's error report
    };
    TAboutForm(const Contents& contents, QWidget* parent = nullptr);

    // The notes shown in the box: the text of readmePath when that file exists, else the components
    // the program contains, with their licences.
    static QString licenceText(const QString& readmePath);

private:
    void SendErrorReportButtonClick();

    std::function<void()> m_sendErrorReport;
    LinkLabel* AboutText = nullptr;
    LinkLabel* WebPageLink = nullptr;
    QPlainTextEdit* LicMemo = nullptr;
};

// The file of notes the About box shows when it lies beside the program.
QString readmePathBesideProgram();

} // namespace mrby
