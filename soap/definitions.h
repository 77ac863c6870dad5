// The one definitions header of the generated SOAP layer.  soapcpp2 runs
// once, on this file, and produces a single type dispatch and the
// serializers of every type imported below: libgsoap++ links against one
// global dispatch, so every set of message types joins here, one #import
// line each.  The generated code is built into the build tree and never
// committed (see soap/CMakeLists.txt).

// The params container's XML form, its values and the shared error record.
#import "params.h"
// The message catalogue: the shared types, the message descriptor and
// header record, and one header per service.
#import "component_types.h"
#import "file_types.h"
#import "message_desc.h"
#import "qzft.h"
#import "tr.h"
#import "qzpel.h"
#import "qzpelnlst.h"
#import "qzfts.h"
#import "qzptch.h"
#import "qznlst.h"
#import "qzagent.h"
#import "qzwnst.h"
#import "qzprci.h"
#import "qzprts.h"
#import "synclst.h"
#import "qzpres.h"
#import "qzsssrv.h"
#import "ev.h"
#import "qzftbridge.h"
#import "sync.h"
#import "clsync.h"
#import "qzks.h"
#import "qzdpe.h"
#import "qzevproc.h"
#import "qzupdt.h"
#import "qzpxg.h"
