/* kdrCmnOS security attributes for objects that every user and session shares. */
#ifndef KDROS_SECATTR_H
#define KDROS_SECATTR_H
#include "entry.h"

/* A SECURITY_ATTRIBUTES record (not inheritable) owned by the layer, valid while it is loaded, whose
 * descriptor lets everyone wait on, signal, map, read and write an object, while only SYSTEM,
 * administrators and the creator may change its security or delete it. Null when it cannot be built
 * (last error set). */
KDROS_ENTRY(void*, dep_secGetPublicSecurity, (void), ())

#endif
