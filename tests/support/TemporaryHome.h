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

// An environment variable set for as long as this lives; what it was before (or its absence) comes
// back afterwards.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(const char* name, const QByteArray& value)
        : m_name(name), m_old(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironmentVariable() {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    const char* m_name;
    QByteArray m_old;
    bool m_wasSet;
};

class TemporaryHome {
public:
    TemporaryHome()
        : m_valid(m_dir.isValid()), m_home("HOME", m_dir.path().toLocal8Bit()),
          m_config("XDG_CONFIG_HOME", configFolder().toLocal8Bit()) {
        // No test can keep to a home it does not have.
        if (!m_valid) qFatal("cannot make a temporary home folder");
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
    QTemporaryDir m_dir;
    bool m_valid;
    ScopedEnvironmentVariable m_home, m_config;
};

} // namespace mrby::test
