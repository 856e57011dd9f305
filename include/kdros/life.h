/* kdrCmnOS life entries. */
#ifndef KDROS_LIFE_H
#define KDROS_LIFE_H
#include "entry.h"

/* Attach (1) or detach (0) the layer's process state; other reasons do nothing. 0 = success. */
KDROS_ENTRY(uint32_t, kdrcmnosDllMain, (int reason), (reason))
/* Start the layer for the product (counted); flags are the host's cmnbInit flags. 0 = success. */
KDROS_ENTRY(uint32_t, cmnosInit, (uint32_t flags), (flags))
/* Undo one cmnosInit; the argument is reserved and 0. 0 = success. */
KDROS_ENTRY(uint32_t, cmnosFree, (uint32_t reserved), (reserved))

#endif
