/*
 * Keeps an XML settings file as an in-memory tree of named nodes, where a path and a key select
 * nested elements and a value is the text of the last one. Reads go through find, which first
 * calls reloadIfChanged, so a file whose size or modification time changed is read again. Writers
 * call reloadIfChanged themselves, change the tree through set, and save once if anything changed
 * or the file is missing. load refuses documents with a DTD, entity references, deep nesting or
 * values that hold elements, and renames such a file aside.
 */
#include "shell/Settings.h"

#include "platform/Errors.h"
#include "platform/RawFile.h"
#include "tasks/TaskInputs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <vector>

namespace mrby {

namespace {

// Both a fresh tree and load require this root element; a file with another root is set aside as
// damaged.
const QString kRootName = QStringLiteral("Configuration");
// The settings nest a few levels (root, path, key); far deeper is not a file of ours.
constexpr std::size_t kMaxDepth = 16;

// The stored wizard values, in the order in which they are kept.
const char* const kTasks = "Tasks_ItemIndex";
const char* const kEdit1 = "Edit1_Text";
const char* const kEdit2 = "Edit2_Text";
const char* const kImportOptions = "ImportOptions_ItemIndex";
const char* const kTimeLimit = "TimeLimitCheckBox_Checked";
const char* const kOneFile = "OneFileCheckBox_Checked";
const char* const kFromDate = "FromDate_Date";
const char* const kToDate = "ToDate_Date";
const char* const kEncodingExp = "EncodingExp_ItemIndex";
const char* const kEncodingImp = "EncodingImp_ItemIndex";

QString key(const char* name) {
    return QString::fromLatin1(name);
}

// XML 1.0 (fifth edition) name characters.
bool isNameStart(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c) {
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Characters that XML 1.0 cannot carry at all, not even as a reference.
bool isXmlChar(char32_t c) {
    // True for code points XML 1.0 allows; set drops every other one, such as U+0001 or U+FFFE,
    // before storing a value.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// An empty path, or one of only backslashes, yields no names and so addresses the root. Each part
// is made a valid name, so "A\1B" becomes A then _B, and "a b" and "a_b" both become a_b.
QStringList pathNames(const QString& path) {
    QStringList names;
    for (const QString& part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        names.push_back(MakeValidElementName(part));
    return names;
}

// The elements from the root to a value: the path's names, then the key's (a key may hold a path of
// its own); a value always has an element of its own, never the path's.
QStringList valueNames(const QString& path, const QString& key) {
    // A key with no usable parts, such as an empty key or a single backslash, still gets one
    // element named "_", so a value never lands on the path's own element.
    QStringList keyNames = pathNames(key);
    if (keyNames.isEmpty()) keyNames.push_back(MakeValidElementName(key));
    return pathNames(path) + keyNames;
}

std::optional<int> parseInteger(const QString& text) {
    // Strictly decimal: a value read back must be the value written.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    // The pattern refuses blanks, hexadecimal and exponents (" 12", "0x10", "1e3"). toInt then
    // refuses anything that overflows an int, such as 99999999999, so all of these give nullopt
    // and the caller's default.
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Dates keep their time of day and milliseconds, so they read back unchanged.
QString formatDate(const QDateTime& value) {
    return value.toString(Qt::ISODateWithMs);
}
QDateTime parseDate(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

} // namespace

QString MakeValidElementName(const QString& name) {
    QString out;
    out.reserve(name.size());
    // Works on code points, so a character outside the basic plane counts as one unit and is kept
    // or replaced whole.
    const QList<uint> codePoints = name.toUcs4();
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        const char32_t c = codePoints[i];
        // Only the first character must be a name start, so "9x" becomes "_x" while "x9" stays.
        // The space test also replaces white space that the name ranges would admit.
        const bool ok = i == 0 ? isNameStart(c) : isNameChar(c);
        if (ok && !QChar::isSpace(c))
            out.append(QString::fromUcs4(&c, 1));
        else
            out.append(QLatin1Char('_'));
    }
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// One element of the tree; a value lives in the text of a node without children. Children keep the
// order in which they were read or created, and save writes them in that order.
struct Settings::Node {
    QString name;
    QString text;
    std::vector<std::unique_ptr<Node>> children;

    // Returns the first child of that name. load keeps duplicate names as read, so a later
    // duplicate is never read but is written back by save.
    Node* child(const QString& childName) {
        for (auto& c : children)
            if (c->name == childName) return c.get();
        return nullptr;
    }
    // Appends a new child at the end when none matches, so a new value follows the existing ones
    // in the file.
    Node& ensureChild(const QString& childName) {
        if (Node* c = child(childName)) return *c;
        children.push_back(std::make_unique<Node>());
        children.back()->name = childName;
        return *children.back();
    }
};

Settings::Settings() : m_root(std::make_unique<Node>()) {
    m_root->name = kRootName;
}
Settings::~Settings() = default;

void Settings::setFileName(const QString& fileName) {
    m_fileName = fileName;
    m_setAside.clear();
    load();
}

QString Settings::fileName() const {
    return m_fileName;
}
QString Settings::setAsideFileName() const {
    return m_setAside;
}

void Settings::load() {
    // The tree and the stamps go back to defaults first. A missing, unreadable or damaged file
    // therefore leaves every value at its default, with stamps that say nothing was read.
    m_root = std::make_unique<Node>();
    m_root->name = kRootName;
    m_stampTime = {};
    m_stampSize = -1;
    if (m_fileName.isEmpty()) return;
    const QFileInfo info(m_fileName);
    if (!info.exists()) return;
    QByteArray bytes;
    try {
        bytes = raw::ReadWholeFile(m_fileName);
    } catch (const FileError& e) {
        throw FileError(QStringLiteral("Cannot read the settings file \"%1\": %2")
                            .arg(QDir::toNativeSeparators(m_fileName), e.message()));
    }

    // Parsed into a separate root, which replaces m_root only after the whole document passes
    // every check.
    auto root = std::make_unique<Node>();
    root->name = kRootName;
    QXmlStreamReader reader(bytes);
    std::vector<Node*> open;
    bool sawRoot = false;
    bool refused = false;
    while (!reader.atEnd()) {
        reader.readNext();
        // We never write a document type declaration, and one may declare entities that expand to
        // far more than the file holds; a document that has one is not ours.
        if (reader.isDTD() || reader.isEntityReference() || open.size() > kMaxDepth) {
            // Once more than kMaxDepth elements are open, the next token ends the parse as
            // refused.
            refused = true;
            break;
        }
        if (reader.isStartElement()) {
            const QString name = reader.name().toString();
            if (open.empty()) {
                // A first element with any other name stops the parse with sawRoot still false,
                // which counts as damaged.
                if (name != kRootName || sawRoot) break; // not our document
                sawRoot = true;
                open.push_back(root.get());
                continue;
            }
            Node* parent = open.back();
            parent->children.push_back(std::make_unique<Node>());
            parent->children.back()->name = name;
            open.push_back(parent->children.back().get());
        } else if (reader.isEndElement()) {
            if (!open.empty()) open.pop_back();
        } else if (reader.isCharacters() && !open.empty()) {
            // Text may arrive in several pieces, so it is appended. Indentation between elements
            // also collects in the parent's text, which is why holdsOnlyValues trims before
            // judging.
            open.back()->text += reader.text();
        }
    }
    // An unclosed element leaves open non-empty and counts as damaged, just like a read error, a
    // refusal or a missing root.
    if (refused || reader.hasError() || !sawRoot || !open.empty() || !holdsOnlyValues(*root)) {
        // Keep the damaged file for whoever wants to look at it, and go on with the defaults.
        QString aside = m_fileName + QStringLiteral(".damaged");
        // Takes the first free name among the file name plus ".damaged", then ".damaged-2", "-3"
        // and so on, so an earlier damaged copy is never overwritten.
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = m_fileName + QStringLiteral(".damaged-%1").arg(n);
        // A failed rename throws, because going on with defaults would let the next save overwrite
        // the damaged file.
        if (!QFile::rename(m_fileName, aside))
            throw FileError(QStringLiteral("The settings file \"%1\" is damaged and cannot be moved aside.")
                                .arg(QDir::toNativeSeparators(m_fileName)));
        m_setAside = aside;
        return;
    }
    m_root = std::move(root);
    m_stampTime = info.lastModified();
    m_stampSize = info.size();
}

// Whether every value is plain text: a value that holds elements could never be written again, and
// every later run would fail on it. Values are the keys under the form path and "UserEmail"; no
// element anywhere holds both text and elements.
bool Settings::holdsOnlyValues(const Node& root) {
    const auto mixed = [](const Node& node, auto& self) -> bool {
        // Blank text next to children is only indentation and is allowed. Real text beside an
        // element is not, since save writes no text for a node that has children.
        if (!node.children.empty() && !node.text.trimmed().isEmpty()) return true;
        for (const auto& c : node.children)
            if (self(*c, self)) return true;
        return false;
    };
    if (mixed(root, mixed)) return false;
    // Only a top-level UserEmail and each direct child of the form path must be leaves; other
    // nodes may hold children.
    for (const auto& c : root.children) {
        if (c->name == QLatin1String("UserEmail") && !c->children.empty()) return false;
        if (c->name == kFormPath)
            for (const auto& value : c->children)
                if (!value->children.empty()) return false;
    }
    return true;
}

void Settings::reloadIfChanged() {
    if (m_fileName.isEmpty()) return;
    const QFileInfo info(m_fileName);
    const bool exists = info.exists();
    // A file that is still missing and was never read leaves the tree as it is. A file that
    // disappeared after a read is reloaded, which resets every value to its default.
    if (!exists && m_stampSize < 0) return;
    // Unchanged means the same modification time and size as at the last read or save.
    if (exists && info.lastModified() == m_stampTime && info.size() == m_stampSize) return;
    load();
}

void Settings::save() {
    if (m_fileName.isEmpty()) return;
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    writer.writeStartDocument();
    auto writeNode = [&writer](const Node& node, auto& self) -> void {
        writer.writeStartElement(node.name);
        if (node.children.empty()) {
            // A CR would come back as LF from any XML reader, so it goes as a reference.
            const QStringList parts = node.text.split(QLatin1Char('\r'));
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i > 0) writer.writeEntityReference(QStringLiteral("#13"));
                if (!parts[i].isEmpty()) writer.writeCharacters(parts[i]);
            }
        }
        for (const auto& c : node.children)
            self(*c, self);
        writer.writeEndElement();
    };
    writeNode(*m_root, writeNode);
    writer.writeEndDocument();

    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    // Written aside and renamed into place once it is whole on the disk: a full disk or a kill leaves
    // the old settings as they were, never an empty file that the next run would start from.
    try {
        raw::WriteFileReplacing(m_fileName, bytes, raw::Durability::Sync);
    } catch (const FileError& e) {
        throw FileError(QStringLiteral("Cannot write the settings file \"%1\": %2")
                            .arg(QDir::toNativeSeparators(m_fileName), e.message()));
    }
    // Stamping after the write keeps the program's own save from looking like an outside change at
    // the next reloadIfChanged.
    const QFileInfo info(m_fileName);
    m_stampTime = info.lastModified();
    m_stampSize = info.size();
}

Settings::Node* Settings::find(const QString& path, const QString& key) {
    // Every lookup checks the file first, so reads see changes made by another process.
    reloadIfChanged();
    Node* node = m_root.get();
    for (const QString& name : valueNames(path, key)) {
        node = node->child(name);
        if (!node) return nullptr;
    }
    return node;
}

Settings::Node& Settings::ensure(const QString& path, const QString& key) {
    // Unlike find, ensure does not reload. Each writer calls reloadIfChanged before its first set,
    // so the nodes made here are not discarded by a reload before save.
    Node* node = m_root.get();
    for (const QString& name : valueNames(path, key))
        node = &node->ensureChild(name);
    return *node;
}

void Settings::set(const QString& path, const QString& key, const QString& value, bool& changed) {
    // What XML cannot carry is left out rather than making the whole file unreadable.
    QString clean;
    clean.reserve(value.size());
    for (char32_t c : value.toUcs4())
        if (isXmlChar(c)) clean.append(QString::fromUcs4(&c, 1));
    Node& node = ensure(path, key);
    // A key whose element already holds other keys, such as writing "A" while "A\B" exists, cannot
    // take text, since save would drop it.
    if (!node.children.empty())
        throw Error(
            QStringLiteral("The setting \"%1\" holds other settings and cannot take a value.").arg(key));
    // Only a real change marks the file for saving. A node is still created even when its text
    // stays empty.
    if (node.text != clean) {
        node.text = clean;
        changed = true;
    }
}

QString Settings::readString(const QString& path, const QString& key, const QString& defaultValue) {
    const Node* node = find(path, key);
    return node ? node->text : defaultValue;
}

bool Settings::hasValue(const QString& path, const QString& key) {
    return find(path, key) != nullptr;
}

void Settings::writeString(const QString& path, const QString& key, const QString& value) {
    reloadIfChanged();
    bool changed = false;
    set(path, key, value, changed);
    // An unchanged value still creates the file when it is missing, so the first write always
    // leaves a file behind.
    if (changed || !QFileInfo::exists(m_fileName)) save();
}

bool Settings::readBool(const QString& path, const QString& key, bool defaultValue) {
    const QString text = readString(path, key).trimmed().toUpper();
    if (text == QLatin1String("TRUE") || text == QLatin1String("YES") || text == QLatin1String("Y"))
        return true;
    if (text == QLatin1String("FALSE") || text == QLatin1String("NO") || text == QLatin1String("N"))
        return false;
    return defaultValue;
}

void Settings::writeBool(const QString& path, const QString& key, bool value) {
    writeString(path, key, value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

int Settings::readInteger(const QString& path, const QString& key, int defaultValue) {
    // Blanks around the number are trimmed first, so " 42 " reads as 42, while "4 2" reads as the
    // default.
    return parseInteger(readString(path, key).trimmed()).value_or(defaultValue);
}

void Settings::writeInteger(const QString& path, const QString& key, int value) {
    writeString(path, key, QString::number(value));
}

void Settings::RestoreFormValues(TaskInputs& values) {
    reloadIfChanged();
    auto integer = [this](const char* name) -> std::optional<int> {
        const Node* node = find(kFormPath, key(name));
        return node ? parseInteger(node->text.trimmed()) : std::nullopt;
    };
    auto text = [this](const char* name) -> std::optional<QString> {
        const Node* node = find(kFormPath, key(name));
        return node ? std::optional<QString>(node->text) : std::nullopt;
    };
    auto boolean = [this](const char* name, bool current) { return readBool(kFormPath, key(name), current); };
    auto date = [this](const char* name, const QDateTime& current) {
        const QDateTime d = parseDate(readString(kFormPath, key(name)).trimmed());
        return d.isValid() ? d : current;
    };

    // Radio lists keep an index inside their items (or -1); a drop-down list ignores one outside.
    if (const auto tasks = integer(kTasks)) {
        const FileTask index = ChoiceFromIndex<FileTask>(*tasks);
        // The task is restored before the edits. A different stored task therefore clears both
        // edits, and only stored edit texts come back.
        if (index != values.Tasks) {
            values.Edit1.clear();
            values.Edit2.clear();
        }
        values.Tasks = index;
    }
    if (const auto t = text(kEdit1)) values.Edit1 = *t;
    if (const auto t = text(kEdit2)) values.Edit2 = *t;
    if (const auto options = integer(kImportOptions))
        values.ImportOptions = ChoiceFromIndex<DuplicatesMode>(*options);
    values.TimeLimitCheckBox = boolean(kTimeLimit, values.TimeLimitCheckBox);
    values.OneFileCheckBox = boolean(kOneFile, values.OneFileCheckBox);
    values.FromDate = date(kFromDate, values.FromDate);
    values.ToDate = date(kToDate, values.ToDate);
    // Only indexes 0 to 2 are taken; a stored 3 or -1 leaves the encoding as it is.
    if (const auto e = integer(kEncodingExp); e && *e >= 0 && *e <= 2) values.EncodingExp = *e;
    if (const auto e = integer(kEncodingImp); e && *e >= 0 && *e <= 2) values.EncodingImp = *e;
}

void Settings::StoreFormValues(const TaskInputs& values) {
    reloadIfChanged();
    bool changed = false;
    auto boolText = [](bool b) { return b ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); };
    set(kFormPath, key(kTasks), QString::number(ChoiceIndex(values.Tasks)), changed);
    set(kFormPath, key(kEdit1), values.Edit1, changed);
    set(kFormPath, key(kEdit2), values.Edit2, changed);
    set(kFormPath, key(kImportOptions), QString::number(ChoiceIndex(values.ImportOptions)), changed);
    set(kFormPath, key(kTimeLimit), boolText(values.TimeLimitCheckBox), changed);
    set(kFormPath, key(kOneFile), boolText(values.OneFileCheckBox), changed);
    set(kFormPath, key(kFromDate), formatDate(values.FromDate), changed);
    set(kFormPath, key(kToDate), formatDate(values.ToDate), changed);
    set(kFormPath, key(kEncodingExp), QString::number(values.EncodingExp), changed);
    set(kFormPath, key(kEncodingImp), QString::number(values.EncodingImp), changed);
    if (changed || !QFileInfo::exists(m_fileName)) save();
}

std::optional<WindowPlacement> Settings::readPlacement() {
    WindowPlacement p;
    const auto left = parseInteger(readString(kFormPath, QStringLiteral("Left")).trimmed());
    const auto top = parseInteger(readString(kFormPath, QStringLiteral("Top")).trimmed());
    const auto width = parseInteger(readString(kFormPath, QStringLiteral("Width")).trimmed());
    const auto height = parseInteger(readString(kFormPath, QStringLiteral("Height")).trimmed());
    // All four numbers must parse and the size must be positive. A stored Width of 0 gives no
    // placement at all rather than a partial one.
    if (!left || !top || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    p.left = *left;
    p.top = *top;
    p.width = *width;
    p.height = *height;
    p.maximized = readBool(kFormPath, QStringLiteral("Maximized"), false);
    return p;
}

void Settings::writePlacement(const WindowPlacement& placement) {
    reloadIfChanged();
    bool changed = false;
    set(kFormPath, QStringLiteral("Left"), QString::number(placement.left), changed);
    set(kFormPath, QStringLiteral("Top"), QString::number(placement.top), changed);
    set(kFormPath, QStringLiteral("Width"), QString::number(placement.width), changed);
    set(kFormPath, QStringLiteral("Height"), QString::number(placement.height), changed);
    set(kFormPath, QStringLiteral("Maximized"),
        placement.maximized ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), changed);
    if (changed || !QFileInfo::exists(m_fileName)) save();
}

QString Settings::webAddress(WebAddress which) {
    struct Entry {
        const char* key;
        const char* fallback;
    };
    static const Entry entries[] = {
        {"ProductPage", "https://www.brisel.example/marrowby/"},
        {"HelpPage", "https://www.brisel.example/marrowby/help/"},
        {"MakerPage", "https://www.brisel.example/"},
        {"JvclPage", "https://github.com/project-jedi/jvcl"},
        {"SupportEmail", "support@brisel.example"},
        {"AppSpecificPasswords", "https://support.apple.com/en-us/102654"},
    };
    // The table is indexed by the enumerator's position, so its rows must stay in the enum's
    // order, six for six.
    const Entry& e = entries[int(which)];
    const QString value = readString(QStringLiteral("WebAddresses"), key(e.key)).trimmed();
    return value.isEmpty() ? QString::fromLatin1(e.fallback) : value;
}

GoogleSettings Settings::googleSettings() {
    GoogleSettings google;
    const QString path = QStringLiteral("Google");
    const auto take = [&](const char* name, QString& value) {
        const QString text = readString(path, key(name)).trimmed();
        if (!text.isEmpty()) value = text;
    };
    take("AuthorizationEndpoint", google.AuthorizationEndpoint);
    take("TokenEndpoint", google.TokenEndpoint);
    take("UserInfoEndpoint", google.UserInfoEndpoint);
    take("FeedBase", google.FeedBase);
    take("GroupsFeedLink", google.GroupsFeedLink);
    take("Protocol", google.Protocol);
    // Lowercased after the take, so the default is lowercased too; the default scopes below depend
    // on this value.
    google.Protocol = google.Protocol.toLower();
    take("PeopleBase", google.PeopleBase);
    take("ClientId", google.ClientId);
    // A secret may in principle carry blanks at its ends; it is taken as written.
    google.ClientSecret = readString(path, key("ClientSecret"));
    // Scopes are split on any run of white space, so tabs and newlines also separate them. When no
    // scope is listed, the defaults for the protocol read above are used.
    const QStringList scopes =
        readString(path, key("Scopes")).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    google.Scopes = scopes.isEmpty() ? GoogleSettings::DefaultScopes(google.Protocol) : scopes;
    return google;
}

} // namespace mrby
