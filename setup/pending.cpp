// Pieces of the setup program that are not built yet. Nothing is pending at
// the moment; the file stays as the place for interim stand-ins.
#include "setup/modes.h"
