#include "store/schema.h"

namespace quorlin {

// The seller, restore and sales tables are added by their own change; until then the ensure step
// has nothing to do here.
void ensure_seller_tables(SQLite::Database&) {}

}  // namespace quorlin
