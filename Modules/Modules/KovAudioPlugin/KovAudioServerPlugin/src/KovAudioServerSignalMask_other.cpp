#include "KovAudioServerSignalMask.h"

// No SIGBUS here: a view of a section cannot fault the way a shrunk POSIX object does.
void KovAudioSvrUnblockFaultSignals() {}
