#pragma once

// The tachograph driver-card layer.
#include "cardfiles.h"
#include "cardtime.h"
#include "drivercard.h"
#include "driverid.h"
#include "esm.h"
#include "fs.h"
#include "gen2.h"
