/* kdrCmnOS named shared memory entries. */
#ifndef KDROS_SHM_H
#define KDROS_SHM_H
#include "entry.h"

#endif
