#pragma once

// A home folder of the test's own: HOME and XDG_CONFIG_HOME point into a fresh temporary folder while
// it lives and are restored afterwards, so that settings, logs and stores the code under test keeps in
// the user's folders stay inside the test. environment() gives the same to a tool run as a process.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace mrby::test {

class TemporaryHome {
public:
    TemporaryHome() : m_oldHome(qgetenv("HOME")), m_oldConfig(qgetenv("XDG_CONFIG_HOME")) {
        // No test can keep to a home it does not have.
        if (!m_dir.isValid()) qFatal("cannot make a temporary home folder");
        qputenv("HOME", m_dir.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", configFolder().toLocal8Bit());
    }
    ~TemporaryHome() {
        restore("HOME", m_oldHome);
        restore("XDG_CONFIG_HOME", m_oldConfig);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    // The home folder, or a path inside it.
    QString path(const QString& name = {}) const {
        return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
    }
    QString configFolder() const { return m_dir.filePath(QStringLiteral("config")); }
    // Where the program keeps its settings, logs and store.
    QString userFolder() const { return m_dir.filePath(QStringLiteral("config/Brisel/Marrowby")); }

    // The test's environment with this home, UTF-8 text and no display: a tool started with it
    // behaves as for a user with a new account on a machine without a desktop.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder());
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(display));
        return env;
    }

private:
    static void restore(const char* name, const QByteArray& old) {
        if (old.isNull())
            qunsetenv(name);
        else
            qputenv(name, old);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldConfig;
};

} // namespace mrby::test
