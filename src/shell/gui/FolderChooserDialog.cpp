/*
 * Presents a tree of every store and its folders from an IRDOSession and returns the folder under
 * the current item when the dialog is accepted. The tree is built once in the constructor by
 * walking each store's root recursively. Each tree item is recorded in m_folders, which maps items
 * back to folders. folderOf, chosenFolder and NewFolderClick all read from that map. New folders
 * are created in the store first and only then added to both the tree and the map, so the map
 * stays in step with the tree.
 */
#include "shell/gui/FolderChooserDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mrby {

FolderPickerDialog::FolderPickerDialog(IRDOSession& session, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FolderPicker"));
    setWindowTitle(QStringLiteral("Select Folder"));
    resize(360, 380);
    auto* layout = new QVBoxLayout(this);
    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("FolderTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    layout->addWidget(m_tree, 1);

    auto* buttons = new QHBoxLayout;
    auto* newFolder = new QPushButton(QStringLiteral("New Folder"), this);
    newFolder->setObjectName(QStringLiteral("NewFolderButton"));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = box->button(QDialogButtonBox::Ok);
    buttons->addWidget(newFolder);
    buttons->addStretch(1);
    buttons->addWidget(box);
    layout->addLayout(buttons);

    // Each store becomes a top-level item that shows the store's name but maps to its root folder,
    // so picking that item yields the root. The whole tree is read up front.
    for (const std::shared_ptr<IRDOStore>& store : session.Stores()) {
        const std::shared_ptr<IRDOFolder> root = store->RootFolder();
        QTreeWidgetItem* top = addItem(nullptr, root, store->Name());
        addFolders(top, *root);
        top->setExpanded(true);
    }
    // Start on the default contacts folder, the usual choice.
    if (const std::shared_ptr<IRDOStore> store = session.DefaultStore()) {
        if (const std::shared_ptr<IRDOFolder> contacts = store->ContactsFolder()) {
            // Items are matched on both EntryID and StoreID. With no match, no item is current,
            // and OK starts disabled.
            for (const auto& [item, folder] : m_folders) {
                if (folder->EntryID() == contacts->EntryID() && folder->StoreID() == contacts->StoreID()) {
                    m_tree->setCurrentItem(item);
                    break;
                }
            }
        }
    }
    // The button box's OK starts in step with the current item, and the currentItemChanged
    // connection below keeps it that way.
    m_ok->setEnabled(m_tree->currentItem() != nullptr);

    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { m_ok->setEnabled(current != nullptr); });
    // A double-click accepts the dialog with the double-clicked item, which has become current by
    // then.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(newFolder, &QPushButton::clicked, this, &FolderPickerDialog::NewFolderClick);
}

QTreeWidgetItem* FolderPickerDialog::addItem(QTreeWidgetItem* parentItem,
                                             const std::shared_ptr<IRDOFolder>& folder, const QString& text) {
    // A null parent makes a top-level item, as used for store roots.
    auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(m_tree);
    item->setText(0, text);
    // Every item made through here is registered, so folderOf can map any tree item back to its
    // folder.
    m_folders[item] = folder;
    return item;
}

void FolderPickerDialog::addFolders(QTreeWidgetItem* parentItem, IRDOFolder& folder) {
    for (const std::shared_ptr<IRDOFolder>& child : folder.Folders()) {
        QTreeWidgetItem* item = addItem(parentItem, child, child->Name());
        addFolders(item, *child);
    }
}

std::shared_ptr<IRDOFolder> FolderPickerDialog::folderOf(QTreeWidgetItem* item) const {
    const auto it = m_folders.find(item);
    // An item that is not in the map, including nullptr, yields nullptr.
    return it == m_folders.end() ? nullptr : it->second;
}

std::shared_ptr<IRDOFolder> FolderPickerDialog::chosenFolder() const {
    // After Cancel or a window close this is nullptr, even when an item is current.
    return result() == QDialog::Accepted ? folderOf(m_tree->currentItem()) : nullptr;
}

void FolderPickerDialog::NewFolderClick() {
    QTreeWidgetItem* parentItem = m_tree->currentItem();
    const std::shared_ptr<IRDOFolder> parent = folderOf(parentItem);
    if (!parent) {
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("Select the folder to add the new folder to."));
        return;
    }
    QInputDialog ask(this);
    ask.setObjectName(QStringLiteral("NewFolderName"));
    ask.setWindowTitle(QStringLiteral("New Folder"));
    ask.setLabelText(QStringLiteral("Name of the new folder:"));
    if (ask.exec() != QDialog::Accepted) return;
    const QString name = ask.textValue().trimmed();
    // A name that is blank after trimming adds nothing and shows no message.
    if (name.isEmpty()) return;
    try {
        const std::shared_ptr<IRDOFolder> folder = parent->AddFolder(name);
        // The item shows the name the store reports for the new folder, which can differ from what
        // was typed.
        QTreeWidgetItem* item = addItem(parentItem, folder, folder->Name());
        parentItem->setExpanded(true);
        m_tree->setCurrentItem(item);
    } catch (const Error& e) {
        // The store says why (a name in use, a name it cannot take); the user can try another.
        QMessageBox::warning(this, windowTitle(), e.message());
    }
}

std::shared_ptr<IRDOFolder> DialogFolderChooser::ChooseFolder(IRDOSession& session) {
    FolderPickerDialog dialog(session, m_parent);
    // The dialog's result is not inspected here, because chosenFolder already returns nullptr
    // unless the dialog was accepted.
    dialog.exec();
    return dialog.chosenFolder();
}

} // namespace mrby
