/*
 * Defines the contact properties once, as the X-macro MRBY_CONTACT_PROPERTIES, which a user
 * expands by passing one macro for text entries and one for date entries; every expansion sees the
 * same names in the same order. Here the list becomes the ContactProperty enum and its count, and
 * the same list expanded elsewhere yields per-property accessors. A property's position in the
 * list is therefore its enum value and its index into any array sized by kContactPropertyCount.
 * The name and kind lookups and the address-block table turn enum values into the names, kinds and
 * grouped fields that the readers and writers work with.
 */
#pragma once

// The contact properties of a store item, named as Outlook names them. One list drives the enum, the
// name table, the accessors of the contact view and the vCard mapping, so adding a field is one line.

#include <QString>
#include <array>
#include <optional>

namespace mrby {

// T: a text property; D: a date (a day, possibly with a time of day).
#define MRBY_CONTACT_PROPERTIES(T, D)                                                                        \
    T(FullName)                                                                                              \
    T(Title)                                                                                                 \
    T(FirstName)                                                                                             \
    T(MiddleName)                                                                                            \
    T(LastName)                                                                                              \
    T(Suffix)                                                                                                \
    T(NickName)                                                                                              \
    T(Initials)                                                                                              \
    T(FileAs)                                                                                                \
    T(CompanyName)                                                                                           \
    T(Department)                                                                                            \
    T(JobTitle)                                                                                              \
    T(Profession)                                                                                            \
    T(OfficeLocation)                                                                                        \
    T(ManagerName)                                                                                           \
    T(AssistantName)                                                                                         \
    T(Spouse)                                                                                                \
    T(Children)                                                                                              \
    T(Hobby)                                                                                                 \
    D(Birthday)                                                                                              \
    D(Anniversary)                                                                                           \
    T(Email1Address)                                                                                         \
    T(Email2Address)                                                                                         \
    T(Email3Address)                                                                                         \
    T(WebPage)                                                                                               \
    T(PersonalHomePage)                                                                                      \
    T(IMAddress)                                                                                             \
    T(PrimaryTelephoneNumber)                                                                                \
    T(BusinessTelephoneNumber)                                                                               \
    T(Business2TelephoneNumber)                                                                              \
    T(HomeTelephoneNumber)                                                                                   \
    T(Home2TelephoneNumber)                                                                                  \
    T(MobileTelephoneNumber)                                                                                 \
    T(OtherTelephoneNumber)                                                                                  \
    T(BusinessFaxNumber)                                                                                     \
    T(HomeFaxNumber)                                                                                         \
    T(OtherFaxNumber)                                                                                        \
    T(PagerNumber)                                                                                           \
    T(CarTelephoneNumber)                                                                                    \
    T(AssistantTelephoneNumber)                                                                              \
    T(CompanyMainTelephoneNumber)                                                                            \
    T(CallbackTelephoneNumber)                                                                               \
    T(ISDNNumber)                                                                                            \
    T(RadioTelephoneNumber)                                                                                  \
    T(TelexNumber)                                                                                           \
    T(TTYTDDTelephoneNumber)                                                                                 \
    T(BusinessAddress)                                                                                       \
    T(BusinessAddressStreet)                                                                                 \
    T(BusinessAddressCity)                                                                                   \
    T(BusinessAddressState)                                                                                  \
    T(BusinessAddressPostalCode)                                                                             \
    T(BusinessAddressCountry)                                                                                \
    T(BusinessAddressPostOfficeBox)                                                                          \
    T(HomeAddress)                                                                                           \
    T(HomeAddressStreet)                                                                                     \
    T(HomeAddressCity)                                                                                       \
    T(HomeAddressState)                                                                                      \
    T(HomeAddressPostalCode)                                                                                 \
    T(HomeAddressCountry)                                                                                    \
    T(HomeAddressPostOfficeBox)                                                                              \
    T(OtherAddress)                                                                                          \
    T(OtherAddressStreet)                                                                                    \
    T(OtherAddressCity)                                                                                      \
    T(OtherAddressState)                                                                                     \
    T(OtherAddressPostalCode)                                                                                \
    T(OtherAddressCountry)                                                                                   \
    T(OtherAddressPostOfficeBox)                                                                             \
    T(MailingAddress)                                                                                        \
    T(MailingAddressStreet)                                                                                  \
    T(MailingAddressCity)                                                                                    \
    T(MailingAddressState)                                                                                   \
    T(MailingAddressPostalCode)                                                                              \
    T(MailingAddressCountry)                                                                                 \
    T(MailingAddressPostOfficeBox)                                                                           \
    T(Categories)                                                                                            \
    T(Body)

// Turns each list entry into an enumerator followed by a comma; the comma after the last entry is
// allowed in an enum.
#define MRBY_ENUM_ITEM(name) name,
// Enumerators take their values from list order, starting at 0 with FullName and ending with Body.
// The same macro is passed for T and D, so Birthday and Anniversary sit among the text properties
// and the enum itself carries no kind; propertyKind supplies it.
enum class ContactProperty { MRBY_CONTACT_PROPERTIES(MRBY_ENUM_ITEM, MRBY_ENUM_ITEM) };
#undef MRBY_ENUM_ITEM

// Each entry contributes a "+1" term, so the count is a constant expression built from the list
// itself and always matches the number of enumerators.
#define MRBY_COUNT_ITEM(name) +1
// For three entries the expansion reads 0 +1 +1 +1, which is 3. With the list as it stands it
// yields 76, one past Body's value, so it serves as the size of ContactData::values, which is
// indexed by std::size_t(p).
inline constexpr int kContactPropertyCount = 0 MRBY_CONTACT_PROPERTIES(MRBY_COUNT_ITEM, MRBY_COUNT_ITEM);
#undef MRBY_COUNT_ITEM

// The two kinds a property can have, matching the two macro parameters of the list. The vCard
// reader runs a value through the date parser only when propertyKind reports Date.
enum class PropertyKind { Text, Date };

// The vCard writer upper-cases this name to form the X-MRBY- line names of the properties that no
// common vCard field carries.
QString propertyName(ContactProperty p);
// Callers ask this to tell text from date, because the enum values themselves do not record which
// macro produced them.
PropertyKind propertyKind(ContactProperty p);
// Case-insensitive; std::nullopt for a name that is no contact property.
std::optional<ContactProperty> propertyFromName(QStringView name);

// The four address blocks, each with the same six parts and its text.
enum class AddressBlock { Business, Home, Other, Mailing };
// Gathers the seven properties of one address block: its whole address text and the six parts it
// can be composed from.
struct AddressFields {
    // The six part members decide whether a block holds an address. The vCard code treats a block
    // as empty when all six parts are empty, whatever text holds, and writes text only when it was
    // set directly.
    ContactProperty text, street, city, state, postalCode, country, poBox;
};
// Lets code loop over the four blocks and handle each alike. The vCard code reads the members of
// the returned reference at once, within one block's handling.
const AddressFields& addressFields(AddressBlock block);

} // namespace mrby
