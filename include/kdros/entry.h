/* How a kdrCmnOS entry is declared.
 *
 * Inside kdrCmnOS the entry is exported. Inside kdrCmnBS (KDR_SIBLING_THUNKS) each entry becomes an
 * inline thunk that binds the sibling on its first call, so that loading kdrCmnBS does not load its
 * siblings and the last detach can unload them; kdrCmnBS's build includes the binder, which defines the
 * thunk, ahead of every unit. Everyone else imports the entry normally. */
#ifndef KDROS_ENTRY_H
#define KDROS_ENTRY_H

#include "../kdr_common.h"

#if defined(KDR_BUILDING_OS)
#define KDROS_ENTRY(ret, name, params, args) KDR_EXTERN_C __declspec(dllexport) ret KDR_CALL name params;
#elif defined(KDR_SIBLING_THUNKS) && defined(__cplusplus)
#ifndef KDR_SIBLING_THUNK
#error "the sibling thunks need the binder header of kdrCmnBS included first"
#endif
#define KDROS_ENTRY(ret, name, params, args) KDR_SIBLING_THUNK(os, ret, name, params, args)
#else
#define KDROS_ENTRY(ret, name, params, args) KDR_EXTERN_C __declspec(dllimport) ret KDR_CALL name params;
#endif

#endif
