/* kdrCmnOS entries of the product configuration: product folders and their security, the
 * process environment, and calls that survive faults of mapped memory. */
#ifndef KDROS_CONFIG_H
#define KDROS_CONFIG_H
#include "entry.h"

/* Creates the folder path and any missing folder above it, each with the security attributes given
 * (a SECURITY_ATTRIBUTES*, may be null). 0 when the folder exists afterwards (also when it existed),
 * else the system's code of the first level that failed. flags: 0. */
KDROS_ENTRY(uint32_t, dep_fsCreateFolder, (const wchar_t* path, void* security, uint32_t flags),
            (path, security, flags))

/* Security attributes for product folders that every local user may use: full control for the system
 * and administrators, read, write and delete for everyone else, inherited by what is created inside.
 * Owned by the layer, valid until it detaches; null when they cannot be built. */
KDROS_ENTRY(void*, dep_secGetPublicDirSecurity, (void), ())

/* Sets (value non-null) or removes the process's environment variable name. 0 or the system's error. */
KDROS_ENTRY(uint32_t, dep_strSetEnvVar, (const wchar_t* name, const wchar_t* value), (name, value))

/* Runs routine(context) and returns its result; when the routine raises an access or in-page fault on
 * this thread at an address inside the viewSize bytes at view (mapped memory of a file that shrank, a
 * medium that went away), it is abandoned at the fault and faultResult is returned. Faults elsewhere
 * go on to the process's own handling. The routine must hold nothing that needs releasing at the
 * point of a fault: no destructor of its frames runs. Calls may nest; a fault is taken by the
 * innermost call whose view holds its address. */
typedef uint32_t(KDR_CALL* KdrGuardedRoutine)(void* context);
KDROS_ENTRY(uint32_t, dep_memGuardedCall,
            (KdrGuardedRoutine routine, void* context, const void* view, uint32_t viewSize, uint32_t faultResult),
            (routine, context, view, viewSize, faultResult))

#endif
