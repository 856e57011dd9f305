/* kdrCmnBS initialization: starts kdrCmnOS, creates the registry of managed threads and resolves the
 * product folders from the registry, "OEM.INI" next to the library and fallbacks below its folder. */
#ifndef KDRBS_CONFIG_H
#define KDRBS_CONFIG_H
#include "../kdr_common.h"

/* cmnbInit flag: folder resolution creates no missing product folder (the temp folder excepted). The
 * other bits are passed on to cmnosInit. */
#define KDR_INIT_NO_CREATE 0x2

/* The product settings key under HKEY_LOCAL_MACHINE; with an OEM vendor the folder values are read
 * from "Software\QUELM Software\Kodra\<vendor>\5.0". */
#define KDR_PRODUCT_KEY L"Software\\QUELM Software\\Kodra\\5.0"

/* Counted: the first call attaches the library when needed, starts kdrCmnOS and resolves the settings;
 * later calls only count. 0, or the failing step's code (cmnosInit's, or 8 without memory). */
KDR_EXTERN_C KDRBS_API int KDR_CALL cmnbInit(int flags);
/* Matches one cmnbInit; the last one releases the thread registry and kdrCmnOS. 0, or cmnosFree's
 * result of the releasing call. The argument is ignored. */
KDR_EXTERN_C KDRBS_API int KDR_CALL cmnbFree(void* reserved);

#endif
