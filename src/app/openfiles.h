#pragma once

// Every connection of the probes and of the metrics endpoint holds a file
// descriptor, and a large project opens thousands at once; the soft limit of
// most systems (1024) is far below what the hard limit allows. Qt waits on
// descriptors with poll(), so high numbers are fine.
//
// Raises the soft limit of open files to the hard limit; false when the
// system refused (the program goes on with the limit it has).
bool raiseOpenFileLimit();
