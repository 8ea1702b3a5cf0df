#include "shell/Unattended.h"

#include "outlook/ContactStore.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/UserFiles.h"
#include "tasks/TaskRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace mrby {

namespace {

QString argument(const QStringList& arguments, int number) {
    return number < arguments.size() ? arguments[number] : QString();
}

bool given(const QString& value) {
    return !value.isEmpty() && value != QLatin1String("-1");
}

// Whole numbers in decimal, as the user typed them; "00" is 0, "1.0" or " 1" is not a number.
int toInteger(const QString& text, const char* what) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    const int value = pattern.match(text).hasMatch() ? text.toInt(&ok) : 0;
    if (!ok)
        throw ConversionError(
            QStringLiteral("\"%1\" is not a valid whole number (%2).").arg(text, QLatin1String(what)));
    return value;
}

// The console's stand-in for the wizard's last page: messages go to standard error, nothing else shows.
class ConsoleHost : public TaskHost {
public:
    explicit ConsoleHost(const std::function<void(const QString&)>& message) : m_message(message) {}
    void showProgress(int) override {}
    void stepProgress() override {}
    void hideProgress() override {}
    void setResultText(const QString&) override {}
    void setSubtitle(const QString&) override {}
    void showMessage(const QString& text) override { m_message(text); }
    void setMemo2(const QStringList& lines) override { memo2 = lines; }
    // Named on standard error and in the error log, so that a scheduled run leaves a trace of it.
    void folderUnavailableReason(const QString& reason) override {
        // The store that could not be opened at all says why; else the folder's own reason.
        const QString text = storeError.isEmpty() ? reason : storeError;
        if (!text.isEmpty()) m_message(text);
    }
    void notArrived(const QString& text) override {
        ++missing;
        m_message(text);
        aAppEventsException(text);
    }
    bool checkpoint() override { return false; }

    // The replacement lines as the import padded them, kept in the values as the wizard keeps its
    // memo; like it, they are not stored between runs.
    std::optional<QStringList> memo2;
    int missing = 0;
    QString storeError;

private:
    const std::function<void(const QString&)>& m_message;
};

void toStandardError(const QString& text) {
    const QByteArray bytes = text::toAnsi(AppName + QStringLiteral(": ") + text) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

bool ReadCommandLineBoolean(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (number.match(text).hasMatch()) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok) return value != 0;
    }
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    throw ConversionError(
        QStringLiteral("\"%1\" is not a valid Boolean value (a number, true or false).").arg(text));
}

void ApplyUnattendedArguments(const QStringList& arguments, TaskInputs& values, Settings& settings,
                              const QDateTime& now) {
    const QString task = argument(arguments, 2);
    if (given(task)) {
        // The task list keeps its index within its items, or -1 for none.
        const FileTask index = ChoiceFromIndex<FileTask>(toInteger(task, "task"));
        if (index != values.Tasks) {
            // Choosing another task empties both places, as it does in the wizard.
            values.Edit1.clear();
            values.Edit2.clear();
        }
        values.Tasks = index;
    }
    if (given(argument(arguments, 3))) {
        values.FolderEntryID = argument(arguments, 3);
        // "-1" is not given here either: it never names a store.
        values.FolderStoreID = given(argument(arguments, 4)) ? argument(arguments, 4) : QString();
        settings.writeString(kFormPath, QStringLiteral("FolderEntryID"), values.FolderEntryID);
        settings.writeString(kFormPath, QStringLiteral("FolderStoreID"), values.FolderStoreID);
        values.Edit1 = QStringLiteral("Outlook");
        // A folder path in place of the entry ID: the store tasks open the folder by it.
        const QString third = argument(arguments, 3);
        values.FolderPathArgument = third.startsWith(QLatin1String("\\\\")) ? third : QString();
    }
    if (given(argument(arguments, 5))) values.Edit2 = argument(arguments, 5);

    // The options follow only a task given exactly as "0" or "1".
    if (task == QLatin1String("0")) {
        if (given(argument(arguments, 6)))
            values.ImportOptions =
                ChoiceFromIndex<DuplicatesMode>(toInteger(argument(arguments, 6), "duplicates option"));
    } else if (task == QLatin1String("1")) {
        const QString days = argument(arguments, 6);
        if (given(days)) {
            const qint64 hours = qint64(toInteger(days, "number of days")) * 24;
            values.TimeLimitCheckBox = true;
            values.ToDate = now;
            values.FromDate = now.addSecs(-hours * 3600);
        } else {
            values.TimeLimitCheckBox = false;
        }
        if (!argument(arguments, 7).isEmpty())
            values.OneFileCheckBox = ReadCommandLineBoolean(argument(arguments, 7));
        if (given(argument(arguments, 8))) values.SFilter = argument(arguments, 8);
    }
}

int RunUnattended(const QStringList& arguments, const UnattendedEnvironment& environment) {
    LogFile log;
    Settings settings;
    try {
        SetUpUserFiles(environment.userDataFolder, log, settings);
    } catch (const Error& e) {
        aAppEventsException(e);
        environment.message(e.message());
        return UnattendedFailed;
    }
    RegisterExceptionNotifier(&log);
    struct Unregister {
        ~Unregister() { UnregisterExceptionNotifier(); }
    } unregister;

    auto fail = [&](const std::exception& e) {
        aAppEventsException(e);
        const auto* ours = dynamic_cast<const Error*>(&e);
        environment.message(ours ? ours->message() : text::fromUtf8(e.what()));
        return UnattendedFailed;
    };

    // The wizard's own starting values: the first task, today's dates, one file per export.
    TaskInputs values;
    values.Tasks = FileTask::Import;
    values.FromDate = environment.now;
    values.ToDate = environment.now;
    values.OneFileCheckBox = true;
    try {
        settings.RestoreFormValues(values);
        values.FolderEntryID = settings.readString(kFormPath, QStringLiteral("FolderEntryID"));
        values.FolderStoreID = settings.readString(kFormPath, QStringLiteral("FolderStoreID"));
        ApplyUnattendedArguments(arguments, values, settings, environment.now);
    } catch (const std::exception& e) {
        // Nothing ran, and the stored values stay as they were.
        return fail(e);
    }

    // The contact store, opened as the program's start opens it; when that fails the store tasks find
    // their folder unavailable, and the reason is in the error log.
    std::unique_ptr<IRDOSession> session;
    QString storeError;
    if (values.Tasks == FileTask::Import || values.Tasks == FileTask::Export) {
        try {
            session =
                CreateSession(QDir(environment.userDataFolder).filePath(QStringLiteral("contacts.sqlite")));
            session->LogOn();
        } catch (const std::exception& e) {
            aAppEventsException(e);
            const auto* ours = dynamic_cast<const Error*>(&e);
            storeError = ours ? ours->message() : text::fromUtf8(e.what());
            session.reset();
        }
    }

    int status = UnattendedSucceeded;
    ConsoleHost host(environment.message);
    // The store's own reason (in use by another program, not ours, on a read-only disk) goes before
    // the task's "folder unavailable", which alone would not tell the user what to do.
    host.storeError = storeError;
    try {
        const TaskOutcome outcome = RunTask(values, host, session.get());
        if (outcome == TaskOutcome::FolderUnavailable) values.Edit1.clear(); // the next run asks for it again
        if (host.memo2) values.Memo2 = *host.memo2;
        if (outcome == TaskOutcome::NoTask) {
            environment.message(QStringLiteral("No task is selected, so nothing was done."));
            status = UnattendedNotRun;
        } else if (outcome == TaskOutcome::NotAvailable) {
            status = UnattendedNotRun; // the host has said why
        } else if (outcome != TaskOutcome::Ran) {
            status = UnattendedFailed; // the runner could not do its work and has said why
        } else if (host.missing > 0) {
            status = UnattendedIncomplete; // each has been named
        }
    } catch (const std::exception& e) {
        status = fail(e);
    }
    try {
        settings.StoreFormValues(values);
    } catch (const std::exception& e) {
        status = fail(e);
    }
    return status;
}

int RunUnattendedMain(const QStringList& arguments) {
    UnattendedEnvironment environment;
    environment.userDataFolder = UserDataFolder();
    environment.message = toStandardError;
    environment.now = QDateTime::currentDateTime();
    return RunUnattended(arguments, environment);
}

int RunUnattendedMain(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    app.setApplicationName(AppName);
    return RunUnattendedMain(QCoreApplication::arguments());
}

} // namespace mrby
