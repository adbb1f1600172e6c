#include "KovHostTones.h"

#include <cmath>

namespace {

// Session i's offset in [0, 1): the fractional part of i times the golden
// ratio, which spreads any number of sessions evenly over the band and keeps
// neighbouring sessions far apart.
double Spread(int index, double phase)
{
    const double v = phase + 0.6180339887498949 * static_cast<double>(index);
    return v - std::floor(v);
}

KovHostTonePair Pair(double lowHz, double widthHz, int index, double phase)
{
    KovHostTonePair p;
    p.leftHz = std::round(lowHz + widthHz * Spread(index, phase));
    p.rightHz = p.leftHz * 1.5;
    return p;
}

}  // namespace

KovHostTonePair KovHostSpeakerTones(int index)
{
    return Pair(400.0, 400.0, index, 0.3);
}

KovHostTonePair KovHostMicTones(int index)
{
    return Pair(400.0, 400.0, index, 0.8);
}

const char* KovHostSpeakerTonesText()
{
    return "a tone pair per session (400..800 Hz left, right x1.5)";
}

const char* KovHostMicTonesText()
{
    return "a tone pair per session (400..800 Hz left, right x1.5, apart from its speaker's)";
}
