#pragma once

// The contacts a folder held before an import, by full name without regard to case, in folder order:
// what the duplicate modes of every import (vCard files, a cloud account) look a new contact up in.

#include "outlook/ContactStore.h"
#include "platform/Errors.h"

#include <QHash>
#include <QString>

#include <deque>

namespace mrby {

class ContactsByName {
public:
    // Reads the folder's contacts; lists and other derived classes are not candidates, nor is a
    // contact without a name. A failure part way keeps what was gathered so far.
    void scan(IRDOItems& items) {
        try {
            const int count = items.Count();
            for (int i = 1; i <= count; ++i) {
                auto item = items.Item(i);
                if (item->MessageClass() != QLatin1String("IPM.Contact")) continue;
                const QString name = ContactView(item)->FullName();
                if (name.isEmpty()) continue;
                m_byName[name.toCaseFolded()].push_back(item->EntryID());
            }
        } catch (const Error&) {
        }
    }

    bool contains(const QString& fullName) const {
        if (fullName.isEmpty()) return false;
        auto it = m_byName.constFind(fullName.toCaseFolded());
        return it != m_byName.cend() && !it->empty();
    }

    // The entry ID of the first contact of that name not replaced yet; empty when none.
    QString next(const QString& fullName) const {
        if (fullName.isEmpty()) return {};
        auto it = m_byName.constFind(fullName.toCaseFolded());
        return it == m_byName.cend() || it->empty() ? QString() : it->front();
    }

    // That contact is gone; it cannot match again.
    void replaced(const QString& fullName) {
        if (fullName.isEmpty()) return;
        auto it = m_byName.find(fullName.toCaseFolded());
        if (it != m_byName.end() && !it->empty()) it->pop_front();
    }

    // next() and replaced() in one step.
    QString take(const QString& fullName) {
        QString id = next(fullName);
        if (!id.isEmpty()) replaced(fullName);
        return id;
    }

private:
    QHash<QString, std::deque<QString>> m_byName;
};

} // namespace mrby
