/* kdrCmnBS: the product's base-services library. Include this header; it pulls in every family. */
#ifndef KDRCMNBS_H
#define KDRCMNBS_H
#include "kdrbs/frame.h"
#endif
