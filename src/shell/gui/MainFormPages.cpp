/*
 * Builds the whole wizard window and wires each control to its handler. The constructor first
 * prepares the settings, the exception log, the user files and the contact store, then assembles a
 * route map on the left and, on the right, a header, a stack of the five pages and a button bar,
 * and finally the Help menu. Each page builder fills the named control members and connects their
 * signals through `guarded`. Pages are added to `m_pages` in the order of the `Page` enum, so a
 * page number is also its stack index. `showPage(kWelcome)` runs last, once every control and the
 * sign-in dialog exist.
 */
#include "shell/gui/MainForm.h"

// The window's construction: the frame, the five pages with their controls, the button bar and the
// menu. What the controls do is in MainForm.cpp.

#include "outlook/ContactStore.h"
#include "platform/ShellOpen.h"
#include "shell/ErrorReport.h"
#include "shell/Logs.h"
#include "shell/Settings.h"
#include "shell/UserFiles.h"
#include "shell/gui/CloudAccounts.h"
#include "shell/gui/Guarded.h"
#include "shell/gui/ICloudLogin.h"
#include "shell/gui/Pictures.h"
#include "shell/gui/Widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mrby {
namespace {

// The label shows its text as plain text, so a path or name holding "<" or "&" is shown literally
// rather than read as rich text.
QLabel* plainLabel(const QString& name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The item order fixes the indices: 0 is the default entry that starts selected, 1 is UTF8 and 2
// is Unicode. The import and export pages each get their own list.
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
    // The locale's short date format is widened to four-digit years when it has only two. For
    // example "M/d/yy" becomes "M/d/yyyy", while a format that already holds "yyyy" is left
    // unchanged.
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy")))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    edit->setDisplayFormat(format);
    edit->setCalendarPopup(true);
    // The picker starts disabled and holds the current date and time until another value is set.
    edit->setEnabled(false);
    return edit;
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------------

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), aXMLStorage(std::make_unique<Settings>()), aLogFile(std::make_unique<LogFile>()) {
    // `aXMLStorage` and `aLogFile` are made in the initializer list, so both exist before the body
    // passes them on.
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Import, export, split or combine vCards"));
    // The flag list leaves out a maximize button; together with the fixed sizes below, the window
    // keeps a single size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);

    // The log is registered as the exception notifier before the first `guarded` call, and
    // unregistered only as the last step of the destructor.
    RegisterExceptionNotifier(aLogFile.get());
    // The user files are set up before `OpenContactStore` and before `m_login` reads a web address
    // from the settings.
    guarded([this] { SetUpUserFiles(UserDataFolder(), *aLogFile, *aXMLStorage); });
    // When the store cannot be opened, `RSession` stays empty and the destructor skips the
    // log-off.
    OpenContactStore();

    // The five titles must stay in the order of the `Page` enum and of the page builders below.
    // The route map receives the same list, so its entries line up with the stack indices.
    m_titles = {QStringLiteral("Welcome"), QStringLiteral("Select Task"), QStringLiteral("Select Folders"),
                QStringLiteral("Additional Options"), QStringLiteral("Finish")};
    m_subtitles = {QStringLiteral("Welcome to Marrowby Wizard. Please read the information below."),
                   QStringLiteral("Which task should be performed?"),
                   QStringLiteral("Where vCards should be imported, exported, splitted or combined?"),
                   QStringLiteral("Which additional tasks should be performed?"),
                   QStringLiteral("Wizard is now ready to convert your vCards.")};

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("Wizard"));
    // The central area has a fixed size of 632 by 362 pixels, and every inner layout is fitted
    // into it.
    central->setFixedSize(632, 362);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    m_routeMap = new RouteMap(central);
    // The route map gets a copy of the titles as a `QStringList`, so later changes to `m_titles`
    // do not reach it.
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
    // A stretch factor of 1 gives the page stack all the height left over after the header and the
    // rule.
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
    // With `SetFixedSize`, the main window's layout sizes the window to its contents, menu bar
    // included, and the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The sign-in dialog is made once, with the window as parent, and gets the app-specific
    // password address from the settings. Its callback opens an address with the platform's shell.
    m_login = new TLogin(
        aXMLStorage->webAddress(WebAddress::AppSpecificPasswords),
        [](const QString& address) { OpenWebAddress(address); }, this);
    // This must come after all builders, because it uses the title and subtitle labels and the
    // buttons made above.
    showPage(kWelcome);
}

// Values are stored first, while every control still exists. The session is logged off only when
// it was opened, and the notifier is unregistered after that last `guarded` call.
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
    // The header has a fixed height of 54 pixels, and the subtitle wraps inside it. The trailing
    // stretch keeps both labels at the top.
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
    // The subtitle is indented by 12 pixels under the bold title, which uses a 12-pixel font
    // against the window's 11 pixels.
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
    // Index 0 is selected by default, so one provider is always chosen when Next is first clicked
    // on page 1.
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
    // The four entries give the indices 0 to 3 for import, export, split and combine.
    Tasks->setItemIndex(0);
    CloudTasks = new RadioList(QStringLiteral("CloudTasks"), QStringLiteral("Tasks"),
                               {QStringLiteral("Transfer contacts from Google/iCloud to Microsoft Outlook."),
                                QStringLiteral("Transfer contacts from Microsoft Outlook to Google/iCloud.")},
                               page);
    CloudTasks->setItemIndex(0);
    // Both task lists share page 2 with the same stretch. `CloudTasks` starts hidden, so by
    // default only the file tasks are visible.
    CloudTasks->hide();
    // Only a change in `Tasks` calls `TasksClick`; `CloudTasks` has no handler here, and its index
    // is read when needed.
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
    // The picture spans rows 0 to 2 of column 0, beside the first edit, its label and the spacer.
    grid->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop | Qt::AlignHCenter);
    Up = new QLabel(page);
    Up->setObjectName(QStringLiteral("Up"));
    Up->setPixmap(arrowPicture(true, 36));
    Down = new QLabel(page);
    Down->setObjectName(QStringLiteral("Down"));
    Down->setPixmap(arrowPicture(false, 36));
    // `Up` and `Down` occupy the same cell, rows 3 to 5 of column 0, and both start hidden. They
    // are meant to be shown one at a time.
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
    // `Label1` and `ComboBox1` sit in the same cells as `Edit2Label` and `Edit2` and start hidden.
    // They are an alternative to the second edit, and the two must not be visible together.
    grid->addWidget(Label1, 3, 1, 1, 2);
    grid->addWidget(ComboBox1, 4, 1);
    grid->setColumnStretch(1, 1);
    // The first column keeps at least 60 pixels, so the edits do not shift left while both arrows
    // are hidden.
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
    // `PageControl` is a stacked widget, not a tab widget, so no tabs are drawn. Sheet 1, at index
    // 0, holds the import options and sheet 2, at index 1, the export options.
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
    // Index 0, accepting duplicates, is the default handling.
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
    // Without wrapping, each visible line is one entry, which keeps line N of `Memo1` paired with
    // line N of `Memo2`. Tab moves focus rather than typing a tab character into an entry.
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
    // Both pickers start at the current date and time and start disabled.
    FromDate = datePicker(QStringLiteral("FromDate"), TabSheet2);
    ToDate = datePicker(QStringLiteral("ToDate"), TabSheet2);
    EditFilterButton = new QPushButton(QStringLiteral("Edit Filter"), TabSheet2);
    EditFilterButton->setObjectName(QStringLiteral("EditFilterButton"));
    // The filter button starts disabled, like the date pickers.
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
    // Saving all contacts in one file is the default.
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
    // Both dates trigger the same `FromDateChange` handler, so a change to either end of the range
    // is handled in one place.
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
    // The progress bar shows no percentage text and stays hidden until a task asks for it.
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
    // Each button has `autoDefault` turned off, so focusing a button does not make it the one that
    // Enter presses.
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

    // Next and Back are connected straight to their slots, unlike the other buttons, which go
    // through `guarded`.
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
    // The helper adds a named menu action and calls the given member function through `guarded`
    // when the action is triggered.
    auto item = [this, help](const QString& name, const QString& caption, void (TMainForm::*handler)()) {
        QAction* action = help->addAction(caption);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [this, handler] { guarded([&] { (this->*handler)(); }); });
    };
    item(QStringLiteral("Web"), QStringLiteral("Marrowby on the Web"), &TMainForm::WebClick);
    item(QStringLiteral("Help"), QStringLiteral("Help"), &TMainForm::HelpClick);
    // The separator sets the error report and About entries apart from the web and help entries.
    help->addSeparator()->setObjectName(QStringLiteral("Split2"));
    item(QStringLiteral("SendErrorReport"), QStringLiteral("Send Error Report..."),
         &TMainForm::SendErrorReportClick);
    item(QStringLiteral("About"), QStringLiteral("About..."), &TMainForm::AboutClick);
}

} // namespace mrby
