/* How a kdrCmnIS entry is declared; see kdros/entry.h for the three modes. */
#ifndef KDRIS_ENTRY_H
#define KDRIS_ENTRY_H

#include "../kdr_common.h"

#if defined(KDR_BUILDING_IS)
#define KDRIS_ENTRY(ret, name, params, args) KDR_EXTERN_C ret KDR_CALL name params;
#elif defined(KDR_SIBLING_THUNKS) && defined(__cplusplus)
#ifndef KDR_SIBLING_THUNK
#error "the sibling thunks need the binder header of kdrCmnBS included first"
#endif
#define KDRIS_ENTRY(ret, name, params, args) KDR_SIBLING_THUNK(is, ret, name, params, args)
#else
#define KDRIS_ENTRY(ret, name, params, args) KDR_EXTERN_C __declspec(dllimport) ret KDR_CALL name params;
#endif

#endif
