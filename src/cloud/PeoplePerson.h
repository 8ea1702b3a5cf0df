#pragma once

// A People API person (JSON) to a Google contact record and back. The record is the one the Atom feed
// client fills, so the field mapping and the transfers see the same kinds on either protocol: a type
// value that has a kind of its own becomes that kind; any other type value is kept as the item's custom
// label, so nothing the service says is lost on the way in, and the label goes back as the type.

#include "cloud/GoogleContact.h"

#include <QJsonObject>

namespace mrby {

// The person fields a record needs, for "personFields" and "readMask".
QString PeoplePersonFields();

// The resource name's last segment ("people/c12" -> "c12"), as the record keeps IDs.
QString PeopleIdFromResourceName(const QString& resourceName);

// Fills a fresh record from a person. A person without names gives empty name fields; parts the
// person does not have are left as they are.
void PersonToContact(const QJsonObject& person, TGContact& contact);

// The person for a new contact, with its group memberships; empty fields are left out.
QJsonObject ContactToPerson(const TGContact& contact);

} // namespace mrby
