// Compiled by the layer checks with one layer's include path: it builds
// exactly when that layer may include DRILLS_PROBE_HEADER.
#include DRILLS_PROBE_HEADER
