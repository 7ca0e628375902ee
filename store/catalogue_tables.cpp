#include "store/schema.h"

namespace quorlin {

void ensure_catalogue_tables() {}

}  // namespace quorlin
