// A benchmark-only trophy library: every call returns at once, except that loading a game
// reads the whole file through the plug-in's callbacks, so the benchmarks time the plug-in
// and not a library.
#include <laurelkeep.h>
#include <stdint.h>

#include <string>

namespace {

LaurelkeepFileSize file_size;
LaurelkeepFileOpen file_open;
LaurelkeepFileRead file_read;
LaurelkeepFileClose file_close;

// The library's buffer for one read, as a real library would keep one.
constexpr uint64_t read_size = 64 * 1024;
unsigned char buffer[read_size];

// The byte the benchmark writes at offset p_offset of its file: each 64 KiB block starts
// with its index (32 bits, little-endian), and the rest of a block repeats one pattern.
unsigned char expected_byte(uint64_t p_offset) {
	const uint64_t in_block = p_offset % read_size;
	if (in_block < 4) {
		return static_cast<unsigned char>((p_offset / read_size) >> (8 * in_block));
	}
	return static_cast<unsigned char>(in_block * 7 + 13);
}

// Samples a few bytes of every 4 KiB of a read at p_offset, so that a read that lands at the
// wrong position or brings the wrong bytes is caught without timing a full comparison.
bool sample_matches(const unsigned char *p_bytes, uint64_t p_offset, uint64_t p_count) {
	const uint64_t end = p_offset + p_count;
	for (uint64_t page = (p_offset + 4095) / 4096 * 4096; page < end; page += 4096) {
		for (uint64_t at : { page, page + 1, page + 2, page + 3, page + 100 }) {
			if (at < end && p_bytes[at - p_offset] != expected_byte(at)) {
				return false;
			}
		}
	}
	return true;
}

} // namespace

#pragma GCC visibility push(default)

void LaurelkeepSetRead(LaurelkeepFileSize size, LaurelkeepFileOpen open, LaurelkeepFileRead read, LaurelkeepFileClose close) {
	file_size = size;
	file_open = open;
	file_read = read;
	file_close = close;
}

bool LaurelkeepStart(bool, const char *) {
	return true;
}

// Reads datadir + filename to its end in 64 KiB requests and returns the number of bytes
// read, so the script can see that the read happened; -1 when the callbacks are missing, the
// size disagrees with the bytes read, a read brings more than asked or a sampled byte is wrong.
int32_t LaurelkeepSetGameFromFile(const char *filename, const char *datadir) {
	if (!filename || !datadir || !file_size || !file_open || !file_read || !file_close) {
		return -1;
	}
	std::string path;
	try {
		path = datadir;
		if (!path.empty() && path.back() != '/') {
			path.push_back('/');
		}
		path += filename;
	} catch (...) {
		return -1;
	}

	const uint64_t size = file_size(path.c_str());
	void *fd = file_open(path.c_str());
	if (!fd) {
		return -1;
	}
	uint64_t total = 0;
	bool intact = true;
	for (;;) {
		const uint64_t n = file_read(fd, buffer, read_size);
		if (n == 0) {
			break;
		}
		if (n > read_size) {
			intact = false;
			break;
		}
		intact = intact && sample_matches(buffer, total, n);
		total += n;
	}
	file_close(fd);
	if (!intact || total != size || total > INT32_MAX) {
		return -1;
	}
	return static_cast<int32_t>(total);
}

int LaurelkeepGetTrophy(int32_t, const char *, bool *) {
	return 0;
}

// Answers with the game id it is given, which after a load is the number of bytes read.
int LaurelkeepGetTrophyStat(int32_t game, const char *, int32_t *progress) {
	if (progress) {
		*progress = game;
	}
	return 0;
}

int LaurelkeepSetTrophy(int32_t, const char *) {
	return 0;
}

int LaurelkeepSetTrophyStat(int32_t, const char *, int32_t) {
	return 0;
}

#pragma GCC visibility pop
