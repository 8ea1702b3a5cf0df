#pragma once

// Copies one contact between a store contact and a Google contact record. Both directions work on a
// fresh target (an item just added to a folder, a record just added to the client's list), so
// neither clears anything first. They copy a fixed set of fields; everything else stays behind.

#include "cloud/GoogleContact.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace mrby {

class IRDOContactItem;

// The picture of a record, as bytes; empty when it has none. The transfers pass the client's
// DownloadPhoto, which adds the credentials the service wants.
using PhotoDownload = std::function<QByteArray(const TGContact&)>;

// Fills the record from the store contact: names, nickname, birthday, company, job title and notes
// always (empty texts too); the three e-mail addresses, the web page, the messenger address, five
// telephone numbers and the four addresses only when set; the picture as the record's PhotoData.
// Errors of the store end it and pass to the caller.
void OutlookContactToGoogle(IRDOContactItem& contact, TGContact& record);

// Fills the store contact from the record, the picture included when the record has one: it is
// downloaded with `photo`, written to a file in `workFolder` (a private folder of the caller) and
// added to the contact. An error of one telephone number or one address skips only that entry; any
// other error (a failed download among them) ends it and passes to the caller. `keepAlive` is called
// once per telephone number and per address. The contact is not saved.
void GoogleContactToOutlook(const TGContact& record, IRDOContactItem& contact, const PhotoDownload& photo,
                            const QString& workFolder, const std::function<void()>& keepAlive = {});

// Adds the bytes as the contact's picture through a file in workFolder, removed again afterwards.
void AddPictureBytes(IRDOContactItem& contact, const QByteArray& bytes, const QString& workFolder);

} // namespace mrby
