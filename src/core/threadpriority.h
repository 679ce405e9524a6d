#pragma once

// Background threads (probe workers, store writers) run a little below the
// window's thread: on a machine of few cores a burst of their work would
// otherwise hold the window back for its share of the time slices. They
// still get every slice the window leaves idle, so their work is not
// starved, only put second.
namespace ThreadPriority
{

// Lowers the calling thread's scheduling priority by `steps` nice levels
// (Linux keeps a nice value per thread); does nothing where that fails.
void lowerThisThread(int steps = 5);

} // namespace ThreadPriority
