/*
 * Writes the program's two logs. AppendLogLine appends a time-stamped line to a text file in
 * whatever encoding the file already has. LogFile keeps error.log as a list of records in memory;
 * setFileName reads them back, and the whole file is rewritten by save, or after each add when
 * automatic saving is on. Unhandled errors pass through the aAppEventsException overloads to
 * handleUnhandled. It appends to error64.log and, while a LogFile is registered as notifier,
 * writes an exception report into it; when either write throws, the message goes to standard error
 * instead. Function-local static mutexes serialize appends and access to the notifier pointer.
 */
#include "shell/Logs.h"

#include "platform/Errors.h"
#include "platform/TextCodec.h"
#include "shell/UserFiles.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>

#include <cstdio>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

namespace mrby {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

// CR LF is folded to LF first so it is not doubled, then lone CRs become LF, then every LF becomes
// CR LF: "a\r\nb\rc" gives "a\r\nb\r\nc".
QString withCrLf(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    out.replace(QLatin1Char('\n'), kLineBreak);
    return out;
}

// A record is one line; a break inside a title or description would split it.
QString oneLine(const QString& text) {
    QString out = text;
    // CR LF is replaced first so that it becomes one space, not two.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

// Error, and any value outside the enum, is written as "Error".
const char* severityWord(LogSeverity s) {
    switch (s) {
    case LogSeverity::Warning:
        return "Warning";
    case LogSeverity::Information:
        return "Information";
    case LogSeverity::Error:
        break;
    }
    return "Error";
}

std::mutex& notifierLock() {
    static std::mutex lock;
    return lock;
}
// Not owned: the registered LogFile must stay alive until UnregisterExceptionNotifier has cleared
// this pointer.
LogFile*& notifier() { // guarded by notifierLock()
    static LogFile* log = nullptr;
    return log;
}

std::mutex& appendLock() { // one writer at a time for AppendLogLine
    static std::mutex lock;
    return lock;
}

void writeToStandardError(const QString& text) {
    const QByteArray bytes = text::toAnsi(text) + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// With isError false, the report's title carries only the class name and no message. The append
// runs under the append lock, not the notifier lock.
void handleUnhandled(const QString& className, const QString& message, bool isError = true) {
    const QString logName = QDir(UserDataFolder()).filePath(QStringLiteral("error64.log"));
    try {
        AppendLogLine(message, logName);
    } catch (const std::exception&) {
        // The log cannot take it; the message must not vanish.
        writeToStandardError(message);
    }
    // The lock is held through the report, so UnregisterExceptionNotifier waits until a report in
    // progress is done with the LogFile.
    std::lock_guard guard(notifierLock());
    if (LogFile* log = notifier()) {
        try {
            ReportExceptionToLog(*log, className, isError ? &message : nullptr, nullptr, false);
        } catch (const std::exception&) {
            writeToStandardError(message);
        }
    }
}

} // namespace

QString LogTimeText(const QDateTime& when) {
    const QLocale locale = QLocale::system();
    // The long time format names the time zone; the logs never did.
    QString time = locale.timeFormat(QLocale::LongFormat);
    // Removes each word made of t's, together with the space before it: "HH:mm:ss t" becomes
    // "HH:mm:ss".
    time.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(when.time(), time.trimmed());
}

// An existing file is read only for its byte-order mark and its last character. When that
// character is no line break, the new line is preceded by CR LF so it does not run on from an
// unfinished line.
void AppendLogLine(const QString& text, const QString& fileName) {
    std::lock_guard guard(appendLock());
    QFile file(fileName);
    text::Encoding encoding = text::Encoding::Ansi;
    bool needsBreak = false;
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw FileError(QStringLiteral("Cannot read the log \"%1\": %2.")
                                .arg(QDir::toNativeSeparators(fileName), file.errorString()));
        // Four bytes cover the longest byte-order mark.
        const text::Bom bom = text::detectBom(file.read(4));
        encoding = text::encodingOfBom(bom);
        const qint64 size = file.size();
        const int unit = (encoding == text::Encoding::Utf16LE || encoding == text::Encoding::Utf16BE) ? 2 : 1;
        // A file holding nothing but its mark needs no break. For UTF-16 the last code unit is
        // read; the byte that holds CR or LF comes first in little-endian and last in big-endian.
        if (size > text::bomLength(bom) && file.seek(size - unit)) {
            const QByteArray last = file.read(unit);
            const char c = encoding == text::Encoding::Utf16BE ? last.back() : last.front();
            needsBreak = !(c == '\n' || c == '\r');
        }
        file.close();
    } else {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
    }
    // Appending, rather than rewriting every line, loses nothing when the program stops half-way.
    const QString line = (needsBreak ? kLineBreak : QString()) + LogTimeText(QDateTime::currentDateTime()) +
                         QStringLiteral("   ") + withCrLf(text) + kLineBreak;
    const QByteArray bytes = text::encode(line, encoding);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size())
        throw FileError(QStringLiteral("Cannot write the log \"%1\": %2.")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

void aAppEventsException(const std::exception& error) {
    const auto* ours = dynamic_cast<const Error*>(&error);
    // An Error's own message is used in preference to what().
    handleUnhandled(ExceptionClassName(error), ours ? ours->message() : text::fromUtf8(error.what()));
}

void aAppEventsException(const QString& message) {
    handleUnhandled(QStringLiteral("Exception"), message);
}

// A null pointer rethrows nothing, so nothing is logged.
void aAppEventsException(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        aAppEventsException(e);
    } catch (...) {
        // Not an error object: there is no message to give, only the fact.
        handleUnhandled(QStringLiteral("unknown"), QStringLiteral("Unknown error"), false);
    }
}

QString ExceptionClassName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle allocates with malloc, hence free. When it fails, the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : mangled);
}

// --- error.log ----------------------------------------------------------------------------------

QString LogFile::formatLine(const LogRecord& record) {
    // Lines that were not records are written back as they were read. Only the title escapes '>',
    // by doubling it: "a>b" becomes "a>>b". The description needs no escape, because parseLine
    // takes everything after the title's end.
    if (!record.foreignLine.isNull()) return record.foreignLine;
    QString title = oneLine(record.title);
    title.replace(QLatin1Char('>'), QStringLiteral(">>"));
    return QLatin1Char('[') + oneLine(record.time) + QLatin1Char(']') +
           QLatin1String(severityWord(record.severity)) + QLatin1Char('>') + title + QLatin1Char('>') +
           oneLine(record.description);
}

// The first ']' ends the time and the first '>' after it ends the severity word; any other shape
// is kept as a foreign line. For example, "[t]Error>a>>b>c>d" gives the title "a>b" and the
// description "c>d".
LogRecord LogFile::parseLine(const QString& line) {
    LogRecord r;
    const qsizetype close = line.indexOf(QLatin1Char(']'));
    const qsizetype wordEnd = close < 0 ? -1 : line.indexOf(QLatin1Char('>'), close);
    if (!line.startsWith(QLatin1Char('[')) || close < 0 || wordEnd < 0) {
        r.foreignLine = line;
        return r;
    }
    const QStringView word = QStringView(line).mid(close + 1, wordEnd - close - 1);
    if (word == QLatin1String("Error"))
        r.severity = LogSeverity::Error;
    else if (word == QLatin1String("Warning"))
        r.severity = LogSeverity::Warning;
    else if (word == QLatin1String("Information"))
        r.severity = LogSeverity::Information;
    else {
        r.foreignLine = line;
        return r;
    }
    r.time = line.mid(1, close - 1);
    qsizetype i = wordEnd + 1;
    for (; i < line.size(); ++i) {
        if (line[i] != QLatin1Char('>')) {
            r.title += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == QLatin1Char('>')) {
            r.title += QLatin1Char('>');
            ++i;
        } else {
            break;
        }
    }
    // A title without its closing single '>' makes the whole line foreign.
    if (i >= line.size()) { // no end of the title
        r = LogRecord();
        r.foreignLine = line;
        return r;
    }
    r.description = line.mid(i + 1);
    return r;
}

// The name is set and the list emptied before reading. A missing file therefore leaves an empty
// log that will later be written there, and a read failure throws with the name already set.
// Without a byte-order mark, the default decoding applies.
void LogFile::setFileName(const QString& fileName) {
    std::lock_guard guard(m_lock);
    m_fileName = fileName;
    m_records.clear();
    QFile file(fileName);
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot read the log \"%1\": %2.")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    const QByteArray bytes = file.readAll();
    const text::Bom bom = text::detectBom(bytes);
    const QByteArrayView body = QByteArrayView(bytes).sliced(text::bomLength(bom));
    const QString content =
        bom == text::Bom::None ? text::decodeDefault(body) : text::decode(body, text::encodingOfBom(bom));
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = content.split(breaks);
    // A final line break leaves an empty piece after the split; dropping it keeps a blank record
    // from appearing.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    for (const QString& line : lines)
        m_records.push_back(parseLine(line));
}

QString LogFile::fileName() const {
    std::lock_guard guard(m_lock);
    return m_fileName;
}

void LogFile::setAutoSave(bool on) {
    std::lock_guard guard(m_lock);
    m_autoSave = on;
}

void LogFile::add(const QString& title, const QString& description, LogSeverity severity) {
    std::lock_guard guard(m_lock);
    LogRecord r;
    r.time = LogTimeText(QDateTime::currentDateTime());
    r.severity = severity;
    r.title = title;
    r.description = description;
    m_records.push_back(std::move(r));

    // Measured from the newest back: the record whose line reaches the limit is the oldest kept.
    qsizetype total = 0;
    // Sizes are counted in UTF-16 characters plus two for CR LF, not in encoded bytes. Every
    // record before index i is erased; if the total never reaches kSizeLimit, nothing is dropped.
    for (size_t i = m_records.size(); i-- > 0;) {
        total += formatLine(m_records[i]).size() + kLineBreak.size();
        if (total >= kSizeLimit) {
            m_records.erase(m_records.begin(), m_records.begin() + qsizetype(i));
            break;
        }
    }
    if (m_autoSave) saveLocked();
}

std::vector<LogRecord> LogFile::records() const {
    std::lock_guard guard(m_lock);
    return m_records;
}

void LogFile::save() const {
    std::lock_guard guard(m_lock);
    saveLocked();
}

// The caller holds m_lock, and without a file name nothing is saved. The file is always written in
// the ANSI code page, whatever encoding it was read in, and QSaveFile replaces the old file only
// on commit.
void LogFile::saveLocked() const {
    if (m_fileName.isEmpty()) return;
    QString content;
    for (const LogRecord& r : m_records)
        content += formatLine(r) + kLineBreak;
    const QByteArray bytes = text::toAnsi(content);
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileError(QStringLiteral("Cannot write the log \"%1\": %2.")
                            .arg(QDir::toNativeSeparators(m_fileName), file.errorString()));
}

void ReportExceptionToLog(LogFile& log, const QString& className, const QString* message, const void* address,
                          bool osException) {
    // unit and line are never filled, so they stay empty and 0; off Unix all the names stay empty.
    QString module, procedure, unit;
    int line = 0;
#ifdef Q_OS_UNIX
    Dl_info info{};
    if (address && dladdr(address, &info)) {
        if (info.dli_fname) module = QFileInfo(QFile::decodeName(info.dli_fname)).fileName();
        if (info.dli_sname) {
            int status = 0;
            std::unique_ptr<char, void (*)(void*)> name(
                abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
            procedure = QString::fromLatin1(status == 0 && name ? name.get() : info.dli_sname);
        }
    }
#endif
    QString title = QStringLiteral("Exception ") + className;
    if (message) title += QStringLiteral(": ") + *message;
    if (osException) title += QStringLiteral(" (OS Exception)");
    // Padded to the width of a pointer, so a null address on a 64-bit build prints sixteen zeros.
    const QString hexAddress = QString::number(quintptr(address), 16)
                                   .toUpper()
                                   .rightJustified(int(sizeof(void*) * 2), QLatin1Char('0'));
    const QString where =
        QStringLiteral("  Exception occured at $%1 (Module \"%2\", Procedure \"%3\", Unit \"%4\", Line %5)")
            .arg(hexAddress, module, procedure, unit)
            .arg(line);
    // These are four separate adds, so with automatic saving on, the file is rewritten four times.
    log.add({}, {});
    log.add(title, {});
    log.add(where, {});
    log.add({}, {});
}

void RegisterExceptionNotifier(LogFile* log) {
    std::lock_guard guard(notifierLock());
    notifier() = log;
}

void UnregisterExceptionNotifier() {
    std::lock_guard guard(notifierLock());
    notifier() = nullptr;
}

} // namespace mrby
