// Windows sync interfaces of the platform layer (declarations added with their
// implementation).
#pragma once

#include "win/base.h"
