#pragma once
// Results as versions 1 and 2 of the store kept them, spread over rows: read
// only by the migration that carries them over to documents.

#include "store/connection.h"

namespace quintora::store::legacy {

// Inside the migration's transaction: rebuilds every result from its rows,
// exactly as the loader of those versions did, and keeps it as its document
// with its medians and digest. Throws StoreError, naming the result, for one
// that no longer reads as a document (the migration then changes nothing).
void carryResultsOver(Connection& c);

}  // namespace quintora::store::legacy
