/*
 * A gtest fixture that opens a contact store session on a SQLite file in a fresh temporary folder,
 * with a clock the test sets through `now`, plus a helper that builds paths under the store test
 * data folder. SetUp checks the folder, fixes the file path and opens; reopen drops the session
 * and opens the same file again; addContact creates an item through the Contacts folder, names it
 * and saves it.
 */
#pragma once

#include "Bytes.h"
#include "QtPrinters.h"

#include "outlook/ContactStore.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace mrby::test {

inline QString dataFile(const char* name) {
    return QStringLiteral(MRBY_TEST_DATA "/store/") + QLatin1String(name);
}

// A store in a fresh temporary folder, with a clock the test sets.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("contacts.sqlite"));
        open();
    }

    void open() {
        // The lambda captures the fixture and reads `now` at each call, so a test moves the
        // store's time by assigning `now`, without reopening.
        session = CreateSession(path, [this] { return now; });
        session->LogOn();
    }

    void reopen() {
        // The old session is destroyed before the new one opens the same path.
        session.reset();
        open();
    }

    std::shared_ptr<IRDOFolder> contacts() {
        return session->GetFolderFromPath(QStringLiteral("\\\\Personal Folders\\Contacts"));
    }

    std::shared_ptr<IRDOContactItem> addContact(const QString& fullName,
                                                const QString& cls = QStringLiteral("IPM.Contact")) {
        auto item = ContactView(contacts()->Items()->Add(cls));
        item->SetFullName(fullName);
        item->Save();
        return item;
    }

    QTemporaryDir dir;
    QString path;
    QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    std::unique_ptr<IRDOSession> session;
};

} // namespace mrby::test
