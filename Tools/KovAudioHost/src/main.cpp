// kov-audio-host: loads the audio server plug-in the way a remote-desktop
// host does and carries sound through it in both directions.
#include <cstdio>
#include <string>

#include "KovAudioServerVersion.h"
#include "KovHostOptions.h"
#include "KovHostRun.h"

int main(int argc, char** argv)
{
    KovHostOptions options;
    std::string error;
    if (KovHostParseOptions(argc, argv, &options, &error) != 0) {
        std::fprintf(stderr, "kov-audio-host: %s\n%s", error.c_str(), KovHostUsage());
        return kKovHostExitUsage;
    }
    if (options.help) {
        std::fputs(KovHostUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kov-audio-host %s\n", KOV_AUDIO_SERVER_VERSION);
        return 0;
    }
    return KovHostRun(options, argc, argv);
}
