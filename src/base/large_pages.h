// Fresh memory is costly to touch where page faults are slow (virtual
// machines above all): a build that reads a large state or many files spends
// much of its time faulting in 4 KiB pages. Asking for transparent huge pages
// on the heap turns 512 faults into one.
#pragma once

namespace kel {

// Lets the main heap grow in large steps backed by huge pages, and keeps what
// it grew instead of handing it back. Only for a process that does one piece
// of work and exits (`kel build`): a long-lived one (`kel dev`, the window)
// would keep its largest peak resident for hours, and its builds run on
// threads that never see the advice. Call once, before threads start. Does
// nothing where the C library or the kernel does not offer it.
void preferLargeMemoryPages();

}  // namespace kel
