#pragma once

// The program's two logs in the user data folder: "error64.log", one time-stamped line per error that
// no code handled, and "error.log", the list of exception records.

#include <QDateTime>
#include <QString>

#include <exception>
#include <mutex>
#include <vector>

namespace mrby {

// The date and time as the logs write them: the user's short date and long time format.
QString LogTimeText(const QDateTime& when);

// Appends one line, "<date time>   <text>", to a text file, creating it when missing. An existing file
// keeps its encoding (a byte-order mark decides, else the ANSI code page); a new one is written in the
// ANSI code page. Line breaks in the text are kept, so a message may span several lines. Throws
// FileError when the file cannot be written.
void AppendLogLine(const QString& text, const QString& fileName);

// The handler for every error that leaves an event handler or a task runner: its message goes to
// "error64.log" in the user data folder, nothing is shown and the program carries on. When an
// exception notifier is registered the error is also recorded there. Never throws; if the log itself
// cannot be written, the line goes to standard error instead.
void aAppEventsException(const std::exception& error);
void aAppEventsException(const QString& message);
// For a catch (...) block: works out what was thrown.
void aAppEventsException(std::exception_ptr error);

enum class LogSeverity { Error, Warning, Information };

struct LogRecord {
    QString time;
    LogSeverity severity = LogSeverity::Error;
    QString title;
    QString description;
    QString foreignLine; // a line of the file that is not a record of ours, kept as it was
};

// "error.log": a list of records, one line each,
//   "[" time "]" severity ">" title (every ">" doubled) ">" description CR LF
// in the ANSI code page, kept below a size limit by dropping the oldest records. Thread-safe.
class LogFile {
public:
    static constexpr qsizetype kSizeLimit = 1048576;

    // Names the file; an existing one is read back into the list.
    void setFileName(const QString& fileName);
    QString fileName() const;
    // With automatic saving on, every addition rewrites the whole file.
    void setAutoSave(bool on);

    void add(const QString& title, const QString& description, LogSeverity severity = LogSeverity::Error);
    std::vector<LogRecord> records() const;
    void save() const;

    static QString formatLine(const LogRecord& record);
    static LogRecord parseLine(const QString& line);

private:
    void saveLocked() const;

    mutable std::mutex m_lock; // guards every member below
    QString m_fileName;
    bool m_autoSave = false;
    std::vector<LogRecord> m_records;
};

// Writes an exception report to a log: an empty separator record, the record
// "Exception <class>[: <message>][ (OS Exception)]", the record with where it happened, and another
// empty record. The place is looked up for `address` in the program's symbols; without an entry the
// names are empty and the line 0.
void ReportExceptionToLog(LogFile& log, const QString& className, const QString* message, const void* address,
                          bool osException);

// The notifier that aAppEventsException also reports to; registered at start-up, removed at the end.
void RegisterExceptionNotifier(LogFile* log);
void UnregisterExceptionNotifier();

// The class name of a C++ exception, readable ("mrby::FileError").
QString ExceptionClassName(const std::exception& error);

} // namespace mrby
