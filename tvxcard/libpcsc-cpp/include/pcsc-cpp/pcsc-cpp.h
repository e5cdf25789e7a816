#pragma once

// The PC/SC layer: contexts, reader snapshots, card connections and APDUs.
#include "apdu.h"
#include "context.h"
#include "errors.h"
#include "flag-set.h"
#include "reader.h"
#include "smartcard.h"
