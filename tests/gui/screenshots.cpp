// Walks the wizard through its pages and saves a picture of each into the folder given as the only
// argument. It works in a temporary folder of its own (settings included), so the pictures show short
// relative paths and never touch the settings of the user who runs it.

#include "GuiDriver.h"
#include "platform/TextCodec.h"
#include "shell/gui/AboutForm.h"
#include "shell/gui/Application.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>

using namespace mrby;
using namespace mrby::testing;

namespace {

QString g_outDir;
int g_saved = 0;

void save(QWidget* w, const QString& name) {
    QApplication::processEvents();
    const QString path = QDir(g_outDir).filePath(name);
    if (!w->grab().save(path, "PNG")) throw std::runtime_error("cannot write " + path.toStdString());
    std::printf("%s\n", qPrintable(path));
    ++g_saved;
}

void setText(QObject* root, const QString& edit, const QString& text) {
    auto* e = find<QLineEdit>(root, edit);
    e->clear();
    QTest::keyClicks(e, text);
}

// Opens a dialog with the button or menu item `opener`, saves its picture and accepts it.
void saveDialog(TMainForm* form, const QString& opener, const QString& name) {
    QString failed;
    DialogAnswer answer([&](QWidget* dialog) {
        try {
            save(dialog, name);
        } catch (const std::exception& e) {
            failed = QString::fromStdString(e.what());
        }
        static_cast<QDialog*>(dialog)->accept();
    });
    if (auto* action = form->findChild<QAction*>(opener))
        action->trigger();
    else
        click(form, opener);
    if (!answer.seen() || !failed.isEmpty())
        throw std::runtime_error("no picture of " + name.toStdString() + " " + failed.toStdString());
}

void writeSample(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the sample file");
    for (const char* name : {"Ann Lee", "Bo Chen", "Cy Ortiz"})
        f.write(QByteArray("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + name + "\r\nEND:VCARD\r\n");
}

void walk(TMainForm& form) {
    save(&form, QStringLiteral("1-welcome.png"));
    click(&form, QStringLiteral("NextButton"));
    save(&form, QStringLiteral("2-select-task.png"));

    click(&form, QStringLiteral("NextButton"));
    saveDialog(&form, QStringLiteral("Browse1"), QStringLiteral("3-folder-picker.png"));
    setText(&form, QStringLiteral("Edit2"), QStringLiteral("vCards/"));
    save(&form, QStringLiteral("3-select-folders.png"));
    click(&form, QStringLiteral("NextButton"));
    save(&form, QStringLiteral("4-import-options.png"));

    click(&form, QStringLiteral("BackButton"));
    click(&form, QStringLiteral("BackButton"));
    chooseItem(&form, QStringLiteral("Tasks"), 1);
    click(&form, QStringLiteral("NextButton"));
    setText(&form, QStringLiteral("Edit1"), QStringLiteral("\\\\Personal Folders\\Contacts"));
    setText(&form, QStringLiteral("Edit2"), QStringLiteral("export/"));
    click(&form, QStringLiteral("NextButton"));
    QTest::mouseClick(find<QCheckBox>(&form, QStringLiteral("TimeLimitCheckBox")), Qt::LeftButton);
    save(&form, QStringLiteral("4-export-options.png"));

    click(&form, QStringLiteral("BackButton"));
    click(&form, QStringLiteral("BackButton"));
    chooseItem(&form, QStringLiteral("Tasks"), 2);
    click(&form, QStringLiteral("NextButton"));
    writeSample(QStringLiteral("contacts.vcf"));
    setText(&form, QStringLiteral("Edit1"), QStringLiteral("contacts.vcf"));
    setText(&form, QStringLiteral("Edit2"), QStringLiteral("split/"));
    click(&form, QStringLiteral("NextButton"));
    save(&form, QStringLiteral("5-finish.png"));
    // A message box here means the task did not run; close it so the walk cannot hang on it.
    {
        DialogAnswer unexpected([](QWidget* dialog) { dialog->close(); }, 1000);
        click(&form, QStringLiteral("FinishButton"));
        if (unexpected.seen()) throw std::runtime_error("the split did not run: a message box opened");
    }
    save(&form, QStringLiteral("5-completed.png"));

    saveDialog(&form, QStringLiteral("About"), QStringLiteral("about.png"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mrby-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    g_outDir = QDir(text::fromAnsi(argv[1])).absolutePath();
    if (!QDir().mkpath(g_outDir)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    qputenv("HOME", text::toAnsi(work.path()));
    qputenv("XDG_CONFIG_HOME", text::toAnsi(work.path() + QStringLiteral("/config")));
    Application app(argc, argv);
    try {
        TMainForm form;
        form.show();
        if (!QTest::qWaitForWindowExposed(&form)) throw std::runtime_error("the window was never shown");
        walk(form);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "screenshots: %s\n", e.what());
        return 1;
    }
    std::printf("%d pictures saved\n", g_saved);
    return 0;
}
