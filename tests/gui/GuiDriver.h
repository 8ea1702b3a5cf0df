#pragma once

// Drives the wizard the way a user does: widgets found by object name, clicks and key presses, and
// modal dialogs answered from a timer while they run their own event loop.

#include "shell/gui/MainForm.h"
#include "shell/gui/Widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

namespace mrby::testing {

template <class T> T* find(QObject* root, const QString& name) {
    T* w = root->findChild<T*>(name);
    if (!w) throw std::runtime_error("no child named " + name.toStdString());
    return w;
}

inline void click(QObject* root, const QString& name) {
    auto* button = find<QAbstractButton>(root, name);
    if (!button->isVisible() || !button->isEnabled())
        throw std::runtime_error("button " + name.toStdString() + " cannot be clicked");
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void chooseItem(QObject* root, const QString& list, int index) {
    auto* radio = find<RadioList>(root, list);
    QTest::mouseClick(radio->button(index), Qt::LeftButton);
}

// Answers the next modal dialog that opens (within timeoutMs) by calling answer with it. The returned
// object tells whether a dialog was seen.
class DialogAnswer : public QObject {
public:
    explicit DialogAnswer(std::function<void(QWidget*)> answer, int timeoutMs = 5000)
        : m_answer(std::move(answer)) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this, timeoutMs] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                m_timer.stop();
                m_seen = true;
                m_title = modal->windowTitle();
                m_answer(modal);
            } else if (m_elapsed.elapsed() > timeoutMs) {
                m_timer.stop();
            }
        });
        m_elapsed.start();
        m_timer.start();
    }
    bool seen() const { return m_seen; }
    QString title() const { return m_title; }

private:
    std::function<void(QWidget*)> m_answer;
    QTimer m_timer;
    QElapsedTimer m_elapsed;
    bool m_seen = false;
    QString m_title;
};

} // namespace mrby::testing
