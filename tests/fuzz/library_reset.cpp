// The stand-in trophy library compiled into this unit, so that forget_games reaches its state.
#include "library_reset.h"

#include "laurelkeep.cpp"

void forget_games() {
	std::lock_guard<std::mutex> hold(library.lock);
	library.games.clear();
}
