// The calling thread's record of the last object an open refused, kept for
// DaxWaveLastRefusal; the same on every OS. Each thread reads only its own.
#include "KovShmRegion.h"

namespace {

thread_local bool t_refused = false;
thread_local KovShmRefusal t_refusal;

}  // namespace

void KovShmRegion::NoteRefusal(const KovShmRefusal& refusal)
{
    t_refused = true;
    t_refusal = refusal;
}

bool KovShmRegion::LastRefusal(KovShmRefusal* refusal)
{
    if (t_refused) {
        *refusal = t_refusal;
    }
    return t_refused;
}

void KovShmRegion::ClearRefusal()
{
    t_refused = false;
}
