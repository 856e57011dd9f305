// Freeing a store's catalog index: memory only, apart from the index's building, which reads the
// system's catalog folder (so that the store's own code builds without the system as well).
#include <stdlib.h>

#include "authenticode/catalog.h"

namespace kdr::auth {

void releaseCatalogIndex(CatalogIndex* index) {
    for (uint32_t k = 0; index->records && k < index->recordCount; ++k) {
        CatalogRecord& r = index->records[k];
        free(r.path);
        free(r.programName);
        free(r.moreInfo);
        free(r.issuer);
        free(r.subject);
        free(r.modern.programName);
        free(r.modern.moreInfo);
        free(r.modern.issuer);
        free(r.modern.subject);
    }
    free(index->records);
    free(index->entries);
    free(index->wideEntries);
    *index = CatalogIndex{};
}

}  // namespace kdr::auth
