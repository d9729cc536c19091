// The download callback shared by the network layer (which provides it) and
// the update engine (which owns the type, so that it links no network code).
#pragma once
#include "update/fetch.h"
