// Fresh memory is costly to touch where page faults are slow (virtual
// machines above all): a build that reads a large state or many files spends
// much of its time faulting in 4 KiB pages. Asking for transparent huge pages
// on the heap turns 512 faults into one.
#pragma once

namespace kel {

// Lets the main heap grow in large steps backed by huge pages, and keeps what
// it grew instead of handing it back between builds. Call once, first thing
// in main(), before threads start. Does nothing where the C library or the
// kernel does not offer it.
void preferLargeMemoryPages();

}  // namespace kel
