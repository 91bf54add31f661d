// Fuzzes the stand-in library's game-file parser: any bytes as a game file, read through
// in-memory callbacks that also hold the library to its side of the callback contract.
#include "library_reset.h"

#include <laurelkeep.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

namespace {

void check(bool p_ok, const char *p_what) {
	if (!p_ok) {
		fprintf(stderr, "fuzz_game_file: %s\n", p_what);
		abort();
	}
}

// The one file the library may open: "data/game.txt", with the input's bytes.
const char game_path[] = "data/game.txt";

struct MemoryFile {
	const uint8_t *data = nullptr;
	size_t size = 0;
	// At most this many bytes per read, so that the library's read loop meets short reads.
	size_t piece = 1;
	size_t position = 0;
	bool open = false;
	int opens = 0;
	int closes = 0;
} file;

uint64_t fileSize(const char *p_filename) {
	check(p_filename && std::string_view(p_filename) == game_path, "size: a name the library was never given");
	return file.size;
}

void *fileOpen(const char *p_filename) {
	check(p_filename && std::string_view(p_filename) == game_path, "open: a name the library was never given");
	check(!file.open, "open: the file is open already (the library reads one file at a time)");
	file.open = true;
	file.position = 0;
	file.opens++;
	return &file;
}

uint64_t fileRead(void *p_fd, void *p_buf, uint64_t p_count) {
	check(p_fd == &file && file.open, "read: a handle that is not open");
	check(p_buf != nullptr || p_count == 0, "read: no buffer");
	const size_t n = static_cast<size_t>(std::min<uint64_t>({ p_count, file.size - file.position, file.piece }));
	if (n > 0) {
		memcpy(p_buf, file.data + file.position, n);
	}
	file.position += n;
	return n;
}

void fileClose(void *p_fd) {
	check(p_fd == &file && file.open, "close: a handle that is not open, or closed twice");
	file.open = false;
	file.closes++;
}

// Candidate trophy names, each once: the runs of the input between blanks, line ends and "#".
std::set<std::string> words(std::string_view p_text) {
	std::set<std::string> found;
	size_t i = 0;
	while (i < p_text.size() && found.size() < 64) {
		const size_t end = p_text.find_first_of(" \t\r\n#", i);
		const size_t stop = end == std::string_view::npos ? p_text.size() : end;
		if (stop > i) {
			found.emplace(p_text.substr(i, stop - i));
		}
		i = stop + 1;
	}
	return found;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
	LaurelkeepSetRead(fileSize, fileOpen, fileRead, fileClose);
	// Memory only: this fuzzer is about the game file, not saves.
	check(LaurelkeepStart(true, ""), "LaurelkeepStart(true, \"\") failed");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *p_data, size_t p_size) {
	forget_games();
	file = MemoryFile();
	file.data = p_data;
	file.size = p_size;
	file.piece = 1 + p_size / 3;

	const int32_t id = LaurelkeepSetGameFromFile("game.txt", "data");
	check(file.opens == 1 && file.closes == 1, "the game file was not opened and closed exactly once");
	check(id == 0 || id == -1, "the first game loaded got an id other than 0, or a failure other than -1");
	if (id < 0) {
		bool achieved = false;
		check(LaurelkeepGetTrophy(0, "a", &achieved) == LAURELKEEP_EGAME, "a game that failed to load is known");
		return 0;
	}
	check(p_size > 0, "an empty file loaded as a game");

	// The same file again: parsed again, and the same game.
	check(LaurelkeepSetGameFromFile("game.txt", "data") == id, "the same game file loaded again got another id");
	check(file.opens == 2 && file.closes == 2, "the second load did not open and close the file once");

	// Every trophy starts locked at progress 0; the largest progress unlocks it.
	const std::string_view text(reinterpret_cast<const char *>(p_data), p_size);
	for (const std::string &name : words(text)) {
		bool achieved = true;
		const int found = LaurelkeepGetTrophy(id, name.c_str(), &achieved);
		if (found != LAURELKEEP_OK) {
			check(found == LAURELKEEP_ETROPHY, "GetTrophy of a loaded game answered neither 0 nor ETROPHY");
			check(achieved, "GetTrophy wrote its out-parameter on a failure");
			continue;
		}
		int32_t progress = -1;
		check(LaurelkeepGetTrophyStat(id, name.c_str(), &progress) == LAURELKEEP_OK, "GetTrophyStat failed for a trophy GetTrophy knows");
		check(progress == 0 && !achieved, "a fresh trophy has progress or is unlocked");
		check(LaurelkeepSetTrophyStat(id, name.c_str(), INT32_MAX) == LAURELKEEP_OK, "SetTrophyStat failed");
		check(LaurelkeepGetTrophy(id, name.c_str(), &achieved) == LAURELKEEP_OK && achieved, "the largest progress left a trophy locked");
	}
	return 0;
}
