#include "tasks/SplitCombine.h"

#include "platform/Errors.h"
#include "platform/RawFile.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <optional>

namespace mrby {
namespace {

// Large reads keep a split of a big file at the speed of the disk; the buffers below are the only
// memory that grows with the input, and they are bounded.
constexpr qsizetype kBlockSize = qsizetype(1) << 20;
// A line longer than this is handed on in pieces, so a file without line breaks cannot fill memory.
constexpr qsizetype kLongLine = qsizetype(64) << 10;

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// --- Reading lines ----------------------------------------------------------------------------

enum class ReadMode {
    Utf8Checked,   // UTF-8 expected and checked; the bytes are passed on as they are
    Utf8OrWestern, // as Utf8Checked, but a file that is not valid UTF-8 is read as windows-1252
    Decoded,       // anything else: decoded and encoded again as UTF-8
};

enum class PassResult { Done, Stopped, ReadAgainAsWestern };

const QByteArrayView kLineBreak("\r\n", 2);

// Where the last complete character of a UTF-8 block ends: a sequence cut by the block's end is
// kept for the next block.
qsizetype completeUtf8Prefix(const char* data, qsizetype size) {
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto c = static_cast<unsigned char>(data[size - back]);
        if ((c & 0xC0) == 0x80) continue; // a continuation byte: look further back for its lead
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

bool startsWithNoCase(QByteArrayView line, QByteArrayView prefix) {
    if (line.size() < prefix.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The reader's buffers, kept from one file to the next: joining many small files must not pay for
// a large allocation per file.
struct ReadBuffers {
    ReadBuffers() { block.resize(kBlockSize + 4); }
    QByteArray block;     // a block as read, after up to 3 bytes of a character cut by the last one
    QByteArray converted; // a block decoded and encoded again as UTF-8
    QByteArray pending;   // the start of a line whose end is in a later block
};

// Reads one input file in large blocks and hands its text, as UTF-8, to a sink:
//   bool block()          once per block read; false stops the run
//   void readAgain()      the file is read once more from its start, as windows-1252
// and, when Sink::kWholeText is false, its lines without their terminators:
//   bool piece(QByteArrayView, bool first, bool last)
//                         a line, or a piece of a very long line; a first piece that is not also the
//                         last one holds at least kLongLine bytes; false stops the run
// or, when it is true, all of the text with every line end made CR LF:
//   bool text(QByteArrayView)
// A line ends at CR, LF or CR LF; a last line without a terminator is still a line.

class LineReader {
public:
    LineReader(const QString& path, int encodingIndex, ReadBuffers& buffers)
        : m_file(path, raw::File::Mode::Read), m_encodingIndex(encodingIndex), m_buffer(buffers.block),
          m_converted(buffers.converted), m_pending(buffers.pending) {
        if (encodingIndex < EncodingDefault || encodingIndex > EncodingUnicode)
            throw Error(QStringLiteral("Unknown encoding choice %1.").arg(encodingIndex));
    }

    raw::FileIdentity identity() const { return m_file.identity(); }

    // False when the sink stopped the run.
    template <class Sink> bool run(Sink& sink) {
        bool western = false;
        for (;;) {
            const PassResult result = pass(sink, western);
            if (result != PassResult::ReadAgainAsWestern) return result == PassResult::Done;
            western = true;
            m_file.seek(0);
            sink.readAgain();
        }
    }

private:
    template <class Sink> PassResult pass(Sink& sink, bool western) {
        m_pending.resize(0);
        m_inLine = false;
        m_skipLf = false;
        m_emitted = false;
        std::optional<text::Decoder> decoder;
        ReadMode mode = ReadMode::Decoded;
        bool westernBlocks = false; // decoding as windows-1252, which needs no state between blocks

        qsizetype carry = 0;
        bool firstBlock = true;
        char* const buf = m_buffer.data();
        for (;;) {
            const qsizetype got = m_file.read(buf + carry, kBlockSize);
            qsizetype size = carry + got;
            qsizetype start = 0;
            if (firstBlock) {
                firstBlock = false;
                const text::Bom bom = text::detectBom(QByteArrayView(buf, size));
                start = text::bomLength(bom);
                if (western) {
                    westernBlocks = true;
                } else if (bom == text::Bom::Utf8 ||
                           (bom == text::Bom::None && m_encodingIndex == EncodingUtf8)) {
                    mode = ReadMode::Utf8Checked;
                } else if (bom != text::Bom::None) {
                    decoder.emplace(text::encodingOfBom(bom));
                } else if (m_encodingIndex == EncodingUnicode) {
                    decoder.emplace(text::Encoding::Utf16LE);
                } else if (text::ansiIsUtf8()) {
                    mode = ReadMode::Utf8OrWestern;
                } else {
                    decoder.emplace(text::Encoding::Ansi);
                }
            }

            const bool atEnd = got == 0;
            QByteArrayView chunk;
            carry = 0;
            if (mode != ReadMode::Decoded) {
                qsizetype complete = atEnd ? size : completeUtf8Prefix(buf, size);
                if (complete < start)
                    complete = start; // a mark followed by a cut character: nothing to pass yet
                if (text::isValidUtf8(QByteArrayView(buf + start, complete - start))) {
                    chunk = QByteArrayView(buf + start, complete - start);
                    carry = size - complete;
                } else if (mode == ReadMode::Utf8OrWestern) {
                    // Not UTF-8 after all: older vCard files are usually in the Western code page.
                    // Before anything was passed on this block can simply be read that way;
                    // otherwise the whole file is read again.
                    if (m_emitted) return PassResult::ReadAgainAsWestern;
                    mode = ReadMode::Decoded;
                    westernBlocks = true;
                } else {
                    // The file says it is UTF-8 (by its mark or by the user's choice) but is not:
                    // from here on it is decoded, with replacement characters where it is broken.
                    mode = ReadMode::Decoded;
                    decoder.emplace(text::Encoding::Utf8);
                }
            }
            if (mode == ReadMode::Decoded) {
                const QByteArrayView raw(buf + start, size - start);
                const QString decoded = westernBlocks
                                            ? text::decodeCharset(raw, "windows-1252")
                                            : decoder->decode(raw) + (atEnd ? decoder->finish() : QString());
                m_converted = text::toUtf8(decoded);
                chunk = m_converted;
            }

            if (const void* nul =
                    chunk.isEmpty() ? nullptr : std::memchr(chunk.data(), 0, size_t(chunk.size()))) {
                // The lines before it are still written, so earlier contacts come out whole.
                feed(chunk.first(static_cast<const char*>(nul) - chunk.data()), sink);
                throw FileError(
                    QStringLiteral("The file \"%1\" is not a text file in the chosen encoding: it "
                                   "holds NUL characters.")
                        .arg(native(m_file.path())));
            }
            if (!atEnd && !sink.block()) return PassResult::Stopped;
            if (!feed(chunk, sink)) return PassResult::Stopped;
            if (atEnd) break;
            if (carry > 0) std::memmove(buf, buf + size - carry, size_t(carry));
        }
        // The last line without a terminator.
        if constexpr (Sink::kWholeText) {
            if (m_inLine && !sink.text(kLineBreak)) return PassResult::Stopped;
        } else {
            if ((!m_pending.isEmpty() || m_inLine) && !emit(sink, m_pending, true))
                return PassResult::Stopped;
        }
        return PassResult::Done;
    }

    template <class Sink> bool feed(QByteArrayView chunk, Sink& sink) {
        if constexpr (Sink::kWholeText)
            return copyWithCrLf(chunk, sink);
        else
            return splitLines(chunk, sink);
    }

    // For a sink that takes all lines as they are: the text is passed on in runs as long as possible,
    // only the line ends that are not CR LF already being changed.
    template <class Sink> bool copyWithCrLf(QByteArrayView chunk, Sink& sink) {
        const char* p = chunk.data();
        const char* const end = p + chunk.size();
        if (m_skipLf && p < end) {
            if (*p == '\n') ++p;
            m_skipLf = false;
        }
        if (p < end) m_inLine = end[-1] != '\n' && end[-1] != '\r';
        const char* run = p; // start of the text not yet passed on
        auto pass = [&](const char* upTo, bool addBreak) {
            m_emitted = true;
            if (upTo > run && !sink.text(QByteArrayView(run, upTo - run))) return false;
            return !addBreak || sink.text(kLineBreak);
        };
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* stop = lf ? lf : end;
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(stop - p)));
            if (cr && cr + 1 == lf) { // already CR LF
                p = lf + 1;
                continue;
            }
            if (cr) { // a CR alone, or one whose LF may open the next block
                if (!pass(cr, true)) return false;
                p = run = cr + 1;
                if (p == end) m_skipLf = true;
                continue;
            }
            if (lf) { // an LF alone
                if (!pass(lf, true)) return false;
                p = run = lf + 1;
                continue;
            }
            p = end;
        }
        return pass(end, false);
    }

    template <class Sink> bool emit(Sink& sink, QByteArrayView bytes, bool last) {
        const bool first = !m_inLine;
        m_inLine = !last;
        m_emitted = true;
        return sink.piece(bytes, first, last);
    }

    template <class Sink> bool splitLines(QByteArrayView chunk, Sink& sink) {
        const char* p = chunk.data();
        const char* const end = p + chunk.size();
        if (m_skipLf && p < end) {
            if (*p == '\n') ++p;
            m_skipLf = false;
        }
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
            const char* stop = lf ? lf : end;
            const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(stop - p)));
            const char* eol = cr ? cr : lf;
            if (!eol) {
                m_pending.append(p, end - p);
                if (m_pending.size() >= kLongLine) {
                    if (!emit(sink, m_pending, false)) return false;
                    m_pending.resize(0);
                }
                return true;
            }
            bool go;
            if (m_pending.isEmpty()) {
                go = emit(sink, QByteArrayView(p, eol - p), true);
            } else {
                m_pending.append(p, eol - p);
                go = emit(sink, m_pending, true);
                m_pending.resize(0);
            }
            if (!go) return false;
            p = eol + 1;
            if (*eol == '\r') {
                if (p < end) {
                    if (*p == '\n') ++p;
                } else {
                    m_skipLf = true; // the LF of this CR may open the next block
                }
            }
        }
        return true;
    }

    raw::File m_file;
    int m_encodingIndex;
    QByteArray& m_buffer;
    QByteArray& m_converted;
    QByteArray& m_pending;
    bool m_inLine = false;  // part of the current line was handed on already
    bool m_skipLf = false;  // the previous block ended with a CR
    bool m_emitted = false; // something of this file was handed on
};

class SplitSink {
public:
    static constexpr bool kWholeText = false;

    SplitSink(const QString& prefix, TaskHost& host) : m_prefix(prefix), m_host(host) {}

    // A cancel is honoured between contacts only, so no file of the split ends inside a contact.
    bool block() {
        if (!m_cancelled) m_cancelled = m_host.checkpoint();
        return !(m_cancelled && !m_out);
    }

    bool piece(QByteArrayView bytes, bool first, bool last) {
        if (first) {
            if (startsWithNoCase(bytes, "BEGIN:")) {
                if (m_cancelled || (m_cancelled = m_host.checkpoint())) return false;
                ++m_number;
                // A begin line inside an open block starts the next file; the open one keeps what it has.
                commit();
                // Each file is written aside and renamed into place: what was at its name before (a
                // file of an earlier run, a link) is replaced, never written through, and a killed
                // split leaves every earlier file whole.
                m_out.emplace(m_prefix + QString::number(m_number) + QStringLiteral(".vcf"),
                              raw::Durability::NoSync);
                m_created = std::max(m_created, m_number);
                m_line = Line::Write;
            } else if (startsWithNoCase(bytes, "END:")) {
                m_line = m_out ? Line::WriteAndClose : Line::Drop;
            } else if (last && bytes.isEmpty()) {
                m_line = Line::Drop;
            } else {
                m_line = m_out ? Line::Write : Line::Drop;
            }
        }
        if (m_line == Line::Drop) return true;
        m_out->write(bytes);
        if (last) {
            m_out->write(kLineBreak);
            if (m_line == Line::WriteAndClose) {
                commit();
                if (m_cancelled) return false;
            }
        }
        return true;
    }

    void readAgain() {
        m_out.reset(); // dropped: the whole file is read again
        m_number = 0;
    }

    void finish() { commit(); }

    // After a reading error the contact being written keeps what was read of it, as at the end of a
    // file; after a writing error there is nothing to keep.
    void finishAfterError() noexcept {
        try {
            commit();
        } catch (const std::exception&) {
            m_out.reset();
        }
    }

    int created() const { return m_created; }

private:
    void commit() {
        if (!m_out) return;
        try {
            m_out->commit();
        } catch (...) {
            m_out.reset();
            throw;
        }
        m_out.reset();
    }

    enum class Line { Drop, Write, WriteAndClose };
    QString m_prefix;
    TaskHost& m_host;
    std::optional<raw::ReplacingFile> m_out;
    int m_number = 0;
    int m_created = 0;
    bool m_cancelled = false;
    Line m_line = Line::Drop;
};

class CombineSink {
public:
    static constexpr bool kWholeText = true; // every line is copied, so lines need not be cut apart

    CombineSink(raw::ReplacingFile& out, TaskHost& host) : m_out(out), m_host(host) {}

    void startFile() { m_start = m_out.size(); }
    // A cancel is remembered here and honoured between files only, so the combined file never ends
    // inside a contact.
    bool block() {
        if (!m_cancelled) m_cancelled = m_host.checkpoint();
        return true;
    }
    bool cancelled() {
        if (!m_cancelled) m_cancelled = m_host.checkpoint();
        return m_cancelled;
    }
    bool text(QByteArrayView bytes) {
        m_out.write(bytes);
        return true;
    }
    void readAgain() { m_out.truncate(m_start); }

private:
    raw::ReplacingFile& m_out;
    TaskHost& m_host;
    qint64 m_start = 0;
    bool m_cancelled = false;
};

void makeFolder(const QString& folder) {
    if (folder.isEmpty() || QFileInfo(folder).isDir()) return;
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("Cannot create the folder \"%1\".").arg(native(folder)));
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Sorting a large folder compares each name many times; most names are ASCII.
char16_t folded(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80) return (u >= 'A' && u <= 'Z') ? char16_t(u + ('a' - 'A')) : u;
    return c.toCaseFolded().unicode();
}

int naturalCompare(QStringView a, QStringView b) {
    // Names in one folder often share a long start, which decides nothing: skip it, but from the
    // start of a run of digits that it ends in.
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype k = 0;
    while (k < common && a[k] == b[k])
        ++k;
    while (k > 0 && isAsciiDigit(a[k - 1]))
        --k;
    qsizetype i = k, j = k;
    int zerosTie = 0; // fewer leading zeros first, when nothing else differs
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            qsizetype zi = i, zj = j;
            while (zi < a.size() && a[zi] == u'0')
                ++zi;
            while (zj < b.size() && b[zj] == u'0')
                ++zj;
            qsizetype ei = zi, ej = zj;
            while (ei < a.size() && isAsciiDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isAsciiDigit(b[ej]))
                ++ej;
            if (ei - zi != ej - zj) return ei - zi < ej - zj ? -1 : 1;
            for (qsizetype k = 0; k < ei - zi; ++k)
                if (a[zi + k] != b[zj + k]) return a[zi + k] < b[zj + k] ? -1 : 1;
            if (!zerosTie && zi - i != zj - j) zerosTie = zi - i < zj - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const char16_t ca = folded(a[i]);
        const char16_t cb = folded(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    if (zerosTie) return zerosTie;
    return a.compare(b);
}

void requireGiven(const QString& value, const char* what) {
    if (value.trimmed().isEmpty())
        throw FileError(QStringLiteral("No %1 was given.").arg(QLatin1String(what)));
}

// The names of the "*.vcf" files directly in a folder, in natural order. Only names are kept: a
// folder of a hundred thousand files should not cost a hundred thousand full paths.
std::vector<QString> findVCardNames(const QString& folder, const QString& exclude) {
    const QFileInfo info(folder);
    if (!info.isDir())
        throw FileError(QStringLiteral("The folder \"%1\" does not exist.").arg(native(folder)));
    if (!info.isReadable())
        throw FileError(QStringLiteral("The folder \"%1\" cannot be read.").arg(native(folder)));
    const QString base = QDir(folder).absolutePath();
    QString excludedName; // set when the excluded file is in this folder
    if (!exclude.isEmpty()) {
        const QFileInfo excluded(QDir::cleanPath(QFileInfo(exclude).absoluteFilePath()));
        if (excluded.absolutePath() == base) excludedName = excluded.fileName();
    }

    std::vector<QString> names;
    // Hidden files count, as they do on Windows; sockets, pipes and devices never do.
    QDirIterator it(base, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        QString name = it.fileName();
        if (name.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive) && name != excludedName)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(),
              [](const QString& x, const QString& y) { return naturalCompare(x, y) < 0; });
    return names;
}

} // namespace

bool NaturalLess(const QString& a, const QString& b) {
    return naturalCompare(a, b) < 0;
}

QStringList FindVCardFiles(const QString& folder, const QString& exclude) {
    const QString base = QDir(folder).absolutePath() + QLatin1Char('/');
    QStringList paths;
    for (const QString& name : findVCardNames(folder, exclude))
        paths.push_back(base + name);
    return paths;
}

int SplitVCardFile(const QString& source, const QString& targetFolder, int encodingIndex, TaskHost& host) {
    requireGiven(source, "vCard file to split");
    requireGiven(targetFolder, "folder for the split vCard files");
    if (QFileInfo(source).isDir())
        throw FileError(QStringLiteral("\"%1\" is a folder, not a vCard file.").arg(native(source)));
    ReadBuffers buffers;
    LineReader reader(source, encodingIndex, buffers);
    makeFolder(targetFolder);
    const QString prefix = QDir(targetFolder).filePath(QFileInfo(source).fileName() + QLatin1Char('.'));
    SplitSink sink(prefix, host);
    try {
        reader.run(sink);
    } catch (...) {
        sink.finishAfterError();
        throw;
    }
    sink.finish();
    return sink.created();
}

int CombineVCardFiles(const QString& target, const QString& sourceFolder, int encodingIndex, TaskHost& host) {
    requireGiven(sourceFolder, "folder with vCard files");
    requireGiven(target, "combined vCard file");
    if (encodingIndex < EncodingDefault || encodingIndex > EncodingUnicode)
        throw Error(QStringLiteral("Unknown encoding choice %1.").arg(encodingIndex));
    const QString folder = QDir(sourceFolder).absolutePath() + QLatin1Char('/');
    const std::vector<QString> names = findVCardNames(sourceFolder, target);
    // The target may also be reachable under another name in the folder (a link to it).
    const raw::FileIdentity targetIdentity = raw::IdentityOf(target);
    makeFolder(QFileInfo(target).absolutePath());
    // Written beside its final name and put in place only when every file is in it, so a failed run
    // never leaves a cut file where a good one was.
    raw::ReplacingFile out(target, raw::Durability::Sync);
    CombineSink sink(out, host);
    ReadBuffers buffers;
    int count = 0;
    for (const QString& name : names) {
        if (sink.cancelled()) break;
        LineReader reader(folder + name, encodingIndex, buffers);
        if (targetIdentity.known && reader.identity() == targetIdentity) continue;
        sink.startFile();
        reader.run(sink);
        ++count;
    }
    out.commit();
    return count;
}

void RunSplitTask(const TaskInputs& inputs, TaskHost& host) {
    host.setResultText(QStringLiteral("Splitting vCards..."));
    SplitVCardFile(inputs.Edit1, inputs.Edit2, inputs.EncodingImp, host);
    ShowTaskCompleted(host, QStringLiteral("Separate vCards can be found in <b>") +
                                inputs.Edit2.toHtmlEscaped() + QStringLiteral("</b>."));
}

void RunCombineTask(const TaskInputs& inputs, TaskHost& host) {
    host.setResultText(QStringLiteral("Combining vCards..."));
    CombineVCardFiles(inputs.Edit2, inputs.Edit1, inputs.EncodingExp, host);
    ShowTaskCompleted(host, QStringLiteral("Combined vCard can be found in <b>") +
                                inputs.Edit2.toHtmlEscaped() + QStringLiteral("</b>."));
}

} // namespace mrby
