#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLineEdit;
class QPushButton;

namespace mrby {

class LinkLabel;

// The iCloud sign-in dialog. Created once and shown again after every failed sign-in, so the two
// edits keep what was typed last. It closes with Accepted only when both edits are filled; Username
// and Password then hold them.
class TLogin : public QDialog {
    Q_OBJECT
public:
    // `helpAddress` is the page on app-specific passwords; `openAddress` hands it to the desktop.
    TLogin(const QString& helpAddress, std::function<void(const QString&)> openAddress,
           QWidget* parent = nullptr);

    QString Username;
    QString Password;

    int exec() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void LoginButtonClick();

    LinkLabel* m_text = nullptr;
    QLineEdit* edUser = nullptr;
    QLineEdit* edPassword = nullptr;
    QPushButton* m_login = nullptr;
    QString m_helpAddress;
    std::function<void(const QString&)> m_openAddress;
};

} // namespace mrby
