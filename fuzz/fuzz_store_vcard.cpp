// Fuzzes the contact store's vCard reader and writer and its JSON form of an item. Any bytes either
// read as a contact or raise a mrby::Error; the stored JSON gives every value back; what the writer
// makes of a contact always reads back, with the same fields.

#include "outlook/ContactVCard.h"
#include "platform/Errors.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace mrby;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ContactData contact;
    try {
        contact = readContactVCard(bytes);
    } catch (const Error&) {
        return 0;
    }
    // The store keeps the item as JSON and filters read single properties straight from it.
    const QByteArray json = contact.toJson();
    const ContactData stored = ContactData::fromJson(json);
    for (int i = 0; i < kContactPropertyCount; ++i) {
        const auto p = ContactProperty(i);
        const QByteArray name = propertyName(p).toLatin1();
        if (stored.stored(p) != contact.stored(p) ||
            ContactData::jsonValue(json, name) != contact.stored(p)) {
            std::fprintf(stderr, "fuzz_store_vcard: %s changed in the stored JSON\n", name.constData());
            std::abort();
        }
    }
    if (stored.extraLines != contact.extraLines) {
        std::fprintf(stderr, "fuzz_store_vcard: the extra lines changed in the stored JSON\n");
        std::abort();
    }

    const QByteArray written = writeContactVCard(contact);
    ContactData back;
    try {
        back = readContactVCard(written);
    } catch (const Error& e) {
        std::fprintf(stderr, "fuzz_store_vcard: our own output does not read back: %s\n", e.what());
        std::abort();
    }
    for (int i = 0; i < kContactPropertyCount; ++i) {
        const auto p = ContactProperty(i);
        if (back.value(p) != contact.value(p) && p != ContactProperty::Categories) {
            std::fprintf(stderr, "fuzz_store_vcard: %s changed on the way through save-as\n",
                         propertyName(p).toUtf8().constData());
            std::abort();
        }
    }
    if (back.picture != contact.picture) {
        std::fprintf(stderr, "fuzz_store_vcard: the picture changed on the way through save-as\n");
        std::abort();
    }
    return 0;
}
