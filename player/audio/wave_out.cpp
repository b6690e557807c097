/*
 * Moves a header's flags through prepare, write, done notice and unprepare, refusing all three
 * calls while the header is in the queue.
 */
#include "player/audio/wave_out.h"

namespace corvexa {

bool WaveOutDevice::prepare(WaveHeader& header) {
    if (header.flags & kWaveHeaderInQueue)
        return false;
    header.flags = kWaveHeaderPrepared;
    return true;
}

bool WaveOutDevice::write(WaveHeader& header) {
    if (!(header.flags & kWaveHeaderPrepared) || (header.flags & kWaveHeaderInQueue))
        return false;
    // Set before enqueue(): once queued, the header can be handed back on another thread, and
    // setting the flags afterwards would overwrite its done mark.
    header.flags = kWaveHeaderPrepared | kWaveHeaderInQueue;
    if (enqueue(header))
        return true;
    header.flags = kWaveHeaderPrepared;
    return false;
}

bool WaveOutDevice::unprepare(WaveHeader& header) {
    if (header.flags & kWaveHeaderInQueue)
        return false;
    header.flags &= ~uint32_t(kWaveHeaderPrepared);
    return true;
}

void WaveOutDevice::notifyDone(WaveHeader& header) {
    header.flags = (header.flags & ~uint32_t(kWaveHeaderInQueue)) | kWaveHeaderDone;
    m_notices.post({kMsgWaveOutDone, this, &header});
}

} // namespace corvexa
