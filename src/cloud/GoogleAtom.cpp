/*
 * Converts Google contacts between Atom XML and TGContact. ReadGoogleEntry fills a contact from
 * one entry element, and WriteGoogleEntry builds the entry text that is sent back, passing every
 * value through EscapeEntryValue. ParseGoogleXml and ParseGoogleFeed turn an answer into a
 * namespace-aware DOM document, which the child lookups here depend on, and split a feed page into
 * its owner id, entries and next link. The kind tables serve both directions: readKind maps an
 * attribute value to an enum kind, and kindText maps the kind back to its text.
 */
#include "cloud/GoogleAtom.h"

#include "platform/Errors.h"

namespace mrby {

using namespace gdata;

namespace {

// Appends the fragment to kKindNS, so kind("#work") yields kKindNS followed by "#work", the form
// the rel attributes carry.
QString kind(const char* fragment) {
    return kKindNS + QLatin1String(fragment);
}

// The elements of a namespace and local name directly below `parent`, in order.
template <typename F>
void forEachChild(const QDomElement& parent, const QString& ns, const QString& name, F f) {
    // Visits direct children only, never deeper descendants, and needs both the local name and the
    // namespace to match. It therefore only works on documents parsed with namespace processing,
    // as ParseGoogleXml does.
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        if (e.localName() == name && e.namespaceURI() == ns) f(e);
}

// Returns a null element when no child matches, and every caller checks isNull before using the
// result.
QDomElement firstChild(const QDomElement& parent, const QString& ns, const QString& name) {
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        if (e.localName() == name && e.namespaceURI() == ns) return e;
    return {};
}

// Sets `target` from a child element's text when the child exists.
void takeText(const QDomElement& parent, const QString& ns, const char* name, QString& target) {
    // A missing child leaves target untouched, so the field keeps its default; an element that is
    // present but empty sets it to an empty string.
    const QDomElement e = firstChild(parent, ns, QLatin1String(name));
    if (!e.isNull()) target = e.text();
}

// Only the exact text "true" counts; "1", "TRUE" or a missing attribute all read as not primary.
bool isPrimary(const QDomElement& e) {
    return e.attribute(QStringLiteral("primary")) == QLatin1String("true");
}

// Looks the attribute's value up in a table of (value, kind) rows; leaves `target` when it is missing
// or not in the table. Then a label, when there is one, makes it the custom kind.
template <typename Kind, size_t N>
void readKind(const QDomElement& e, const QString& attribute, const std::pair<QString, Kind> (&table)[N],
              Kind custom, Kind& target, QString& customText) {
    // The table lookup runs first and the label check second, so a label always wins. For example,
    // rel=kind("#home") with label="Cottage" ends as the custom kind with customText "Cottage". A
    // value missing from the table leaves target at whatever the caller's struct held.
    if (e.hasAttribute(attribute)) {
        const QString value = e.attribute(attribute);
        for (const auto& [text, k] : table)
            if (text == value) {
                target = k;
                break;
            }
    }
    if (e.hasAttribute(QStringLiteral("label"))) {
        target = custom;
        customText = e.attribute(QStringLiteral("label"));
    }
}

// Only work and home are listed; any other rel, such as kind("#other"), leaves an email's or
// address's kind at its default.
const std::pair<QString, TGFieldType> kFieldKinds[] = {{kind("#work"), ftWork}, {kind("#home"), ftHome}};

const std::pair<QString, TGPhoneType> kPhoneKinds[] = {
    {kind("#work"), ptWork},
    {kind("#home"), ptHome},
    {kind("#mobile"), ptMobile},
    {kind("#main"), ptMain},
    {kind("#home_fax"), ptHomeFax},
    {kind("#work_fax"), ptWorkFax},
    {kind("#work_mobile"), ptWorkMobile},
    {kind("#pager"), ptPager},
};

// Website and relation rel values are bare words, not kKindNS URIs, unlike the phone, field and IM
// tables.
const std::pair<QString, TGWebsiteType> kWebsiteKinds[] = {{QStringLiteral("profile"), wtProfile},
                                                           {QStringLiteral("blog"), wtBlog},
                                                           {QStringLiteral("home-page"), wtHomePage},
                                                           {QStringLiteral("work"), wtWork}};

const std::pair<QString, TGRelationType> kRelationKinds[] = {
    {QStringLiteral("spouse"), grSpouse}, {QStringLiteral("child"), grChild},
    {QStringLiteral("mother"), grMother}, {QStringLiteral("father"), grFather},
    {QStringLiteral("parent"), grParent}, {QStringLiteral("brother"), grBrother},
    {QStringLiteral("sister"), grSister}, {QStringLiteral("partner"), grPartner},
};

const std::pair<QString, TGIMType> kIMKinds[] = {
    {kind("#GOOGLE_TALK"), itGoogleTalk},
    {kind("#AIM"), itAIM},
    {kind("#YAHOO"), itYahoo},
    {kind("#SKYPE"), itSkype},
    {kind("#GQ"), itGQ},
    {kind("#MSN"), itMSN},
    {kind("#ICQ"), itICQ},
    {kind("#JABBER"), itJabber},
};

// Reverse lookup that returns the text of the first row holding k, or an empty string when k has
// no row (the custom kinds have none).
template <typename Kind, size_t N> QString kindText(const std::pair<QString, Kind> (&table)[N], Kind k) {
    for (const auto& [text, value] : table)
        if (value == k) return text;
    return {};
}

// The XML 1.0 Char set: it excludes control characters other than tab, LF and CR, lone surrogate
// code units, and U+FFFE/U+FFFF.
bool isXmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

// Takes the text after the last slash; with no slash, lastIndexOf gives -1 and mid(0) returns the
// whole text. For example, ".../base/ab12" gives "ab12", and a trailing slash gives an empty
// string.
QString LastPathSegment(const QString& text) {
    return text.mid(text.lastIndexOf(u'/') + 1);
}

// "--05-17" has seven characters and becomes "1800" + "-05-17" = "1800-05-17", read as year 1800,
// month 5, day 17. Any input that is not ten characters is treated this way.
QDate ParseGoogleBirthday(const QString& when) {
    // A full date has ten characters; "--MM-DD" loses its first dash and gains the year 1800.
    const QString text = when.size() == 10 ? when : QStringLiteral("1800") + when.mid(1);
    const auto number = [&](int from, int count) {
        bool ok = false;
        const int n = text.mid(from, count).toInt(&ok);
        // The size check rejects a short tail: in "1800-5", mid(5, 2) is "5", one character, so
        // month is 0 and the date is null.
        return ok && text.mid(from, count).size() == count ? n : 0;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    // Only these coarse ranges are checked here; an impossible day such as "1990-02-30" passes
    // them and is left to QDate.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31) return {};
    return QDate(year, month, day); // null for a day the month does not have
}

// Scalar fields are set only when their element exists, and the lists are appended to without
// being cleared, so c is expected to start empty. ID keeps only the last path segment of the atom
// id.
void ReadGoogleEntry(const QDomElement& entry, TGContact& c) {
    const QDomElement id = firstChild(entry, kAtomNS, QStringLiteral("id"));
    if (!id.isNull()) c.ID = LastPathSegment(id.text());
    takeText(entry, kAtomNS, "updated", c.Updated);
    takeText(entry, kAtomNS, "title", c.Title);

    const QDomElement name = firstChild(entry, kGdNS, QStringLiteral("name"));
    if (!name.isNull()) {
        takeText(name, kGdNS, "fullName", c.FullName);
        takeText(name, kGdNS, "givenName", c.FirstName);
        takeText(name, kGdNS, "additionalName", c.MiddleName);
        takeText(name, kGdNS, "familyName", c.LastName);
        takeText(name, kGdNS, "namePrefix", c.NamePrefix);
        takeText(name, kGdNS, "nameSuffix", c.NameSuffix);
    }
    // The entry's atom content element is read as the notes.
    takeText(entry, kAtomNS, "content", c.Notes);
    const QDomElement org = firstChild(entry, kGdNS, QStringLiteral("organization"));
    if (!org.isNull()) {
        takeText(org, kGdNS, "orgName", c.Company);
        takeText(org, kGdNS, "orgTitle", c.JobTitle);
    }
    const QDomElement birthday = firstChild(entry, kContactNS, QStringLiteral("birthday"));
    if (!birthday.isNull() && birthday.hasAttribute(QStringLiteral("when")))
        c.BirthDay = ParseGoogleBirthday(birthday.attribute(QStringLiteral("when")));
    takeText(entry, kContactNS, "nickname", c.Nickname);

    const QString rel = QStringLiteral("rel");
    // Each repeated element becomes one list item, in document order, with its kind taken from the
    // rel attribute or a label.
    forEachChild(entry, kContactNS, QStringLiteral("website"), [&](const QDomElement& e) {
        TGWebsite w;
        w.URL = e.attribute(QStringLiteral("href"));
        readKind(e, rel, kWebsiteKinds, wtCustom, w.WebsiteType, w.CustomType);
        c.Websites.append(w);
    });
    forEachChild(entry, kGdNS, QStringLiteral("email"), [&](const QDomElement& e) {
        TGEmail m;
        m.Address = e.attribute(QStringLiteral("address"));
        readKind(e, rel, kFieldKinds, ftCustom, m.EmailType, m.CustomType);
        m.Primary = isPrimary(e);
        c.Emails.append(m);
    });
    forEachChild(entry, kGdNS, QStringLiteral("phoneNumber"), [&](const QDomElement& e) {
        TGPhoneNumber p;
        p.Number = e.text();
        readKind(e, rel, kPhoneKinds, ptCustom, p.PhoneType, p.CustomType);
        p.Primary = isPrimary(e);
        c.PhoneNumbers.append(p);
    });
    forEachChild(entry, kGdNS, QStringLiteral("structuredPostalAddress"), [&](const QDomElement& e) {
        TGPostalAddress a;
        readKind(e, rel, kFieldKinds, ftCustom, a.AddressType, a.CustomType);
        takeText(e, kGdNS, "formattedAddress", a.Address);
        takeText(e, kGdNS, "street", a.Street);
        takeText(e, kGdNS, "city", a.City);
        takeText(e, kGdNS, "postcode", a.PostCode);
        takeText(e, kGdNS, "country", a.Country);
        takeText(e, kGdNS, "region", a.Region);
        takeText(e, kGdNS, "neighborhood", a.Neighborhood);
        takeText(e, kGdNS, "pobox", a.POBox);
        a.Primary = isPrimary(e);
        c.PostalAddresses.append(a);
    });
    forEachChild(entry, kContactNS, QStringLiteral("userDefinedField"), [&](const QDomElement& e) {
        c.CustomItems.append({e.attribute(QStringLiteral("key")), e.attribute(QStringLiteral("value"))});
    });
    forEachChild(entry, kContactNS, QStringLiteral("relation"), [&](const QDomElement& e) {
        TGRelation r;
        r.Value = e.text();
        readKind(e, rel, kRelationKinds, grCustom, r.Relation, r.CustomRelation);
        c.Relations.append(r);
    });
    // Keeps only the group ID, the last segment of the membership link, and drops the owner part
    // of the URL.
    forEachChild(entry, kContactNS, QStringLiteral("groupMembershipInfo"), [&](const QDomElement& e) {
        c.Groups.append({LastPathSegment(e.attribute(QStringLiteral("href")))});
    });
    forEachChild(entry, kGdNS, QStringLiteral("im"), [&](const QDomElement& e) {
        TGInstantMessenger m;
        m.ID = e.attribute(QStringLiteral("address"));
        // With a protocol attribute, the kind starts as custom carrying the protocol text.
        // readKind then replaces it with the table kind when the text is listed, and custom text
        // is dropped for listed kinds. A label still forces custom and replaces the text.
        if (e.hasAttribute(QStringLiteral("protocol"))) {
            // Any protocol outside the table is kept as the custom kind with its own text.
            m.InstantMessengerType = itCustom;
            m.CustomType = e.attribute(QStringLiteral("protocol"));
            readKind(e, QStringLiteral("protocol"), kIMKinds, itCustom, m.InstantMessengerType, m.CustomType);
            if (m.InstantMessengerType != itCustom) m.CustomType.clear();
        } else {
            // Without a protocol attribute only a label can change anything; otherwise the kind
            // stays at its default.
            readKind(e, QStringLiteral("protocol"), kIMKinds, itCustom, m.InstantMessengerType, m.CustomType);
        }
        c.InstantMessengers.append(m);
    });
    forEachChild(entry, kAtomNS, QStringLiteral("link"), [&](const QDomElement& e) {
        // The service marks a photo that exists with an etag; a link without one has no picture behind it.
        if (e.attribute(rel) == kPhotoRel && e.hasAttributeNS(kGdNS, QStringLiteral("etag")))
            c.PhotoLink = e.attribute(QStringLiteral("href"));
    });
}

// The output is usable both as element text and inside the single-quoted attributes that
// WriteGoogleEntry writes, since both quote characters are escaped. For example, "a<b'c" becomes
// "a&lt;b&apos;c". The reserve of one eighth extra is only a size guess.
QString EscapeEntryValue(const QString& value) {
    QString out;
    out.reserve(value.size() + value.size() / 8);
    for (auto it = value.cbegin(); it != value.cend(); ++it) {
        char32_t c = it->unicode();
        // A valid surrogate pair is copied as its two code units. A lone surrogate falls through
        // to the default branch, fails isXmlChar and is dropped.
        if (it->isHighSurrogate() && it + 1 != value.cend() && (it + 1)->isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*it, *(it + 1));
            out += *it;
            ++it;
            out += *it;
            continue;
        }
        switch (c) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '%':
            out += QLatin1String("&#37;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        // Kept as references: a parser turns a raw CR into LF, and raw line breaks and tabs in an
        // attribute value into blanks.
        case '\t':
            out += QLatin1String("&#9;");
            break;
        case '\n':
            out += QLatin1String("&#10;");
            break;
        case '\r':
            out += QLatin1String("&#13;");
            break;
        default:
            if (isXmlChar(c)) out += QChar(c);
            break; // a character XML cannot carry, even as a reference, is left out
        }
    }
    return out;
}

// The element order is fixed: id, content, name, nickname, birthday, organization, emails, IMs,
// phones, addresses, relations, user fields, websites, groups. Empty scalars are omitted, while
// list items are always written.
QString WriteGoogleEntry(const TGContact& c, const QString& contactsBase, const QString& groupsFeedLink) {
    const auto esc = EscapeEntryValue;
    const QString nl = QStringLiteral("\r\n");
    QString s;
    s += QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>"
                        "<entry xmlns='http://www.w3.org/2005/Atom' "
                        "xmlns:gContact='http://schemas.google.com/contact/2008' "
                        "xmlns:batch='http://schemas.google.com/gdata/batch' "
                        "xmlns:gd='http://schemas.google.com/g/2005'>");
    // For contactsBase "B/" and ID "x1", the id is "B/default/base/x1".
    s += QStringLiteral("<id>") + esc(contactsBase + QStringLiteral("default/base/") + c.ID) +
         QStringLiteral("</id>");
    if (!c.Notes.isEmpty()) s += QStringLiteral("<content>") + esc(c.Notes) + QStringLiteral("</content>");

    // Any of these fields opens gd:name, but only the five listed parts are written inside it.
    if (!c.FullName.isEmpty() || !c.NamePrefix.isEmpty() || !c.FirstName.isEmpty() ||
        !c.MiddleName.isEmpty() || !c.LastName.isEmpty() || !c.NameSuffix.isEmpty()) {
        s += QStringLiteral("<gd:name>") + nl;
        const std::pair<const char*, const QString*> parts[] = {{"gd:namePrefix", &c.NamePrefix},
                                                                {"gd:givenName", &c.FirstName},
                                                                {"gd:additionalName", &c.MiddleName},
                                                                {"gd:familyName", &c.LastName},
                                                                {"gd:nameSuffix", &c.NameSuffix}};
        for (const auto& [tag, value] : parts)
            if (!value->isEmpty())
                s += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), esc(*value)) + nl;
        s += QStringLiteral("</gd:name>") + nl;
    }
    if (!c.Nickname.isEmpty())
        s += QStringLiteral("<gContact:nickname>") + esc(c.Nickname) +
             QStringLiteral("</gContact:nickname>") + nl;
    // The date is always written with a year, so a birthday read from "--MM-DD" goes back as
    // "1800-MM-DD".
    if (c.BirthDay.isValid())
        s += QStringLiteral("<gContact:birthday when='") + c.BirthDay.toString(QStringLiteral("yyyy-MM-dd")) +
             QStringLiteral("'/>") + nl;
    if (!c.Company.isEmpty() || !c.JobTitle.isEmpty()) {
        s += QStringLiteral("<gd:organization rel='") + kind("#other") + QStringLiteral("'>");
        if (!c.Company.isEmpty())
            s += QStringLiteral("<gd:orgName>") + esc(c.Company) + QStringLiteral("</gd:orgName>");
        if (!c.JobTitle.isEmpty())
            s += QStringLiteral("<gd:orgTitle>") + esc(c.JobTitle) + QStringLiteral("</gd:orgTitle>");
        s += QStringLiteral("</gd:organization>");
    }

    // Only the first item marked primary is written as primary.
    const auto primary = [](bool marked, bool& done) {
        if (!marked || done) return QString();
        done = true;
        return QStringLiteral("primary='true'");
    };
    // Work and home become a rel URI; the custom kind becomes a label holding the escaped custom
    // text.
    const auto fieldKind = [&](TGFieldType type, const QString& custom) {
        switch (type) {
        case ftWork:
            return QStringLiteral("rel='") + kind("#work") + u'\'';
        case ftHome:
            return QStringLiteral("rel='") + kind("#home") + u'\'';
        case ftCustom:
            break;
        }
        return QStringLiteral("label='") + esc(custom) + u'\'';
    };

    bool donePrimary = false;
    for (const TGEmail& m : c.Emails)
        s += QStringLiteral("<gd:email ") + fieldKind(m.EmailType, m.CustomType) +
             QStringLiteral(" address='") + esc(m.Address) + QStringLiteral("' ") +
             primary(m.Primary, donePrimary) + QStringLiteral("/>") + nl;

    for (const TGInstantMessenger& m : c.InstantMessengers) {
        // A custom protocol is sent as its own escaped text, and a listed one as its kKindNS URI,
        // mirroring how ReadGoogleEntry reads it. The IM rel is always kind("#other").
        const QString protocol = m.InstantMessengerType == itCustom
                                     ? esc(m.CustomType)
                                     : kindText(kIMKinds, m.InstantMessengerType);
        s += QStringLiteral("<gd:im address='") + esc(m.ID) + QStringLiteral("' protocol='") + protocol +
             QStringLiteral("' rel='") + kind("#other") + QStringLiteral("'/>") + nl;
    }

    donePrimary = false;
    for (const TGPhoneNumber& p : c.PhoneNumbers) {
        // Phones use the same rule as relations and websites: a label for the custom kind,
        // otherwise the table text as rel.
        const QString kindAttr = p.PhoneType == ptCustom
                                     ? QStringLiteral("label='") + esc(p.CustomType) + u'\''
                                     : QStringLiteral("rel='") + kindText(kPhoneKinds, p.PhoneType) + u'\'';
        s += QStringLiteral("<gd:phoneNumber ") + kindAttr + u' ' + primary(p.Primary, donePrimary) + u'>' +
             esc(p.Number) + QStringLiteral("</gd:phoneNumber>") + nl;
    }

    donePrimary = false;
    for (const TGPostalAddress& a : c.PostalAddresses) {
        s += QStringLiteral("<gd:structuredPostalAddress ") + fieldKind(a.AddressType, a.CustomType) + u' ' +
             primary(a.Primary, donePrimary) + u'>' + nl;
        const std::pair<const char*, const QString*> parts[] = {
            {"gd:street", &a.Street},  {"gd:neighborhood", &a.Neighborhood},
            {"gd:pobox", &a.POBox},    {"gd:postcode", &a.PostCode},
            {"gd:city", &a.City},      {"gd:region", &a.Region},
            {"gd:country", &a.Country}};
        for (const auto& [tag, value] : parts)
            if (!value->isEmpty())
                s += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), esc(*value)) + nl;
        s += QStringLiteral("</gd:structuredPostalAddress>") + nl;
    }

    for (const TGRelation& r : c.Relations) {
        const QString kindAttr = r.Relation == grCustom
                                     ? QStringLiteral("label='") + esc(r.CustomRelation) + u'\''
                                     : QStringLiteral("rel='") + kindText(kRelationKinds, r.Relation) + u'\'';
        s += QStringLiteral("<gContact:relation ") + kindAttr + u'>' + esc(r.Value) +
             QStringLiteral("</gContact:relation>") + nl;
    }
    for (const TGCustomData& d : c.CustomItems)
        s += QStringLiteral("<gContact:userDefinedField key='") + esc(d.Key) + QStringLiteral("' value='") +
             esc(d.Value) + QStringLiteral("'/>") + nl;
    for (const TGWebsite& w : c.Websites) {
        const QString kindAttr =
            w.WebsiteType == wtCustom
                ? QStringLiteral("label='") + esc(w.CustomType) + u'\''
                : QStringLiteral("rel='") + kindText(kWebsiteKinds, w.WebsiteType) + u'\'';
        s += QStringLiteral("<gContact:website href='") + esc(w.URL) + QStringLiteral("' ") + kindAttr +
             QStringLiteral("/>") + nl;
    }
    // Groups are written only when OwnerName is set. Each href is groupsFeedLink + OwnerName +
    // "/base/" + the group ID, and the whole href is escaped as one value.
    if (!c.OwnerName.isEmpty())
        for (const TGContactGroup& g : c.Groups)
            s += QStringLiteral("<gContact:groupMembershipInfo href='") +
                 esc(groupsFeedLink + c.OwnerName + QStringLiteral("/base/") + g.ID) + QStringLiteral("'/>") +
                 nl;
    s += QStringLiteral("</entry>");
    return s;
}

// Namespace processing is on (the true argument), which the localName and namespaceURI checks in
// this file rely on. A parse failure throws an Error with the line, column and parser message.
QDomDocument ParseGoogleXml(const QByteArray& bytes) {
    QDomDocument doc;
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(bytes, true, &message, &line, &column))
        throw Error(QStringLiteral("The Google answer is not valid XML (line %1, column %2: %3)")
                        .arg(line)
                        .arg(column)
                        .arg(message));
    return doc;
}

// Throws unless the root is an Atom feed element. Owner keeps the full id text, not just its last
// segment. Entries are elements of page.Document and are collected in order. NextLink takes the
// first link with rel="next" and stays empty when there is none.
GoogleFeedPage ParseGoogleFeed(const QByteArray& bytes) {
    GoogleFeedPage page;
    page.Document = ParseGoogleXml(bytes);
    const QDomElement feed = page.Document.documentElement();
    if (feed.localName() != QLatin1String("feed") || feed.namespaceURI() != kAtomNS)
        throw Error(QStringLiteral("The Google answer is not a feed"));
    const QDomElement id = firstChild(feed, kAtomNS, QStringLiteral("id"));
    if (!id.isNull()) page.Owner = id.text();
    forEachChild(feed, kAtomNS, QStringLiteral("entry"),
                 [&](const QDomElement& e) { page.Entries.append(e); });
    forEachChild(feed, kAtomNS, QStringLiteral("link"), [&](const QDomElement& e) {
        if (page.NextLink.isEmpty() && e.attribute(QStringLiteral("rel")) == QLatin1String("next"))
            page.NextLink = e.attribute(QStringLiteral("href"));
    });
    return page;
}

} // namespace mrby
