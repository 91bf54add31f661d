/* The Laurelkeep trophy library: games, trophies and trophy progress, read through file callbacks. */
#ifndef LAURELKEEP_H
#define LAURELKEEP_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
** All seven functions may be called from any thread, in any order; one lock inside the
** library makes them take turns. None of them throws or aborts on a bad argument: a null
** pointer, an unknown name or an unknown (also negative) game id gets the function's
** failure value.
*/

/*
** The four file callbacks through which the library reads every file it reads.
**
** filename: a NUL-terminated UTF-8 name, borrowed for the call only; the callback
**   copies what it needs and may not keep the pointer.
** Size returns the file's length in bytes; it does not report a file that failed to open.
**   The library takes it as a hint only and reads until read returns 0.
** Open returns a handle, never null, even for a file that failed to open. The handle
**   lives from open until close; the library closes each handle once and makes the
**   calls for one handle one at a time. A file that failed to open reads as an empty
**   file, which every reader of the library rejects. (Should open return null all the
**   same, the library takes the file as unreadable and passes that null to neither
**   read nor close.)
** Read writes at most count bytes at the front of buf (which has room for count) and
**   returns how many it wrote; 0 at the end of the file. A result above count is taken
**   as a failed read.
** Close ends the handle; it is dead when close returns.
**
** The callbacks run while the library holds its lock: they must not call the library.
** The library reads at most 16 MiB of one file; a longer file is rejected.
*/
typedef uint64_t (*LaurelkeepFileSize)(const char *filename);
typedef void *(*LaurelkeepFileOpen)(const char *filename);
typedef uint64_t (*LaurelkeepFileRead)(void *fd, void *buf, uint64_t count);
typedef void (*LaurelkeepFileClose)(void *fd);

/*
** Keeps the four callbacks for all later reads; a later call replaces them. The four go
** together: when any of them is null, the library keeps none, reads nothing, and
** LaurelkeepStart and LaurelkeepSetGameFromFile fail until a full set is given.
*/
void LaurelkeepSetRead(LaurelkeepFileSize size, LaurelkeepFileOpen open, LaurelkeepFileRead read, LaurelkeepFileClose close);

/*
** Starts the trophy system. server (0 or 1) keeps trophies in memory only. savedir is
** empty or ends in "/"; it is borrowed for the call and copied. Without server, a
** non-empty savedir must be an existing directory (nothing is created), and every
** change is saved there. Returns false when it cannot start; may be called again.
**
** In detail: returns false when no callbacks are kept (LaurelkeepSetRead), when savedir
** is null, or, without server, when a non-empty savedir does not end in "/" or is not a
** directory of the operating system. A false start changes nothing:
** the settings of the last good start stay. With server, or with an empty savedir, the
** trophies live in memory only and savedir is not looked at. The settings hold for the
** games loaded after the call: a game keeps the save directory (or none) in force when
** it was first loaded, for the rest of the process. Before any start, games load into
** memory only.
**
** Files in the save directory, per game key:
**   <key>.trophies             the save, replaced whole at every change: written to
**                              <key>.trophies.tmp, flushed to disk, renamed over the
**                              save, and the directory flushed, so that a crash leaves
**                              the old save or the new one. A .tmp left by a crash is
**                              never read and is replaced by the next write.
**   <key>.trophies.damaged-N   a save that could not be read back (torn, edited,
**                              unreadable), moved aside under the first free N >= 1;
**                              the game then starts from its game file alone.
**   <key>.trophies.dropped-N   a copy of a save that named trophies the game file no
**                              longer has; those are dropped, the rest is kept and saved.
** A save is never overwritten before a damaged or dropped copy of it has been made.
** The save is text: "laurelkeep-save 1", "game <key>", one "<name> <progress> <0|1>"
** line per trophy (1: unlocked), then "end <lines> <checksum>" (FNV-1a, 32 bits, of
** all bytes before that line, as 8 lower-case hex digits); each line ends in "\n".
** A saved unlock survives a change of the trophy's goal; a saved progress is clamped
** to the trophy's goal, and unlocks it when it reaches the goal.
*/
bool LaurelkeepStart(bool server, const char *savedir);

/*
** Loads the game file datadir/filename through the callbacks and returns its game id
** (>= 0; the same id for the same game again), or -1 when the file is empty, unreadable
** or malformed. filename and datadir may be kept by the library: the caller keeps them
** valid for the rest of the process.
**
** The path read is filename alone when datadir is empty, datadir followed by filename
** when datadir ends in "/", and datadir "/" filename otherwise. (This library copies
** both strings and keeps neither pointer; the contract leaves room for one that does.)
**
** The game file is UTF-8 text (a leading byte-order mark is skipped), lines ending in
** "\n" or "\r\n". "#" starts a comment that runs to the end of its line; blank lines
** are skipped; words are separated by spaces or tabs. The first line is "game <key>",
** the key 1 to 128 letters, digits, "-" or "_" (ASCII). Every further line is a trophy:
** "<name>" or "<name> <goal>". A name is any run of characters other than spaces, tabs
** and "#", and not the word "game"; names are compared byte for byte and may not repeat.
** The goal is a decimal number from 1 to 2147483647 (digits only, no sign), the
** progress at which the trophy unlocks; without one it is 1. A game with no trophies is
** valid. Any other line, a control character, or bytes that are not UTF-8 make the file
** malformed. Returns -1 also on a null argument or when no callbacks are kept.
**
** Game ids count up from 0 in order of first loading. A key loaded again returns its
** first id and keeps its state and its first list of trophies; the new file must still
** be well-formed. When the game is first loaded after a start with a save directory
** (without server), its save is read back through the callbacks, after the library
** has checked with stat() that the save exists, so that a first run asks the callbacks
** for no save file.
*/
int32_t LaurelkeepSetGameFromFile(const char *filename, const char *datadir);

/*
** Trophy reads and writes. name may be kept by the library: the caller keeps it valid
** for the rest of the process. The out-parameters are borrowed for the call and written
** only on success. Each returns 0, or a negative code (LAURELKEEP_E*).
**
** A trophy has a progress from 0 to its goal, and is unlocked exactly when its progress
** equals its goal. LaurelkeepSetTrophy unlocks it (its progress becomes the goal).
** LaurelkeepSetTrophyStat sets the progress of a locked trophy, clamped to 0..goal, so
** that a lower value lowers it and a value at or past the goal unlocks it. Once
** unlocked, a trophy stays unlocked with its progress at the goal: later calls leave it
** as it is and return 0. (This library copies name and keeps no pointer.)
**
** With a save directory, a call that changes a trophy, or that finds an earlier change
** of its game not yet saved, writes the save before it returns. When that write fails
** the change stays in memory and the call returns LAURELKEEP_ESAVE; the next call on the
** game tries again.
*/
int LaurelkeepGetTrophy(int32_t game, const char *name, bool *achieved);
int LaurelkeepGetTrophyStat(int32_t game, const char *name, int32_t *progress);
int LaurelkeepSetTrophy(int32_t game, const char *name);
int LaurelkeepSetTrophyStat(int32_t game, const char *name, int32_t progress);

/* Checked in this order: arguments, game, trophy. */
#define LAURELKEEP_OK 0
#define LAURELKEEP_EARG (-1)	/* a null pointer where a name or out-parameter belongs */
#define LAURELKEEP_EGAME (-2)	/* no game of that id */
#define LAURELKEEP_ETROPHY (-3) /* no trophy of that name in the game */
#define LAURELKEEP_ESAVE (-4)	/* the change is kept in memory but could not be saved */
#define LAURELKEEP_ENOMEM (-5)	/* the library ran out of memory; nothing was changed */

#ifdef __cplusplus
}
#endif

#endif
