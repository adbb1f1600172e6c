// Names the calling thread, so that the system's tools (top -H, debuggers)
// show which session a worker serves. Called by each worker on itself, first.
#ifndef KOV_AUDIO_SERVER_THREAD_NAME_H
#define KOV_AUDIO_SERVER_THREAD_NAME_H

// `name` is at most 15 characters. Where the system has no thread names, or
// refuses this one, the thread stays unnamed: nothing else depends on it.
void KovAudioSvrSetCurrentThreadName(const char* name);

#endif  // KOV_AUDIO_SERVER_THREAD_NAME_H
