/* kdrCmnBS library frame: attach/detach and the product settings. */
#ifndef KDRBS_FRAME_H
#define KDRBS_FRAME_H
#include "../kdr_common.h"

/* reason 1 attaches (counted), 0 detaches; the last detach releases everything and unloads the sibling
 * libraries. The folders (may be null or empty) are taken only by the first attach. Returns 0, or the
 * code of the failing attach step (8 when the settings cannot be allocated). Other reasons: 0. */
KDR_EXTERN_C KDRBS_API int KDR_CALL kdrcmnbsDllMain(int reason, const wchar_t* programFolder,
                                                   const wchar_t* dataFolder, const wchar_t* tempFolder);

/* Getters: the setting's text, owned by the library, valid until it changes or the library detaches;
 * an empty string while the library is not attached. */
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraOemString(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraProgramPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraDataPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraTempPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraEnginePath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraJournalPath(void);
/* The journal folder as UTF-8 bytes. */
KDR_EXTERN_C KDRBS_API const char* KDR_CALL fsGetKodraJournalPathUtf8(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraKeyPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraLogPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraReportPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraIntegrityPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetZytCertFile(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraSumpPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraMovedPath(void);
KDR_EXTERN_C KDRBS_API const wchar_t* KDR_CALL fsGetKodraFwDataPath(void);

/* Setters: store the folder without trailing separators (a drive or volume root keeps its '\', only
 * separators give "\"); null empties the setting. Nothing happens while the library is not attached.
 * fsSetKodraTempPath also sets the special temp folder. */
KDR_EXTERN_C KDRBS_API void KDR_CALL fsSetKodraProgramPath(const wchar_t* folder);
KDR_EXTERN_C KDRBS_API void KDR_CALL fsSetKodraDataPath(const wchar_t* folder);
KDR_EXTERN_C KDRBS_API void KDR_CALL fsSetKodraEnginePath(const wchar_t* folder);
KDR_EXTERN_C KDRBS_API void KDR_CALL fsSetKodraTempPath(const wchar_t* folder);

/* Default window sizes in allocation-granularity units G (each at least 2 when non-zero; a window
 * beyond 32 bits becomes the largest multiple of G that fits). Returns the new mapping window, or with
 * mapping units 0 the new simulated window (or the current mapping window when both are 0). They apply
 * to file objects opened afterwards. */
KDR_EXTERN_C KDRBS_API uint32_t KDR_CALL fsSetDefMappingSize(uint32_t mappingUnits, uint32_t simulatedUnits);

#ifdef __cplusplus
#include <string>
/* Assigns the special temp folder (where temporary files are created) unchanged and returns the
 * stored value. Only while the library is attached; otherwise it returns an empty string. */
KDR_EXTERN_C KDRBS_API std::wstring& KDR_CALL strAssignSpecialTempPath(const std::wstring& folder);
#endif

#endif
