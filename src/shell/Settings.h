#pragma once

// The settings file "config.xml": the wizard's values kept between runs and a few values the program
// writes itself. Only this program reads and writes it.

#include "cloud/GoogleSettings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace mrby {

struct TaskInputs;

// The path under which the main window keeps its values.
inline const QString kFormPath = QStringLiteral("MainForm");

// The window's place on the screen, kept with the stored wizard values.
struct WindowPlacement {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool operator==(const WindowPlacement&) const = default;
};

// Web addresses of the Help menu, the About box and the error report. They are settings so that they
// can be changed without a new build; a missing entry reads as the built-in address.
enum class WebAddress { ProductPage, HelpPage, MakerPage, JvclPage, SupportEmail, AppSpecificPasswords };

// A name that XML accepts as an element name: white space and every character that may not stand at
// its place become "_".
QString MakeValidElementName(const QString& name);

// The XML settings file. The document's root element is "Configuration"; a storage path is a
// sequence of names separated by backslashes, each a nested element, and a value is the text of an
// element named by its key. Every change is written at once, atomically (a new file, then a rename),
// and the file is read again when it changed on disk. Not thread-safe: used from one thread.
class Settings {
public:
    Settings();
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Names the file and reads it. A missing file means every value at its default (the file is
    // created at the first write). A file that is not a settings document is renamed aside (see
    // setAsideFileName) and the defaults are used, so a damaged file never stops the program.
    void setFileName(const QString& fileName);
    QString fileName() const;
    // Where a damaged file was moved by the last setFileName or reload; empty when none was.
    QString setAsideFileName() const;

    // Values under a path ("MainForm", "A\B"); an empty path is the root.
    QString readString(const QString& path, const QString& key, const QString& defaultValue = {});
    void writeString(const QString& path, const QString& key, const QString& value);
    // "TRUE", "YES", "Y" read as true and "FALSE", "NO", "N" as false, in any letter case; anything
    // else reads as the default. Written as "TRUE" or "FALSE".
    bool readBool(const QString& path, const QString& key, bool defaultValue);
    void writeBool(const QString& path, const QString& key, bool value);
    // A whole number in decimal; anything else reads as the default.
    int readInteger(const QString& path, const QString& key, int defaultValue);
    void writeInteger(const QString& path, const QString& key, int value);
    bool hasValue(const QString& path, const QString& key);

    // The ten stored wizard values under "MainForm", in their fixed order. restore changes only
    // the fields that are stored and readable; like the wizard's task list, a changed task index
    // empties the two edits before their stored texts are put back.
    void RestoreFormValues(TaskInputs& values);
    void StoreFormValues(const TaskInputs& values);

    std::optional<WindowPlacement> readPlacement();
    void writePlacement(const WindowPlacement& placement);

    QString webAddress(WebAddress which);

    // The <Google> section: each value that is missing or empty keeps its default.
    GoogleSettings googleSettings();

private:
    struct Node;
    static bool holdsOnlyValues(const Node& root);
    Node* find(const QString& path, const QString& key);
    Node& ensure(const QString& path, const QString& key);
    void set(const QString& path, const QString& key, const QString& value, bool& changed);
    void reloadIfChanged();
    void load();
    void save();

    QString m_fileName;
    QString m_setAside;
    std::unique_ptr<Node> m_root;
    QDateTime m_stampTime; // the file as last read or written, to notice changes by others
    qint64 m_stampSize = -1;
};

} // namespace mrby
