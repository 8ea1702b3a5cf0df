#include "shell/gui/MainForm.h"

#include "outlook/ContactStore.h"
#include "platform/Errors.h"
#include "platform/ShellOpen.h"
#include "platform/StandardFolders.h"
#include "shell/ErrorReport.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/UserFiles.h"
#include "shell/gui/AboutForm.h"
#include "shell/gui/FolderChooserDialog.h"
#include "shell/gui/Guarded.h"
#include "shell/gui/GuiTaskHost.h"
#include "shell/gui/Pictures.h"
#include "shell/gui/Widgets.h"
#include "tasks/TaskRunner.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace mrby {
namespace {

enum Page { kWelcome, kSelectTask, kSelectFolders, kOptions, kFinish };

const QString kPleaseSpecify = QStringLiteral("Please specify conversion folders.");

// The separator that ends a folder name in the edits; users type native paths.
QChar folderSeparator() {
    return QDir::separator();
}

bool endsWithSeparator(const QString& path) {
    if (path.isEmpty()) return false;
    const QChar last = path.back();
#ifdef Q_OS_WIN
    return last == QLatin1Char('\\') || last == QLatin1Char('/');
#else
    return last == QLatin1Char('/');
#endif
}

QString withSeparator(const QString& folder) {
    return endsWithSeparator(folder) ? folder : folder + folderSeparator();
}

// The folder part of a file path, up to and including its last separator (or drive colon).
QString folderPart(const QString& path) {
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    cut = qMax(cut, path.lastIndexOf(QLatin1Char('\\')));
    cut = qMax(cut, path.lastIndexOf(QLatin1Char(':')));
#endif
    return path.left(cut + 1);
}

void makeFolder(const QString& folder) {
    if (folder.isEmpty() || QDir(folder).exists()) return;
    if (!QDir().mkpath(folder))
        throw FileError(
            QStringLiteral("Cannot create the folder \"%1\".").arg(QDir::toNativeSeparators(folder)));
}

QStringList memoLines(const QPlainTextEdit* memo) {
    QString text = memo->toPlainText();
    if (text.isEmpty()) return {};
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    return text.split(QLatin1Char('\n'));
}

QLabel* plainLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QComboBox* encodingList(const QString& name, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(
        {QStringLiteral("Default (recommended)"), QStringLiteral("UTF8"), QStringLiteral("Unicode")});
    box->setCurrentIndex(0);
    return box;
}

QDateTimeEdit* datePicker(const QString& name, QWidget* parent) {
    // A date-time editor that shows only the date: the value keeps its time of day, as a picker of
    // dates does, and a date set from the settings or the command line keeps the time too.
    auto* edit = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
    edit->setObjectName(name);
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    edit->setDisplayFormat(format);
    edit->setCalendarPopup(true);
    edit->setEnabled(false);
    return edit;
}

void setIndexIfValid(QComboBox* box, int index) {
    if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------------

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), aXMLStorage(std::make_unique<Settings>()), aLogFile(std::make_unique<LogFile>()) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Import, export, split or combine vCards"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);

    RegisterExceptionNotifier(aLogFile.get());
    guarded([this] { SetUpUserFiles(UserDataFolder(), *aLogFile, *aXMLStorage); });
    OpenContactStore();

    m_titles = {QStringLiteral("Welcome"), QStringLiteral("Select Task"), QStringLiteral("Select Folders"),
                QStringLiteral("Additional Options"), QStringLiteral("Finish")};
    m_subtitles = {QStringLiteral("Welcome to Marrowby Wizard. Please read the information below."),
                   QStringLiteral("Which task should be performed?"),
                   QStringLiteral("Where vCards should be imported, exported, splitted or combined?"),
                   QStringLiteral("Which additional tasks should be performed?"),
                   QStringLiteral("Wizard is now ready to convert your vCards.")};

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Wizard"));
    central->setFixedSize(632, 362);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    m_routeMap = new RouteMap(central);
    m_routeMap->setPages(QStringList(m_titles.begin(), m_titles.end()));
    top->addWidget(m_routeMap);

    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    right->addWidget(buildHeader());
    auto* rule = new QFrame(central);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    right->addWidget(rule);
    m_pages = new QStackedWidget(central);
    m_pages->addWidget(buildPage1());
    m_pages->addWidget(buildPage2());
    m_pages->addWidget(buildPage3());
    m_pages->addWidget(buildPage4());
    m_pages->addWidget(buildPage5());
    right->addWidget(m_pages, 1);
    top->addLayout(right, 1);
    outer->addLayout(top, 1);

    auto* barRule = new QFrame(central);
    barRule->setFrameShape(QFrame::HLine);
    barRule->setFrameShadow(QFrame::Sunken);
    outer->addWidget(barRule);
    outer->addWidget(buildButtonBar());
    setCentralWidget(central);
    buildMenu();
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    showPage(kWelcome);
}

TMainForm::~TMainForm() {
    storeValuesOnce();
    if (RSession) guarded([this] { RSession->Logoff(); });
    UnregisterExceptionNotifier();
}

QWidget* TMainForm::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("Header"));
    header->setAutoFillBackground(true);
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, Qt::white);
    header->setPalette(pal);
    header->setFixedHeight(54);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(14, 8, 10, 6);
    layout->setSpacing(4);
    m_titleLabel = plainLabel(QStringLiteral("PageTitle"), QString(), header);
    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(12);
    m_titleLabel->setFont(bold);
    m_subtitleLabel = plainLabel(QStringLiteral("PageSubtitle"), QString(), header);
    m_subtitleLabel->setWordWrap(true);
    m_subtitleLabel->setIndent(12);
    layout->addWidget(m_titleLabel);
    layout->addWidget(m_subtitleLabel);
    layout->addStretch(1);
    return header;
}

QWidget* TMainForm::buildPage1() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page1"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 10, 14, 8);
    Page1Text = new LinkLabel(QStringLiteral("Page1Text"), page);
    Page1Text->setCaption(QStringLiteral(
        "Select provider of contacts to transfer to/from Outlook and click Next to continue step by "
        "step configuration with Wizard, or Cancel to exit Wizard."));
    Providers = new RadioList(
        QStringLiteral("Providers"), QStringLiteral("Select Contacts Provider"),
        {QStringLiteral("Transfer contacts between vCard (vcf file) and Outlook."),
         QStringLiteral(
             "Link to Google account and transfer contacts automatically (use to transfer contacts to/from "
             "Android devices, such as Samsung Galaxy line and other)."),
         QStringLiteral(
             "Link to iCloud account and transfer contacts automatically (use to transfer contacts to/from "
             "Apple devices using iCloud, such as iPad, iPod, iPhone or Mac)."),
         QStringLiteral("Split or Combine vCard files.")},
        page);
    Providers->setItemIndex(0);
    layout->addWidget(Page1Text);
    layout->addSpacing(6);
    layout->addWidget(Providers, 1);
    return page;
}

QWidget* TMainForm::buildPage2() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page2"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 10, 14, 8);
    Tasks = new RadioList(
        QStringLiteral("Tasks"), QStringLiteral("Tasks"),
        {QStringLiteral("Import vCard file(s) (*.vcf) to Microsoft Outlook contacts."),
         QStringLiteral("Export Microsoft Outlook contacts to vCard file(s)."),
         QStringLiteral(
             "Split single vCard file to multiple files. Each contact is stored in a separate file."),
         QStringLiteral("Combine multiple vCard files to single file. All contacts are stored in one file.")},
        page);
    Tasks->setItemIndex(0);
    CloudTasks = new RadioList(QStringLiteral("CloudTasks"), QStringLiteral("Tasks"),
                               {QStringLiteral("Transfer contacts from Google/iCloud to Microsoft Outlook."),
                                QStringLiteral("Transfer contacts from Microsoft Outlook to Google/iCloud.")},
                               page);
    CloudTasks->setItemIndex(0);
    CloudTasks->hide();
    connect(Tasks, &RadioList::itemIndexChanged, this, [this] { guarded([this] { TasksClick(); }); });
    layout->addWidget(Tasks, 1);
    layout->addWidget(CloudTasks, 1);
    return page;
}

QWidget* TMainForm::buildPage3() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page3"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 8, 14, 6);
    layout->setSpacing(4);
    Page2Text = new LinkLabel(QStringLiteral("Page2Text"), page);
    Page2Text->setMinimumHeight(44);
    layout->addWidget(Page2Text);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    auto* picture = new QLabel(page);
    picture->setObjectName(QStringLiteral("VCardPicture"));
    picture->setPixmap(vCardPicture(56));
    grid->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop | Qt::AlignHCenter);
    Up = new QLabel(page);
    Up->setObjectName(QStringLiteral("Up"));
    Up->setPixmap(arrowPicture(true, 36));
    Down = new QLabel(page);
    Down->setObjectName(QStringLiteral("Down"));
    Down->setPixmap(arrowPicture(false, 36));
    grid->addWidget(Up, 3, 0, 3, 1, Qt::AlignTop | Qt::AlignHCenter);
    grid->addWidget(Down, 3, 0, 3, 1, Qt::AlignTop | Qt::AlignHCenter);
    Up->hide();
    Down->hide();

    Edit1Label = plainLabel(QStringLiteral("Edit1Label"), QString(), page);
    Edit1 = new QLineEdit(page);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1Label->setBuddy(Edit1);
    Browse1 = new QPushButton(QStringLiteral("Browse"), page);
    Browse1->setObjectName(QStringLiteral("Browse1"));
    Edit2Label = plainLabel(QStringLiteral("Edit2Label"), QString(), page);
    Edit2 = new QLineEdit(page);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2Label->setBuddy(Edit2);
    Browse2 = new QPushButton(QStringLiteral("Browse"), page);
    Browse2->setObjectName(QStringLiteral("Browse2"));
    Label1 = plainLabel(QStringLiteral("Label1"), QString(), page);
    ComboBox1 = new QComboBox(page);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(false);
    Label1->setBuddy(ComboBox1);
    Label1->hide();
    ComboBox1->hide();

    grid->addWidget(Edit1Label, 0, 1, 1, 2);
    grid->addWidget(Edit1, 1, 1);
    grid->addWidget(Browse1, 1, 2);
    grid->addItem(new QSpacerItem(0, 6), 2, 1);
    grid->addWidget(Edit2Label, 3, 1, 1, 2);
    grid->addWidget(Edit2, 4, 1);
    grid->addWidget(Browse2, 4, 2);
    grid->addWidget(Label1, 3, 1, 1, 2);
    grid->addWidget(ComboBox1, 4, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 60);
    layout->addLayout(grid);
    layout->addStretch(1);

    FolderSelectReminder = new LinkLabel(QStringLiteral("FolderSelectReminder"), page);
    FolderSelectReminder->setCaption(QStringLiteral(
        "Note: to import vCard files <b>the folder with vCard files</b> needs to be selected, and not "
        "individual vCard files.<br>Wizard automatically finds all vCard files in that folder and "
        "imports them all."));
    layout->addWidget(FolderSelectReminder);

    connect(Browse1, &QPushButton::clicked, this, [this] { guarded([this] { Browse1Click(); }); });
    connect(Browse2, &QPushButton::clicked, this, [this] { guarded([this] { Browse2Click(); }); });
    return page;
}

QWidget* TMainForm::buildPage4() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page4"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 6, 10, 6);
    PageControl = new QStackedWidget(page);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl);

    // Import options.
    TabSheet1 = new QWidget(PageControl);
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto* sheet1 = new QHBoxLayout(TabSheet1);
    sheet1->setContentsMargins(0, 0, 0, 0);
    auto* left1 = new QVBoxLayout;
    ImportOptions = new RadioList(
        QStringLiteral("ImportOptions"), QStringLiteral("Manage duplicates while importing"),
        {QStringLiteral("Accept duplicates"), QStringLiteral("Replace existing contact with imported"),
         QStringLiteral("Keep existing contact")},
        TabSheet1);
    ImportOptions->setItemIndex(0);
    left1->addWidget(ImportOptions);
    auto* label4 = plainLabel(QStringLiteral("Label4"), QStringLiteral("Encoding:"), TabSheet1);
    EncodingImp = encodingList(QStringLiteral("EncodingImp"), TabSheet1);
    label4->setBuddy(EncodingImp);
    left1->addWidget(label4);
    left1->addWidget(EncodingImp);
    left1->addStretch(1);
    auto* right1 = new QVBoxLayout;
    right1->setSpacing(3);
    CheckBox1 = new QCheckBox(QStringLiteral("Replace text (one entry per line)"), TabSheet1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    Memo1 = new QPlainTextEdit(TabSheet1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Label2 = plainLabel(QStringLiteral("Label2"),
                        QStringLiteral("with this text (leave empty line to remove)"), TabSheet1);
    Label2->setWordWrap(true);
    Memo2 = new QPlainTextEdit(TabSheet1);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    for (QPlainTextEdit* memo : {Memo1, Memo2}) {
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setTabChangesFocus(true);
    }
    right1->addWidget(CheckBox1);
    right1->addWidget(Memo1, 1);
    right1->addWidget(Label2);
    right1->addWidget(Memo2, 1);
    sheet1->addLayout(left1, 4);
    sheet1->addLayout(right1, 5);
    PageControl->addWidget(TabSheet1);

    // Export options.
    TabSheet2 = new QWidget(PageControl);
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto* sheet2 = new QVBoxLayout(TabSheet2);
    sheet2->setContentsMargins(4, 4, 4, 0);
    TimeLimitCheckBox =
        new QCheckBox(QStringLiteral("Export contacts modified within this date range:"), TabSheet2);
    TimeLimitCheckBox->setObjectName(QStringLiteral("TimeLimitCheckBox"));
    FromDate = datePicker(QStringLiteral("FromDate"), TabSheet2);
    ToDate = datePicker(QStringLiteral("ToDate"), TabSheet2);
    EditFilterButton = new QPushButton(QStringLiteral("Edit Filter"), TabSheet2);
    EditFilterButton->setObjectName(QStringLiteral("EditFilterButton"));
    EditFilterButton->setEnabled(false);
    auto* dates = new QHBoxLayout;
    dates->setContentsMargins(20, 0, 0, 0);
    dates->addWidget(FromDate);
    dates->addWidget(ToDate);
    dates->addWidget(EditFilterButton);
    dates->addStretch(1);
    OneFileCheckBox = new WrapCheckBox(
        QStringLiteral("OneFileCheckBox"),
        QStringLiteral(
            "Save all contacts in one file (if unchecked each contact is stored in a separate file)"),
        TabSheet2);
    OneFileCheckBox->setChecked(true);
    auto* label3 = plainLabel(QStringLiteral("Label3"), QStringLiteral("Encoding:"), TabSheet2);
    EncodingExp = encodingList(QStringLiteral("EncodingExp"), TabSheet2);
    label3->setBuddy(EncodingExp);
    auto* encoding = new QHBoxLayout;
    encoding->addWidget(EncodingExp);
    encoding->addStretch(1);
    sheet2->addWidget(TimeLimitCheckBox);
    sheet2->addLayout(dates);
    sheet2->addSpacing(10);
    sheet2->addWidget(OneFileCheckBox);
    sheet2->addSpacing(10);
    sheet2->addWidget(label3);
    sheet2->addLayout(encoding);
    sheet2->addStretch(1);
    PageControl->addWidget(TabSheet2);

    connect(TimeLimitCheckBox, &QCheckBox::toggled, this,
            [this] { guarded([this] { TimeLimitCheckBoxClick(); }); });
    connect(FromDate, &QDateTimeEdit::dateTimeChanged, this,
            [this] { guarded([this] { FromDateChange(); }); });
    connect(ToDate, &QDateTimeEdit::dateTimeChanged, this, [this] { guarded([this] { FromDateChange(); }); });
    connect(EditFilterButton, &QPushButton::clicked, this,
            [this] { guarded([this] { EditFilterButtonClick(); }); });
    return page;
}

QWidget* TMainForm::buildPage5() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("Page5"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 10, 14, 12);
    Page5Text = new LinkLabel(QStringLiteral("Page5Text"), page);
    ProgressBar = new QProgressBar(page);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->hide();
    layout->addWidget(Page5Text, 1);
    layout->addWidget(ProgressBar);
    return page;
}

QWidget* TMainForm::buildButtonBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("ButtonBar"));
    bar->setFixedHeight(42);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);
    auto button = [bar](const QString& name, const QString& caption) {
        auto* b = new QPushButton(caption, bar);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    m_help = button(QStringLiteral("HelpButton"), QStringLiteral("&Get More Add-ins"));
    m_help->setFixedWidth(150);
    m_back = button(QStringLiteral("BackButton"), QStringLiteral("< &Back"));
    m_next = button(QStringLiteral("NextButton"), QStringLiteral("&Next >"));
    m_finish = button(QStringLiteral("FinishButton"), QStringLiteral("&Finish"));
    m_cancel = button(QStringLiteral("CancelButton"), QStringLiteral("Cancel"));
    layout->addWidget(m_help);
    layout->addStretch(1);
    layout->addWidget(m_back);
    layout->addWidget(m_next);
    layout->addWidget(m_finish);
    layout->addSpacing(6);
    layout->addWidget(m_cancel);

    connect(m_next, &QPushButton::clicked, this, &TMainForm::nextClicked);
    connect(m_back, &QPushButton::clicked, this, &TMainForm::backClicked);
    connect(m_finish, &QPushButton::clicked, this, [this] { guarded([this] { Page5FinishButtonClick(); }); });
    connect(m_cancel, &QPushButton::clicked, this,
            [this] { guarded([this] { WizardCancelButtonClick(); }); });
    connect(m_help, &QPushButton::clicked, this, [this] { guarded([this] { WizardHelpButtonClick(); }); });
    return bar;
}

void TMainForm::buildMenu() {
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    auto item = [this, help](const QString& name, const QString& caption, void (TMainForm::*handler)()) {
        QAction* action = help->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    item(QStringLiteral("Web"), QStringLiteral("Marrowby on the Web"), &TMainForm::WebClick);
    item(QStringLiteral("Help"), QStringLiteral("Help"), &TMainForm::HelpClick);
    help->addSeparator()->setObjectName(QStringLiteral("Split2"));
    item(QStringLiteral("SendErrorReport"), QStringLiteral("Send Error Report..."),
         &TMainForm::SendErrorReportClick);
    item(QStringLiteral("About"), QStringLiteral("About..."), &TMainForm::AboutClick);
}

// ---- Page flow ------------------------------------------------------------------------------------

void TMainForm::showPage(int page) {
    m_page = page;
    m_pages->setCurrentIndex(page);
    m_routeMap->setCurrent(page);
    m_titleLabel->setText(m_titles.at(size_t(page)));
    m_subtitleLabel->setText(m_subtitles.at(size_t(page)));
    updateButtons();
}

void TMainForm::setPageSubtitle(int page, const QString& text) {
    m_subtitles.at(size_t(page)) = text;
    if (page == m_page) m_subtitleLabel->setText(text);
}

void TMainForm::setPageEnabled(int page, bool enabled) {
    m_enabled.at(size_t(page)) = enabled;
    m_pages->widget(page)->setEnabled(enabled);
    m_routeMap->setPageEnabled(page, enabled);
}

void TMainForm::updateButtons() {
    if (m_finished) {
        for (QPushButton* b : {m_back, m_next, m_cancel})
            b->hide();
        for (QPushButton* b : {m_finish, m_help}) {
            b->show();
            b->setEnabled(true);
        }
        return;
    }
    m_back->setVisible(m_page != kWelcome);
    m_next->setVisible(m_page != kFinish);
    m_finish->setVisible(m_page == kFinish);
    m_cancel->show();
    m_help->show();
    for (QPushButton* b : {m_back, m_next, m_finish, m_cancel, m_help})
        b->setEnabled(true);
}

void TMainForm::nextClicked() {
    guarded([this] {
        bool allow = true;
        switch (m_page) {
        case kWelcome:
            Page1NextButtonClick(allow);
            break;
        case kSelectTask:
            Page2NextButtonClick(allow);
            break;
        case kSelectFolders:
            Page3NextButtonClick(allow);
            break;
        default:
            break;
        }
        if (!allow) return;
        int next = m_page + 1;
        while (next < kPageCount && !m_enabled.at(size_t(next)))
            ++next;
        if (next >= kPageCount) return;
        showPage(next);
        if (next == kFinish) Page5EnterPage();
    });
}

void TMainForm::backClicked() {
    guarded([this] {
        int previous = m_page - 1;
        while (previous > 0 && !m_enabled.at(size_t(previous)))
            --previous;
        if (previous >= 0) showPage(previous);
    });
}

// ---- Page handlers --------------------------------------------------------------------------------

void TMainForm::Page1NextButtonClick(bool&) {
    const int provider = Providers->itemIndex();
    if (provider == 0 || provider == 3) {
        Tasks->show();
    } else if (provider == 1 || provider == 2) {
        Tasks->hide();
        // Replacing in two steps turns an earlier rewrite to the other provider's name back as well.
        const QString name = provider == 1 ? QStringLiteral("Google") : QStringLiteral("iCloud");
        const QString other = provider == 1 ? QStringLiteral("iCloud") : QStringLiteral("Google");
        for (int i = 0; i < CloudTasks->count(); ++i) {
            QString text = CloudTasks->itemText(i);
            text.replace(QStringLiteral("Google/iCloud"), name);
            text.replace(other, name);
            CloudTasks->setItemText(i, text);
        }
    }
    const bool fileTasks = !Tasks->isHidden();
    for (QWidget* w :
         {static_cast<QWidget*>(CloudTasks), static_cast<QWidget*>(ComboBox1), static_cast<QWidget*>(Label1)})
        w->setVisible(!fileTasks);
    for (QWidget* w :
         {static_cast<QWidget*>(Edit2), static_cast<QWidget*>(Edit2Label), static_cast<QWidget*>(Browse2),
          static_cast<QWidget*>(CheckBox1), static_cast<QWidget*>(Label2), static_cast<QWidget*>(Memo1),
          static_cast<QWidget*>(Memo2), static_cast<QWidget*>(OneFileCheckBox)})
        w->setVisible(fileTasks);
}

void TMainForm::Page2NextButtonClick(bool& allow) {
    Up->hide();
    Down->hide();
    if (!Tasks->isHidden()) {
        struct Row {
            const char* text;
            const char* edit1;
            const char* edit2;
            bool reminder;
            int sheet; // 0 when page 4 is skipped
        };
        static const Row rows[] = {
            {"Select Outlook contact folder for vCards to be imported to.<p>Then select Windows folder with "
             "vCard "
             "files to import.",
             "Import vCards to Outlook contacts folder: ", "Windows folder with vCard files for import: ",
             true, 1},
            {"Select Outlook contact folder for export.<p>Then select Windows folder for vCards to be "
             "exported to.",
             "Export Outlook contacts folder: ", "Save vCard files to Windows folder: ", false, 2},
            {"Select folder with single vCard file to be splitted.<p>Then select folder to save splitted "
             "vCard "
             "files.",
             "Single vCard file: ", "Folder to save splitted vCard files: ", false, 0},
            {"Select folder with multiple vCard files to be combined.<p>Then select folder to save combined "
             "vCard "
             "file.",
             "Folder with multiple vCard files: ", "Combined vCard file: ", false, 0},
        };
        const int index = Tasks->itemIndex();
        if (index < 0 || index > 3) return;
        const Row& row = rows[index];
        Page2Text->setCaption(QString::fromLatin1(row.text));
        Edit1Label->setText(QString::fromLatin1(row.edit1));
        Edit2Label->setText(QString::fromLatin1(row.edit2));
        FolderSelectReminder->setVisible(row.reminder);
        setPageEnabled(kOptions, row.sheet != 0);
        if (row.sheet != 0) PageControl->setCurrentWidget(row.sheet == 1 ? TabSheet1 : TabSheet2);
        return;
    }

    const bool isGoogle = Providers->itemIndex() == 1;
    const QString p = isGoogle ? QStringLiteral("Google") : QStringLiteral("iCloud");
    if (!ConnectCloudAccount(isGoogle)) {
        allow = false;
        return;
    }
    FolderSelectReminder->hide();
    setPageEnabled(kOptions, true);
    if (CloudTasks->itemIndex() == 1) {
        Page2Text->setCaption(QStringLiteral("Select Outlook contact folder for export.<p>Then select ") + p +
                              QStringLiteral(" contact group to export to."));
        Edit1Label->setText(QStringLiteral("Export Outlook contacts folder: "));
        Label1->setText(QStringLiteral("Save Outlook contacts to ") + p + QStringLiteral(" contact group: "));
        PageControl->setCurrentWidget(TabSheet2);
        Down->show();
    } else if (CloudTasks->itemIndex() == 0) {
        Page2Text->setCaption(QStringLiteral("Select Outlook contact folder to import to.<p>Then select ") +
                              p + QStringLiteral(" contact group to import from."));
        Edit1Label->setText(QStringLiteral("Import to Outlook contacts folder: "));
        Label1->setText(p + QStringLiteral(" contact group to import from: "));
        PageControl->setCurrentWidget(TabSheet1);
        Up->show();
    }
}

bool TMainForm::ConnectCloudAccount(bool isGoogle) {
    // The account sign-in is not part of this build; say so rather than show pages that cannot work.
    showMessage((isGoogle ? QStringLiteral("Signing in to Google") : QStringLiteral("Signing in to iCloud")) +
                QStringLiteral(" is not available in this build."));
    return false;
}

void TMainForm::Page3NextButtonClick(bool& allow) {
    if (!Tasks->isHidden()) {
        if (Edit1->text().isEmpty() || Edit2->text().isEmpty()) {
            showMessage(kPleaseSpecify);
            allow = false;
            return;
        }
        if (Edit1->text() == Edit2->text()) {
            showMessage(QStringLiteral("Source and target folders the same."));
            allow = false;
            return;
        }
        if (Tasks->itemIndex() == 3) {
            makeFolder(folderPart(Edit2->text()));
        } else {
            if (!endsWithSeparator(Edit2->text())) Edit2->setText(Edit2->text() + folderSeparator());
            makeFolder(Edit2->text());
        }
        return;
    }
    if (Edit1->text().isEmpty() || ComboBox1->currentIndex() < 0) {
        showMessage(kPleaseSpecify);
        allow = false;
    }
}

void TMainForm::Page5EnterPage() {
    const QString c = Tasks->isHidden() ? Label1->text() : Edit2Label->text();
    const QString d = Tasks->isHidden() ? ComboBox1->currentText() : Edit2->text();
    Page5Text->setCaption(
        QStringLiteral("Click Finish to continue with conversion, or click Back if you want to "
                       "review or change any settings.<p>") +
        Edit1Label->text() + QStringLiteral("<b>") + htmlText(Edit1->text()) + QStringLiteral("</b><p>") + c +
        QStringLiteral("<b>") + htmlText(d) + QStringLiteral("</b>"));
}

void TMainForm::Page5FinishButtonClick() {
    if (m_running) return;
    const bool readyToRun = !m_back->isHidden() && !m_finish->isHidden() && !m_cancel->isHidden() &&
                            !m_help->isHidden() && m_next->isHidden();
    if (!readyToRun) {
        close();
        return;
    }
    m_back->setEnabled(false);
    m_finish->setEnabled(false);
    m_cancel->setEnabled(true);
    m_help->setEnabled(true);

    const TaskInputs inputs = taskInputs();
    Cancel = false;
    m_running = true;
    struct RunningFlag {
        bool& flag;
        ~RunningFlag() { flag = false; }
    } running{m_running};
    GuiTaskHost host(*this);
    const TaskOutcome outcome = RunTask(inputs, host, RSession.get());
    m_finished = true;
    updateButtons();
    if (outcome == TaskOutcome::Ran && inputs.Tasks == 0 && inputs.CheckBox1) {
        // The import paired every find line with a replacement line; the memo shows the pairs it used.
        QStringList lines = memoLines(Memo2);
        if (lines.size() < inputs.Memo1.size()) {
            while (lines.size() < inputs.Memo1.size())
                lines << QString();
            Memo2->setPlainText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        }
    }
    if (outcome == TaskOutcome::FolderUnavailable) {
        // The stored folder is gone: the next start asks for one again.
        Edit1->clear();
        close();
    }
}

void TMainForm::WizardCancelButtonClick() {
    QMessageBox box(QMessageBox::Question, AppName, QStringLiteral("Do you really want to exit Wizard?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("CancelConfirmation"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return;
    Cancel = true;
    close();
}

void TMainForm::WizardHelpButtonClick() {
    OpenWebAddress(aXMLStorage->webAddress(WebAddress::MakerPage));
}

void TMainForm::TasksClick() {
    Edit1->clear();
    Edit2->clear();
}

// ---- Browse buttons -------------------------------------------------------------------------------

QString TMainForm::chooseFolder() {
    QString start = m_lastFolder;
    if (start.isEmpty()) {
#ifdef Q_OS_WIN
        start = QStringLiteral("D:\\downloads");
#else
        start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
#endif
    }
    // A start folder that is gone would leave its name in the dialog's edit, to be refused on OK.
    if (!QDir(start).exists()) start = QDir::homePath();
    QFileDialog dialog(this, QString(), start);
    dialog.setObjectName(QStringLiteral("BrowseForFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    const QString folder = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    m_lastFolder = folder;
    return withSeparator(folder);
}

void TMainForm::OpenContactStore() {
    // Without a store the wizard still serves split and combine, so a failure only leaves RSession
    // empty; the log keeps the reason.
    guarded([this] {
        std::unique_ptr<IRDOSession> session =
            CreateSession(QDir(UserDataFolder()).filePath(QStringLiteral("contacts.sqlite")));
        session->LogOn();
        session->SetFolderChooser(std::make_shared<DialogFolderChooser>(this));
        OfficeVersion = session->Version();
        RSession = std::move(session);
    });
}

void TMainForm::Browse1Click() {
    const int index = Tasks->isHidden() ? 0 : Tasks->itemIndex();
    if (index == 0 || index == 1) {
        if (!RSession) {
            showMessage(QStringLiteral(
                "The contact store could not be opened, so no contacts folder can be chosen."));
            return;
        }
        const std::shared_ptr<IRDOFolder> folder = RSession->PickFolder();
        if (!folder) return;
        Edit1->setText(folder->FolderPath());
        aXMLStorage->writeString(kFormPath, QStringLiteral("FolderEntryID"), folder->EntryID());
        aXMLStorage->writeString(kFormPath, QStringLiteral("FolderStoreID"), folder->StoreID());
    } else if (index == 2) {
        QFileDialog dialog(this, QString(), DesktopFolder(), QStringLiteral("vCard files (*.vcf)"));
        dialog.setObjectName(QStringLiteral("OpenDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            Edit1->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()));
    } else if (index == 3) {
        const QString folder = chooseFolder();
        if (!folder.isEmpty()) Edit1->setText(folder);
    }
}

void TMainForm::Browse2Click() {
    const int index = Tasks->itemIndex();
    if (index >= 0 && index <= 2) {
        const QString folder = chooseFolder();
        if (!folder.isEmpty()) Edit2->setText(folder);
    } else if (index == 3) {
        QFileDialog dialog(this, QString(), DesktopFolder(), QStringLiteral("vCard files (*.vcf)"));
        dialog.setObjectName(QStringLiteral("SaveDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        QString name = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
        // A name typed with its extension must not become "name.vcf.vcf".
        if (!name.endsWith(QStringLiteral(".vcf"), Qt::CaseInsensitive)) name += QStringLiteral(".vcf");
        Edit2->setText(name);
    }
}

// ---- Export options -------------------------------------------------------------------------------

void TMainForm::TimeLimitCheckBoxClick() {
    const bool on = TimeLimitCheckBox->isChecked();
    FromDate->setEnabled(on);
    ToDate->setEnabled(on);
    EditFilterButton->setEnabled(on);
}

void TMainForm::FromDateChange() {
    SFilter.clear();
}

void TMainForm::EditFilterButtonClick() {
    if (SFilter.isEmpty()) {
        SFilter = QStringLiteral("LastModificationTime >= '") +
                  FromDate->dateTime().date().toString(QStringLiteral("yyyy-MM-dd")) +
                  QStringLiteral("' and LastModificationTime <= '") +
                  ToDate->dateTime().date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("'");
    }
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("EditFilterDialog"));
    dialog.setWindowTitle(QStringLiteral("Edit Filter"));
    dialog.setLabelText(QStringLiteral("Edit export filter"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(SFilter);
    if (dialog.exec() == QDialog::Accepted) SFilter = dialog.textValue();
    aXMLStorage->writeString(kFormPath, QStringLiteral("SQLFilter"), SFilter);
}

// ---- Menu -----------------------------------------------------------------------------------------

void TMainForm::WebClick() {
    OpenWebAddress(aXMLStorage->webAddress(WebAddress::ProductPage));
}

void TMainForm::HelpClick() {
    OpenWebAddress(aXMLStorage->webAddress(WebAddress::HelpPage));
}

void TMainForm::SendErrorReportClick() {
    const QString notSent =
        SendErrorReport(aXMLStorage->webAddress(WebAddress::SupportEmail), GetProgramVersion(), OfficeVersion,
                        aLogFile->fileName(), aXMLStorage->fileName());
    if (!notSent.isEmpty()) showMessage(notSent);
}

void TMainForm::AboutClick() {
    if (!m_about) {
        TAboutForm::Contents contents;
        contents.appName = AppName;
        contents.version = GetProgramVersion();
        contents.productAddress = aXMLStorage->webAddress(WebAddress::ProductPage);
        contents.jvclAddress = aXMLStorage->webAddress(WebAddress::JvclPage);
        contents.sendErrorReport = [this] { SendErrorReportClick(); };
        m_about = new TAboutForm(contents, this);
    }
    m_about->exec();
}

void TMainForm::showMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppName, text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("Message"));
    box.exec();
}

// ---- Values ---------------------------------------------------------------------------------------

TaskInputs TMainForm::storedValuesFromControls() const {
    TaskInputs v;
    v.Tasks = Tasks->itemIndex();
    v.Edit1 = Edit1->text();
    v.Edit2 = Edit2->text();
    v.ImportOptions = ImportOptions->itemIndex();
    v.TimeLimitCheckBox = TimeLimitCheckBox->isChecked();
    v.OneFileCheckBox = OneFileCheckBox->isChecked();
    v.FromDate = FromDate->dateTime();
    v.ToDate = ToDate->dateTime();
    v.EncodingExp = EncodingExp->currentIndex();
    v.EncodingImp = EncodingImp->currentIndex();
    return v;
}

TaskInputs TMainForm::taskInputs() const {
    TaskInputs v = storedValuesFromControls();
    v.Providers = Providers->itemIndex();
    v.CloudTasks = CloudTasks->itemIndex();
    v.ComboBox1 = ComboBox1->currentText();
    v.CheckBox1 = CheckBox1->isChecked();
    v.Memo1 = memoLines(Memo1);
    v.Memo2 = memoLines(Memo2);
    v.SFilter = SFilter;
    v.FolderEntryID = aXMLStorage->readString(kFormPath, QStringLiteral("FolderEntryID"));
    v.FolderStoreID = aXMLStorage->readString(kFormPath, QStringLiteral("FolderStoreID"));
    return v;
}

void TMainForm::applyStoredValues(const TaskInputs& v) {
    Tasks->setItemIndex(v.Tasks); // may empty the edits, so they come after it
    Edit1->setText(v.Edit1);
    Edit2->setText(v.Edit2);
    ImportOptions->setItemIndex(v.ImportOptions);
    TimeLimitCheckBox->setChecked(v.TimeLimitCheckBox);
    TimeLimitCheckBoxClick();
    OneFileCheckBox->setChecked(v.OneFileCheckBox);
    if (v.FromDate.isValid()) FromDate->setDate(v.FromDate.date());
    if (v.ToDate.isValid()) ToDate->setDate(v.ToDate.date());
    setIndexIfValid(EncodingExp, v.EncodingExp);
    setIndexIfValid(EncodingImp, v.EncodingImp);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_restored) return;
    m_restored = true;
    guarded([this] {
        TaskInputs values = storedValuesFromControls();
        aXMLStorage->RestoreFormValues(values);
        applyStoredValues(values);
        restorePlacement();
    });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A task still running stops at its next checkpoint instead of going on behind a closed window.
    if (m_running) Cancel = true;
    storeValuesOnce();
    event->accept();
}

void TMainForm::restorePlacement() {
    const std::optional<WindowPlacement> placement = aXMLStorage->readPlacement();
    if (!placement) return;
    // The window keeps its fixed size; only a place that still shows its title bar on a screen is used.
    const QPoint topLeft(placement->left, placement->top);
    const QRect titleBar(topLeft, QSize(frameGeometry().width(), 30));
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(titleBar)) {
            move(topLeft);
            return;
        }
    }
}

void TMainForm::storeValuesOnce() {
    if (m_stored || !m_restored) return;
    m_stored = true;
    guarded([this] {
        aXMLStorage->StoreFormValues(storedValuesFromControls());
        const QRect frame = frameGeometry();
        aXMLStorage->writePlacement({frame.left(), frame.top(), frame.width(), frame.height(), false});
    });
}

} // namespace mrby
