#pragma once

#include "outlook/ContactStore.h"

#include <QDialog>
#include <QPointer>
#include <map>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace mrby {

// The contact store's folder picker: a tree of the stores and their folders, with a button that adds
// a folder under the chosen one.
class FolderPickerDialog : public QDialog {
    Q_OBJECT
public:
    FolderPickerDialog(IRDOSession& session, QWidget* parent = nullptr);
    // The folder chosen when the dialog was accepted; nullptr otherwise.
    std::shared_ptr<IRDOFolder> chosenFolder() const;

private:
    void addFolders(QTreeWidgetItem* parentItem, IRDOFolder& folder);
    QTreeWidgetItem* addItem(QTreeWidgetItem* parentItem, const std::shared_ptr<IRDOFolder>& folder,
                             const QString& text);
    std::shared_ptr<IRDOFolder> folderOf(QTreeWidgetItem* item) const;
    void NewFolderClick();

    QTreeWidget* m_tree;
    QPushButton* m_ok;
    std::map<QTreeWidgetItem*, std::shared_ptr<IRDOFolder>> m_folders;
};

// The session's chooser, shown over the main window.
class DialogFolderChooser : public FolderChooser {
public:
    explicit DialogFolderChooser(QWidget* parent) : m_parent(parent) {}
    std::shared_ptr<IRDOFolder> ChooseFolder(IRDOSession& session) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace mrby
