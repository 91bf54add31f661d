// A way back to a fresh trophy library between two fuzz inputs.
#ifndef LIBRARY_RESET_H
#define LIBRARY_RESET_H

// Forgets every loaded game, so that the next load of a key parses its file and reads its
// save again, as in a new process; the callbacks and the save directory stay. The library
// has no such call of its own: a game, once loaded, stays for the life of the process, and
// a fuzzer that kept them would grow without bound and read each save only once.
void forget_games();

#endif
