/* kdrCmnOS sec entries. */
#ifndef KDROS_SEC_H
#define KDROS_SEC_H
#include "entry.h"

#endif
