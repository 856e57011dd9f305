/* kdrCmnOS registry entries. */
#ifndef KDROS_REGISTRY_H
#define KDROS_REGISTRY_H
#include "entry.h"

#endif
