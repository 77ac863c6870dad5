// The one definitions header of the generated SOAP layer.  soapcpp2 runs
// once, on this file, and produces a single type dispatch and the
// serializers of every type imported below: libgsoap++ links against one
// global dispatch, so every set of message types joins here, one #import
// line each.  The generated code is built into the build tree and never
// committed (see soap/CMakeLists.txt).

// The params container's XML form, its values and the shared error record.
#import "params.h"
