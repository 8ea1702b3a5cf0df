#pragma once

// The in-memory Google contact and group records. Both Google clients (the Atom feed client and the
// People API client) fill and read these, so the field mapping, the group list and the transfers do not
// know which protocol is behind them.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVector>
#include <deque>

namespace mrby {

enum TGFieldType { ftWork, ftHome, ftCustom };
enum TGPhoneType { ptMobile, ptWork, ptHome, ptMain, ptCustom, ptHomeFax, ptWorkFax, ptWorkMobile, ptPager };
enum TGIMType { itGoogleTalk, itAIM, itYahoo, itSkype, itGQ, itMSN, itICQ, itJabber, itCustom };
enum TGWebsiteType { wtProfile, wtBlog, wtHomePage, wtWork, wtCustom };
enum TGRelationType {
    grSpouse,
    grChild,
    grMother,
    grFather,
    grParent,
    grBrother,
    grSister,
    grPartner,
    grCustom
};

struct TGEmail {
    QString Address;
    TGFieldType EmailType = ftWork;
    QString CustomType;
    bool Primary = false;
};

struct TGPhoneNumber {
    QString Number;
    TGPhoneType PhoneType = ptMobile;
    QString CustomType;
    bool Primary = false;
};

struct TGPostalAddress {
    QString Address; // the formatted address
    TGFieldType AddressType = ftWork;
    QString CustomType;
    bool Primary = false;
    QString Street, City, PostCode, Region, Country, Neighborhood, POBox;
};

struct TGCustomData {
    QString Key, Value;
};

struct TGRelation {
    TGRelationType Relation = grSpouse;
    QString CustomRelation;
    QString Value;
};

struct TGInstantMessenger {
    QString ID; // the address
    TGIMType InstantMessengerType = itGoogleTalk;
    QString CustomType;
};

struct TGWebsite {
    QString URL;
    TGWebsiteType WebsiteType = wtProfile;
    QString CustomType;
};

struct TGContactGroup {
    QString ID;
};

// One Google contact.
struct TGContact {
    QString ID;
    QString Updated;
    QString Title;
    QString FullName, FirstName, MiddleName, LastName, NamePrefix, NameSuffix;
    QString Nickname;
    QString Notes;
    QString Company, JobTitle;
    QDate BirthDay; // null: none. A birthday without a year is kept in the year 1800.
    QString OwnerName;
    QVector<TGEmail> Emails;
    QVector<TGPhoneNumber> PhoneNumbers;
    QVector<TGPostalAddress> PostalAddresses;
    QVector<TGCustomData> CustomItems;
    QVector<TGRelation> Relations;
    QVector<TGContactGroup> Groups;
    QVector<TGInstantMessenger> InstantMessengers;
    QVector<TGWebsite> Websites;

    // Where the contact's photo is; empty when it has none. Downloading goes through the client
    // (IGoogleContacts::DownloadPhoto), which adds the credentials the protocol needs.
    QString PhotoLink;
    // A picture to send with the contact when it is added (JPEG or PNG bytes); empty: none.
    QByteArray PhotoData;

    // The outcome of IGoogleContacts::Add: 0 while not sent; else the HTTP status of the request
    // that created it (201: created, ID and Updated set), with the service's reason when it failed.
    int AddStatus = 0;
    QString AddError;
};

// A deque, so that a contact queued by a batching client stays where it is while more are appended.
using TGContacts = std::deque<TGContact>;

// One entry of the user's group list.
struct TGGroup {
    QString ID;
    QString Summary; // the group's title as the service shows it
};

using TGGroups = QVector<TGGroup>;

} // namespace mrby
