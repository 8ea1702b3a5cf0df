#pragma once

// Entry IDs of the embedded store: opaque upper-case hex texts to callers.

#include <QString>
#include <cstdint>
#include <optional>

namespace mrby::sqlstore {

// An ID for a store or a folder: unique across stores and machines, and increasing.
QString newEntryId();

// An item's entry ID is the store's random prefix, the item's row id and a random check, all in hex, so
// that finding an item by its ID is a row-id lookup and saving one updates no separate ID index. The
// check keeps the ID of a deleted item from naming a later item that happens to get the same row id.
QString newItemPrefix();
QString itemEntryId(const QString& prefix, std::int64_t rowId, quint32 check);
// The row id an item entry ID of this store names, if it is one.
std::optional<std::int64_t> itemRowId(const QString& prefix, const QString& entryId);

// Entry IDs are compared as upper-case hex; anything else cannot name one of ours.
std::optional<QString> normalizeEntryId(const QString& text);

} // namespace mrby::sqlstore
