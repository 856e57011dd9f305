/* kdrCmnBS: the product's base-services library. Include this header; it pulls in every family. */
#ifndef KDRCMNBS_H
#define KDRCMNBS_H
#include "kdrbs/frame.h"
#include "kdrbs/str.h"
#include "kdrbs/strutil.h"
#include "kdrbs/cmdline.h"
#include "kdrbs/sync.h"
#include "kdrbs/file.h"
#include "kdrbs/config.h"
#include "kdrbs/ini.h"
#include "kdrbs/codec.h"
#include "kdrbs/ggz.h"
#include "kdrbs/integrity.h"
#include "kdrbs/dsa.h"
#include "kdrbs/authenticode.h"
#include "kdrbs/streamhash.h"
#include "kdrbs/trustprov.h"
#endif
