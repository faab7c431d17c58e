#pragma once

namespace quorel::host {

// SIGINT and SIGTERM as a request to stop, for a program whose loops can look
// at it: the first sets a flag, so that the program leaves its loop and
// closes its stores, folders and audio client on the way out; a second ends
// the process at once, as it would without this.
void installStopSignals();
// The signal that asked to stop, or 0. Any thread.
int stopSignal();

}  // namespace quorel::host
