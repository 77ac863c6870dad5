// The Windows subset the framework is written against, provided on Linux by
// the project's own platform layer.  Framework code includes this header and
// never a POSIX header for anything the layer provides.
#pragma once

#include "win/base.h"
#include "win/sync.h"
#include "win/memory.h"
#include "win/process.h"
#include "win/time.h"
#include "win/env.h"
#include "win/text.h"
#include "win/errmsg.h"
#include "win/rpc.h"
#include "win/crt.h"
#include "win/console.h"
#include "win/winsock.h"
#include "win/file.h"
#include "win/user.h"
#include "win/security.h"
#include "win/registry.h"
#include "win/eventlog.h"
#include "win/sysinfo.h"
#include "win/lsa.h"
#include "win/wincrypt.h"
