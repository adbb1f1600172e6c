// The signals a worker must be able to take whatever mask it inherited from
// the host's thread that loaded the plug-in. Called by each worker on itself, first.
#ifndef KOV_AUDIO_SERVER_SIGNAL_MASK_H
#define KOV_AUDIO_SERVER_SIGNAL_MASK_H

// POSIX: unblocks SIGBUS for the calling thread. The ring library absorbs the
// SIGBUS of a ring a peer shrank, but a synchronous SIGBUS on a thread that
// blocks it ignores every handler and ends the process; hosts that take their
// signals in one thread block them everywhere else. Nothing elsewhere.
void KovAudioSvrUnblockFaultSignals();

#endif  // KOV_AUDIO_SERVER_SIGNAL_MASK_H
