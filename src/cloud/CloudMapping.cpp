#include "cloud/CloudMapping.h"

#include "carddav/vcard/Codecs.h"
#include "outlook/ContactStore.h"
#include "platform/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>

namespace mrby {
namespace {

using P = ContactProperty;

// A day number of the store as a calendar day; 0 (no date) gives a null date.
QDate toDate(TDateTime value) {
    if (value == 0) return {};
    return FromTDateTime(value).date();
}

TDateTime toDayNumber(const QDate& date) {
    return date.isValid() ? ToTDateTime(QDateTime(date, QTime(0, 0), Qt::UTC)) : 0;
}

struct PhoneRow {
    P property;
    TGPhoneType kind;
};

// Rows in the order both directions handle them.
constexpr PhoneRow kPhones[] = {
    {P::MobileTelephoneNumber, ptMobile}, {P::BusinessTelephoneNumber, ptWork},
    {P::HomeTelephoneNumber, ptHome},     {P::PrimaryTelephoneNumber, ptMain},
    {P::OtherTelephoneNumber, ptCustom},
};

struct AddressRow {
    AddressBlock block;
    TGFieldType kind; // what the store's block becomes at Google
};

// The other address goes to Google as a work address and the mailing address as a home one: the
// service has no kinds of its own for them.
constexpr AddressRow kAddresses[] = {
    {AddressBlock::Business, ftWork},
    {AddressBlock::Home, ftHome},
    {AddressBlock::Other, ftWork},
    {AddressBlock::Mailing, ftHome},
};

AddressBlock blockForKind(TGFieldType kind) {
    switch (kind) {
    case ftWork:
        return AddressBlock::Business;
    case ftHome:
        return AddressBlock::Home;
    case ftCustom:
        return AddressBlock::Other;
    }
    return AddressBlock::Mailing;
}

const P* propertyForPhone(TGPhoneType kind) {
    for (const PhoneRow& row : kPhones)
        if (row.kind == kind) return &row.property;
    return nullptr; // faxes, pagers and work mobiles have no place
}

QString pictureExtension(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG")) return QStringLiteral(".png");
    if (bytes.startsWith("GIF8")) return QStringLiteral(".gif");
    return QStringLiteral(".jpg");
}

} // namespace

void AddPictureBytes(IRDOContactItem& contact, const QByteArray& bytes, const QString& workFolder) {
    const QString path = QDir(workFolder).filePath(QStringLiteral("photo") + pictureExtension(bytes));
    QFile file(path);
    // NewOnly: a file that is already there (or a link put there) is never written through.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        if (file.exists() && file.size() < bytes.size()) file.remove();
        throw FileError(QStringLiteral("Cannot write the picture \"%1\": %2")
                            .arg(QDir::toNativeSeparators(path), reason));
    }
    file.close();
    try {
        contact.AddPicture(path);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    QFile::remove(path);
}

void OutlookContactToGoogle(IRDOContactItem& c, TGContact& g) {
    g.FullName = c.FullName();
    g.FirstName = c.FirstName();
    g.MiddleName = c.MiddleName();
    g.LastName = c.LastName();
    g.NameSuffix = c.Suffix();
    g.Nickname = c.NickName();
    g.BirthDay = toDate(c.Birthday());
    g.Company = c.CompanyName();
    g.JobTitle = c.JobTitle();

    for (P p : {P::Email1Address, P::Email2Address, P::Email3Address}) {
        const QString address = c.GetText(p);
        if (!address.isEmpty()) g.Emails.push_back(TGEmail{address, ftWork, QString(), false});
    }
    if (const QString url = c.WebPage(); !url.isEmpty())
        g.Websites.push_back(TGWebsite{url, wtProfile, QString()});
    if (const QString im = c.IMAddress(); !im.isEmpty())
        g.InstantMessengers.push_back(TGInstantMessenger{im, itGoogleTalk, QString()});

    for (const PhoneRow& row : kPhones) {
        const QString number = c.GetText(row.property);
        if (!number.isEmpty()) g.PhoneNumbers.push_back(TGPhoneNumber{number, row.kind, QString(), false});
    }

    for (const AddressRow& row : kAddresses) {
        const AddressFields& f = addressFields(row.block);
        if (c.GetText(f.text).isEmpty()) continue;
        TGPostalAddress a;
        a.AddressType = row.kind;
        a.City = c.GetText(f.city);
        a.Country = c.GetText(f.country);
        a.POBox = c.GetText(f.poBox);
        a.PostCode = c.GetText(f.postalCode);
        a.Street = c.GetText(f.street);
        a.Region = c.GetText(f.state);
        g.PostalAddresses.push_back(a);
    }

    g.Notes = c.Body();
    // Sent by a client that can (the People API client uploads it after creating the contact).
    if (c.HasPicture()) g.PhotoData = c.Picture();
}

void GoogleContactToOutlook(const TGContact& g, IRDOContactItem& c, const PhotoDownload& photo,
                            const QString& workFolder, const std::function<void()>& keepAlive) {
    c.SetFullName(g.FullName);
    c.SetFirstName(g.FirstName);
    c.SetMiddleName(g.MiddleName);
    c.SetLastName(g.LastName);
    c.SetSuffix(g.NameSuffix);
    c.SetNickName(g.Nickname);
    // A record without a birthday leaves the contact without one.
    if (g.BirthDay.isValid()) c.SetBirthday(toDayNumber(g.BirthDay));
    c.SetCompanyName(g.Company);
    c.SetJobTitle(g.JobTitle);

    const P emails[] = {P::Email1Address, P::Email2Address, P::Email3Address};
    for (qsizetype i = 0; i < 3 && i < g.Emails.size(); ++i)
        c.SetText(emails[i], g.Emails[i].Address);
    if (!g.Websites.isEmpty()) c.SetWebPage(g.Websites.front().URL);
    if (!g.InstantMessengers.isEmpty()) c.SetIMAddress(g.InstantMessengers.front().ID);

    // One number or address that the store refuses costs only that entry; of two of one kind the
    // later wins.
    for (const TGPhoneNumber& number : g.PhoneNumbers) {
        if (keepAlive) keepAlive();
        try {
            if (const P* p = propertyForPhone(number.PhoneType)) c.SetText(*p, number.Number);
        } catch (const Error&) {
        }
    }
    for (const TGPostalAddress& a : g.PostalAddresses) {
        if (keepAlive) keepAlive();
        try {
            const AddressFields& f = addressFields(blockForKind(a.AddressType));
            c.SetText(f.city, a.City);
            c.SetText(f.country, a.Country);
            c.SetText(f.poBox, a.POBox);
            c.SetText(f.postalCode, a.PostCode);
            c.SetText(f.street, a.Street);
            c.SetText(f.state, a.Region);
        } catch (const Error&) {
        }
    }

    if (!g.PhotoLink.isEmpty() && photo) {
        const QByteArray bytes = photo(g);
        if (!bytes.isEmpty()) AddPictureBytes(c, bytes, workFolder);
    }

    c.SetBody(g.Notes);
}

} // namespace mrby
