// The one "read until full or end" loop: the layer's ReadFile over read(2)
// and the framework's streams over their sources use it.  Header only.
#pragma once

namespace QZPLAT {

// Calls fnRead(nDone, nCapacity - nDone) until nCapacity units have arrived
// or it returns 0 (the end, or a failure it records itself); gives the
// number of units that arrived.  fnRead never returns more than it is
// asked for (a caller whose source might checks that inside fnRead).
template <class Size, class Read>
Size ReadUntilFull(Size nCapacity, Read&& fnRead) {
    Size nDone = 0;
    while (nDone < nCapacity) {
        const Size nRead = fnRead(nDone, static_cast<Size>(nCapacity - nDone));
        if (nRead == 0) {
            break;
        }
        nDone += nRead;
    }
    return nDone;
}

}  // namespace QZPLAT
