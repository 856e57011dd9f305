// The exported entries of the trust-provider path.
#include "authenticode/trust_provider.h"
#include "kdrbs/trustprov.h"

#include <new>

using namespace kdr::auth::trust;

// Callers may be written in C, so a lack of memory is turned into a return code instead of an
// exception crossing the boundary. With INVALID_HANDLE_VALUE as file, signatureStatus opens path
// itself.
extern "C" KDRBS_API uint32_t KDR_CALL GetFileSignatureStatus(const wchar_t* path, uint32_t flags, uint32_t* status,
                                                              wchar_t* catalogPath, uint32_t catalogCapacity,
                                                              void* file) {
    try {
        return signatureStatus(path, flags, status, catalogPath, catalogCapacity, file);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

extern "C" KDRBS_API uint32_t KDR_CALL GetFileSignatureDetails(const wchar_t* path, uint32_t flags, uint32_t* status,
                                                               wchar_t* programName, uint32_t programCapacity,
                                                               wchar_t* moreInfo, uint32_t moreInfoCapacity,
                                                               wchar_t* issuer, uint32_t issuerCapacity,
                                                               wchar_t* subject, uint32_t subjectCapacity,
                                                               KdrCalendarTime* signingTime, void* file) {
    // The members are filled by position, so each buffer must stay next to its capacity. The cast
    // relies on KdrCalendarTime and SYSTEMTIME having the same size, which readSigningTime
    // asserts; a null signingTime stays null and means not wanted.
    DetailBuffers out{programName, programCapacity, moreInfo,       moreInfoCapacity,
                      issuer,      issuerCapacity,  subject,        subjectCapacity,
                      reinterpret_cast<SYSTEMTIME*>(signingTime)};
    try {
        return signatureDetails(path, flags, status, out, file);
    } catch (const std::bad_alloc&) {
        // The status may already have been written when this is returned.
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
